// Small fixtures shared by the tests and the fuzzers: a scratch directory,
// whole-file reads and writes that bypass the library, files that carry no
// record, hex and counted strings, copies of the library loaded under a
// key, and the label table's reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classlib/cstring.h"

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
// `size` bytes that carry no record, so that a stamp appends after them:
// varied bytes, so a shifted or overwritten byte shows, then 24 zero bytes
// (a file shorter than that is all zeros).
Bytes PlainBytes(std::size_t size);
std::uint64_t FileSize(const std::string& path);

// Waits (up to 10 s) until the process `pid` is blocked in an open, as a
// peer of a FIFO is until its other end is opened. False if it never is.
bool WaitUntilBlockedInOpen(int pid);

// A sysfs file only its owner may read (mode 0400), which the kernel will
// not open to write, or "" when the system shows none.
std::string ReadOnlySysfsFile();

// Lower-case hex digits of `bytes`, and back.
std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);

// A counted string holding exactly `bytes`, zero bytes too, and back.
CString ToCString(const std::string& bytes);
std::string FromCString(const CString& text);

// A separate instance of the shared library, loaded from a copy of its
// file with QUILLMARK_KEY set to `key` (null: unset) while it loads. The
// library reads the variable once, at load, so this is how a test sees
// what a host started with that environment sees.
class LibraryWithKey {
 public:
  LibraryWithKey(const std::string& libraryPath, const std::string& scratchDir, const char* key);
  ~LibraryWithKey();
  LibraryWithKey(const LibraryWithKey&) = delete;
  LibraryWithKey& operator=(const LibraryWithKey&) = delete;

  int SetInfo(const char* path, const char* shortText, const char* longText) const;
  int GetInfo(const char* path, char* shortOut, char* longOut) const;

 private:
  void* m_handle = nullptr;
  int (*m_setInfo)(const char*, const char*, const char*) = nullptr;
  int (*m_getInfo)(const char*, char*, char*) = nullptr;
};

// A label of the table in tests/vectors/labels.tsv (make_labels.py): its
// encoding, its letters and digits as Python counts them, and its texts.
struct TableLabel {
  std::string encoding;
  std::size_t letters = 0;
  std::string shortText, longText;
};

// The labels of the table at `path`, their texts with \xHH escapes undone.
std::vector<TableLabel> ReadLabelTable(const std::string& path);

}  // namespace quillmark::testing
