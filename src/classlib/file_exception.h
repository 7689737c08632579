// The error the file class raises when an operation on an open file fails:
// the Failure behind it, the shared status and the system's own error code.
// Only ever thrown; an open that fails says why through its result.
#pragma once

#include <exception>

#include "classlib/status.h"

namespace quillmark {

class CFileException : public std::exception {
 public:
  CFileException(Status status, int osError) : m_failure{status, osError} {}

  const char* what() const noexcept override { return Describe(m_failure.status); }

  Failure m_failure;
};

}  // namespace quillmark
