#include <cstdlib>

#include "classlib/environment.h"

namespace quillmark {

bool ReadEnvironmentVariable(const char* name, std::string& value) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return false;
  value.assign(text);
  return true;
}

}  // namespace quillmark
