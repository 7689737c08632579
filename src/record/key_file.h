// A key taken from a key file, the way the tool's --key-file takes it and
// hosts that bind the core (the Python module) offer it: the file's first
// line. Keeping the key in a file keeps it off command lines and out of
// the environment of every process a shell starts.
#pragma once

#include <cstddef>
#include <string>

#include "classlib/status.h"

namespace quillmark {

// Longest first line taken as a key, not counting its line ending. The
// cipher uses only the first 12 characters; the bound keeps a wrong file
// (a huge file, a file of another kind) from being read without end.
inline constexpr std::size_t kMaxKeyLineLength = 1024;

// Why a key file gave no key: why the file could not be read (not_found,
// permission_denied, not_regular_file, ...), with the system's code behind
// it; or invalid_argument, with osError 0, when it was read but its first
// line is no key.
struct KeyFileError : Failure {
  // What is wrong with the first line, in words ("its first line is
  // empty"); empty when the file could not be read.
  std::string reason;
};

// Reads the first line of the regular file at `path`, without its line
// ending ("\n", "\r\n", or a last "\r"), into `key`. Fails when the file is
// not a regular file (a FIFO would block) or cannot be read, or its first
// line is empty, longer than kMaxKeyLineLength bytes or holds a zero byte.
// Only the first kMaxKeyLineLength + 3 bytes are ever read.
bool ReadKeyFile(const char* path, std::string& key, KeyFileError& error);

}  // namespace quillmark
