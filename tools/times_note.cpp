#include "times_note.h"

#include "platform.h"
#include "text_format.h"

namespace quillmark::tool {

FileReport NoteTimes(const Request& request, const std::string& path, const Outcome& outcome,
                     FileReport report) {
  if (outcome.times == Times::not_asked) return report;
  const bool kept = outcome.times == Times::kept;
  if (request.json) {
    // The action's object, one line: its members go on before the brace.
    std::string& out = report.out;
    const std::size_t brace = out.rfind('}');
    if (brace == std::string::npos) return report;
    std::string members = std::string(",\"times_kept\":") + (kept ? "true" : "false");
    if (!kept && outcome.timesError != 0) {
      members += ",\"times_errno\":" + std::to_string(outcome.timesError);
    }
    out.insert(brace, members);
  } else if (!kept) {
    // A dry run says what the real run would.
    report.err = "quillmark: " + EscapeForLine(path) + (request.dryRun ? ": times would not be kept (" : ": times not kept (") +
                 SystemMessage(outcome.timesError) + ")\n";
  }
  if (!kept) report.failed = true;
  return report;
}

}  // namespace quillmark::tool
