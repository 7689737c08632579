// The platform's error channel, through which the C exports tell a host why
// a call gave 0, the way the platform's own functions do: errno on POSIX,
// the calling thread's last error (GetLastError) on Windows. One file per
// platform implements it (os_error_posix.cpp, os_error_win32.cpp), with the
// mapping of the system's codes that its file backend shares.
#pragma once

#include "classlib/status.h"

namespace quillmark {

// The calling thread's error channel as it stood.
struct OsErrorState {
  int errnoValue = 0;
  unsigned long lastError = 0;  // Windows only
};

OsErrorState SaveOsError() noexcept;
// Puts the channel back as it was: a call that succeeds leaves no trace.
void RestoreOsError(const OsErrorState& state) noexcept;

// The status the file backend gives a system error code (errno on POSIX,
// a GetLastError() code on Windows), for code outside the file class that
// reports failures of the system in the same words.
Status StatusOfOsError(int osError) noexcept;

// The code a failure is reported with: `osError`, the system's own code,
// when there was one, otherwise the platform's code for `status`.
int OsErrorCode(Status status, int osError) noexcept;
// Leaves the code of `failure` (OsErrorCode of its status and system code)
// in the channel: in errno on POSIX, as the last error on Windows (errno is
// left alone there).
void ReportOsError(const Failure& failure) noexcept;

}  // namespace quillmark
