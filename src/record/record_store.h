// Stamping, reading and removing the record at a file's end, reporting why
// an operation failed. The C exports map this to 1 or 0; the command-line
// tool shows the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "classlib/file.h"
#include "classlib/status.h"
#include "record/info_record.h"

namespace quillmark {

enum class Placement {
  automatic,       // replace the record the file ends in, else append
  append,          // always add a new record after the last byte
  replace_weak,    // as automatic, and also replace a tail whose texts read
                   // as labels too short for the presence rule alone
  restore,         // as automatic, but a file that already ends in exactly
                   // these 24 bytes is left as it is (Action::none): what a
                   // restore from a dump of the same files needs
  restore_record,  // as restore, for a dump that knew the tail for a record:
                   // a file that ends in exactly these bytes and has lost
                   // its memory (a copy without attributes) gets it back
};

enum class Action {
  none,
  appended,
  replaced,
  removed,
  rekeyed,
  ambiguous,  // rekey: the tail reads as labels under both keys; left alone
};

// What became of the file's times, when keeping them was asked for.
enum class Times {
  not_asked,  // not asked for, or a dry run: nothing was set
  kept,       // set back to what the open found
  not_kept,   // could not be set (Outcome::timesError says why); the change itself was made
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
Outcome ReadRecord(const char* path, const Keystream& keystream, bool force, RecordTexts& texts,
                   const FileHandling& handling = {});

// Cuts off the record a file ends in (remembered, or taken by the rule),
// by exactly 24 bytes, and its memory with it; a file that ends in none is
// left alone (Action::none). With `force`, a tail whose texts read as
// labels too short for the rule counts too (TakenAsRecord); never a tail
// whose texts are no labels. With `dryRun` the file is opened read-only
// and examined, not changed.
Outcome StripRecord(const char* path, const Keystream& keystream, bool force = false,
                    bool dryRun = false, const FileHandling& handling = {});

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
