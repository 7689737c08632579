/*
 * Turns a status into fixed English text through one stateless switch.
 */
#include "classlib/status.h"

namespace quillmark {

// Returns a string literal, so the caller must not free it.
const char* Describe(Status status) {
  switch (status) {
    case Status::ok: return "done";
    case Status::invalid_argument: return "invalid argument";
    case Status::not_found: return "no such file";
    case Status::bad_path: return "invalid path";
    case Status::permission_denied: return "permission denied";
    case Status::read_only: return "read-only";
    case Status::in_use: return "in use by another program";
    case Status::not_regular_file: return "not a regular file";
    case Status::no_space: return "no space left on the device";
    case Status::too_large: return "file would grow past the size limit";
    case Status::io_error: return "I/O error";
    case Status::out_of_memory: return "out of memory";
  }
  // Reached only by a value outside the enumerators, such as static_cast<Status>(99); having no
  // default label lets compilers warn of an enumerator without a case.
  return "unknown error";
}

}  // namespace quillmark
