#include "record_store.h"

#include <new>

#include "file.h"

namespace quillmark {
namespace {

Status StatusOf(CFileException::Cause cause) {
  switch (cause) {
    case CFileException::fileNotFound: return Status::not_found;
    case CFileException::badPath: return Status::bad_path;
    case CFileException::accessDenied: return Status::permission_denied;
    case CFileException::readOnly: return Status::read_only;
    case CFileException::sharingViolation: return Status::in_use;
    case CFileException::notRegularFile: return Status::not_regular_file;
    case CFileException::diskFull: return Status::no_space;
    case CFileException::fileTooLarge: return Status::too_large;
    default: return Status::io_error;
  }
}

Outcome Failure(const CFileException& e, Outcome outcome = {}) {
  outcome.status = StatusOf(e.m_cause);
  outcome.osError = e.m_osError;
  outcome.action = Action::none;
  return outcome;
}

Outcome FromStatus(Status status) {
  Outcome outcome;
  outcome.status = status;
  return outcome;
}

// Opens `path` and reads its trailer into `trailer`. Leaves `file` open.
bool OpenAndReadTrailer(const char* path, CFile& file, Trailer& trailer, Outcome& outcome) {
  CFileException error;
  if (!file.Open(path, &error)) {
    outcome = Failure(error);
    return false;
  }
  trailer.fileLength = file.GetLength();
  outcome.lengthBefore = trailer.fileLength;
  if (trailer.fileLength >= kRecordSize) {
    file.Seek(trailer.fileLength - kRecordSize);
    if (file.Read(trailer.tail.data(), kRecordSize) != kRecordSize) {
      throw CFileException(CFileException::endOfFile, 0);
    }
  }
  return true;
}

}  // namespace

Outcome StampRecord(const char* path, const RecordBytes& record, Placement placement, bool dryRun) {
  if (path == nullptr) return FromStatus(Status::invalid_argument);
  Outcome outcome;
  try {
    CFile file;
    Trailer trailer;
    if (!OpenAndReadTrailer(path, file, trailer, outcome)) return outcome;

    std::uint64_t at = trailer.fileLength;
    outcome.action = Action::appended;
    if (placement == Placement::automatic) {
      if (auto found = FindRecord(trailer.tail, trailer.fileLength)) {
        at = *found;
        outcome.action = Action::replaced;
      }
    }
    if (!dryRun) {
      file.Seek(at);
      try {
        file.Write(record.data(), kRecordSize);
      } catch (const CFileException&) {
        // Leave the file as it was: cut an append back, or put the old
        // record bytes back where they stood.
        try {
          if (outcome.action == Action::appended) {
            file.SetLength(trailer.fileLength);
          } else {
            file.Seek(at);
            file.Write(trailer.tail.data(), kRecordSize);
          }
        } catch (const CFileException&) {
        }
        throw;
      }
    }
    file.Close();
    return outcome;
  } catch (const CFileException& e) {
    return Failure(e, outcome);
  } catch (const std::bad_alloc&) {
    return FromStatus(Status::out_of_memory);
  }
}

Outcome ReadTrailer(const char* path, Trailer& trailer) {
  if (path == nullptr) return FromStatus(Status::invalid_argument);
  Outcome outcome;
  try {
    CFile file;
    Trailer read;
    if (!OpenAndReadTrailer(path, file, read, outcome)) return outcome;
    file.Close();
    trailer = read;
    return outcome;
  } catch (const CFileException& e) {
    return Failure(e, outcome);
  } catch (const std::bad_alloc&) {
    return FromStatus(Status::out_of_memory);
  }
}

Outcome StripRecord(const char* path, bool dryRun) {
  if (path == nullptr) return FromStatus(Status::invalid_argument);
  Outcome outcome;
  try {
    CFile file;
    Trailer trailer;
    if (!OpenAndReadTrailer(path, file, trailer, outcome)) return outcome;
    if (auto found = FindRecord(trailer.tail, trailer.fileLength)) {
      outcome.action = Action::removed;
      if (!dryRun) file.SetLength(*found);
    }
    file.Close();
    return outcome;
  } catch (const CFileException& e) {
    return Failure(e, outcome);
  } catch (const std::bad_alloc&) {
    return FromStatus(Status::out_of_memory);
  }
}

const char* Describe(Status status) {
  switch (status) {
    case Status::ok: return "done";
    case Status::invalid_argument: return "invalid argument";
    case Status::not_found: return "no such file";
    case Status::bad_path: return "invalid path";
    case Status::permission_denied: return "permission denied";
    case Status::read_only: return "read-only";
    case Status::in_use: return "in use by another program";
    case Status::not_regular_file: return "not a regular file";
    case Status::no_space: return "no space left on the device";
    case Status::too_large: return "file would grow past the size limit";
    case Status::io_error: return "I/O error";
    case Status::out_of_memory: return "out of memory";
  }
  return "unknown error";
}

}  // namespace quillmark
