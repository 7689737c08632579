// How the outcome of one file is put in words: the tool's one place for
// the lines and JSON objects that say what was done to a file, or why it
// failed. Every subcommand and --from-json report through it.
#pragma once

#include <string>

#include "classlib/status.h"
#include "commands.h"
#include "record/record_store.h"

namespace quillmark::tool {

// A report of one line on standard output; `text` without its newline.
FileReport Line(std::string text);

// A failed file: "quillmark: PATH: REASON" (with `detail` after the
// reason) for standard error, or {"path":…,"error":REASON,"errno":N}
// (without an errno when `osError` is 0). For a line of --from-json
// (Request::inputLine) "quillmark: line N: PATH: REASON", or "line":N
// after the path; the path of a line that names none is left out.
FileReport FailedBecause(const Request& request, const std::string& path, const std::string& reason,
                         int osError, const std::string& detail = {});

// The report of a file that failed before any work on it, with `status`
// and the system's code behind it (0 if none): the status in plain words,
// with the system's own words for an I/O error and, for a directory, what
// works on it.
FileReport FailedWith(const Request& request, const std::string& path, Status status, int osError = 0);

// "ACTION PATH", or {"path":…,"action":"ACTION"}. With the outcome of a
// change that was asked to keep times (-p; `times` not_asked otherwise):
// in JSON, "times_kept" after the action (true, or false with the system's
// "times_errno"); in text mode the action line stays, and a file whose
// times could not be set (one the user does not own) gets the line
// "quillmark: PATH: times not kept (REASON)" on standard error, "times
// would not be kept" for a dry run. Either way such a file counts as
// failed, as cp -p counts it, though its record was written.
// Where the record left needs a memory to be found again, JSON says
// "remembered" (true or false) and, where the memory could not be written
// or an old one removed, "memory_errno"; text mode warns on standard error
// with the system's reason. The file does not count as failed for that:
// its record was written as asked.
FileReport ActionReport(const Request& request, const std::string& path, const char* action,
                        const Outcome& times = {});

}  // namespace quillmark::tool
