#include "key_source.h"

#include "platform.h"

namespace quillmark::tool {

std::string KeyFileProblem(const KeyFileError& error) {
  if (!error.reason.empty()) return error.reason;
  if (error.status == Status::not_regular_file || error.osError == 0) return Describe(error.status);
  return SystemMessage(error.osError);
}

}  // namespace quillmark::tool
