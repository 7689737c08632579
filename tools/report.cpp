#include "report.h"

#include <cstdint>
#include <utility>

#include "platform.h"
#include "text_format.h"

namespace quillmark::tool {
namespace {

// "line N: " for a file of --from-json, else nothing.
std::string LinePrefix(const Request& request) {
  return request.inputLine != 0 ? "line " + std::to_string(request.inputLine) + ": " : std::string();
}

// "quillmark: [line N: ]PATH: "; a line of --from-json that names no
// path leaves it out.
std::string ErrorPrefix(const Request& request, const std::string& path) {
  std::string prefix = "quillmark: " + LinePrefix(request);
  if (!path.empty() || request.inputLine == 0) prefix += EscapeForLine(path) + ": ";
  return prefix;
}

// The object's first members: the path (when there is one) and the line.
JsonObject ObjectFor(const Request& request, const std::string& path) {
  JsonObject object;
  if (!path.empty() || request.inputLine == 0) object.Text("path", path);
  if (request.inputLine != 0) object.Number("line", static_cast<std::int64_t>(request.inputLine));
  return object;
}

}  // namespace

FileReport Line(std::string text) {
  FileReport report;
  report.out = std::move(text) + "\n";
  return report;
}

FileReport FailedBecause(const Request& request, const std::string& path, const std::string& reason,
                         int osError, const std::string& detail) {
  FileReport report;
  report.failed = true;
  if (!request.json) {
    report.err = ErrorPrefix(request, path) + reason + detail + "\n";
    return report;
  }
  JsonObject object = ObjectFor(request, path);
  object.Text("error", reason);
  if (osError != 0) object.Number("errno", osError);
  report.out = std::move(object).Finish() + "\n";
  return report;
}

FileReport FailedWith(const Request& request, const std::string& path, Status status, int osError) {
  // The system's "Too many open files" under "I/O error" said nothing of
  // the limit behind it.
  if (IsOutOfDescriptorsError(osError)) return FailedBecause(request, path, OutOfDescriptorsReason(osError), osError);
  std::string detail;
  if (status == Status::io_error && osError != 0) {
    detail = " (" + SystemMessage(osError) + ")";
  } else if (status == Status::not_regular_file && IsDirectoryError(osError)) {
    detail = " (a directory: -r works on the files below it)";
  }
  return FailedBecause(request, path, Describe(status), osError, detail);
}

namespace {

// The warning for a memory that could not be kept, or "" for none. With
// guessing off, nothing else finds the record again.
std::string MemoryWarning(const Request& request, const std::string& path, const Outcome& outcome) {
  if (outcome.memory != MemoryKept::failed && outcome.memory != MemoryKept::stale) return {};
  std::string warning = "quillmark: warning: " + LinePrefix(request) + EscapeForLine(path) + ": ";
  if (outcome.memory == MemoryKept::stale) {
    return warning + "its old memory (user.quillmark) could not be removed (" +
           SystemMessage(outcome.memoryError) + "); it names no record the file ends in\n";
  }
  return warning + "its memory (user.quillmark) could not be written (" + SystemMessage(outcome.memoryError) +
         "): this record will not be found again, so a later set adds another after it and strip "
         "leaves it (strip with the record's texts takes it off)\n";
}

}  // namespace

FileReport ActionReport(const Request& request, const std::string& path, const char* action,
                        const Outcome& times) {
  const bool asked = times.times != Times::not_asked;
  const bool kept = times.times == Times::kept;
  FileReport report;
  if (!request.json) {
    report.out = std::string(action) + " " + EscapeForLine(path) + "\n";
    if (asked && !kept) {
      // A dry run says what the real run would.
      report.err = ErrorPrefix(request, path) +
                   (request.dryRun ? "times would not be kept (" : "times not kept (") +
                   SystemMessage(times.timesError) + ")\n";
    }
    report.err += MemoryWarning(request, path, times);
  } else {
    // A file done needs no line number: its path says which it was.
    JsonObject object;
    object.Text("path", path);
    object.Text("action", action);
    if (asked) {
      object.Bool("times_kept", kept);
      if (!kept && times.timesError != 0) object.Number("times_errno", times.timesError);
    }
    // Whether the record it leaves is remembered, where only a memory
    // finds it again; the system's code where a memory failed.
    if (times.memoryNeeded) object.Bool("remembered", times.memory == MemoryKept::kept);
    if (times.memoryError != 0) object.Number("memory_errno", times.memoryError);
    report.out = std::move(object).Finish() + "\n";
  }
  report.failed = asked && !kept;
  return report;
}

}  // namespace quillmark::tool
