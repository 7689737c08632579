// The tool's words for a failure that a real file cannot be made to give
// on demand: the reads of one file fail inside the tool (a library
// preloaded into it, break_reads.c), and the tool says "I/O error" with
// the system's message, or without one where the system gave no code, and
// goes on with the other files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tool_fixture.h"

using namespace quillmark::testing;

namespace {

ToolRunOptions BreakingReadsOf(const std::string& name, int error) {
  ToolRunOptions options;
  options.env.push_back({"LD_PRELOAD", std::string(QUILLMARK_BREAK_READS_PATH)});
  options.env.push_back({"QUILLMARK_TEST_BREAK_READS", name + " " + std::to_string(error)});
  // A sanitized tool wants its runtime first among the loaded libraries.
  options.env.push_back({"ASAN_OPTIONS", std::string("verify_asan_link_order=0")});
  return options;
}

}  // namespace

TEST_F(ToolTest, AFailedReadIsAnIoErrorWithTheSystemsMessage) {
  struct Case {
    const char* name;
    int error;
    std::string reason;
  } cases[] = {
      {"the system's code", EIO, "I/O error (" + std::string(std::strerror(EIO)) + ")"},
      {"a code with no row of its own", ESTALE, "I/O error (" + std::string(std::strerror(ESTALE)) + ")"},
      {"a short read, no code", 0, "I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string broken = Stamped("broken.dat", "OLD", "old texts");
    const std::string fine = Plain("fine.dat");
    const Bytes before = ReadAll(broken);
    const ToolRunOptions options = BreakingReadsOf("/broken.dat", c.error);

    for (const char* command : {"set", "get", "strip", "inspect"}) {
      SCOPED_TRACE(command);
      std::vector<std::string> args{command};
      if (std::string(command) == "set") args.insert(args.end(), {"--short", "NEW", "--long", "new texts"});
      args.insert(args.end(), {broken, fine});
      const ToolRun run = RunTool(args, options);
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_EQ(run.err, "quillmark: " + broken + ": " + c.reason + "\n");
      EXPECT_NE(run.out.find(fine), std::string::npos) << "the other file was not done: " << run.out;
      EXPECT_EQ(ReadAll(broken), before);
    }

    const ToolRun json = RunTool({"get", "--json", broken}, options);
    EXPECT_EQ(json.exitCode, 1);
    const std::string errnoField = c.error != 0 ? ",\"errno\":" + std::to_string(c.error) : "";
    EXPECT_EQ(json.out, "{\"path\":\"" + broken + "\",\"error\":\"I/O error\"" + errnoField + "}\n");
  }
}
