// Stamping, reading and removing the record at a file's end, reporting why
// an operation failed. The C exports map this to 1 or 0; the command-line
// tool shows the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "classlib/file.h"
#include "classlib/status.h"
#include "record/info_record.h"

namespace quillmark {

enum class Placement {
  automatic,       // replace the record the file ends in, else append
  append,          // always add a new record after the last byte
  replace_weak,    // as automatic, and also replace a tail whose texts read
                   // as labels too short for the presence rule alone
};

// What became of the file's memory (stamp_memory.h) in a change.
enum class MemoryKept {
  not_needed,  // the records the file now ends in need none, and none had to change
  kept,        // written or removed as the change needed: true of the file
  turned_off,  // the new record needs one, but FileHandling::remember is off
  failed,      // the new record needs one and it could not be written
               // (Outcome::memoryError says why): it will not be found again
  stale,       // the new record needs none, but an old one that names
               // nothing now could not be removed (memoryError says why)
};

enum class Action {
  none,
  appended,
  replaced,
  removed,
  rekeyed,
  ambiguous,  // rekey: the tail reads as labels under both keys; left alone
  differs,    // restore: the file is in neither state the dump knows; left alone
  other,      // strip of named texts: the tail is not their record; left alone
};

// What became of the file's times, when keeping them was asked for.
enum class Times {
  not_asked,  // not asked for: nothing was set
  kept,       // set back to what the open found; for a dry run, they would be
  not_kept,   // could not be set (Outcome::timesError says why); the change itself was
              // made. For a dry run: could not be set by the real run, for that reason
};

// How a call treats the file beyond its bytes. The defaults are the C
// exports' behaviour: times as the change leaves them, no waiting.
struct FileHandling {
  // After a change, set the access and modification times back to those
  // the open found, as cp -p and touch -r keep them.
  bool keepTimes = false;
  // How long to keep trying a file that another opener holds, with pauses
  // that grow from a few milliseconds to a quarter of a second; zero tries
  // once. Nothing is touched while waiting.
  std::chrono::milliseconds wait{0};
  // Asked between tries: true ends the wait at once (a stop signal), and
  // the file fails as in use.
  std::function<bool()> giveUp;
  // Whether a change that leaves a record the presence rule alone would
  // not find again also leaves its memory with the file (stamp_memory.h),
  // so that the next stamp, strip or rekey knows it exactly.
  bool remember = true;
  // Whether a tail that no memory names may be taken for a record by the
  // presence rule (JudgeTail), which can take a file's own bytes for one.
  // Off, only a remembered tail is replaced, cut or moved, every other is
  // the file's own, and every stamp is remembered whatever its texts.
  bool guess = true;
  // Where the name is opened: as given (the default), or as an entry of an
  // open directory, never through a link, and only while it is the file
  // found there before (CFile::Open). The path an operation takes is then
  // that entry's name.
  OpenBelow below;
};

// What an operation did, or why it failed (the Failure it carries).
struct Outcome : Failure {
  Action action = Action::none;
  // How the file's tail was judged under the key of the call (for rekey,
  // the old key) before the operation; too_short when it was not read.
  TailKind kind = TailKind::too_short;
  // For rekey: how the tail was judged under the new key.
  TailKind newKeyKind = TailKind::too_short;
  // Whether the tail was the record the file's memory names, under the
  // call's key (for rekey, the old key): a record whatever the rule made
  // of it. Looked up only where the rule alone would not act, so false
  // for a tail the rule takes as a record.
  bool remembered = false;
  // For rekey: whether the memory names the tail under the new key.
  bool newKeyRemembered = false;
  Times times = Times::not_asked;
  int timesError = 0;  // errno or GetLastError() when the times could not be set
  // The file's length as the open found it.
  std::uint64_t fileLength = 0;
  // For a change: whether the record it leaves at the end needs a memory
  // to be found again (NeedsMemory), and what became of the memory. A
  // dry run says what the real run would need, and writes nothing.
  bool memoryNeeded = false;
  MemoryKept memory = MemoryKept::not_needed;
  int memoryError = 0;  // errno or GetLastError() when the memory failed or stayed stale

  static Outcome Failed(Status status, int osError = 0) {
    Outcome outcome;
    outcome.status = status;
    outcome.osError = osError;
    return outcome;
  }
  static Outcome Failed(const Failure& failure) { return Failed(failure.status, failure.osError); }
};

// A file's length and its last 24 bytes; bytes a short file lacks stay zero.
struct Trailer {
  std::uint64_t fileLength = 0;
  RecordBytes tail{};
};

// Writes `record` at the end of the file at `path`: over the record the
// file ends in (the one its memory names, or one the presence rule takes
// under `keystream`, the key of the call), or after its last byte. A record
// the rule alone would not find again leaves its memory with the file
// (`handling.remember`); a memory the old record had is kept true. On failure the file keeps its length and its bytes wherever
// the system lets them be written back. With `dryRun` the file is opened
// read-only and examined, not changed.
//
// Every operation below takes a FileHandling last: how long to wait for a
// file in use, and for those that change the file, whether to keep its times.
Outcome StampRecord(const char* path, const RecordBytes& record, const Keystream& keystream,
                    Placement placement = Placement::automatic, bool dryRun = false,
                    const FileHandling& handling = {});

// Opens the file with `access` and reads its last 24 bytes.
Outcome ReadTrailer(const char* path, FileAccess access, Trailer& trailer,
                    const FileHandling& handling = {});

// Opens the file read-only, beside other readers, and reads its last 24
// bytes, judged under `keystream` (the outcome's `kind`), with whether the
// file's memory names them (`remembered`, looked up whatever the rule says).
Outcome ExamineTail(const char* path, const Keystream& keystream, Trailer& trailer,
                    const FileHandling& handling = {});

// Opens the file read-only, beside other readers, and reads the record it
// ends in: the outcome's `kind` says how the tail is judged under
// `keystream` (and `remembered` whether its memory names it), and `texts`
// holds its deciphered texts when it is remembered or they read as labels
// (a record, or one too short to act on: ReadsAsLabels) or, with `force`,
// when the tail is laid out as a record at all; else empty texts.
// The texts of any other tail would be noise deciphered from the file's
// own bytes.
//
// With `below`, it also gets the records of the stack under the tail, as
// the file holds them, oldest first: each 24 bytes below the one above it
// that an entry of the memory names (or, with guessing on, that the rule
// takes for a record), so that a dump can put back a stack exactly.
Outcome ReadRecord(const char* path, const Keystream& keystream, bool force, RecordTexts& texts,
                   const FileHandling& handling = {}, std::vector<RecordBytes>* below = nullptr);

// Cuts off the record a file ends in (remembered, or taken by the rule),
// by exactly 24 bytes, and its memory with it; a file that ends in none is
// left alone (Action::none). With `force`, a tail whose texts read as
// labels too short for the rule counts too (TakenAsRecord); never a tail
// whose texts are no labels. With `dryRun` the file is opened read-only
// and examined, not changed.
//
// With `named`, the record a stamp of the texts the caller expects writes
// (EncipherRecord), only a tail of exactly those bytes is cut, whatever
// the rule or the memory make of it; any other is left (Action::other).
// The caller's word is proof enough: no file's own bytes end in the record
// of a label its owner named.
Outcome StripRecord(const char* path, const Keystream& keystream, bool force = false,
                    bool dryRun = false, const FileHandling& handling = {},
                    const RecordBytes* named = nullptr);

// Puts back a record as a dump found it: the file was `dumpLength` bytes
// long and ended in `record`. A file in that state is left as it is
// (Action::none), and a memory the record needs and the file lost (a copy
// without attributes) is written again; a file 24 bytes shorter, the
// record stripped, gets it added after its last byte (Action::appended);
// a file of any other length, or of that length with other last bytes, is
// left as it is (Action::differs). For a dump that did not say the length
// (kAnyLength), a file that ends in exactly `record` is in that state and
// any other differs.
inline constexpr std::uint64_t kAnyLength = ~std::uint64_t{0};
//
// `below` is the stack the dump found under the record, oldest first (as
// ReadRecord gives it): a file that lost the top j records of that stack
// (it is 24 * j bytes shorter, and ends in the record below them) gets
// those j records back.
Outcome RestoreRecord(const char* path, const RecordBytes& record, std::uint64_t dumpLength,
                      const Keystream& keystream, bool dryRun = false, const FileHandling& handling = {},
                      const std::vector<RecordBytes>& below = {});

// Moves the record a file ends in from one key to another, in one open of
// the file. A record the memory names under `from` is moved, and its memory
// with it; one it names under `to` is one already moved (Action::none,
// newKeyRemembered). Otherwise only when its tail is a record under `from`
// (the presence rule with the old key) and its bytes do not read as labels
// under `to` as well are its texts deciphered with `from` and written back
// in place enciphered with `to` (Action::rekeyed). A tail that reads as labels under
// both keys is left alone (Action::ambiguous): it may be a record already
// moved, and moving it again would put it back under the old key. Any other
// tail is left alone (Action::none), so a wrong old key, or a second run,
// changes nothing. With `force`, a record is moved whenever it is taken as
// one under `from` with force (TakenAsRecord), ambiguous or not. A failed
// write puts the old bytes back where the system lets them be written. With
// `dryRun` the file is opened read-only and examined, not changed.
Outcome RekeyRecord(const char* path, const Keystream& from, const Keystream& to, bool force = false,
                    bool dryRun = false, const FileHandling& handling = {});

}  // namespace quillmark
