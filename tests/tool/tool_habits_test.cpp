// What users who label files in bulk expect of the tool beyond the record:
// file times kept (-p), files in use waited for (--wait), and labels
// dumped with get --json and put back with set --from-json.
#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tool_fixture.h"

using namespace quillmark::testing;

namespace {

struct Times {
  timespec access{}, modify{};
};

Times TimesOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_atim, st.st_mtim};
}

// A scratch path as a JSON string: the scratch directory's name is plain ASCII.
std::string JsonQuoted(const std::string& path) { return "\"" + path + "\""; }

ToolRunOptions Fed(const std::string& input, const std::string& workingDir = {}) {
  ToolRunOptions options;
  options.input = input;
  options.workingDir = workingDir;
  return options;
}

bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Processor time, user and system, of the children waited for so far.
double ChildrenCpuSeconds() {
  struct rusage usage {};
  EXPECT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Times well in the past with nanoseconds that a rounding would lose.
void SetOldTimes(const std::string& path) {
  const timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Holds the file as another program would (an exclusive flock) until
// Release(), or until it is destroyed.
class Holder {
 public:
  explicit Holder(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    EXPECT_GE(m_fd, 0);
    EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
  }
  ~Holder() { Release(); }
  void Release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  // Lets go of the file after `delay`, on a thread of its own.
  std::thread ReleaseAfter(std::chrono::milliseconds delay) {
    return std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      Release();
    });
  }

 private:
  int m_fd;
};

}  // namespace

// ---- -p, --preserve-times ---------------------------------------------------

TEST_F(ToolTest, PreserveTimesKeepsBothTimesToTheNanosecondForEveryChange) {
  struct {
    const char* name;
    std::vector<std::string> args;
    bool stampFirst;
    const char* json;  // the object -p --json gives
  } cases[] = {
      {"set adds", {"set", "--short", "Build002"}, false, "\"action\":\"added\",\"times_kept\":true}"},
      {"set replaces", {"set", "--short", "Build003"}, true, "\"action\":\"replaced\",\"times_kept\":true}"},
      {"strip", {"strip"}, true, "\"action\":\"stripped\",\"times_kept\":true}"},
      {"strip, no record", {"strip"}, false, "\"action\":\"no-record\",\"times_kept\":true}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool json : {false, true}) {
      const std::string path = c.stampFirst ? Stamped("f", "Rev-A", "first") : Plain("f");
      const Bytes bytes = ReadAll(path);
      // An access time older than the modification time: the tool's own
      // read of the tail moves it then (relatime), and -p must set it back.
      SetOldTimes(path);
      const Times before = TimesOf(path);
      std::vector<std::string> args = c.args;
      args.push_back("-p");
      if (json) args.push_back("--json");
      args.push_back(path);
      const ToolRun run = RunTool(args);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      if (json) {
        EXPECT_EQ(run.out, "{\"path\":" + JsonQuoted(path) + "," + c.json + "\n");
      }
      const Times after = TimesOf(path);
      EXPECT_TRUE(Same(after.access, before.access));
      EXPECT_TRUE(Same(after.modify, before.modify));
      EXPECT_EQ(ReadAll(path) != bytes, std::string(c.name) != "strip, no record");
    }
  }
  // Without -p the change moves the modification time, as the system does.
  const std::string path = Plain("g");
  SetOldTimes(path);
  ASSERT_EQ(RunTool({"set", "--short", "X", path}).exitCode, 0);
  EXPECT_FALSE(Same(TimesOf(path).modify, timespec{1100000000, 987654321}));
}

TEST_F(ToolTest, PreserveTimesKeepsTheTimesOfARekeyedFile) {
  const std::string path = Stamped("f", "Rev-A", "old key", kOtherKey);
  WriteAll(dir.File("old-key"), FromString(std::string(kOtherKey) + "\n"));
  SetOldTimes(path);
  const Times before = TimesOf(path);
  const ToolRun run = RunTool({"rekey", "-p", "--from-key-file", dir.File("old-key"), path});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "rekeyed " + path + "\n");
  EXPECT_TRUE(Same(TimesOf(path).modify, before.modify));
  EXPECT_TRUE(Same(TimesOf(path).access, before.access));
}

// Setting times takes the owner; a user who may only write the file still
// gets the record, and is told the times were not kept.
TEST_F(ToolTest, AFileWhoseTimesCannotBeSetGetsItsRecordAndSaysSo) {
  // The file must belong to another user than the one the tool runs as:
  // made by root, changed by nobody. Run by any other user, the tool would
  // own the file and could set its times.
  if (::geteuid() != 0 || !CanRunUnprivileged()) {
    GTEST_SKIP() << "needs root, to run the tool as another user than the file's owner";
  }
  const std::string path = Plain("shared");
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ToolRunOptions asOther;
  asOther.asUnprivilegedUser = true;

  SetOldTimes(path);
  ToolRun run = RunTool({"set", "-p", "--short", "Build002", path}, asOther);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "added " + path + "\n");
  EXPECT_EQ(run.err, "quillmark: " + path + ": times not kept (Operation not permitted)\n");
  EXPECT_EQ(ReadAll(path), Concat(PlainBytes(100), RecordOf("Build002", "")));
  EXPECT_FALSE(Same(TimesOf(path).modify, timespec{1100000000, 987654321}));

  run = RunTool({"set", "-p", "--json", "--short", "Build003", path}, asOther);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "{\"path\":" + JsonQuoted(path) +
                         ",\"action\":\"replaced\",\"times_kept\":false,\"times_errno\":" +
                         std::to_string(EPERM) + "}\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadAll(path), Concat(PlainBytes(100), RecordOf("Build003", "")));

  // A dry run foresees it, in the same words, and fails as the real run does.
  const Bytes stamped = ReadAll(path);
  run = RunTool({"set", "-p", "-n", "--json", "--short", "Rev-D", path}, asOther);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.out, "{\"path\":" + JsonQuoted(path) +
                         ",\"action\":\"would-replace\",\"times_kept\":false,\"times_errno\":" +
                         std::to_string(EPERM) + ",\"remembered\":true}\n");
  run = RunTool({"strip", "-p", "-n", path}, asOther);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "would-strip " + path + "\n");
  EXPECT_EQ(run.err, "quillmark: " + path + ": times would not be kept (Operation not permitted)\n");
  EXPECT_EQ(ReadAll(path), stamped);
}

// A dry run reads the tail as the real run does, and leaves the access
// time where it was, with -p or without; with -p it says the times would
// be kept, as the real run would.
TEST_F(ToolTest, ADryRunLeavesTheAccessTimeAndForeseesTheTimes) {
  WriteAll(dir.File("old-key"), FromString(std::string(kOtherKey) + "\n"));
  struct {
    const char* name;
    std::vector<std::string> args;
    const char* action;
  } cases[] = {
      {"set", {"set", "-n", "--short", "Build002"}, "would-replace"},
      {"strip", {"strip", "-n"}, "would-strip"},
      {"rekey", {"rekey", "-n", "--from-key-file", dir.File("old-key")}, "would-rekey"},
  };
  for (const auto& c : cases) {
    for (const bool keep : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keep ? " -p" : ""));
      const bool rekey = std::string(c.name) == "rekey";
      const std::string path = Stamped("f", "Rev-A", "first", rekey ? kOtherKey : nullptr);
      const Bytes bytes = ReadAll(path);
      SetOldTimes(path);  // an access time the read of the tail would move
      const Times before = TimesOf(path);
      std::vector<std::string> args = c.args;
      if (keep) args.push_back("-p");
      args.insert(args.end(), {"--json", path});
      const ToolRun run = RunTool(args);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, "{\"path\":" + JsonQuoted(path) + ",\"action\":\"" + c.action + "\"" +
                             (keep ? ",\"times_kept\":true" : "") + "}\n");
      EXPECT_TRUE(Same(TimesOf(path).access, before.access));
      EXPECT_TRUE(Same(TimesOf(path).modify, before.modify));
      EXPECT_EQ(ReadAll(path), bytes);
    }
  }
}

// ---- --wait ------------------------------------------------------------------

TEST_F(ToolTest, WaitTakesAFileOnceItsHolderLetsGo) {
  const std::string path = Plain("held");
  using Clock = std::chrono::steady_clock;
  struct {
    const char* name;
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {"set", {"set", "--short", "Build002"}, "added "},
      {"get", {"get"}, ""},
      {"strip", {"strip"}, "stripped "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Holder holder(path);
    // Without --wait, as before: in use, at once.
    std::vector<std::string> args = c.args;
    args.push_back(path);
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quillmark: " + path + ": in use by another program\n");

    args.insert(args.begin() + 1, {"--wait", "20"});
    std::thread releaser = holder.ReleaseAfter(std::chrono::milliseconds(300));
    const Clock::time_point start = Clock::now();
    run = RunTool(args);
    const auto took = Clock::now() - start;
    releaser.join();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (*c.out != '\0') {
      EXPECT_EQ(run.out, c.out + path + "\n");
    }
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(10));
  }
  EXPECT_EQ(ReadAll(path), PlainBytes(100));
}

// --wait takes a number of seconds as people write one, and says what is
// wrong with anything else; nothing is touched then.
TEST_F(ToolTest, WaitTakesOnlyADecimalNumberOfSeconds) {
  const std::string path = Plain("f");
  for (const char* bad : {"nan", "inf", "0x1", "1e1", "abc", "-1", "1.2.3", ".", "", " 1"}) {
    SCOPED_TRACE(bad);
    const ToolRun run = RunTool({"set", "--wait", bad, "--short", "Build002", path});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(std::string("'") + bad + "' is no number of seconds (as 2 or 0.5)"), std::string::npos)
        << run.err;
  }
  const ToolRun tooLong = RunTool({"set", "--wait", "86401", "--short", "Build002", path});
  EXPECT_EQ(tooLong.exitCode, 2);
  EXPECT_NE(tooLong.err.find("86401"), std::string::npos) << tooLong.err;
  EXPECT_EQ(ReadAll(path), PlainBytes(100));
  for (const char* good : {"0.5", "2", "0", ".25", "3."}) {
    SCOPED_TRACE(good);
    EXPECT_EQ(RunTool({"get", "--wait", good, path}).exitCode, 0);
  }
}

TEST_F(ToolTest, WaitGivesUpWhenTheTimeIsUpAndOnAStopSignal) {
  const std::string free = Plain("free");
  const std::string held = Plain("held");
  Holder holder(held);
  using Clock = std::chrono::steady_clock;

  // The wait pauses between tries: the tool spends a small part of it on
  // the processor, where a busy loop would spend all of it.
  const double cpuBefore = ChildrenCpuSeconds();
  Clock::time_point start = Clock::now();
  ToolRun run = RunTool({"set", "--wait", "1", "--short", "Build002", held});
  auto took = Clock::now() - start;
  const double cpu = ChildrenCpuSeconds() - cpuBefore;
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "quillmark: " + held + ": in use by another program\n");
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_LT(cpu, 0.3) << "seconds on the processor during a wait of one second";
  EXPECT_EQ(ReadAll(held), PlainBytes(100));

  // A stop signal ends the wait: the file under way fails as in use, and
  // the batch ends as a stopped one does.
  ToolRunOptions options;
  options.signal = SignalAfterOutput{SIGINT, 0, 500};
  start = Clock::now();
  run = RunTool({"set", "--wait", "60", "--short", "Build002", free, held}, options);
  took = Clock::now() - start;
  EXPECT_EQ(run.exitCode, 128 + SIGINT);
  EXPECT_EQ(run.out, "added " + free + "\n");
  EXPECT_EQ(run.err, "quillmark: " + held + ": in use by another program\n"
                     "quillmark: stopped by SIGINT: 0 of 2 files not started\n");
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(ReadAll(held), PlainBytes(100));

  // The same with the files from set --from-json: the batch contract holds
  // for its lines, and the line after the stop is not started.
  const std::string after = Plain("after");
  std::string labels;
  for (const std::string& path : {free, held, after}) {
    labels += "{\"path\":" + JsonQuoted(path) + ",\"short\":\"Build003\"}\n";
  }
  options.input = labels;
  run = RunTool({"set", "--wait", "60", "--from-json", "-"}, options);
  EXPECT_EQ(run.exitCode, 128 + SIGINT);
  EXPECT_EQ(run.out, "replaced " + free + "\n");
  EXPECT_EQ(run.err, "quillmark: line 2: " + held + ": in use by another program\n"
                     "quillmark: stopped by SIGINT: 1 of 3 files not started\n");
  EXPECT_EQ(ReadAll(held), PlainBytes(100));
  EXPECT_EQ(ReadAll(after), PlainBytes(100));
}

// ---- set --from-json -----------------------------------------------------------

// A tree's labels dumped with get --json, the paths rewritten as jq would
// rewrite them, and put back on a copy whose records were stripped: the
// copy reads back as the tree did, names and texts that are not UTF-8 too.
TEST_F(ToolTest, LabelsDumpedWithGetJsonArePutBackBySetFromJson) {
  ASSERT_EQ(::mkdir(dir.File("A").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("B").c_str(), 0755), 0);
  const std::vector<std::string> names = {"plain", "odd\xff" "name", "tab\tname", "unstamped"};
  for (const std::string& name : names) {
    Plain("A/" + name);
    Plain("B/" + name);
  }
  ASSERT_EQ(RunTool({"set", "--short", "Build002", "--long", "Approved", dir.File("A/plain")}).exitCode, 0);
  ASSERT_EQ(RunTool({"set", "--short-hex", "c3", "--long-hex", "e9 74 e9", dir.File("A/odd\xff" "name")}).exitCode, 0);
  ASSERT_EQ(RunTool({"set", "--short", "\"q\\", "--long", "x", dir.File("A/tab\tname")}).exitCode, 0);

  ToolRunOptions inDir;
  inDir.workingDir = dir.path();
  const ToolRun dump = RunTool({"get", "--json", "-r", "A"}, inDir);
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  // What `jq -c '.path |= sub("^A/"; "B/") | .path_hex |= …'` does: path_hex
  // holds "A/" as 412f.
  std::string labels;
  for (std::size_t at = 0; at < dump.out.size();) {
    std::size_t end = dump.out.find('\n', at);
    std::string line = dump.out.substr(at, end - at);
    at = end + 1;
    for (const auto& [from, to] : {std::pair{"\"path\":\"A/", "\"path\":\"B/"},
                                   std::pair{"\"path_hex\":\"412f", "\"path_hex\":\"422f"}}) {
      const std::size_t found = line.find(from);
      if (found != std::string::npos) line.replace(found, std::string(from).size(), to);
    }
    labels += line + "\n";
  }
  const ToolRun restore = RunTool({"set", "--from-json", "-", "-j", "3"}, Fed(labels, dir.path()));
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  EXPECT_EQ(restore.out, "added B/odd\\xffname\nadded B/plain\nadded B/tab\\tname\nno-record B/unstamped\n");
  // Two of the labels are too short for the presence rule alone to find
  // again, and the restore says so once.
  EXPECT_EQ(restore.err.rfind("quillmark: warning: 2 of the lines hold records that the presence rule "
                              "alone would not find again", 0), 0u) << restore.err;
  EXPECT_EQ(std::count(restore.err.begin(), restore.err.end(), '\n'), 1);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadAll(dir.File("B/" + name)), ReadAll(dir.File("A/" + name)));
  }
  const ToolRun again = RunTool({"get", "--json", "-r", "B"}, inDir);
  std::string expected = dump.out;
  for (std::size_t at; (at = expected.find("\"A/")) != std::string::npos;) expected[at + 1] = 'B';
  for (std::size_t at; (at = expected.find("\"412f")) != std::string::npos;) expected.replace(at + 1, 4, "422f");
  EXPECT_EQ(again.out, expected);
}

TEST_F(ToolTest, SetFromJsonFailsEachLineThatIsNoLabelObjectByItself) {
  const std::string a = Plain("a");
  const std::string b = Plain("b");
  const std::string qa = JsonQuoted(a);
  struct {
    std::string line;
    std::string reason;  // empty: the line stamps `a`
  } cases[] = {
      {"{\"path\":" + qa + ",\"short\":\"Rev-\\u00e9\",\"long\":\"xylophone\",\"record\":true,\"extra\":[1,{\"k\":null}]}", ""},
      {"not json", "not a JSON object of labels: not a JSON object at column 1"},
      {"[\"" + a + "\"]", "not a JSON object of labels: not a JSON object at column 1"},
      {"{\"path\":" + qa + ",\"short\":\"x\"", "not a JSON object of labels: '}' was expected at column "},
      {"{\"short\":\"x\",\"long\":\"y\"}", "no \"path\" (or \"path_hex\")"},
      {"{\"path\":" + qa + "}", "a: no texts (\"short\", \"long\")"},
      {"{\"path\":" + qa + ",\"error\":\"no such file\",\"errno\":2}",
       "a: a file get could not read (no such file), with no texts to stamp"},
      {"{\"path\":" + qa + ",\"short\":\"123456789\"}", "a: the short text is 9 bytes long; a record holds at most 8"},
      {"{\"path\":" + qa + ",\"short\":\"a\\u0000b\"}", "a: the short text holds a zero byte at index 1"},
      {"{\"path\":" + qa + ",\"path_hex\":\"00\",\"short\":\"x\"}",
       "\"path\" and \"path_hex\" name different bytes; change both, or give only one"},
      {"{\"path\":" + qa + ",\"short\":\"x\",\"short\":\"y\"}", "\"short\" is given twice"},
      {"{\"path\":" + qa + ",\"short\":\"x\",\"record\":1}", "a: \"record\" is not true or false"},
      {"{\"path\":" + qa + ",\"short\":\"\",\"long\":\"\"}", "a: both texts are empty"},
      {"{\"path\":" + qa + ",\"short\":\"\",\"long\":\"\",\"record\":true}", "a: both texts are empty"},
      {"{\"path\":" + qa + ",\"short_hex\":\"\"}", "a: both texts are empty"},
      {"{\"path\":" + qa + ",\"short\":\"\\ud800\"}", "not a JSON object of labels: a high surrogate without its low half at column "},
      {"{\"path\":\"\",\"short\":\"Build002\"}", "the path is empty\n"},
      {"{\"path_hex\":\"\",\"short\":\"Build002\"}", "the path is empty\n"},
      // A line in order whose file fails names its line too.
      {"{\"path\":" + JsonQuoted(dir.File("missing")) + ",\"short\":\"Build002\"}",
       dir.File("missing") + ": no such file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Plain("a");
    Plain("b");
    // The line between two good ones: they are done, in order, whatever
    // the line in the middle is.
    const std::string good = "{\"path\":" + JsonQuoted(b) + ",\"short\":\"Build002\"}";
    const ToolRun run = RunTool({"set", "--from-json", "-", "-j", "2"}, Fed(good + "\n\n" + c.line + "\r\n" + good + "\n"));
    if (c.reason.empty()) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(ReadAll(a), Concat(PlainBytes(100), RecordOf("Rev-\xc3\xa9", "xylophone")));
      continue;
    }
    EXPECT_EQ(run.exitCode, 1);
    // The second good line names the file the first stamped: done once.
    EXPECT_EQ(run.out, "added " + b + "\nsame-file " + b + "\n");
    std::string reason = c.reason;
    if (reason.compare(0, 3, "a: ") == 0) reason = a + reason.substr(1);
    const std::string expected = "quillmark: line 3: " + reason;
    EXPECT_EQ(run.err.substr(0, expected.size()), expected);
    EXPECT_EQ(ReadAll(a), PlainBytes(100));
  }
  // In JSON mode the line's object carries its number.
  const ToolRun run = RunTool({"set", "--json", "--from-json", "-"}, Fed("{\"path\":" + qa + ",\"short\":\"123456789\"}\n[]\n"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "{\"path\":" + qa + ",\"line\":1,\"error\":\"the short text is 9 bytes long; a record holds at most 8\"}\n"
                     "{\"line\":2,\"error\":\"not a JSON object of labels: not a JSON object at column 1\"}\n");
  const std::string missing = JsonQuoted(dir.File("missing"));
  const ToolRun failed =
      RunTool({"set", "--json", "--from-json", "-"}, Fed("\n{\"path\":" + missing + ",\"short\":\"Build002\"}\n"));
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.out, "{\"path\":" + missing + ",\"line\":2,\"error\":\"no such file\",\"errno\":" +
                            std::to_string(ENOENT) + "}\n");
}

TEST_F(ToolTest, SetFromJsonTakesTheBatchOptionsAndRefusesWhatNamesFilesOrTexts) {
  const std::string a = Plain("a");
  const std::string labels = dir.File("labels.jsonl");
  WriteAll(labels, FromString("{\"path\":" + JsonQuoted(a) + ",\"short\":\"Rev-B\",\"long\":\"Lines\"}\n"));
  ToolRun run = RunTool({"set", "-n", "--from-json", labels});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "would-add " + a + "\n");
  EXPECT_EQ(ReadAll(a), PlainBytes(100));

  SetOldTimes(a);
  run = RunTool({"set", "-p", "--json", "--from-json", labels});
  EXPECT_EQ(run.out, "{\"path\":" + JsonQuoted(a) + ",\"action\":\"added\",\"times_kept\":true}\n");
  EXPECT_EQ(ReadAll(a), Concat(PlainBytes(100), RecordOf("Rev-B", "Lines")));
  EXPECT_TRUE(Same(TimesOf(a).modify, timespec{1100000000, 987654321}));

  WriteAll(dir.File("empty"), {});
  const std::vector<std::vector<std::string>> refused = {
      {"set", "--from-json", labels, a},
      {"set", "--from-json", labels, "--short", "x"},
      {"set", "--from-json", labels, "--files-from", labels},
      {"set", "--from-json", labels, "-r"},
      {"set", "--from-json", dir.File("missing")},
      {"set", "--from-json", dir.File("empty")},
      {"set", "--wait", "-1", "--from-json", labels},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args.back());
    run = RunTool(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(ReadAll(a), Concat(PlainBytes(100), RecordOf("Rev-B", "Lines")));
}
