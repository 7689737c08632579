// The error the file class raises when an operation on an open file fails,
// and fills in when an open fails: the shared status and the system's own
// error code behind it.
#pragma once

#include <exception>

#include "classlib/status.h"

namespace quillmark {

class CFileException : public std::exception {
 public:
  CFileException() = default;
  CFileException(Status status, int osError) : m_status(status), m_osError(osError) {}

  const char* what() const noexcept override { return Describe(m_status); }

  Status m_status = Status::ok;
  int m_osError = 0;  // errno on POSIX, GetLastError() on Windows; 0 if none
};

}  // namespace quillmark
