// Failures that a real machine cannot be made to give on demand, made
// inside the tool by a library preloaded into it (break_calls.c): the
// reads of one file fail, and the tool says "I/O error" with the system's
// message, or without one where the system gave no code, and goes on with
// the other files; no thread can be started, and a batch still runs.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tool_fixture.h"

using namespace quillmark::testing;

namespace {

ToolRunOptions WithCallsBroken() {
  ToolRunOptions options;
  options.env.push_back({"LD_PRELOAD", std::string(QUILLMARK_BREAK_CALLS_PATH)});
  // A sanitized tool wants its runtime first among the loaded libraries.
  options.env.push_back({"ASAN_OPTIONS", std::string("verify_asan_link_order=0")});
  return options;
}

ToolRunOptions BreakingReadsOf(const std::string& name, int error) {
  ToolRunOptions options = WithCallsBroken();
  options.env.push_back({"QUILLMARK_TEST_BREAK_READS", name + " " + std::to_string(error)});
  return options;
}

ToolRunOptions BreakingMemories(int error) {
  ToolRunOptions options = WithCallsBroken();
  options.env.push_back({"QUILLMARK_TEST_BREAK_MEMORY", std::to_string(error)});
  return options;
}

}  // namespace

// A memory that cannot be written is said for each file, with the
// system's reason, in words and in JSON; the record is still written.
TEST_F(ToolTest, AMemoryThatCannotBeWrittenIsSaidForEachFile) {
  for (const int error : {ENOSPC, EDQUOT, EPERM, EIO, ENOTSUP}) {
    SCOPED_TRACE(std::strerror(error));
    const std::string path = Plain("f");
    ToolRun run = RunTool({"set", "--short=v2", path}, BreakingMemories(error));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "added " + path + "\n");
    EXPECT_NE(run.err.find("quillmark: warning: " + path + ": its memory (user.quillmark) could not be written (" +
                           std::string(std::strerror(error)) + "): this record will not be found again"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(FileSize(path), 100 + 24u);
    run = RunTool({"set", "--json", "--short=v3", path}, BreakingMemories(error));
    EXPECT_EQ(run.out, "{\"path\":\"" + path + "\",\"action\":\"added\",\"remembered\":false,\"memory_errno\":" +
                           std::to_string(error) + "}\n");
    // A label the rule finds needs no memory, and no warning is given.
    run = RunTool({"set", "--short=Rev-B", "--long=Approved 2026", path}, BreakingMemories(error));
    EXPECT_EQ(run.err, "");
  }
  // With guessing off, every stamp's memory is needed.
  const std::string path = Plain("g");
  const ToolRun run = RunTool({"set", "--no-guess", "--short=Rev-B", "--long=Approved 2026", path},
                              BreakingMemories(ENOSPC));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("could not be written"), std::string::npos) << run.err;
}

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

// With no worker thread to be had (a process or memory limit), -j runs the
// names in turn: every one is done and reported in input order. More names
// than the workers may run ahead of the printing (1,024), so a batch whose
// calling thread worked as a worker would wait for a printing that never
// comes, and hang.
TEST_F(ToolTest, WithNoThreadToBeHadABatchRunsInTurn) {
  const std::vector<std::string> names = Files(1100);
  const std::string list = Write("names.txt", [&] {
    const std::string text = Joined(names, '\n');
    return Bytes(text.begin(), text.end());
  }());
  ToolRunOptions options = WithCallsBroken();
  options.env.push_back({"QUILLMARK_TEST_NO_THREADS", std::string("1")});
  options.timeoutSeconds = 60;
  std::vector<Bytes> before;
  for (const std::string& name : names) before.push_back(ReadAll(name));

  std::string added, none;
  for (const std::string& name : names) {
    added += "added " + name + "\n";
    none += name + "\t\t\n";
  }
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const ToolRun got = RunTool({"get", "-j", jobs, "--files-from", list}, options);
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, none);
  }
  const ToolRun set = RunTool({"set", "--short=inturn01", "--long=no threads", "-j", "4",
                               "--files-from", list}, options);
  EXPECT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(set.out, added);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(ReadAll(names[i]), Concat(before[i], RecordOf("inturn01", "no threads"))) << names[i];
  }
}
