// The error the file class raises when an operation on an open file fails,
// and fills in when an open fails.
#pragma once

#include <exception>

class CFileException : public std::exception {
 public:
  enum Cause {
    none,
    generic,           // anything without a better name; see m_osError
    fileNotFound,      // the file or a directory on its path does not exist
    badPath,           // the path is empty, too long or loops
    accessDenied,      // no permission to open it for reading and writing
    readOnly,          // the file or its file system cannot be written
    sharingViolation,  // another opener holds it
    notRegularFile,    // a directory, device, pipe or socket
    diskFull,          // no space left, or a write wrote less than asked
    fileTooLarge,      // the write would pass the largest allowed size
    hardIO,            // the device reported an input/output error
    endOfFile,         // a read delivered fewer bytes than the file holds
  };

  CFileException() = default;
  CFileException(Cause cause, int osError) : m_cause(cause), m_osError(osError) {}

  const char* what() const noexcept override { return "file operation failed"; }

  Cause m_cause = none;
  int m_osError = 0;  // errno on POSIX, GetLastError() on Windows
};
