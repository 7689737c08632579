#include <cstdlib>

#include "record/key_setting.h"

namespace quillmark {

const char* KeyFromEnvironment(std::string& storage) {
  const char* value = std::getenv("QUILLMARK_KEY");
  if (value == nullptr || *value == '\0') return nullptr;
  storage.assign(value);
  return storage.c_str();
}

}  // namespace quillmark
