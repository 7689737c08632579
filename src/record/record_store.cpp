#include "record_store.h"

#include <cstring>
#include <new>

namespace quillmark {
namespace {

Outcome Done(Action action) {
  Outcome outcome;
  outcome.action = action;
  return outcome;
}

Outcome Failed(Status status, int osError) {
  Outcome outcome;
  outcome.status = status;
  outcome.osError = osError;
  return outcome;
}

Trailer ReadTrailerOf(CFile& file) {
  Trailer trailer;
  trailer.fileLength = file.GetLength();
  if (trailer.fileLength >= kRecordSize &&
      file.ReadAt(trailer.fileLength - kRecordSize, trailer.tail.data(), kRecordSize) != kRecordSize) {
    // The file was cut shorter between the stat and the read.
    throw CFileException(Status::io_error, 0);
  }
  return trailer;
}

// The frame every operation runs in: open, read the trailer, run `step` on
// the open file, close; every failure on the way becomes an outcome, and
// the file is closed on every way out.
template <typename Step>
Outcome OnTrailer(const char* path, FileAccess access, Step step) {
  if (path == nullptr) return Failed(Status::invalid_argument, 0);
  try {
    CFile file;
    CFileException error;
    if (!file.Open(path, access, &error)) return Failed(error.m_status, error.m_osError);
    const Trailer trailer = ReadTrailerOf(file);
    const Outcome outcome = step(file, trailer);
    file.Close();
    return outcome;
  } catch (const CFileException& e) {
    return Failed(e.m_status, e.m_osError);
  } catch (const std::bad_alloc&) {
    return Failed(Status::out_of_memory, 0);
  }
}

FileAccess AccessFor(bool dryRun) { return dryRun ? FileAccess::shared : FileAccess::exclusive; }

// Writes `record` over the old record at `at`. If the write fails, the old
// bytes are written back, where the system lets them be, and the write's
// own failure is reported.
void ReplaceOrRestore(CFile& file, std::uint64_t at, const RecordBytes& record,
                      const RecordBytes& old) {
  try {
    file.WriteAt(at, record.data(), kRecordSize);
  } catch (const CFileException&) {
    try {
      file.WriteAt(at, old.data(), kRecordSize);
    } catch (const CFileException&) {
      // Nothing more can be done; the first failure says why.
    }
    throw;
  }
}

// The record of `texts` enciphered with `keystream`. The texts are copied
// into zero-filled buffers, since a text that fills its field has no
// terminating zero of its own.
RecordBytes RecordOfTexts(const RecordTexts& texts, const Keystream& keystream) {
  char shortText[kShortFieldSize + 1] = {};
  char longText[kLongFieldSize + 1] = {};
  std::memcpy(shortText, texts.shortText.data(), texts.shortLength);
  std::memcpy(longText, texts.longText.data(), texts.longLength);
  return EncipherRecord(shortText, longText, keystream);
}

}  // namespace

Outcome StampRecord(const char* path, const RecordBytes& record, const Keystream& keystream,
                    Placement placement, bool dryRun) {
  return OnTrailer(path, AccessFor(dryRun), [&](CFile& file, const Trailer& trailer) {
    const TailKind kind = JudgeTail(trailer.tail, trailer.fileLength, keystream);
    const bool replace =
        placement != Placement::append &&
        (kind == TailKind::record || (kind == TailKind::not_text && placement == Placement::replace_shaped));
    if (!dryRun) {
      if (replace) {
        ReplaceOrRestore(file, trailer.fileLength - kRecordSize, record, trailer.tail);
      } else {
        file.Append(record.data(), kRecordSize);
      }
    }
    return Done(replace ? Action::replaced : Action::appended);
  });
}

Outcome ReadTrailer(const char* path, FileAccess access, Trailer& trailer) {
  return OnTrailer(path, access, [&](CFile&, const Trailer& read) {
    trailer = read;
    return Done(Action::none);
  });
}

Outcome StripRecord(const char* path, const Keystream& keystream, bool force, bool dryRun) {
  return OnTrailer(path, AccessFor(dryRun), [&](CFile& file, const Trailer& trailer) {
    const TailKind kind = JudgeTail(trailer.tail, trailer.fileLength, keystream);
    if (kind != TailKind::record && !(force && kind == TailKind::not_text)) return Done(Action::none);
    if (!dryRun) file.SetLength(trailer.fileLength - kRecordSize);
    return Done(Action::removed);
  });
}

Outcome RekeyRecord(const char* path, const Keystream& from, const Keystream& to, bool dryRun) {
  return OnTrailer(path, AccessFor(dryRun), [&](CFile& file, const Trailer& trailer) {
    if (JudgeTail(trailer.tail, trailer.fileLength, from) != TailKind::record) return Done(Action::none);
    if (!dryRun) {
      const RecordBytes record = RecordOfTexts(DecipherRecord(trailer.tail, from), to);
      ReplaceOrRestore(file, trailer.fileLength - kRecordSize, record, trailer.tail);
    }
    return Done(Action::rekeyed);
  });
}

}  // namespace quillmark
