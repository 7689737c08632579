/*
 * Scratch directories and direct file access for tests, independent of the library under test. A
 * test creates a ScratchDir, fills files in it with WriteAll and reads them back with ReadAll; the
 * directory goes with the object.
 */
#include "test_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "info_record.h"

namespace quillmark::testing {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmark-test-XXXXXX").string();
  // Replaces the X's in the string itself, hence the non-const pattern.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

ScratchDir::~ScratchDir() {
  // Takes the error of a failed removal, so that the destructor does not throw.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes FromString(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes PlainBytes(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  // For size 100 this clears byte 76, which the loop had set to 21. Files under 24 bytes have no
  // such position and keep the plain pattern.
  if (size >= quillmark::kRecordSize) bytes[size - quillmark::kRecordSize] = 0;
  return bytes;
}

std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace quillmark::testing
