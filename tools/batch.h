// Working through many files: reading a list of names, running the work on
// several threads, and printing each file's report in input order.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "platform.h"
#include "text_format.h"
#include "tree_walk.h"

namespace quillmark::tool {

// Appends the names in `stream`, one per line (a "\r" before the "\n" is
// dropped) or, with `nulSeparated`, ended by zero bytes. Empty names are
// skipped, and so is a UTF-8 byte-order mark before the first. Unreadable
// when the stream could not be read; utf16, with no name taken, when it
// begins with a UTF-16 byte-order mark.
InputRead ReadNameList(std::FILE* stream, bool nulSeparated, std::vector<std::string>& names);

struct BatchOptions {
  unsigned jobs = 1;
  bool showProgress = false;  // draw a bar on standard error
  // Whether the work changes files. Then a file is worked on under its
  // first name only (sameFile, which such work must give, reports the
  // others), and each result is written out before the next file starts,
  // so that a file changes only while its output still works. Work that
  // only reads gives the same results in any order, so it skips the
  // look-up of which file each name leads to, and its results are written
  // out in groups.
  bool changesFiles = true;
  // With changesFiles: the report of a name that leads to a file an
  // earlier name of the batch led to (a hard link, a symbolic link, "a" and
  // "./a"), given instead of working on that file again, since a second
  // strip would cut a second record.
  std::function<FileReport(const WalkedName& name, const WalkedName& first)> sameFile;
};

struct BatchResult {
  std::size_t failures = 0;
  int stopSignal = 0;          // the stop signal that came during the batch, or 0
  int outputError = 0;         // the error of a failed write to standard output, or 0
  std::size_t notStarted = 0;  // files the signal or the output's failure kept from being started
};

// The work on one name, which is handed the entry of the batch's names
// itself (its place among them tells which it is). `kind` is what the
// batch's own look-up of the name (for the order of names of one file)
// found, or unknown when the batch did not look the name up: the work then
// looks it up itself if it needs to.
using FileWork = std::function<FileReport(const WalkedName& name, NameKind kind)>;

// Runs `work` on every name and writes the reports to standard output and
// standard error in the order of `names`. With `changesFiles`, a file,
// whatever names lead to it (a hard link, a symbolic link, "a" and "./a"),
// is worked on once, under the first of them, so the results do not
// depend on `jobs`. After a stop signal (CatchStopSignals) no file is
// started, those under way are finished, and every report done is printed.
// With one job, each result of work that changes files is written out
// (flushed) before the next file starts, so a reader that went away (a
// broken pipe) or an output that fails (a full disk) stops the batch at
// once. With more, the jobs run on the ordered pool (ordered_pool.h):
// results are written out whenever the next one is not done yet and every
// 64, and after a failed output the workers finish the runs they hold (64
// files each at most) and take no more; no worker starts a file more than
// a bounded number past what was written out (1,024, or 256 per job if
// more), so no more files than that change without their results reaching
// the output.
BatchResult RunBatch(const std::vector<WalkedName>& names, const BatchOptions& options,
                     const FileWork& work);

}  // namespace quillmark::tool
