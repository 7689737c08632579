#include "key_source.h"

#include "key_setting.h"
#include "platform.h"

namespace quillmark::tool {
namespace {

// Longest first line taken from a key file, not counting its line ending.
// The cipher uses only the first 12 characters; the bound keeps a wrong
// file (a huge file, a file of another kind) from being read without end.
constexpr std::size_t kMaxKeyLineLength = 1024;
// Bytes read: the longest line, "\r\n", and one more to tell a longer line.
constexpr std::size_t kKeyReadLimit = kMaxKeyLineLength + 3;

}  // namespace

bool ToolKey::LoadFromFile(const std::string& path, std::string& error) {
  std::string bytes;
  if (!ReadRegularFileStart(path, kKeyReadLimit, bytes, error)) return false;
  // The first line without its ending, "\n" or "\r\n" (or a last "\r").
  std::string line = bytes.substr(0, bytes.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();

  if (line.size() > kMaxKeyLineLength) {
    error = "its first line is longer than " + std::to_string(kMaxKeyLineLength) + " bytes";
  } else if (line.empty()) {
    error = "its first line is empty";
  } else if (line.find('\0') != std::string::npos) {
    error = "its first line holds a zero byte";
  } else {
    m_storage = std::move(line);
    m_hasKey = true;
    return true;
  }
  return false;
}

void ToolKey::LoadFromEnvironment() {
  m_hasKey = KeyFromEnvironment(m_storage) != nullptr;
}

}  // namespace quillmark::tool
