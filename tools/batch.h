// Working through many files: reading a list of names, running the work on
// several threads, and printing each file's report in input order.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"

namespace quillmark::tool {

// Appends the names in `stream`, one per line (a "\r" before the "\n" is
// dropped) or, with `nulSeparated`, ended by zero bytes. Empty names are
// skipped. False when the stream could not be read.
bool ReadNameList(std::FILE* stream, bool nulSeparated, std::vector<std::string>& names);

struct BatchOptions {
  unsigned jobs = 1;
  bool showProgress = false;  // draw a bar on standard error
};

// Runs `work` on every path and writes the reports to standard output and
// standard error in the order of `paths`. A name given twice is worked on
// in turn, never at the same time, so the results do not depend on `jobs`.
// Returns the number of files that failed.
std::size_t RunBatch(const std::vector<std::string>& paths, const BatchOptions& options,
                     const std::function<FileReport(const std::string&)>& work);

}  // namespace quillmark::tool
