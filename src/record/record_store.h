// Stamping, reading and removing the record at a file's end, reporting why
// an operation failed. The C exports map this to 1 or 0; the command-line
// tool shows the reason.
#pragma once

#include <cstdint>

#include "info_record.h"

namespace quillmark {

enum class Status {
  ok,
  invalid_argument,   // a null pointer where a text or path was needed
  not_found,          // no such file
  bad_path,           // empty, too long or looping path
  permission_denied,  // may not be opened for reading and writing
  read_only,          // readable, but the file or its file system is read-only
  in_use,             // another opener holds the file
  not_regular_file,   // a directory, device, pipe or socket
  no_space,           // the device is full
  too_large,          // the write would pass the largest allowed file size
  io_error,           // any other failure of the system; see the OS error
  out_of_memory,
};

enum class Placement {
  automatic,  // replace the record the file ends in, else append
  append,     // always add a new record after the last byte
};

enum class Action { none, appended, replaced, removed };

struct Outcome {
  Status status = Status::ok;
  int osError = 0;  // errno or GetLastError() behind the status, 0 if none
  Action action = Action::none;
  std::uint64_t lengthBefore = 0;

  bool ok() const { return status == Status::ok; }
};

// A file's length and its last 24 bytes; bytes a short file lacks stay zero.
struct Trailer {
  std::uint64_t fileLength = 0;
  RecordBytes tail{};
};

// Writes `record` at the end of the file at `path`: over the record the file
// ends in, or after its last byte. On failure the file keeps its length and
// its bytes wherever the system lets them be written back. With `dryRun`
// the file is opened and examined but not changed.
Outcome StampRecord(const char* path, const RecordBytes& record,
                    Placement placement = Placement::automatic, bool dryRun = false);

// Opens the file as a stamp would and reads its last 24 bytes.
Outcome ReadTrailer(const char* path, Trailer& trailer);

// Cuts off the record a file ends in, by exactly 24 bytes. A file whose
// tail is not shaped like a record is left alone (Action::none).
Outcome StripRecord(const char* path, bool dryRun = false);

// A short description of a status in plain words.
const char* Describe(Status status);

}  // namespace quillmark
