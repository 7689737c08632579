// QUILLMARK_KEY read from the process environment block, which sees what the
// host set with SetEnvironmentVariable; the C run-time's copy would not.
#include <windows.h>

#include "key_setting.h"

namespace quillmark {
namespace {

// The variable that overrides the built-in key.
constexpr const char* kKeyVariable = "QUILLMARK_KEY";

}  // namespace

const char* KeyFromEnvironment(std::string& storage) {
  // The value can change between asking for its size and reading it: retry
  // until it fits.
  storage.assign(1, '\0');
  for (;;) {
    const DWORD needed = GetEnvironmentVariableA(kKeyVariable, &storage[0],
                                                 static_cast<DWORD>(storage.size()));
    if (needed == 0) return nullptr;  // unset or empty
    if (needed < storage.size()) {
      storage.resize(needed);
      return storage.c_str();
    }
    storage.assign(needed, '\0');
  }
}

}  // namespace quillmark
