// The tool killed with SIGKILL at each system call it makes on the file it
// changes, one call at a time, on files whose records only the memory
// beside them (user.quillmark) names: short labels, or any label with
// --no-guess. strace kills it as the call is entered
// (-e inject=CALL:signal=KILL:when=N), so that call is never made: the
// kills at the calls in turn reach every point between two of them, and the
// kill at the exit the point after the last. Whatever the point, the file
// holds its data unchanged and either the records it had or those the
// command writes, and the commands that come next act on it as on a file
// never interrupted: a set replaces the record it ends in (nothing is
// stacked), a strip removes it and then each record below it, down to the
// data, and the killed command run again does its work on a file it left
// untouched and, on one it had finished, what a second run does.
//
// The calls before the tool first names the file (loading, reading key
// files) cannot change it; the kill at that first call stands for them.
// Each file a kill leaves (its bytes and memory) is followed up once.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tool_fixture.h"

extern char** environ;

using namespace quillmark::testing;

namespace {

using Args = std::vector<std::string>;

// The keys of the rekey case; the key files hold them, and the case's
// arguments name the files by these words, put in as paths when run.
const char* const kOldKey = "Old-Key-0001";
const char* const kNewKey = "New-Key-0002";
const char* const kOldKeyFile = "@old-key-file";
const char* const kNewKeyFile = "@new-key-file";

enum class Key { builtIn, old, renewed };

// One record of a file: its texts and the key that wrote it.
struct Layer {
  const char* shortText;
  const char* longText;
  Key key;
};
using Layers = std::vector<Layer>;

const Layer kV1{"v1", "", Key::builtIn};
const Layer kV2{"v2", "", Key::builtIn};

struct KillCase {
  const char* name;
  std::vector<Args> prepare;  // run in turn on the data, the file's path added
  Args killed;                // the command killed, the file's path added
  Layers before;              // the records on the data once prepared
  Layers after;               // and once the killed command has run to its end
  Layers twice;               // and once it has run to its end a second time
  Args options;               // given to every command that follows the kill too
};

const KillCase kCases[] = {
    {"SetOnData", {}, {"set", "--short", "v2"}, {}, {kV2}, {kV2}, {}},
    {"SetOverAShortLabel", {{"set", "--short", "v1"}}, {"set", "--short", "v2"}, {kV1}, {kV2}, {kV2}, {}},
    {"StripAShortLabel", {{"set", "--short", "v2"}}, {"strip"}, {kV2}, {}, {}, {}},
    {"RekeyAShortLabel",
     {{"set", "--key-file", kOldKeyFile, "--short", "v2"}},
     {"rekey", "--from-key-file", kOldKeyFile, "--key-file", kNewKeyFile},
     {{"v2", "", Key::old}},
     {{"v2", "", Key::renewed}},
     {{"v2", "", Key::renewed}},
     {}},
    // A record added above a remembered one: both stay named.
    {"AppendAboveAShortLabel", {{"set", "--short", "v1"}}, {"set", "--append", "--short", "v2"}, {kV1},
     {kV1, kV2}, {kV1, kV2, kV2}, {}},
    {"SetOverTheTopOfAStack",
     {{"set", "--short", "v1"}, {"set", "--append", "--short", "s2"}},
     {"set", "--short", "v2"},
     {kV1, {"s2", "", Key::builtIn}},
     {kV1, kV2},
     {kV1, kV2},
     {}},
    {"StripTheTopOfAStack", {{"set", "--short", "v1"}, {"set", "--append", "--short", "v2"}}, {"strip"},
     {kV1, kV2}, {kV1}, {}, {}},
    // A label the presence rule would find, which with guessing off only
    // the memory names.
    {"SetWithoutGuessing",
     {{"set", "--no-guess", "--short", "Rev-B", "--long", "Approved 2026"}},
     {"set", "--no-guess", "--short", "Rev-C", "--long", "Approved 2027"},
     {{"Rev-B", "Approved 2026", Key::builtIn}},
     {{"Rev-C", "Approved 2027", Key::builtIn}},
     {{"Rev-C", "Approved 2027", Key::builtIn}},
     {"--no-guess"}},
};

// The data the records go on: zero-padded bytes, whose tail no stamp could
// have left, and a text whose tail has a record's layout, so that a memory
// is looked up even on the bare data.
enum class Data { zeroPadded, text };

// Names the case and the data in test output, instead of a dump of their bytes.
void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(Data data, std::ostream* out) { *out << (data == Data::zeroPadded ? "zero-padded data" : "text"); }

Bytes DataBytes(Data data) { return data == Data::zeroPadded ? PlainBytes(100) : FromString(kNote); }

const char* KeyText(Key key) {
  switch (key) {
    case Key::old:
      return kOldKey;
    case Key::renewed:
      return kNewKey;
    case Key::builtIn:
      break;
  }
  return nullptr;
}

Bytes Holding(Bytes data, const Layers& layers) {
  for (const Layer& layer : layers) data = Concat(data, RecordOf(layer.shortText, layer.longText, KeyText(layer.key)));
  return data;
}

std::string Describe(const Layers& layers) {
  std::string out = "the data";
  for (const Layer& layer : layers) {
    out += std::string(" + ") + layer.shortText;
    if (layer.key == Key::old) out += " (old key)";
    if (layer.key == Key::renewed) out += " (new key)";
  }
  return out;
}

Layers WithoutTop(Layers layers) {
  if (!layers.empty()) layers.pop_back();
  return layers;
}

// A copy of the file at `to` with its bytes and its memory, as a file
// whose tool was killed would be found.
void CopyWithMemory(const std::string& from, const std::string& to) {
  ::unlink(to.c_str());
  WriteAll(to, ReadAll(from));
  char value[4096];
  const ssize_t size = ::getxattr(from.c_str(), kMemoryAttribute, value, sizeof value);
  if (size < 0 && errno != ENODATA) throw std::runtime_error("getxattr " + from + ": " + std::strerror(errno));
  if (size >= 0 && ::setxattr(to.c_str(), kMemoryAttribute, value, static_cast<std::size_t>(size), 0) != 0) {
    throw std::runtime_error("setxattr " + to + ": " + std::strerror(errno));
  }
}

// The file's bytes and memory, all that the tool's next commands act on.
std::string StateOf(const std::string& path) {
  const Bytes bytes = ReadAll(path);
  std::string state(bytes.begin(), bytes.end());
  char value[4096];
  const ssize_t size = ::getxattr(path.c_str(), kMemoryAttribute, value, sizeof value);
  state += size < 0 ? std::string("\nno memory") : "\nmemory " + std::string(value, static_cast<std::size_t>(size));
  return state;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs strace with `args` (the standard streams on /dev/null, the memory
// and guess settings and QUILLMARK_KEY removed, LeakSanitizer off: it
// cannot run under a tracer) and gives its wait status.
int RunStrace(const Args& args) {
  std::vector<std::string> env;
  for (char** at = environ; *at != nullptr; ++at) {
    const std::string entry = *at;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "QUILLMARK_KEY" && name != "QUILLMARK_MEMORY" && name != "QUILLMARK_GUESS" && name != "ASAN_OPTIONS") {
      env.push_back(entry);
    }
  }
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<std::string> argvStorage{"strace"};
  argvStorage.insert(argvStorage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvStorage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
    ::execvpe("strace", argv.data(), envp.data());
    ::_exit(127);
  }
  // A hang fails the case rather than the suite.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid");
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      throw std::runtime_error("strace " + Joined(args, ' ') + "ran for a minute");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Why strace cannot trace the tool here, or empty when it can.
std::string WhyNoTracing() {
  const int status = RunStrace({"-o", "/dev/null", QUILLMARK_TOOL_PATH, "--version"});
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "missing";
  return "strace cannot trace the tool here (ptrace refused?)";
}

// One system call of a traced run: the `occurrence`-th of `name` in it.
struct Call {
  std::string name;
  int occurrence;
};

// The name of the call a line of strace -f's log starts, or empty for a
// line that is no call (a signal, an exit).
std::string CallName(const std::string& line, std::string& pid) {
  std::size_t at = 0;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
  pid = line.substr(0, at);
  while (at < line.size() && line[at] == ' ') ++at;
  std::size_t end = at;
  while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
  if (end == at || end >= line.size() || line[end] != '(') return "";
  return line.substr(at, end - at);
}

// The calls of the log of a whole run, from the first that names `path`
// on; counted from the start, as strace counts them for when=N. Throws for
// a run of more than one thread: strace counts each thread's calls apart.
std::vector<Call> CallsFrom(const std::string& log, const std::string& path) {
  std::istringstream lines(log);
  std::map<std::string, int> seen;
  std::set<std::string> pids;
  std::vector<Call> calls;
  bool named = false;
  for (std::string line; std::getline(lines, line);) {
    std::string pid;
    const std::string name = CallName(line, pid);
    if (name.empty()) continue;
    pids.insert(pid);
    if (line.find("<unfinished") != std::string::npos || pids.size() > 1) {
      throw std::runtime_error("the tool ran more than one thread; each thread's calls are counted apart");
    }
    const int occurrence = ++seen[name];
    // The execve names it among the arguments, before the tool runs.
    named = named || (name != "execve" && line.find('"' + path + '"') != std::string::npos);
    if (named) calls.push_back({name, occurrence});
  }
  return calls;
}

// Whether the log of a run shows it killed at `call`: the last call it
// shows is that one, and the run ended killed.
bool EndsKilledAt(const std::string& log, const Call& call) {
  std::istringstream lines(log);
  std::string last;
  int seen = 0;
  bool killed = false;
  for (std::string line; std::getline(lines, line);) {
    std::string pid;
    const std::string name = CallName(line, pid);
    if (!name.empty()) {
      last = name;
      seen += name == call.name ? 1 : 0;
    }
    killed = line.find("+++ killed by SIGKILL") != std::string::npos;
  }
  return killed && last == call.name && seen == call.occurrence;
}

using KillParam = std::tuple<KillCase, Data>;

class ToolKillTest : public ToolTest, public ::testing::WithParamInterface<KillParam> {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    WriteAll(dir.File("old-key"), FromString(std::string(kOldKey) + "\n"));
    WriteAll(dir.File("new-key"), FromString(std::string(kNewKey) + "\n"));
  }

  // `args` with the key files' words made paths, then `path`.
  Args Expanded(const Args& args, const std::string& path) const {
    Args out;
    for (const std::string& arg : args) {
      out.push_back(arg == kOldKeyFile ? dir.File("old-key") : arg == kNewKeyFile ? dir.File("new-key") : arg);
    }
    out.push_back(path);
    return out;
  }

  // Options that make a command read and write records under `key`.
  Args KeyOptions(Key key) const {
    if (key == Key::old) return {"--key-file", kOldKeyFile};
    if (key == Key::renewed) return {"--key-file", kNewKeyFile};
    return {};
  }

  // The tool's defaults: no memory or guess setting from the environment.
  static ToolRunOptions Defaults() {
    ToolRunOptions options;
    options.env.push_back({"QUILLMARK_MEMORY", std::nullopt});
    options.env.push_back({"QUILLMARK_GUESS", std::nullopt});
    return options;
  }

  // Runs the tool as a user would after the kill: `command`, then the key
  // options for records under `key` and the case's own options.
  ToolRun Next(Args command, Key key, const std::string& path) const {
    const Args keyOptions = KeyOptions(key);
    command.insert(command.end(), keyOptions.begin(), keyOptions.end());
    const Args& options = std::get<0>(GetParam()).options;
    command.insert(command.end(), options.begin(), options.end());
    return RunTool(Expanded(command, path), Defaults());
  }

  // What the file at `path`, holding `layers`, must go through: set v3
  // replaces its top record (on the bare data, adds one), and strips then
  // remove v3 and each record below, down to the data, which a last strip
  // leaves as it is.
  void CheckSetThenStripsDown(const std::string& path, const Bytes& data, Layers layers) {
    const Key key = layers.empty() ? Key::builtIn : layers.back().key;
    layers = WithoutTop(layers);
    layers.push_back({"v3", "", key});
    ToolRun run = Next({"set", "--short", "v3"}, key, path);
    EXPECT_EQ(ReadAll(path), Holding(data, layers))
        << "the next set should leave " << Describe(layers) << ": " << run.out << run.err;
    while (!layers.empty()) {
      const Key top = layers.back().key;
      layers.pop_back();
      run = Next({"strip"}, top, path);
      if (ReadAll(path) != Holding(data, layers)) {
        ADD_FAILURE() << "a strip should leave " << Describe(layers) << ": " << run.out << run.err;
        return;
      }
    }
    run = Next({"strip"}, Key::builtIn, path);
    EXPECT_EQ(ReadAll(path), data) << "a strip of the bare data changed it: " << run.out << run.err;
  }
};

TEST_P(ToolKillTest, AKillAtAnyCallLeavesAFileTheNextCommandsActOnRightly) {
  const KillCase& c = std::get<0>(GetParam());
  const Bytes data = DataBytes(std::get<1>(GetParam()));
  if (!dir.KeepsUserAttributes()) {
    GTEST_SKIP() << "the scratch directory's file system keeps no user extended attributes, where the memory is";
  }
  static const std::string whyNot = WhyNoTracing();
  if (whyNot == "missing") FAIL() << "strace is needed (scripts/packages/base.txt)";
  if (!whyNot.empty()) GTEST_SKIP() << whyNot;

  const std::string prepared = Fresh("prepared", data);
  for (const Args& step : c.prepare) {
    const ToolRun run = RunTool(Expanded(step, prepared), Defaults());
    ASSERT_EQ(run.exitCode, 0) << Joined(step, ' ') << ": " << run.err;
  }
  ASSERT_EQ(ReadAll(prepared), Holding(data, c.before)) << "prepared as " << Describe(c.before);

  // A whole run, traced, for its calls; and what an uninterrupted run does.
  const std::string victim = dir.File("victim");
  const std::string log = dir.File("strace.log");
  CopyWithMemory(prepared, victim);
  Args traced{"-f", "-s", "4096", "-o", log, QUILLMARK_TOOL_PATH};
  const Args killed = Expanded(c.killed, victim);
  traced.insert(traced.end(), killed.begin(), killed.end());
  const int status = RunStrace(traced);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "traced run: " << ReadText(log);
  ASSERT_EQ(ReadAll(victim), Holding(data, c.after)) << "an uninterrupted run should leave " << Describe(c.after);
  const std::vector<Call> calls = CallsFrom(ReadText(log), victim);
  ASSERT_FALSE(calls.empty()) << "no call names " << victim << ":\n" << ReadText(log);

  const std::string copy = dir.File("copy");
  // Kills at calls that change nothing leave the same file; the commands
  // that follow act on it alike, and run once for each file left.
  std::set<std::string> followed;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    SCOPED_TRACE(std::string(c.name) + " killed as it entered " + call.name + " #" +
                 std::to_string(call.occurrence) + " (call " + std::to_string(i + 1) + " of the " +
                 std::to_string(calls.size()) + " from the first that names the file)");
    CopyWithMemory(prepared, victim);
    Args kill{"-f", "-o", log, "-e",
              "inject=" + call.name + ":signal=KILL:when=" + std::to_string(call.occurrence), QUILLMARK_TOOL_PATH};
    kill.insert(kill.end(), killed.begin(), killed.end());
    RunStrace(kill);
    ASSERT_TRUE(EndsKilledAt(ReadText(log), call)) << "the kill did not land there:\n" << ReadText(log);

    // The file holds what it had or what the command writes, its data as it was.
    const Bytes left = ReadAll(victim);
    const bool holdsBefore = left == Holding(data, c.before);
    if (!holdsBefore && left != Holding(data, c.after)) {
      ADD_FAILURE() << "the kill left " << left.size() << " bytes, neither " << Describe(c.before) << " nor "
                    << Describe(c.after) << "; the data "
                    << (left.size() >= data.size() && std::equal(data.begin(), data.end(), left.begin())
                            ? "is unchanged"
                            : "is changed");
      continue;
    }
    const Layers& state = holdsBefore ? c.before : c.after;
    SCOPED_TRACE("the kill left " + Describe(state));
    if (!followed.insert(StateOf(victim)).second) continue;

    CopyWithMemory(victim, copy);
    CheckSetThenStripsDown(copy, data, state);

    CopyWithMemory(victim, copy);
    ToolRun run = Next({"strip"}, state.empty() ? Key::builtIn : state.back().key, copy);
    EXPECT_EQ(ReadAll(copy), Holding(data, WithoutTop(state)))
        << "the next strip should leave " << Describe(WithoutTop(state)) << ": " << run.out << run.err;

    // The killed command again, as a user whose command was killed runs
    // it: it does its work on a file it left untouched, and on a file it
    // had finished with, what it does to any file it has run on.
    const Layers& again = holdsBefore ? c.after : c.twice;
    CopyWithMemory(victim, copy);
    run = RunTool(Expanded(c.killed, copy), Defaults());
    EXPECT_EQ(ReadAll(copy), Holding(data, again))
        << "run again, the command should leave " << Describe(again) << ": " << run.out << run.err;
  }
}

std::string CaseName(const ::testing::TestParamInfo<KillParam>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == Data::zeroPadded ? "OnZeroPaddedData" : "OnText");
}

INSTANTIATE_TEST_SUITE_P(EachCall, ToolKillTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Data::zeroPadded, Data::text)),
                         CaseName);

}  // namespace
