// The platform's error channel, through which the C exports tell a host why
// a call gave 0, the way the platform's own functions do: errno on POSIX,
// the calling thread's last error (GetLastError) on Windows. Each file
// backend implements it with the codes it maps from.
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
// Leaves OsErrorCode(status, osError) in the channel: in errno on POSIX,
// as the last error on Windows (errno is left alone there).
void ReportOsError(Status status, int osError) noexcept;

}  // namespace quillmark
