// The key the tool enciphers and deciphers with: the first line of a key
// file when one is named, otherwise QUILLMARK_KEY as the library reads it,
// otherwise the key the library was built with. The key is never taken
// from the command line and never printed.
#pragma once

#include <string>

namespace quillmark::tool {

class ToolKey {
 public:
  // Reads the key from the first line of `path` as the core's ReadKeyFile
  // does (key_file.h). Fails, with `error` set to a plain reason, when the
  // file is not a regular file (a FIFO would block the tool) or cannot be
  // read, or its first line is empty, longer than 1024 bytes or holds a
  // zero byte.
  bool LoadFromFile(const std::string& path, std::string& error);
  void LoadFromEnvironment();

  // The key text for the record functions; null selects the built-in key.
  const char* Text() const { return m_hasKey ? m_storage.c_str() : nullptr; }

 private:
  std::string m_storage;
  bool m_hasKey = false;
};

}  // namespace quillmark::tool
