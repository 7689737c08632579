#include "record/key.h"

#include <new>

#include "classlib/file.h"

namespace quillmark {
namespace {

// Bytes read: the longest line, "\r\n", and one more to tell a longer line.
constexpr std::size_t kKeyReadLimit = kMaxKeyLineLength + 3;

bool LineFault(KeyFileError& error, std::string reason) {
  error.status = Status::invalid_argument;
  error.osError = 0;
  error.reason = std::move(reason);
  return false;
}

}  // namespace

bool ReadKeyFile(const char* path, std::string& key, KeyFileError& error) {
  try {
    std::string bytes;
    const Failure read = ReadFileStart(path, kKeyReadLimit, bytes);
    if (!read.ok()) {
      static_cast<Failure&>(error) = read;
      error.reason.clear();
      return false;
    }
    std::string line = bytes.substr(0, bytes.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();

    if (line.size() > kMaxKeyLineLength) {
      return LineFault(error, "its first line is longer than " + std::to_string(kMaxKeyLineLength) + " bytes");
    }
    if (line.empty()) return LineFault(error, "its first line is empty");
    if (line.find('\0') != std::string::npos) return LineFault(error, "its first line holds a zero byte");
    key = std::move(line);
    return true;
  } catch (const std::bad_alloc&) {
    error.status = Status::out_of_memory;
    error.osError = 0;
    return false;
  }
}

}  // namespace quillmark
