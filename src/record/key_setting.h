// The key the exports encipher with: QUILLMARK_KEY from the environment
// when set and not empty, otherwise the key the library was built with.
#pragma once

#include <string>

namespace quillmark {

// Fills `storage` and returns it as a key text, or returns null to select
// the built-in default key. Read afresh on every call.
const char* KeyFromEnvironment(std::string& storage);

}  // namespace quillmark
