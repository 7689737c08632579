// The tool's part of the key. The tool enciphers and deciphers with the
// first line of a key file when one is named, otherwise with QUILLMARK_KEY
// as the library reads it, otherwise with the key the library was built
// with; the core reads either and draws its keystream (record/key.h), once,
// when the tool starts. The key is never taken from the command line and
// never printed.
#pragma once

#include <string>

#include "record/key.h"

namespace quillmark::tool {

// Why a key file gave no key, in the words of the tool's usage error: what
// is wrong with the first line (empty, longer than 1024 bytes, a zero
// byte), "not a regular file" for a directory, FIFO or device, else the
// system's message for why the file could not be read.
std::string KeyFileProblem(const KeyFileError& error);

}  // namespace quillmark::tool
