// Small fixtures shared by the tests: a scratch directory and whole-file
// reads and writes that bypass the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmark::testing {

using Bytes = std::vector<unsigned char>;

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

Bytes ReadAll(const std::string& path);
void WriteAll(const std::string& path, const Bytes& bytes);
Bytes FromString(const std::string& text);
// `size` varied bytes whose byte 24 from the end is zero, so that they
// carry no record and a stamp appends after them.
Bytes PlainBytes(std::size_t size);
std::uint64_t FileSize(const std::string& path);

}  // namespace quillmark::testing
