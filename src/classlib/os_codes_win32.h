// How the Win32 file backend and the error channel read GetLastError()
// codes alike: the status each code gives, and the codes a refusal is
// reported with. For classlib's Win32 files only.
#pragma once

#include <windows.h>

#include "classlib/status.h"

namespace quillmark {

// The codes a refusal is reported with: the counterparts of the POSIX
// backend's EISDIR and ENODEV. MinGW-w64's headers lack the first.
constexpr DWORD kDirectoryError = 336;            // ERROR_DIRECTORY_NOT_SUPPORTED
constexpr DWORD kNotRegularFileError = ERROR_BAD_DEVICE;
// What Wine gives the open of a Unix socket; not in MinGW-w64's headers.
constexpr DWORD kNoSuchDeviceError = 433;         // ERROR_NO_SUCH_DEVICE

// The status a GetLastError() code is reported with (os_error_win32.cpp).
Status StatusOf(DWORD err) noexcept;

}  // namespace quillmark
