// Why an operation on a file failed: the one set of reasons that every layer
// shares, from the file backends, which map their system's error codes
// straight to it, up to the C boundary (1 or 0) and the tool (a message).
#pragma once

namespace quillmark {

enum class Status {
  ok,
  invalid_argument,   // a null pointer where a text or path was needed
  not_found,          // no such file, or a directory on its path is missing
  bad_path,           // empty, too long, looping, or holding a zero byte
  permission_denied,  // may not be opened for the access asked
  read_only,          // readable, but the file or its file system cannot be written
  in_use,             // another opener holds the file
  not_regular_file,   // a directory, device, pipe, socket or kernel file
  no_space,           // the device is full, or a write stopped part-way
  too_large,          // the write would pass the process's or the file system's size limit
  io_error,           // any other failure of the system; see the OS error
  out_of_memory,
};

// The status in a few plain words ("read-only", "no such file").
const char* Describe(Status status);

// Why something failed, in every layer: the shared status and the system's
// own error code behind it. The one record of a failure: a file operation's
// Outcome, a key file's error and a walk's fault each carry one.
struct Failure {
  Status status = Status::ok;
  int osError = 0;  // errno on POSIX, GetLastError() on Windows; 0 if none

  bool ok() const { return status == Status::ok; }
};

}  // namespace quillmark
