// The error channel (os_error.h) on POSIX: errno, and the mapping of errno
// codes to the shared status and back.
#include <cerrno>

#include "classlib/os_codes_posix.h"
#include "classlib/os_error.h"

namespace quillmark {

// Several codes fold into one status, so the way back through OsErrorCode is not exact: ENOTDIR
// becomes not_found, which alone gives ENOENT. Pass only the code of a real failure, as 0 falls to
// the default and gives io_error, not ok.
Status StatusOf(int err) noexcept {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return Status::not_found;
    case ENAMETOOLONG:
    case ELOOP:
      return Status::bad_path;
    case EACCES:
      return Status::permission_denied;
    case EPERM:  // an immutable or append-only file (chattr +i, +a)
    case EROFS:
    case ETXTBSY:
      return Status::read_only;
    // EAGAIN has the same value on Linux, where a case of its own would be a duplicate label and
    // not compile.
    case EWOULDBLOCK:
    case EBUSY:
      return Status::in_use;
    case EISDIR:
    case ENXIO:
    case ENODEV:
      return Status::not_regular_file;
    case ENOSPC:
    case EDQUOT:
      return Status::no_space;
    case EFBIG:
      return Status::too_large;
    case ENOMEM:
      return Status::out_of_memory;
    default:
      return Status::io_error;
  }
}

OsErrorState SaveOsError() noexcept {
  OsErrorState state;
  state.errnoValue = errno;
  return state;
}

void RestoreOsError(const OsErrorState& state) noexcept { errno = state.errnoValue; }

Status StatusOfOsError(int osError) noexcept { return StatusOf(osError); }

int OsErrorCode(Status status, int osError) noexcept {
  // The system's code wins because it says more than the status: not_found with ENOTDIR stays
  // ENOTDIR.
  if (osError != 0) return osError;
  switch (status) {
    case Status::ok: return 0;
    case Status::invalid_argument: return EINVAL;
    case Status::not_found: return ENOENT;
    case Status::bad_path: return EINVAL;
    case Status::permission_denied: return EACCES;
    case Status::read_only: return EROFS;
    case Status::in_use: return EWOULDBLOCK;
    case Status::not_regular_file: return kNotRegularFileError;
    case Status::no_space: return ENOSPC;
    case Status::too_large: return EFBIG;
    case Status::io_error: return EIO;
    case Status::out_of_memory: return ENOMEM;
  }
  // Reached only by a value outside the cases above. The switch has no default, so compiler
  // warnings can point out a status added without a code.
  return EIO;
}

void ReportOsError(const Failure& failure) noexcept { errno = OsErrorCode(failure.status, failure.osError); }

}  // namespace quillmark
