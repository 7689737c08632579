// The key: where it comes from and the keystream it gives. Two sources,
// the key setting (QUILLMARK_KEY when set and not empty, otherwise the key
// the library was built with) and a key file's first line. Each user reads
// the key when its own rule says: the library once, when it is loaded; the
// tool once, when it starts; the Python module at each call. The key text
// is never printed or written anywhere; the keystream functions overwrite
// it before they give its storage back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "classlib/status.h"
#include "record/info_record.h"

namespace quillmark {

// ---- What of a key counts ----------------------------------------------
// The cipher loads 12 bytes of a key, four into each of its three
// registers: a key shorter than 12 bytes is repeated to 12, the bytes past
// the 12th are not used, and a byte of 0x80 or above is loaded with its
// sign, which fills the bytes before it in its group of four (bytes 1-4,
// 5-8, 9-12) with ones, so that they do not count either. The 5th and the
// 9th bytes are the top bytes of registers 31 and 29 bits wide, whose top
// bits the first step overwrites: the top bit of the 5th byte and the top
// three of the 9th never count, in any key (KeyUse leaves them out, since
// every key has them). Keys that differ only in bytes or bits that do not
// count give one keystream. This is the key schedule records were written
// with; it cannot change.

inline constexpr std::size_t kKeyBytesUsed = 12;

struct KeyUse {
  std::size_t length = 0;       // the key's bytes
  std::size_t unusedBytes = 0;  // past the 12th
  std::size_t maskedBytes = 0;  // of the first 12, hidden wherever they stand by a later byte
                                // of 0x80 or above in their group of four
};

KeyUse KeyUseOf(std::string_view key);

// ---- The key setting --------------------------------------------------

// The variable whose value, when set and not empty, replaces the built-in key.
inline constexpr const char* kKeyVariable = "QUILLMARK_KEY";

// Reads the variable now. True with its value in `key`; false, with `key`
// untouched, when it selects the built-in key.
bool KeyFromEnvironment(std::string& key);

// The keystream of the key setting as the environment holds it now; with
// `use`, also what of the key counts (all zero for the built-in key).
Keystream KeystreamFromEnvironment(KeyUse* use = nullptr);

// ---- Key files --------------------------------------------------------
// A key taken from a key file, the way the tool's --key-file takes it and
// hosts that bind the core (the Python module) offer it: the file's first
// line. Keeping the key in a file keeps it off command lines and out of
// the environment of every process a shell starts.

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
// Only the first kMaxKeyLineLength + 3 bytes are ever read; they, and
// what `key` held before, are overwritten before their storage is given
// back, so the key is left only in `key`, which the caller overwrites in
// turn (KeystreamFromKeyFile does).
bool ReadKeyFile(const char* path, std::string& key, KeyFileError& error);

// The keystream of the key ReadKeyFile reads from `path`; on failure
// `keystream` is untouched and `error` says why. With `use`, also what of
// the key counts.
bool KeystreamFromKeyFile(const char* path, Keystream& keystream, KeyFileError& error,
                          KeyUse* use = nullptr);

}  // namespace quillmark
