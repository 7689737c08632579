#include "record/record_store.h"

#include <algorithm>
#include <new>
#include <thread>

namespace quillmark {
namespace {

Outcome Done(Action action, TailKind kind = TailKind::too_short,
             TailKind newKeyKind = TailKind::too_short) {
  Outcome outcome;
  outcome.action = action;
  outcome.kind = kind;
  outcome.newKeyKind = newKeyKind;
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

// The first pause between tries at a file in use, and the longest: short
// enough that a lock held for a moment costs little, long enough that a
// file held for minutes costs a few system calls a second.
constexpr auto kFirstPause = std::chrono::milliseconds(2);
constexpr auto kLongestPause = std::chrono::milliseconds(250);

// Tries the file again while another opener holds it and the wait allows;
// every other failure, and the last one in use, is reported. Out of the
// common path, which opens once.
[[gnu::noinline]] Failure KeepTrying(CFile& file, const char* path, FileAccess access,
                                     const FileHandling& handling, Failure opened) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + handling.wait;
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline || (handling.giveUp && handling.giveUp())) return opened;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    opened = file.Open(path, access, handling.below);
    if (opened.status != Status::in_use) return opened;
    pause = std::min(pause * 2, kLongestPause);
  }
}

// Opens the file, waiting for a file in use as `handling` allows; the wait
// also holds for a cut that waits for other openers (CFile::SetLength).
Failure OpenWaiting(CFile& file, const char* path, FileAccess access, const FileHandling& handling) {
  const bool waits = handling.wait.count() > 0;
  if (waits) file.WaitForOthers(handling.wait, &handling.giveUp);
  const Failure opened = file.Open(path, access, handling.below);
  if (opened.status != Status::in_use || !waits) return opened;
  return KeepTrying(file, path, access, handling, opened);
}

// The frame every operation runs in: open (waiting for a file in use as
// `handling` allows), read the trailer, run `step` on the open file, put
// the times back for a change that keeps them (`keepTimes`), close; every failure on the way becomes an
// outcome, and the file is closed on every way out.
template <typename Step>
Outcome OnTrailer(const char* path, FileAccess access, const FileHandling& handling, bool keepTimes,
                  Step step) {
  if (path == nullptr) return Outcome::Failed(Status::invalid_argument);
  try {
    CFile file;
    const Failure opened = OpenWaiting(file, path, access, handling);
    if (!opened.ok()) return Outcome::Failed(opened);
    const Trailer trailer = ReadTrailerOf(file);
    Outcome outcome = step(file, trailer);
    // The times the open found, set after the last write and before the
    // close: reading the tail may have moved the access time, and the
    // write or cut moved the modification time.
    if (keepTimes) {
      outcome.timesError = file.RestoreTimes();
      outcome.times = outcome.timesError == 0 ? Times::kept : Times::not_kept;
    } else if (handling.keepTimes && access == FileAccess::rehearsal) {
      // A dry run says what the real run would say of the times.
      outcome.timesError = file.WhyTimesCannotBeRestored();
      outcome.times = outcome.timesError == 0 ? Times::kept : Times::not_kept;
    }
    file.Close();
    return outcome;
  } catch (const CFileException& e) {
    return Outcome::Failed(e.m_failure);
  } catch (const std::bad_alloc&) {
    return Outcome::Failed(Status::out_of_memory);
  }
}

FileAccess AccessFor(bool dryRun) { return dryRun ? FileAccess::rehearsal : FileAccess::exclusive; }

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

}  // namespace

Outcome StampRecord(const char* path, const RecordBytes& record, const Keystream& keystream,
                    Placement placement, bool dryRun, const FileHandling& handling) {
  return OnTrailer(path, AccessFor(dryRun), handling, handling.keepTimes && !dryRun, [&](CFile& file, const Trailer& trailer) {
    const TailKind kind = JudgeTail(trailer.tail, trailer.fileLength, keystream);
    const bool replace =
        placement != Placement::append && TakenAsRecord(kind, placement == Placement::replace_shaped);
    if (!dryRun) {
      if (replace) {
        ReplaceOrRestore(file, trailer.fileLength - kRecordSize, record, trailer.tail);
      } else {
        file.Append(record.data(), kRecordSize);
      }
    }
    return Done(replace ? Action::replaced : Action::appended, kind);
  });
}

Outcome ReadTrailer(const char* path, FileAccess access, Trailer& trailer,
                    const FileHandling& handling) {
  // Only a change keeps times: a read leaves them to the system.
  return OnTrailer(path, access, handling, false, [&](CFile&, const Trailer& read) {
    trailer = read;
    return Done(Action::none);
  });
}

Outcome ReadRecord(const char* path, const Keystream& keystream, bool force, RecordTexts& texts,
                   const FileHandling& handling) {
  return OnTrailer(path, FileAccess::shared, handling, false, [&](CFile&, const Trailer& trailer) {
    const TailKind kind = JudgeTail(trailer.tail, trailer.fileLength, keystream);
    const bool shown = ReadsAsLabels(kind) || TakenAsRecord(kind, force);
    texts = shown ? DecipherRecord(trailer.tail, keystream) : RecordTexts{};
    return Done(Action::none, kind);
  });
}

Outcome StripRecord(const char* path, const Keystream& keystream, bool force, bool dryRun,
                    const FileHandling& handling) {
  return OnTrailer(path, AccessFor(dryRun), handling, handling.keepTimes && !dryRun, [&](CFile& file, const Trailer& trailer) {
    const TailKind kind = JudgeTail(trailer.tail, trailer.fileLength, keystream);
    if (!TakenAsRecord(kind, force)) return Done(Action::none, kind);
    if (!dryRun) file.SetLength(trailer.fileLength - kRecordSize);
    return Done(Action::removed, kind);
  });
}

Outcome RekeyRecord(const char* path, const Keystream& from, const Keystream& to, bool force,
                    bool dryRun, const FileHandling& handling) {
  return OnTrailer(path, AccessFor(dryRun), handling, handling.keepTimes && !dryRun,
                   [&](CFile& file, const Trailer& trailer) {
    const TailKind oldKind = JudgeTail(trailer.tail, trailer.fileLength, from);
    const TailKind newKind = JudgeTail(trailer.tail, trailer.fileLength, to);
    if (!TakenAsRecord(oldKind, force)) return Done(Action::none, oldKind, newKind);
    if (!force && ReadsAsLabels(newKind)) return Done(Action::ambiguous, oldKind, newKind);
    if (!dryRun) {
      const RecordBytes record = EncipherRecord(DecipherRecord(trailer.tail, from), to);
      ReplaceOrRestore(file, trailer.fileLength - kRecordSize, record, trailer.tail);
    }
    return Done(Action::rekeyed, oldKind, newKind);
  });
}

}  // namespace quillmark
