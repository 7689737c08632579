#include "record/record_store.h"

#include <new>

#include "classlib/retry.h"
#include "record/stamp_memory.h"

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

// Tries the file again while another opener holds it and the wait allows;
// every other failure, and the last one in use, is reported. Out of the
// common path, which opens once.
[[gnu::noinline]] Failure KeepTrying(CFile& file, const char* path, FileAccess access,
                                     const FileHandling& handling, Failure opened) {
  RetryWithGrowingPauses(handling.wait, &handling.giveUp, [&] {
    opened = file.Open(path, access, handling.below);
    return opened.status != Status::in_use;
  });
  return opened;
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

// The file's memory as read: its bytes and their number, 0 when it has
// none (or none could be read).
struct Memory {
  MemoryBytes bytes{};
  std::size_t size = 0;

  bool Names(const Trailer& trailer, const Keystream& keystream) const {
    return size != 0 && MemoryNames(bytes.data(), size, trailer.tail, trailer.fileLength, keystream);
  }
};

// The memory, looked up only for a tail that a stamp could have left: any
// other tail costs no system call. Callers look it up only where the rule
// alone would not act, so a label the rule finds costs none either.
Memory ReadMemory(CFile& file, const Trailer& trailer) {
  Memory memory;
  if (CouldBeStamped(trailer.tail, trailer.fileLength)) {
    memory.size = file.ReadAttribute(kMemoryName, memory.bytes.data(), memory.bytes.size());
  }
  return memory;
}

// After `record` became the last 24 bytes of the file, now `fileLength`
// long: its memory is written where the rule alone would not find it
// again (`needed`, NeedsMemory), and a memory read before (`before`),
// which now names nothing, is removed. A memory that cannot be written
// fails nothing: the record is then left to the rule, as on a file system
// that keeps none.
void KeepMemoryTrue(CFile& file, const RecordBytes& record, std::uint64_t fileLength,
                    const Keystream& keystream, const Memory& before, bool remember, bool needed) {
  if (remember && needed) {
    const MemoryBytes memory = MemoryOf(record, fileLength, keystream);
    if (file.WriteAttribute(kMemoryName, memory.data(), memory.size())) return;
  }
  if (before.size != 0) file.RemoveAttribute(kMemoryName);
}

}  // namespace

Outcome StampRecord(const char* path, const RecordBytes& record, const Keystream& keystream,
                    Placement placement, bool dryRun, const FileHandling& handling) {
  return OnTrailer(path, AccessFor(dryRun), handling, handling.keepTimes && !dryRun,
                   [&](CFile& file, const Trailer& trailer) {
    const TailKind kind = JudgeTail(trailer.tail, trailer.fileLength, keystream);
    const bool restoring = placement == Placement::restore || placement == Placement::restore_record;
    if (restoring && trailer.fileLength >= kRecordSize && SameRecord(trailer.tail, record)) {
      // Already restored; only a memory the copy lost is written again.
      if (placement == Placement::restore_record && !dryRun && handling.remember &&
          NeedsMemory(record, trailer.fileLength, keystream)) {
        const Memory memory = ReadMemory(file, trailer);
        if (!memory.Names(trailer, keystream)) {
          KeepMemoryTrue(file, record, trailer.fileLength, keystream, memory, true, true);
        }
      }
      return Done(Action::none, kind);
    }
    const bool ruleActs = placement != Placement::append &&
                          TakenAsRecord(trailer.tail, kind, placement == Placement::replace_weak, keystream);
    const Memory memory = ruleActs ? Memory{} : ReadMemory(file, trailer);
    const bool remembered = memory.Names(trailer, keystream);
    const bool replace = ruleActs || (remembered && placement != Placement::append);
    const std::uint64_t length = replace ? trailer.fileLength : trailer.fileLength + kRecordSize;
    if (!dryRun) {
      if (replace) {
        ReplaceOrRestore(file, trailer.fileLength - kRecordSize, record, trailer.tail);
      } else {
        file.Append(record.data(), kRecordSize);
      }
      // A record written over the same bytes that the rule just took for
      // one needs no second judgement: a stamp of the label a file already
      // has, the most common stamp of all.
      const bool known = replace && ruleActs && kind == TailKind::record && SameRecord(record, trailer.tail);
      KeepMemoryTrue(file, record, length, keystream, memory, handling.remember,
                     !known && NeedsMemory(record, length, keystream));
    }
    Outcome done = Done(replace ? Action::replaced : Action::appended, kind);
    done.remembered = remembered;
    return done;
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

Outcome ExamineTail(const char* path, const Keystream& keystream, Trailer& trailer,
                    const FileHandling& handling) {
  return OnTrailer(path, FileAccess::shared, handling, false, [&](CFile& file, const Trailer& read) {
    trailer = read;
    Outcome done = Done(Action::none, JudgeTail(read.tail, read.fileLength, keystream));
    done.remembered = ReadMemory(file, read).Names(read, keystream);
    return done;
  });
}

Outcome ReadRecord(const char* path, const Keystream& keystream, bool force, RecordTexts& texts,
                   const FileHandling& handling) {
  return OnTrailer(path, FileAccess::shared, handling, false, [&](CFile& file, const Trailer& trailer) {
    const TailKind kind = JudgeTail(trailer.tail, trailer.fileLength, keystream);
    const bool remembered = kind != TailKind::record && ReadMemory(file, trailer).Names(trailer, keystream);
    const bool shown = remembered || ReadsAsLabels(kind) || (force && HasRecordShape(trailer.tail));
    texts = shown ? DecipherRecord(trailer.tail, keystream) : RecordTexts{};
    Outcome done = Done(Action::none, kind);
    done.remembered = remembered;
    return done;
  });
}

Outcome StripRecord(const char* path, const Keystream& keystream, bool force, bool dryRun,
                    const FileHandling& handling) {
  return OnTrailer(path, AccessFor(dryRun), handling, handling.keepTimes && !dryRun,
                   [&](CFile& file, const Trailer& trailer) {
    const TailKind kind = JudgeTail(trailer.tail, trailer.fileLength, keystream);
    const bool ruleActs = TakenAsRecord(trailer.tail, kind, force, keystream);
    const Memory memory = ruleActs ? Memory{} : ReadMemory(file, trailer);
    const bool remembered = memory.Names(trailer, keystream);
    Outcome done = Done(ruleActs || remembered ? Action::removed : Action::none, kind);
    done.remembered = remembered;
    if (done.action == Action::removed && !dryRun) {
      file.SetLength(trailer.fileLength - kRecordSize);
      if (remembered) file.RemoveAttribute(kMemoryName);
    }
    return done;
  });
}

Outcome RekeyRecord(const char* path, const Keystream& from, const Keystream& to, bool force,
                    bool dryRun, const FileHandling& handling) {
  return OnTrailer(path, AccessFor(dryRun), handling, handling.keepTimes && !dryRun,
                   [&](CFile& file, const Trailer& trailer) {
    const TailKind oldKind = JudgeTail(trailer.tail, trailer.fileLength, from);
    const TailKind newKind = JudgeTail(trailer.tail, trailer.fileLength, to);
    const bool ruleActs = oldKind == TailKind::record && !ReadsAsLabels(newKind);
    const Memory memory = ruleActs ? Memory{} : ReadMemory(file, trailer);
    Outcome done = Done(Action::none, oldKind, newKind);
    done.remembered = memory.Names(trailer, from);
    done.newKeyRemembered = memory.Names(trailer, to);
    // The memory knows which key wrote the tail; without it, the rule with
    // both keys decides.
    if (done.newKeyRemembered) return done;
    if (!done.remembered) {
      if (!TakenAsRecord(trailer.tail, oldKind, force, from)) return done;
      if (!force && ReadsAsLabels(newKind)) {
        done.action = Action::ambiguous;
        return done;
      }
    }
    done.action = Action::rekeyed;
    if (!dryRun) {
      const RecordBytes record = EncipherRecord(DecipherRecord(trailer.tail, from), to);
      ReplaceOrRestore(file, trailer.fileLength - kRecordSize, record, trailer.tail);
      KeepMemoryTrue(file, record, trailer.fileLength, to, memory, handling.remember,
                     NeedsMemory(record, trailer.fileLength, to));
    }
    return done;
  });
}

}  // namespace quillmark
