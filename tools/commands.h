// What each subcommand does to one file, as the text it prints. Nothing
// here writes to the terminal, so files can be worked on in parallel and
// their reports printed in input order.
#pragma once

#include <optional>
#include <string>

#include "json_input.h"
#include "record/info_record.h"
#include "record/record_store.h"
#include "tree_walk.h"

namespace quillmark::tool {

// The outcome of one file: what goes to standard output, the line for
// standard error, and whether the file counts as failed.
struct FileReport {
  std::string out;
  std::string err;
  bool failed = false;
};

enum class Command { set, get, strip, inspect, rekey };

// One subcommand with its options, the same for every file of a batch.
struct Request {
  Command command = Command::get;
  bool json = false;                           // one JSON object per file
  Keystream keystream{};                       // the key the records are judged and read with;
                                               // rekey: the new key
  Keystream oldKeystream{};                    // rekey: the key the records are read with
  RecordBytes record{};                        // set: the record to write
  Placement placement = Placement::automatic;  // set
  bool dryRun = false;                         // set, strip, rekey: change nothing
  bool force = false;                          // get, strip, rekey: take any record-shaped
                                               // tail too (rekey: ambiguous ones as well)
  FileHandling handling;                       // --wait for a file in use; set, strip, rekey: -p;
                                               // --no-guess (guess off)
  std::optional<RecordBytes> named;            // strip --short/--long: cut only this record
  const LabelLine* restoring = nullptr;        // set --from-json: the line the file comes from
  const WithinDirectory* within = nullptr;     // --within: names are opened beneath it only
  std::size_t inputLine = 0;                   // set --from-json: the line the file comes from,
                                               // named in its failure; 0 for none
};

// Runs `request` on the file at `path`. In text mode:
//  - set:     "added PATH", "replaced PATH"; with a dry run "would-add PATH",
//             "would-replace PATH";
//  - get:     "PATH<TAB>SHORT<TAB>LONG", the texts empty for a file that
//             ends in no record;
//  - strip:   "stripped PATH", "would-strip PATH", "no-record PATH", or
//             "weak-record PATH" for a tail whose texts read as a label
//             too short to tell from the file's own bytes (left as it is),
//             "unremembered PATH" with guessing off for a tail that reads
//             as labels but that no memory names (left as it is), and with
//             named texts "other-record PATH" for a tail that reads as
//             labels other than those (left as it is);
//  - inspect: labelled lines on the tail, the rule that holds or fails,
//             what each way of stamping and stripping would do, the texts;
//  - rekey:   "rekeyed PATH", "would-rekey PATH", "already-rekeyed PATH"
//             for a record under the new key and none under the old; a
//             file that ends in no record under the old key, in one too
//             short to act on, or in one that reads as labels under both
//             keys fails with the reason and is left as it is.
// A file that fails gives "quillmark: PATH: REASON" for standard error
// ("quillmark: line N: PATH: REASON" for a file of --from-json's line N).
// In JSON mode every file, failed or not, gives one object on standard
// output (with "line":N after the path for such a file).
// A name holding a zero byte fails as an invalid path and touches nothing:
// the system would take only the part before the zero.
FileReport Work(const Request& request, const std::string& path);

// The work on one name of a batch: a name the walk could not read fails
// with the walk's reason, one that leads to a directory, device, pipe or
// socket fails before anything opens it (RefusedBeforeOpen), and any other
// goes to Work. `kind` is the batch's look-up of the name, or unknown.
FileReport WorkOnName(const Request& request, const WalkedName& name, NameKind kind);

// Whether the name `path` leads to a directory, device, pipe or socket,
// which fails before anything opens it; then `report` says so. `kind` is
// the batch's look-up of the name; when unknown, the name is looked up here.
bool RefusedBeforeOpen(const Request& request, const std::string& path, NameKind kind,
                       FileReport& report);

// The report of a name that leads to a file an earlier name of the batch
// already led to, which is not worked on again: "same-file PATH" or
// {"path":…,"action":"same-file","same_as":FIRST}.
FileReport SameFileAs(const Request& request, const std::string& path, const std::string& first);

// The report of one line: `request` with the line's texts for a line that
// stamps a file, "no-record PATH" (or {"path":…,"action":"no-record"})
// for a file that had no record, and for a line in error, or a file that
// fails, "quillmark: line N: [PATH: ]REASON" on standard error, or
// {["path":…,]"line":N,"error":…} in JSON mode.
FileReport RestoreLabel(const Request& request, const LabelLine& line);

}  // namespace quillmark::tool
