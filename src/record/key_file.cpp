#include "record/key.h"

#include <new>

#include "classlib/file.h"

namespace quillmark {
namespace {

// Bytes read: the longest line, "\r\n", and one more to tell a longer line.
constexpr std::size_t kKeyReadLimit = kMaxKeyLineLength + 3;

// Overwrites the bytes of `text`, a key's or a key file's, before its
// storage is given back: a volatile store the compiler keeps.
void Wipe(std::string& text) {
  volatile char* bytes = text.empty() ? nullptr : &text[0];
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
}

// The bytes read from a key file, overwritten however the read ends.
class ReadBytes {
 public:
  ReadBytes() { m_bytes.reserve(kKeyReadLimit); }  // one allocation: no copy left behind by growth
  ReadBytes(const ReadBytes&) = delete;
  ReadBytes& operator=(const ReadBytes&) = delete;
  ~ReadBytes() { Wipe(m_bytes); }
  std::string& bytes() { return m_bytes; }

 private:
  std::string m_bytes;
};

bool LineFault(KeyFileError& error, std::string reason) {
  error.status = Status::invalid_argument;
  error.osError = 0;
  error.reason = std::move(reason);
  return false;
}

}  // namespace

bool ReadKeyFile(const char* path, std::string& key, KeyFileError& error) {
  try {
    ReadBytes read;
    std::string& bytes = read.bytes();
    const Failure opened = ReadFileStart(path, kKeyReadLimit, bytes);
    if (!opened.ok()) {
      static_cast<Failure&>(error) = opened;
      error.reason.clear();
      return false;
    }
    std::size_t length = bytes.find('\n');
    if (length == std::string::npos) length = bytes.size();
    if (length > 0 && bytes[length - 1] == '\r') --length;

    if (length > kMaxKeyLineLength) {
      return LineFault(error, "its first line is longer than " + std::to_string(kMaxKeyLineLength) + " bytes");
    }
    if (length == 0) return LineFault(error, "its first line is empty");
    if (bytes.find('\0') < length) return LineFault(error, "its first line holds a zero byte");
    // Straight into the caller's string: no copy of the line of its own.
    Wipe(key);
    key.assign(bytes, 0, length);
    return true;
  } catch (const std::bad_alloc&) {
    error.status = Status::out_of_memory;
    error.osError = 0;
    return false;
  }
}

}  // namespace quillmark
