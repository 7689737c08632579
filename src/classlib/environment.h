// The process environment, read at the moment of the call. One file per
// platform: environment_posix.cpp (getenv) and environment_win32.cpp (the
// process environment block, UTF-16 turned into UTF-8).
#pragma once

#include <string>

namespace quillmark {

// Reads the variable `name` (ASCII) now. Returns true with its value in
// `value` when it is set and not empty; false, with `value` untouched, when
// it is unset or empty, which Windows does not tell apart. On Windows the
// value is the UTF-8 form of the UTF-16 text the block holds, so a value
// has the bytes the same text has in a Linux environment.
bool ReadEnvironmentVariable(const char* name, std::string& value);

}  // namespace quillmark
