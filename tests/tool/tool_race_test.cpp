// The tool while another process changes the files under it, at a moment
// the test chooses: the preloaded break_calls library holds the tool still
// at an open (QUILLMARK_TEST_PAUSE_OPEN) or in a cut (QUILLMARK_TEST_SLOW_CUT)
// while the other process acts, so every run meets the race the same way.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tool_fixture.h"

using namespace quillmark::testing;

namespace {

using Clock = std::chrono::steady_clock;

bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (::access(path.c_str(), F_OK) != 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool Touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  return fd >= 0 && ::close(fd) == 0;
}

// Another process that waits for the tool to reach the moment (the file
// `mark` appears), then does `act` and, when `go` is given, makes it to
// let the tool go on. Its exit code tells what went wrong: 0 for nothing.
class OtherProcess {
 public:
  OtherProcess(ChildUser user, std::string mark, std::string go, std::function<int()> act) {
    std::fflush(nullptr);
    m_pid = ::fork();
    if (m_pid != 0) return;
    if (user == ChildUser::unprivileged && !DropToUnprivilegedUser()) ::_exit(90);
    if (!WaitForFile(mark, std::chrono::seconds(20))) ::_exit(91);
    const int code = act();
    if (!go.empty() && !Touch(go)) ::_exit(92);
    ::_exit(code);
  }
  // How it ended: empty when it did all it had to.
  std::string Finish() {
    if (m_pid < 0) return "could not fork";
    const ChildEnd end = WaitForChild(m_pid, std::chrono::seconds(30));
    m_pid = -1;
    if (end.exited && end.code == 0) return {};
    return end.Describe();
  }
  ~OtherProcess() {
    if (m_pid > 0) WaitForChild(m_pid, std::chrono::seconds(30));
  }

 private:
  pid_t m_pid = -1;
};

class ToolRaceTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    if (::geteuid() != 0 || !CanRunUnprivileged()) {
      GTEST_SKIP() << "needs root, and a user permissions apply to, to race the tool as that user";
    }
  }
  ToolRunOptions Preloaded(const std::string& setting, const std::string& value) {
    ToolRunOptions options;
    options.workingDir = dir.path();
    options.env.push_back({"LD_PRELOAD", std::string(QUILLMARK_BREAK_CALLS_PATH)});
    options.env.push_back({"ASAN_OPTIONS", std::string("verify_asan_link_order=0")});
    options.env.push_back({setting, value});
    return options;
  }
  std::string Marks() {
    const std::string marks = dir.File("marks");
    ::mkdir(marks.c_str(), 0777);
    ::chmod(marks.c_str(), 0777);
    return marks;
  }
};

// Root walks a tree that another user may write in. Once the walk has
// listed the names, the user puts a link to a root-only file (in a folder
// of mode 700, outside the tree) in the place of a file, or of a
// directory, or renames another file of the tree over the one listed. No
// file outside the tree is changed or read, the file put in the place is
// left alone, and the tool says why; the rest of the tree is worked on.
TEST_F(ToolRaceTest, ANameSwappedAfterTheWalkIsLeftAlone) {
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string secret = dir.File("secret");
  ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
  // Of a length that shows in inspect's report, were it read.
  const std::string target = Write("secret/inner", Concat(PlainBytes(301), RecordOf("Rev-A", "root only", kOtherKey)));
  ASSERT_EQ(::mkdir(dir.File("tree").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(dir.File("tree/sub").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir.File("tree").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir.File("tree/sub").c_str(), 0777), 0);
  WriteAll(dir.File("old-key"), FromString(std::string(kOtherKey) + "\n"));
  const Bytes stamped = Concat(PlainBytes(100), RecordOf("Rev-A", "in the tree", kOtherKey));
  const Bytes other = Concat(PlainBytes(77), RecordOf("Rev-A", "other", kOtherKey));

  struct Swap {
    const char* name;
    const char* pauseAt;  // QUILLMARK_TEST_PAUSE_OPEN: the part and which open of it
    const char* swapped;  // the walked path whose name is taken
    std::function<int(const std::string& tree)> act;
    const char* reason;
  };
  // The name moved aside and a link to `to` put in its place.
  const auto linkInPlaceOf = [](const char* name, const std::string& to) {
    return [name, to](const std::string& tree) {
      const std::string path = tree + "/" + name;
      return ::rename(path.c_str(), (path + ".was").c_str()) == 0 && ::symlink(to.c_str(), path.c_str()) == 0 ? 0 : 1;
    };
  };
  const char* const kFileChanged = "changed since the walk found it (a link or another file took its name); left alone";
  const Swap swaps[] = {
      {"a file becomes a link", "victim 1", "tree/victim", linkInPlaceOf("victim", target), kFileChanged},
      // Before the walk's own look-up of the file (its second open of the
      // tree is the one that opens it again for that look-up).
      {"a file becomes a link before it is looked up", "tree 2", "tree/victim", linkInPlaceOf("victim", target),
       kFileChanged},
      {"a directory becomes a link", "sub 2", "tree/sub/inner", linkInPlaceOf("sub", secret),
       "a directory on its path changed since the walk entered it (moved, removed, or a link or another "
       "file took its name); left alone"},
      {"another file takes the name", "victim 1", "tree/victim",
       [&](const std::string& tree) {
         return ::rename((tree + "/other").c_str(), (tree + "/victim").c_str()) == 0 ? 0 : 1;
       },
       kFileChanged},
  };
  struct Command {
    std::vector<std::string> args;
  };
  const Command commands[] = {
      {{"set", "-j", "1", "--key-file", dir.File("old-key"), "--short", "Build002"}},
      {{"set", "-j", "4", "--key-file", dir.File("old-key"), "--short", "Build002"}},
      {{"strip", "-j", "1", "--force", "--key-file", dir.File("old-key")}},
      {{"rekey", "-j", "1", "--from-key-file", dir.File("old-key")}},
      {{"inspect", "-j", "1", "--key-file", dir.File("old-key")}},
  };
  for (const Swap& swap : swaps) {
    for (const Command& command : commands) {
      SCOPED_TRACE(std::string(swap.name) + ": " + command.args[0] + " -j " + command.args[2]);
      // A fresh tree: the work on "a" shows the walk otherwise goes on.
      std::filesystem::remove_all(dir.File("tree/sub.was"));
      std::filesystem::remove_all(dir.File("marks"));
      ::unlink(dir.File("tree/sub").c_str());
      ::mkdir(dir.File("tree/sub").c_str(), 0777);
      ::chmod(dir.File("tree/sub").c_str(), 0777);
      for (const char* name : {"tree/victim.was", "tree/victim"}) ::unlink(dir.File(name).c_str());
      for (const char* name : {"tree/a", "tree/victim", "tree/sub/inner"}) Write(name, stamped);
      Write("tree/other", other);
      const std::string marks = Marks();

      const std::string tree = dir.File("tree");
      OtherProcess user(ChildUser::unprivileged, marks + "/paused", marks + "/go",
                        [&] { return swap.act(tree); });
      std::vector<std::string> args = command.args;
      args.insert(args.end(), {"-r", "--exclude", "other", "tree"});
      const ToolRun run = RunTool(args, Preloaded("QUILLMARK_TEST_PAUSE_OPEN",
                                                  std::string(swap.pauseAt) + " " + marks));
      ASSERT_EQ(user.Finish(), "");

      EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
      EXPECT_EQ(ReadAll(target), Concat(PlainBytes(301), RecordOf("Rev-A", "root only", kOtherKey)));
      EXPECT_EQ(run.out.find("301"), std::string::npos) << run.out;  // inspect read nothing of it
      const std::string failure = "quillmark: " + std::string(swap.swapped) + ": " + swap.reason;
      EXPECT_NE(run.err.find(failure), std::string::npos) << run.err;
      if (command.args[0] == "inspect") {
        EXPECT_NE(run.out.find("tree/a"), std::string::npos) << run.out;  // the rest of the tree is read
      } else {
        EXPECT_NE(ReadAll(dir.File("tree/a")), stamped);  // and worked on
      }
      if (std::string(swap.name) == "another file takes the name") {
        EXPECT_EQ(ReadAll(dir.File("tree/victim")), other);
      }
    }
  }
}

// A directory moved away after the walk looked its files up, before the
// work opens it again: its files are left alone and the tool says why,
// with one job as with several, where one job went on in the moved
// directory, under the old path, through the descriptor its look-up had
// kept. The moment is the work's first open of the directory (its third:
// the walk's, the look-up's, the work's); the other job's open waits
// until the move is done.
TEST_F(ToolRaceTest, ADirectoryMovedBeforeTheWorkIsLeftAloneWhateverTheJobs) {
  const Bytes stamped = Concat(PlainBytes(100), RecordOf("Rev-A", "in the tree"));
  for (const char* command : {"set", "get", "strip"}) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(command) + " -j " + jobs);
      std::filesystem::remove_all(dir.File("tree"));
      std::filesystem::remove_all(dir.File("moved"));
      std::filesystem::remove_all(dir.File("marks"));
      ASSERT_EQ(::mkdir(dir.File("tree").c_str(), 0755), 0);
      ASSERT_EQ(::mkdir(dir.File("tree/sub").c_str(), 0755), 0);
      // The look-up ends in the directory the work starts in.
      for (const char* name : {"tree/sub/f1", "tree/sub/f2"}) Write(name, stamped);
      const std::string marks = Marks();
      OtherProcess mover(ChildUser::same, marks + "/paused", marks + "/go", [&] {
        return ::rename(dir.File("tree/sub").c_str(), dir.File("moved").c_str()) == 0 ? 0 : 1;
      });
      std::vector<std::string> args{command, "-j", jobs, "-r", "tree"};
      if (std::string(command) == "set") args.insert(args.begin() + 1, "--short=Build002");
      const ToolRun run = RunTool(args, Preloaded("QUILLMARK_TEST_PAUSE_OPEN", "sub 3 " + marks));
      ASSERT_EQ(mover.Finish(), "");

      EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
      EXPECT_EQ(run.out, "");
      const std::string reason = ": a directory on its path changed since the walk entered it (moved, "
                                 "removed, or a link or another file took its name); left alone\n";
      EXPECT_EQ(run.err, "quillmark: tree/sub/f1" + reason + "quillmark: tree/sub/f2" + reason);
      for (const char* name : {"moved/f1", "moved/f2"}) EXPECT_EQ(ReadAll(dir.File(name)), stamped) << name;
    }
  }
}

// A line another program appends while strip cuts the record is kept: the
// cut holds the file against every other opener for its moment, and the
// appender's open waits until it is done.
TEST_F(ToolRaceTest, ALineAppendedWhileStripCutsIsKept) {
  const std::string marks = Marks();
  const Bytes plain = PlainBytes(100);
  const std::string log = Write("log", Concat(plain, RecordOf("Rev-A", "a log file")));
  const std::string line = "a line another program appends\n";
  OtherProcess appender(ChildUser::same, marks + "/cutting", "", [&] {
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return 1;
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return ::close(fd) == 0 && written ? 0 : 2;
  });
  // Long enough that the appender, woken by the mark, writes within it.
  const ToolRun run = RunTool({"strip", log}, Preloaded("QUILLMARK_TEST_SLOW_CUT", marks + " 500"));
  ASSERT_EQ(appender.Finish(), "");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "stripped " + log + "\n");
  EXPECT_EQ(ReadAll(log), Concat(plain, FromString(line)));
}

// A file another process holds open could be appended to at any moment:
// strip leaves it as it is, in use, or waits with --wait until it is let go.
TEST_F(ToolRaceTest, StripLeavesAFileAnotherProcessHoldsOpen) {
  const Bytes plain = PlainBytes(100);
  const Bytes stamped = Concat(plain, RecordOf("Rev-A", "a log file"));
  const std::string log = Write("log", stamped);
  for (const int holdMilliseconds : {0, 300}) {
    SCOPED_TRACE(holdMilliseconds);
    WriteAll(log, stamped);
    const std::string marks = Marks();
    ::unlink((marks + "/held").c_str());
    // A shell that holds the file open to read, as tail -f would; started
    // with exec at once, as a child of a threaded test must be.
    const std::string seconds = holdMilliseconds == 0 ? "3" : "0.3";
    const std::string held = marks + "/held";
    std::fflush(nullptr);
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::execl("/bin/sh", "sh", "-c", "exec 3<\"$1\" && : >\"$2\" && sleep \"$3\"", "sh", log.c_str(),
              held.c_str(), seconds.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(WaitForFile(marks + "/held", std::chrono::seconds(10)));
    const ToolRun run = holdMilliseconds == 0 ? RunTool({"strip", log}) : RunTool({"strip", "--wait", "5", log});
    ::kill(holder, SIGKILL);
    WaitForChild(holder, std::chrono::seconds(10));
    if (holdMilliseconds == 0) {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "quillmark: " + log + ": in use by another program\n");
      EXPECT_EQ(ReadAll(log), stamped);
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(ReadAll(log), plain);
    }
  }
}

}  // namespace
