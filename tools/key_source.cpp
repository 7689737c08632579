#include "key_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "key_setting.h"

namespace quillmark::tool {
namespace {

// Longest first line taken from a key file. The cipher uses only the first
// 12 characters; the bound keeps a wrong file (a device, a huge file) from
// being read without end.
constexpr std::size_t kMaxKeyLineLength = 1024;

}  // namespace

bool ToolKey::LoadFromFile(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  std::string line;
  bool tooLong = false;
  int ch;
  while ((ch = std::fgetc(file)) != EOF && ch != '\n') {
    if (line.size() == kMaxKeyLineLength) {
      tooLong = true;
      break;
    }
    line += static_cast<char>(ch);
  }
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);

  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (readFailed) {
    error = "cannot be read";
  } else if (tooLong) {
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
