// Runs the quillmark binary as a child process and collects what it did.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmark::testing {

struct ToolRun {
  int exitCode = -1;   // -1 when the tool did not exit normally
  int killedBy = 0;    // the signal that ended it, if one did
  bool timedOut = false;
  std::string out;     // on a terminal: all the terminal showed
  std::string err;
};

// A signal sent to the tool once its standard output has reached a size.
struct SignalAfterOutput {
  int signal = 0;
  std::size_t outputBytes = 0;
  int afterMilliseconds = 0;  // and not before this long after the start
};

struct ToolRunOptions {
  std::string input;        // fed to its standard input
  std::string workingDir;   // empty: the test's own
  // Environment changes; no value removes the variable. QUILLMARK_KEY is
  // removed unless set here.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool asUnprivilegedUser = false;  // as root, run as "nobody" (DropToUnprivilegedUser)
  // Standard output and standard error both on one terminal of 100 columns,
  // as a user sees them; what it shows comes back in `out`.
  bool onTerminal = false;
  std::optional<unsigned long> fileSizeLimit;  // RLIMIT_FSIZE in bytes
  // RLIMIT_NOFILE: the tool may hold this many descriptors at once, its
  // three standard streams among them; none of the test's is left open
  // in it, so that the limit is all it has.
  std::optional<unsigned long> openFileLimit;
  std::optional<SignalAfterOutput> signal;
  std::vector<int> ignoredSignals;  // ignored when the tool starts, as nohup does
  // The tool is killed after this long; a hang fails the test, not the suite.
  int timeoutSeconds = 120;
};

ToolRun RunTool(const std::vector<std::string>& args, const ToolRunOptions& options = {});

// Whether the tool can be run as a user that file permissions apply to.
bool CanRunUnprivileged();

}  // namespace quillmark::testing
