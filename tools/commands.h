// What each subcommand does to one file, as the lines it prints. Nothing
// here writes to the terminal, so files can be worked on in parallel and
// their reports printed in input order.
#pragma once

#include <string>

#include "info_record.h"
#include "record_store.h"

namespace quillmark::tool {

// The outcome of one file: the line(s) for standard output, the line for
// standard error, and whether the file counts as failed.
struct FileReport {
  std::string out;
  std::string err;
  bool failed = false;
};

struct SetRequest {
  RecordBytes record{};
  Keystream keystream{};
  Placement placement = Placement::automatic;
  bool dryRun = false;
};

// "added PATH", "replaced PATH", or with a dry run "would-add PATH",
// "would-replace PATH".
FileReport SetFile(const std::string& path, const SetRequest& request);

// "PATH<TAB>SHORT<TAB>LONG", both texts empty for a file that ends in no
// record; or one JSON object with path, record, short, long (and
// path_hex, short_hex, long_hex for bytes that are not valid UTF-8).
FileReport GetFile(const std::string& path, const Keystream& keystream, bool json);

// "stripped PATH", "would-strip PATH", or "no-record PATH" (not a failure).
FileReport StripFile(const std::string& path, const Keystream& keystream, bool dryRun);

// Several labelled lines on the file's tail, its presence test, what a set
// would do and the deciphered texts.
FileReport InspectFile(const std::string& path, const Keystream& keystream);

// "quillmark: PATH: REASON", the line for a file that failed.
std::string FailureLine(const std::string& path, const Outcome& outcome);

}  // namespace quillmark::tool
