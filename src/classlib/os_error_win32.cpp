// The error channel (os_error.h) on Windows: the calling thread's last
// error (GetLastError, SetLastError), and the mapping of its codes to the
// shared status and back.
#include <windows.h>

#include <cerrno>

#include "classlib/os_codes_win32.h"
#include "classlib/os_error.h"

namespace quillmark {

// Codes without a case, 0 (ERROR_SUCCESS) among them, give io_error, so this is for a call known
// to have failed, with its code read before another call can replace it.
Status StatusOf(DWORD err) noexcept {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return Status::not_found;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
    // ToWidePath leaves this code when its two conversion calls disagree on the length, so a name
    // that cannot be converted counts as a bad path, not as an I/O error.
    case ERROR_NO_UNICODE_TRANSLATION:
      return Status::bad_path;
    case ERROR_ACCESS_DENIED:
      return Status::permission_denied;
    case ERROR_WRITE_PROTECT:
      return Status::read_only;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Status::in_use;
    // The two constants that os_codes_win32.h defines by number stand here beside the system's
    // own, so a refusal and a failed open of such a file give the same status.
    case kNotRegularFileError:
    case kDirectoryError:
    case kNoSuchDeviceError:
      return Status::not_regular_file;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Status::no_space;
    case ERROR_FILE_TOO_LARGE:
      return Status::too_large;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Status::out_of_memory;
    default:
      return Status::io_error;
  }
}

OsErrorState SaveOsError() noexcept {
  OsErrorState state;
  state.errnoValue = errno;
  state.lastError = GetLastError();
  return state;
}

void RestoreOsError(const OsErrorState& state) noexcept {
  errno = state.errnoValue;
  // Set after errno, so that nothing else in this function runs between setting the last error and
  // returning.
  SetLastError(state.lastError);
}

Status StatusOfOsError(int osError) noexcept { return StatusOf(static_cast<DWORD>(osError)); }

int OsErrorCode(Status status, int osError) noexcept {
  // A status alone gives one code for its whole group: bad_path with ERROR_BAD_PATHNAME keeps that
  // code, and with 0 it becomes ERROR_INVALID_NAME.
  if (osError != 0) return osError;
  switch (status) {
    case Status::ok: return ERROR_SUCCESS;
    case Status::invalid_argument: return ERROR_INVALID_PARAMETER;
    case Status::not_found: return ERROR_FILE_NOT_FOUND;
    case Status::bad_path: return ERROR_INVALID_NAME;
    case Status::permission_denied: return ERROR_ACCESS_DENIED;
    // Shares its code with permission_denied, and StatusOf reads that code back as
    // permission_denied, so a caller that needs the difference must keep the status.
    case Status::read_only: return ERROR_ACCESS_DENIED;
    case Status::in_use: return ERROR_SHARING_VIOLATION;
    case Status::not_regular_file: return static_cast<int>(kNotRegularFileError);
    case Status::no_space: return ERROR_DISK_FULL;
    case Status::too_large: return ERROR_FILE_TOO_LARGE;
    case Status::io_error: return ERROR_IO_DEVICE;
    case Status::out_of_memory: return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_IO_DEVICE;
}

void ReportOsError(const Failure& failure) noexcept {
  SetLastError(static_cast<DWORD>(OsErrorCode(failure.status, failure.osError)));
}

}  // namespace quillmark
