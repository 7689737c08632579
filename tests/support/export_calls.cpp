#include "support/export_calls.h"

#include <cstring>

#include "quillmark/quillmark.h"

namespace quillmark::testing {

namespace {

std::string ErrorName(int error) { return std::strerror(error) + (" (" + std::to_string(error) + ")"); }

bool BufferHolds(const char* buffer, std::size_t size, const std::string& text) {
  for (std::size_t i = 0; i < size; ++i) {
    if (buffer[i] != (i < text.size() ? text[i] : kUntouched)) return false;
  }
  return true;
}

}  // namespace

OutBuffers::OutBuffers() {
  std::memset(shortOut, kUntouched, sizeof shortOut);
  std::memset(longOut, kUntouched, sizeof longOut);
}

bool OutBuffers::Hold(const std::string& shortText, const std::string& longText) const {
  return BufferHolds(shortOut, sizeof shortOut, shortText) && BufferHolds(longOut, sizeof longOut, longText);
}

std::string RefusedWith(const std::string& what, int expected, const std::function<int()>& call) {
  errno = kHostErrno;
  const int result = call();
  const int error = errno;
  if (result != 0) return what + " gave " + std::to_string(result) + "; ";
  if (error != expected) return what + " left errno " + ErrorName(error) + ", not " + ErrorName(expected) + "; ";
  return "";
}

std::string RefusalProblems(const std::string& path, int expected) {
  OutBuffers out;
  std::string problems = RefusedWith("SetInfo", expected, [&] { return SetInfo(path.c_str(), "a", "b"); });
  problems += RefusedWith("GetInfo", expected, [&] { return GetInfo(path.c_str(), out.shortOut, out.longOut); });
  if (!out.Untouched()) problems += "GetInfo wrote to the buffers; ";
  return problems;
}

}  // namespace quillmark::testing
