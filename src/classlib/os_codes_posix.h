// How the POSIX file backend and the error channel read errno codes alike:
// the status each code gives, and the code a refusal of anything that is
// not a regular file is reported with. For classlib's POSIX files only.
#pragma once

#include <cerrno>

#include "classlib/status.h"

namespace quillmark {

// The error code an open reports for a file that is not a regular file:
// EISDIR for a directory, as the system gives it, and this for every other
// kind (device, pipe, socket, a kernel file system's file).
constexpr int kNotRegularFileError = ENODEV;

// The error code an open below a directory reports when the entry is no
// longer the file the caller found there (another file took its name): as
// for a handle whose file is gone, which it is, for that name.
constexpr int kNotTheFileFoundError = ESTALE;

// The status an errno code is reported with (os_error_posix.cpp).
Status StatusOf(int err) noexcept;

}  // namespace quillmark
