// Runs the quillmark binary as a child process and collects what it did.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmark::testing {

struct ToolRun {
  int exitCode = -1;  // -1 when the tool did not exit normally
  std::string out;
  std::string err;
};

struct ToolRunOptions {
  std::string input;        // fed to its standard input
  std::string workingDir;   // empty: the test's own
  // Environment changes; no value removes the variable. QUILLMARK_KEY is
  // removed unless set here.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool asUnprivilegedUser = false;  // as root, run as "nobody"
};

ToolRun RunTool(const std::vector<std::string>& args, const ToolRunOptions& options = {});

// Whether the tool can be run as a user that file permissions apply to.
bool CanRunUnprivileged();

}  // namespace quillmark::testing
