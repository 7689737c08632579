#include "key_source.h"

#include "record/key_file.h"
#include "record/key_setting.h"
#include "platform.h"

namespace quillmark::tool {

bool ToolKey::LoadFromFile(const std::string& path, std::string& error) {
  KeyFileError problem;
  if (ReadKeyFile(path.c_str(), m_storage, problem)) {
    m_hasKey = true;
    return true;
  }
  // The fault of the first line, or why the file could not be read: "not a
  // regular file" for a directory or device, else the system's own words.
  if (!problem.reason.empty()) {
    error = problem.reason;
  } else if (problem.status == Status::not_regular_file || problem.osError == 0) {
    error = Describe(problem.status);
  } else {
    error = SystemMessage(problem.osError);
  }
  return false;
}

void ToolKey::LoadFromEnvironment() {
  m_hasKey = KeyFromEnvironment(m_storage) != nullptr;
}

}  // namespace quillmark::tool
