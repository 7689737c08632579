// An open file of the platform, the subset of the platform file class that
// the record code uses. One backend per platform implements it.
//
// Open reports failure through its result; every other operation raises a
// CFileException. The destructor closes a file still open, quietly.
#pragma once

#include <cstdint>

#include "file_exception.h"

class CFile {
 public:
  CFile() = default;
  ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // Opens an existing regular file for reading and writing, held so that
  // no other opener can have it at the same time. Never creates a file.
  bool Open(const char* path, CFileException* error);

  // Length of the file, as it stood when opened plus what this object wrote.
  std::uint64_t GetLength() const { return m_length; }

  void Seek(std::uint64_t position);
  // Reads up to `count` bytes at the current position; returns how many.
  unsigned Read(void* buffer, unsigned count);
  // Writes all `count` bytes at the current position, or raises.
  void Write(const void* buffer, unsigned count);
  void SetLength(std::uint64_t length);
  void Close();
  // Closes without raising; for ways out that already carry an error.
  void Abort() noexcept;

  bool IsOpen() const { return m_handle != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;

  std::intptr_t m_handle = kNoHandle;  // a descriptor or a HANDLE
  std::uint64_t m_position = 0;
  std::uint64_t m_length = 0;
};
