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
    outcome.fileLength = trailer.fileLength;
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

// Writes `record` over the old record, the file's last 24 bytes. If the
// write fails, the old bytes are written back, where the system lets
// them be, and the write's own failure is reported. Where the file
// cannot be kept from other writers (ReplaceEnd), the old bytes must
// still be there; else nothing is written (in use).
void ReplaceOrRestore(CFile& file, std::uint64_t at, const RecordBytes& record, const RecordBytes& old) {
  try {
    file.ReplaceEnd(record.data(), old.data(), kRecordSize);
  } catch (const CFileException& e) {
    if (e.m_failure.status == Status::in_use) throw;
    try {
      file.WriteAt(at, old.data(), kRecordSize);
    } catch (const CFileException&) {
      // Nothing more can be done; the first failure says why.
    }
    throw;
  }
}

// The file's memory as read: the value's entries (empty for none, or for
// a value of no memory's shape) and the size of what was read, so that a
// foreign value under the name is removed rather than left to confuse.
struct Memory {
  StampMemory value;
  std::size_t rawSize = 0;
  bool read = false;

  bool Names(const Trailer& trailer, const Keystream& keystream) const {
    return value.Names(trailer.tail, trailer.fileLength, keystream);
  }
};

// The memory, looked up only for a tail that a stamp could have left: any
// other tail costs no system call, and has no stack below it worth
// keeping.
Memory ReadMemory(CFile& file, const Trailer& trailer) {
  Memory memory;
  memory.read = true;
  if (CouldBeStamped(trailer.tail, trailer.fileLength)) {
    unsigned char bytes[kMaxMemorySize];
    memory.rawSize = file.ReadAttribute(kMemoryName, bytes, sizeof bytes);
    memory.value = StampMemory::FromValue(bytes, memory.rawSize);
  }
  return memory;
}

// Makes the file's memory `to` (none when empty): 0 when it now is, else
// the system's code, `memory` left as it was.
int ChangeMemory(CFile& file, Memory& memory, const StampMemory& to) {
  if (memory.value == to && memory.rawSize == to.size()) return 0;
  const int err = to.empty() ? file.RemoveAttribute(kMemoryName)
                             : file.WriteAttribute(kMemoryName, to.data(), to.size());
  if (err == 0) {
    memory.value = to;
    memory.rawSize = to.size();
  }
  return err;
}

// How a change leaves the file's memory: `during` while the bytes are
// being written (it names the tail before and after the write, so that a
// process killed in between leaves the file's record named whichever it
// holds), `after` once they are. `needed`: the new record needs a memory.
struct MemoryPlan {
  StampMemory during;
  StampMemory after;
  bool needed = false;
  // The records below the new one: what the memory falls back to where
  // `after` cannot be written, so that it names nothing the file does
  // not hold.
  StampMemory below;
};

// The plan for a change that ends a file of `length` bytes in `record`,
// above the remembered records of `below` (the stack that stays under
// it); `oldTop`, when not null, is the remembered record being replaced,
// the end of a file of `oldLength` bytes under `oldKeystream`.
MemoryPlan PlanMemory(const StampMemory& below, const RecordBytes& record, std::uint64_t length,
                      const Keystream& keystream, bool needed, bool remember, const RecordBytes* oldTop,
                      std::uint64_t oldLength, const Keystream& oldKeystream) {
  MemoryPlan plan;
  plan.needed = needed;
  plan.below = below;
  plan.after = below;
  plan.during = below;
  if (oldTop != nullptr) plan.during.Add(*oldTop, oldLength, oldKeystream);
  if (needed && remember) {
    plan.after.Add(record, length, keystream);
    plan.during.Add(record, length, keystream);
  }
  return plan;
}

// Runs `write`, the change of the file's bytes, between the two steps of
// `plan`, and says in `outcome` what became of the memory. A memory that
// cannot be written fails nothing: the change is made, and the outcome
// says the record will not be found again.
template <typename Write>
void WriteWithMemory(CFile& file, Memory& memory, const MemoryPlan& plan, bool remember, Outcome& outcome,
                     Write write) {
  ChangeMemory(file, memory, plan.during);
  write();
  // Tried again after a failed first step: the change may have freed room.
  // Where it cannot be, a first step that was written names the new
  // record and stays; else the memory keeps only the records below.
  int err = ChangeMemory(file, memory, plan.after);
  const bool duringStands = plan.needed && remember && memory.value == plan.during && !plan.during.empty();
  if (err != 0 && duringStands) err = 0;
  if (err != 0) ChangeMemory(file, memory, plan.below);
  outcome.memoryNeeded = plan.needed;
  outcome.memoryError = err;
  if (plan.needed) {
    outcome.memory = !remember ? MemoryKept::turned_off : err == 0 ? MemoryKept::kept : MemoryKept::failed;
  } else {
    outcome.memory = err != 0 ? MemoryKept::stale : MemoryKept::not_needed;
  }
}

// For a dry run: what the real run would need of the memory.
void SayMemoryNeeded(bool needed, bool remember, Outcome& outcome) {
  outcome.memoryNeeded = needed;
  outcome.memory = !needed ? MemoryKept::not_needed : remember ? MemoryKept::kept : MemoryKept::turned_off;
}

// The remembered records that stay below the tail of a file of `length`
// bytes when that tail is replaced or cut.
StampMemory StackBelow(const Memory& memory, std::uint64_t length) {
  StampMemory below = memory.value;
  below.KeepBelow(length);
  return below;
}

}  // namespace


Outcome StampRecord(const char* path, const RecordBytes& record, const Keystream& keystream,
                    Placement placement, bool dryRun, const FileHandling& handling) {
  return OnTrailer(path, AccessFor(dryRun), handling, handling.keepTimes && !dryRun,
                   [&](CFile& file, const Trailer& trailer) {
    const TailKind kind = JudgeTail(trailer.tail, trailer.fileLength, keystream);
    const bool guess = handling.guess;
    const bool append = placement == Placement::append;
    const bool ruleActs = guess && !append &&
                          TakenAsRecord(trailer.tail, kind, placement == Placement::replace_weak, keystream);
    // A record written over the same bytes that the rule just took for
    // one needs no second judgement: a stamp of the label a file already
    // has, the most common stamp of all.
    const bool known = ruleActs && kind == TailKind::record && SameRecord(record, trailer.tail);
    const bool needed = !known && NeedsMemory(record, kRecordSize, keystream, guess);
    // The memory is looked up whenever it may decide or change: only a
    // label the rule finds, stamped again with the same label, costs no
    // look-up, and its memory, if any, stays as true as it was.
    Memory memory = known ? Memory{} : ReadMemory(file, trailer);
    const bool remembered = memory.Names(trailer, keystream);
    const bool replace = ruleActs || (remembered && !append);
    const std::uint64_t length = replace ? trailer.fileLength : trailer.fileLength + kRecordSize;
    Outcome done = Done(replace ? Action::replaced : Action::appended, kind);
    done.remembered = remembered;
    if (dryRun) {
      SayMemoryNeeded(needed, handling.remember, done);
      return done;
    }
    // The records below stay remembered: below the one replaced, or, for
    // a record added after a record, that one too.
    const bool onRecord = ruleActs || remembered || (append && guess && kind == TailKind::record);
    StampMemory below = onRecord ? StackBelow(memory, trailer.fileLength) : StampMemory{};
    if (append && remembered) below.Add(trailer.tail, trailer.fileLength, keystream);
    const MemoryPlan plan = PlanMemory(below, record, length, keystream, needed, handling.remember,
                                       replace && remembered && !SameRecord(record, trailer.tail)
                                           ? &trailer.tail
                                           : nullptr,
                                       trailer.fileLength,
                                       keystream);
    if (!memory.read) {
      // Nothing of the memory is needed or changed: the same strong label again.
      ReplaceOrRestore(file, trailer.fileLength - kRecordSize, record, trailer.tail);
      return done;
    }
    WriteWithMemory(file, memory, plan, handling.remember, done, [&] {
      if (replace) {
        ReplaceOrRestore(file, trailer.fileLength - kRecordSize, record, trailer.tail);
      } else {
        file.Append(record.data(), kRecordSize);
      }
    });
    return done;
  });
}

Outcome RestoreRecord(const char* path, const RecordBytes& record, std::uint64_t dumpLength,
                      const Keystream& keystream, bool dryRun, const FileHandling& handling,
                      const std::vector<RecordBytes>& below) {
  return OnTrailer(path, AccessFor(dryRun), handling, handling.keepTimes && !dryRun,
                   [&](CFile& file, const Trailer& trailer) {
    const TailKind kind = JudgeTail(trailer.tail, trailer.fileLength, keystream);
    // The dumped stack, oldest first, and the file's length under each.
    std::vector<RecordBytes> stack = below;
    stack.push_back(record);
    // A dump that did not say the length: the file's own, once read.
    if (dumpLength == kAnyLength && trailer.fileLength >= kRecordSize) dumpLength = trailer.fileLength;
    const std::uint64_t stackBytes = stack.size() * kRecordSize;
    const bool asDumped = trailer.fileLength == dumpLength && dumpLength >= kRecordSize &&
                          SameRecord(trailer.tail, record);
    // Records of the stack lost: the file is that many records shorter,
    // and ends in the record below them (or, all lost, in what the first
    // stood on).
    std::size_t lost = 0;
    if (!asDumped && dumpLength != kAnyLength && dumpLength >= stackBytes && trailer.fileLength < dumpLength &&
        (dumpLength - trailer.fileLength) % kRecordSize == 0) {
      lost = static_cast<std::size_t>((dumpLength - trailer.fileLength) / kRecordSize);
      if (lost > stack.size() || (lost < stack.size() && (trailer.fileLength < kRecordSize ||
                                                          !SameRecord(trailer.tail, stack[stack.size() - 1 - lost])))) {
        lost = 0;
      }
    }
    if (!asDumped && lost == 0) return Done(Action::differs, kind);
    const bool needed = NeedsMemory(record, dumpLength, keystream, handling.guess);
    Memory memory = ReadMemory(file, trailer);
    Outcome done = Done(asDumped ? Action::none : Action::appended, kind);
    done.remembered = memory.Names(trailer, keystream);
    if (asDumped && (!needed || done.remembered)) {
      SayMemoryNeeded(needed, true, done);
      return done;
    }
    if (dryRun) {
      SayMemoryNeeded(needed, handling.remember, done);
      return done;
    }
    // The records put back go on whatever stack of remembered records the
    // file still ends in; each that needs a memory to be found is named.
    StampMemory kept = StackBelow(memory, trailer.fileLength);
    if (lost != 0 && done.remembered) kept.Add(trailer.tail, trailer.fileLength, keystream);
    std::uint64_t length = trailer.fileLength;
    for (std::size_t i = stack.size() - lost; lost != 0 && i + 1 < stack.size(); ++i) {
      length += kRecordSize;
      if (handling.remember && NeedsMemory(stack[i], length, keystream, handling.guess)) {
        kept.Add(stack[i], length, keystream);
      }
    }
    const MemoryPlan plan = PlanMemory(kept, record, dumpLength, keystream, needed, handling.remember, nullptr, 0,
                                       keystream);
    WriteWithMemory(file, memory, plan, handling.remember, done, [&] {
      for (std::size_t i = stack.size() - lost; lost != 0 && i < stack.size(); ++i) {
        file.Append(stack[i].data(), kRecordSize);
      }
    });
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
                   const FileHandling& handling, std::vector<RecordBytes>* below) {
  return OnTrailer(path, FileAccess::shared, handling, false, [&](CFile& file, const Trailer& trailer) {
    const TailKind kind = JudgeTail(trailer.tail, trailer.fileLength, keystream);
    const bool lookUp = kind != TailKind::record || !handling.guess || below != nullptr;
    const Memory memory = lookUp ? ReadMemory(file, trailer) : Memory{};
    const bool remembered = memory.Names(trailer, keystream);
    const bool shown = remembered || ReadsAsLabels(kind) || (force && HasRecordShape(trailer.tail));
    texts = shown ? DecipherRecord(trailer.tail, keystream) : RecordTexts{};
    Outcome done = Done(Action::none, kind);
    done.remembered = remembered;
    const bool isRecord = remembered || (handling.guess && kind == TailKind::record);
    if (below != nullptr && isRecord) {
      below->clear();
      for (std::uint64_t length = trailer.fileLength - kRecordSize;
           length >= kRecordSize && below->size() < kMaxMemoryEntries; length -= kRecordSize) {
        Trailer lower;
        lower.fileLength = length;
        if (file.ReadAt(length - kRecordSize, lower.tail.data(), kRecordSize) != kRecordSize) break;
        const bool known = memory.Names(lower, keystream) ||
                           (handling.guess && JudgeTail(lower.tail, length, keystream) == TailKind::record);
        if (!known) break;
        below->insert(below->begin(), lower.tail);
      }
    }
    return done;
  });
}

Outcome StripRecord(const char* path, const Keystream& keystream, bool force, bool dryRun,
                    const FileHandling& handling, const RecordBytes* named) {
  return OnTrailer(path, AccessFor(dryRun), handling, handling.keepTimes && !dryRun,
                   [&](CFile& file, const Trailer& trailer) {
    const TailKind kind = JudgeTail(trailer.tail, trailer.fileLength, keystream);
    const bool ruleActs = named == nullptr && handling.guess && TakenAsRecord(trailer.tail, kind, force, keystream);
    // Read whatever the rule says: the records below the one cut stay
    // remembered, and the entry of the one cut goes.
    Memory memory = ReadMemory(file, trailer);
    const bool remembered = memory.Names(trailer, keystream);
    const bool cuts = named != nullptr ? trailer.fileLength >= kRecordSize && SameRecord(trailer.tail, *named)
                                       : ruleActs || remembered;
    Outcome done = Done(cuts ? Action::removed : named != nullptr ? Action::other : Action::none, kind);
    done.remembered = remembered;
    if (!cuts || dryRun) return done;
    const StampMemory below = StackBelow(memory, trailer.fileLength);
    const MemoryPlan plan{memory.value, below, false, below};
    WriteWithMemory(file, memory, plan, handling.remember, done,
                    [&] { file.SetLength(trailer.fileLength - kRecordSize, trailer.tail.data()); });
    return done;
  });
}

Outcome RekeyRecord(const char* path, const Keystream& from, const Keystream& to, bool force,
                    bool dryRun, const FileHandling& handling) {
  return OnTrailer(path, AccessFor(dryRun), handling, handling.keepTimes && !dryRun,
                   [&](CFile& file, const Trailer& trailer) {
    const TailKind oldKind = JudgeTail(trailer.tail, trailer.fileLength, from);
    const TailKind newKind = JudgeTail(trailer.tail, trailer.fileLength, to);
    Memory memory = ReadMemory(file, trailer);
    Outcome done = Done(Action::none, oldKind, newKind);
    done.remembered = memory.Names(trailer, from);
    done.newKeyRemembered = memory.Names(trailer, to);
    // The memory knows which key wrote the tail; without it, the rule with
    // both keys decides, where guessing is allowed.
    if (done.newKeyRemembered) return done;
    if (!done.remembered) {
      if (!handling.guess || !TakenAsRecord(trailer.tail, oldKind, force, from)) return done;
      if (!force && ReadsAsLabels(newKind)) {
        done.action = Action::ambiguous;
        return done;
      }
    }
    done.action = Action::rekeyed;
    const RecordBytes record = EncipherRecord(DecipherRecord(trailer.tail, from), to);
    const bool needed = NeedsMemory(record, trailer.fileLength, to, handling.guess);
    if (dryRun) {
      SayMemoryNeeded(needed, handling.remember, done);
      return done;
    }
    const MemoryPlan plan = PlanMemory(StackBelow(memory, trailer.fileLength), record, trailer.fileLength, to,
                                       needed, handling.remember, done.remembered ? &trailer.tail : nullptr,
                                       trailer.fileLength, from);
    WriteWithMemory(file, memory, plan, handling.remember, done,
                    [&] { ReplaceOrRestore(file, trailer.fileLength - kRecordSize, record, trailer.tail); });
    return done;
  });
}

}  // namespace quillmark
