// The key setting: QUILLMARK_KEY from the environment when set and not
// empty, otherwise the key the library was built with. The library reads
// it once, when it is loaded; the tool once, when it starts.
#pragma once

#include <string>

namespace quillmark {

// Reads the variable now: fills `storage` and returns it as a key text, or
// returns null to select the built-in default key.
const char* KeyFromEnvironment(std::string& storage);

}  // namespace quillmark
