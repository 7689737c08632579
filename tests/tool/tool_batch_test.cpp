// The tool on many files: where names come from, the order of results,
// one JSON object per name, names of one file, stop signals, size limits
// and the progress bar. Every case runs the real binary on real files and
// reads them back from disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tool_fixture.h"

using quillmark::kRecordSize;
using namespace quillmark::testing;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

class ToolBatchTest : public ToolTest {
 protected:
  std::string List(const std::vector<std::string>& names, char separator = '\n') {
    WriteAll(dir.File("list"), FromString(Joined(names, separator)));
    return dir.File("list");
  }
};

}  // namespace

TEST_F(ToolBatchTest, NamesComeFromListsInEveryForm) {
  const std::vector<std::string> names = Files(5);
  WriteAll(dir.File("list"), FromString(Joined({names[1], names[2]}, '\n')));
  WriteAll(dir.File("crlf-list"), FromString(names[1] + "\r\n\r\n" + names[2] + "\r\n"));
  WriteAll(dir.File("nul-list"), FromString(Joined({names[1], names[2]}, '\0')));
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"file", {names[0], "--files-from", dir.File("list")}, ""},
      {"crlf file", {names[0], "--files-from", dir.File("crlf-list")}, ""},
      {"nul file", {names[0], "--files-from", dir.File("nul-list"), "-0"}, ""},
      {"stdin", {names[0], "--files-from", "-"}, Joined({names[1], names[2]}, '\n')},
      {"nul stdin", {names[0], "--files-from", "-", "--null"}, Joined({names[1], names[2]}, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"strip", "-n"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRunOptions options;
    options.input = c.input;
    const ToolRun run = RunTool(args, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "no-record " + names[0] + "\nno-record " + names[1] + "\nno-record " +
                           names[2] + "\n");
  }
}

// The list is read 64 KiB at a time: a name cut by a read, a CRLF line
// whose "\r" ends one read and "\n" starts the next, and a line that ends
// a read exactly come out whole. The names are one file's, written with
// as many leading slashes as bring a line's end to the byte wanted.
TEST_F(ToolBatchTest, NamesAcrossTheReadsOfAListComeOutWhole) {
  const std::string name = Files(1)[0];
  constexpr std::size_t kRead = 64 * 1024;
  struct {
    const char* what;
    std::string ending;
    std::size_t nameEnd;  // where the name of the cut line ends
  } cases[] = {
      {"a name cut by the read", "\n", kRead + 5},
      {"\\r\\n cut by the read", "\r\n", kRead},
      {"a line that ends the read", "\n", kRead - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string list;
    std::string out;
    auto add = [&](std::size_t slashes) {
      const std::string line = std::string(slashes, '/') + name;
      list += line + c.ending;
      out += line + "\t\t\n";
    };
    const std::size_t line = name.size() + 40 + c.ending.size();
    while (list.size() + 2 * line < c.nameEnd) add(40);
    add(c.nameEnd - list.size() - name.size());
    ASSERT_EQ(list.size(), c.nameEnd + c.ending.size());
    for (int i = 0; i < 3; ++i) add(i);
    WriteAll(dir.File("list"), FromString(list));
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(jobs);
      const ToolRun run = RunTool({"get", "-j", jobs, "--files-from", dir.File("list")});
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, out);
    }
  }
}

// `find ... -print0 | quillmark ... --files-from - -0` when find matched
// nothing: a batch of nothing, done. Naming no file at all stays a mistake.
TEST_F(ToolBatchTest, AnEmptyNameListIsABatchOfNothing) {
  WriteAll(dir.File("empty-list"), {});
  WriteAll(dir.File("blank-list"), FromString("\n\r\n\n"));
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"empty stdin, nul", {"set", "--short=batch001", "--files-from", "-", "-0"}, ""},
      {"empty stdin", {"get", "--files-from", "-"}, ""},
      {"empty file", {"strip", "--files-from", dir.File("empty-list")}, ""},
      {"blank lines only", {"inspect", "--json", "--files-from", dir.File("blank-list")}, ""},
      {"with -r", {"get", "-r", "-j", "4", "--files-from", "-"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRunOptions options;
    options.input = c.input;
    const ToolRun run = RunTool(c.args, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
  const ToolRun none = RunTool({"get"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.err.find("no files given"), std::string::npos) << none.err;
}

// What an editor on Windows or PowerShell writes: a UTF-8 byte-order mark
// before a list of names or of label lines is no part of the first name
// or line; a UTF-16 list or dump (Windows PowerShell's ">" writes one) is
// refused whole, saying so, before any file is touched.
TEST_F(ToolBatchTest, AByteOrderMarkIsSkippedAndUtf16InputIsRefused) {
  const std::string a = Plain("a");
  const std::string b = Plain("b");
  const std::string mark = "\xEF\xBB\xBF";
  const std::string labels = "{\"path\":\"" + a + "\",\"short\":\"Build002\"}\n{\"path\":\"" + b +
                             "\",\"short\":\"Build002\"}\n";
  // The text as UTF-16 with its mark, low byte first or high byte first.
  auto utf16 = [](const std::string& text, bool lowFirst) {
    std::string out = lowFirst ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : text) out += lowFirst ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
  };
  struct {
    const char* name;
    std::vector<std::string> args;  // "LIST" stands for the file written with `bytes`
    std::string bytes;
    bool fed;  // the bytes come on standard input instead
  } read[] = {
      {"list", {"--files-from", "LIST"}, mark + a + "\n" + b + "\n", false},
      {"list with CRLF", {"--files-from", "LIST"}, mark + a + "\r\n" + b + "\r\n", false},
      {"list on stdin", {"--files-from", "-"}, mark + a + "\n" + b + "\n", true},
      {"nul list", {"--files-from", "LIST", "-0"}, mark + a + '\0' + b + '\0', false},
      {"labels", {"--from-json", "LIST"}, mark + labels, false},
      {"labels on stdin", {"--from-json", "-"}, mark + labels, true},
  }, refused[] = {
      {"list", {"--files-from", "LIST"}, utf16(a + "\r\n" + b + "\r\n", true), false},
      {"list, high byte first", {"--files-from", "LIST"}, utf16(a + "\n" + b + "\n", false), false},
      {"list on stdin", {"--files-from", "-"}, utf16(a + "\r\n" + b + "\r\n", true), true},
      {"nul list", {"--files-from", "LIST", "-0"}, utf16(a + '\0' + b + '\0', true), false},
      {"labels", {"--from-json", "LIST"}, utf16(labels, true), false},
      {"labels on stdin", {"--from-json", "-"}, utf16(labels, false), true},
  };
  auto run = [&](const auto& c) {
    std::vector<std::string> args{"set"};
    for (const std::string& arg : c.args) args.push_back(arg == "LIST" ? dir.File("list") : arg);
    if (c.args[0] == "--files-from") args.push_back("--short=Build002");
    ToolRunOptions options;
    if (c.fed) {
      options.input = c.bytes;
    } else {
      WriteAll(dir.File("list"), FromString(c.bytes));
    }
    Plain("a");
    Plain("b");
    return RunTool(args, options);
  };
  for (const auto& c : read) {
    SCOPED_TRACE(std::string("UTF-8 mark: ") + c.name);
    const ToolRun done = run(c);
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(done.out, "added " + a + "\nadded " + b + "\n");
    EXPECT_EQ(ReadAll(a), Concat(PlainBytes(100), RecordOf("Build002", "")));
    EXPECT_EQ(ReadAll(b), Concat(PlainBytes(100), RecordOf("Build002", "")));
  }
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string("UTF-16: ") + c.name);
    const ToolRun done = run(c);
    EXPECT_EQ(done.exitCode, 2);
    EXPECT_EQ(done.out, "");
    const std::string input = c.fed ? "-" : dir.File("list");
    const std::string what = c.args[0] == "--files-from" ? "the name list " : "the labels ";
    EXPECT_EQ(done.err.rfind("quillmark: cannot read " + what + input +
                                 ": it is UTF-16 text (it begins with a UTF-16 byte-order mark), and its " +
                                 (c.args[0] == "--files-from" ? "names" : "lines") + " must be UTF-8",
                             0),
              0u)
        << done.err;
    EXPECT_EQ(std::count(done.err.begin(), done.err.end(), '\n'), 1) << done.err;
    EXPECT_EQ(ReadAll(a), PlainBytes(100));
    EXPECT_EQ(ReadAll(b), PlainBytes(100));
  }
}

// -j takes a whole number of jobs written in digits: anything else is
// named for what it is, not called out of range, and a number outside
// 1 to 64 is out of range. Nothing is touched either way.
TEST_F(ToolBatchTest, JobsTakeOnlyAWholeNumberFromOneTo64) {
  const std::string path = Plain("f");
  for (const char* bad : {"x", "", "1.5", "1e1", "0x2", "-1", "3x", " 2", "2 "}) {
    SCOPED_TRACE(std::string("'") + bad + "'");
    const ToolRun run = RunTool({"set", "-j", bad, "--short", "Build002", path});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(std::string("'") + bad + "' is not a number of jobs (a whole number from 1 to 64)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("not in range"), std::string::npos) << run.err;
  }
  for (const char* outside : {"0", "65", "99999999999999999999"}) {
    SCOPED_TRACE(outside);
    const ToolRun run = RunTool({"set", "-j", outside, "--short", "Build002", path});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(std::string("Value ") + outside + " not in range 1 to 64"), std::string::npos)
        << run.err;
  }
  EXPECT_EQ(ReadAll(path), PlainBytes(100));
  for (const char* good : {"1", "64", "007"}) {
    SCOPED_TRACE(good);
    EXPECT_EQ(RunTool({"get", "-j", good, path}).exitCode, 0);
  }
}

TEST_F(ToolBatchTest, ParallelJobsPrintInInputOrderWithTheSameResults) {
  const std::vector<std::string> names = Files(60);
  std::vector<std::string> list = names;
  list.insert(list.begin() + 30, dir.File("missing"));
  list.push_back(names[3]);  // the same file again: stamped once, under its first name
  const std::string listFile = List(list);

  std::string expectedOut;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == dir.File("missing")) continue;
    expectedOut += (i + 1 == list.size() ? "same-file " : "added ") + list[i] + "\n";
  }
  const ToolRun run = RunTool({"set", "--short=batch001", "-j", "8", "--files-from", listFile});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, expectedOut);
  EXPECT_EQ(run.err, "quillmark: " + dir.File("missing") + ": no such file\n");

  const ToolRun serial = RunTool({"get", "--files-from", listFile});
  const ToolRun parallel = RunTool({"get", "-j", "4", "--files-from", listFile});
  EXPECT_EQ(parallel.out, serial.out);
  EXPECT_EQ(parallel.err, serial.err);
  EXPECT_EQ(parallel.exitCode, 1);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(FileSize(names[i]), 30 + i + kRecordSize);
}

// A script pairs results with inputs by position: one object per name, in
// input order, failures included, with the reason and the system's code.
TEST_F(ToolBatchTest, JsonGivesOneObjectPerNameInInputOrderFailuresIncluded) {
  const std::string good = Plain("good");
  const std::string missing = dir.File("missing");
  const std::string odd = dir.File("missing\xff");
  const std::string directory = dir.File("sub");
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  const std::string stamped = Stamped("stamped", "Rev-B", "Approved");
  const std::string failures[] = {
      "{\"path\":\"" + missing + "\",\"error\":\"no such file\",\"errno\":2}",
      "{\"path\":\"" + dir.path() + "/missing\xef\xbf\xbd\",\"path_hex\":\"" + Hex(odd) +
          "\",\"error\":\"no such file\",\"errno\":2}",
      "{\"path\":\"" + directory + "\",\"error\":\"not a regular file\",\"errno\":21}",
  };
  struct {
    std::vector<std::string> args;
    std::string good, stamped;  // the objects of the two files that work, or how they start
  } cases[] = {
      {{"set", "--short=batch001"}, R"({"path":"G","action":"added"})",
       R"({"path":"S","action":"replaced"})"},
      {{"set", "-n", "--short=batch001"}, R"({"path":"G","action":"would-add"})",
       R"({"path":"S","action":"would-replace"})"},
      {{"strip", "-n"}, R"({"path":"G","action":"no-record"})", R"({"path":"S","action":"would-strip"})"},
      {{"get"}, R"({"path":"G","record":false,"evidence":"none","short":"","long":"","length":100})",
       R"({"path":"S","record":true,"evidence":"strong","short":"Rev-B","long":"Approved","length":124})"},
      {{"inspect"}, R"({"path":"G","length":100,)", R"({"path":"S","length":124,)"},
      {{"strip"}, R"({"path":"G","action":"no-record"})", R"({"path":"S","action":"stripped"})"},
  };
  for (const auto& c : cases) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(c.args[0] + " " + c.args.back() + " -j " + jobs);
      std::vector<std::string> args = c.args;
      for (const std::string& extra : {std::string("--json"), std::string("-j"), std::string(jobs),
                                       missing, good, odd, directory, stamped}) {
        args.push_back(extra);
      }
      if (c.args[0] == "set" || c.args == std::vector<std::string>{"strip"}) {
        Plain("good");  // the same fixtures for every run
        Stamped("stamped", "Rev-B", "Approved");
      }
      const ToolRun run = RunTool(args);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "");
      const std::vector<std::string> lines = Lines(run.out);
      ASSERT_EQ(lines.size(), 5u) << run.out;
      std::string goodObject = c.good, stampedObject = c.stamped;
      goodObject.replace(goodObject.find("\"G\""), 3, "\"" + good + "\"");
      stampedObject.replace(stampedObject.find("\"S\""), 3, "\"" + stamped + "\"");
      EXPECT_EQ(lines[0], failures[0]);
      EXPECT_EQ(lines[1].substr(0, goodObject.size()), goodObject);
      EXPECT_EQ(lines[2], failures[1]);
      EXPECT_EQ(lines[3], failures[2]);
      EXPECT_EQ(lines[4].substr(0, stampedObject.size()), stampedObject);
    }
  }
}

// A list read without -0 from `find -print0` holds names with zero bytes.
// The system would see only the part before the zero and stamp another file.
TEST_F(ToolBatchTest, ANameWithAZeroByteFailsAndTouchesNoOtherFile) {
  const std::string first = Plain("a");
  const std::string second = Plain("b");
  const Bytes before = ReadAll(first);
  const std::string joined = first + std::string(1, '\0') + second;
  const std::string listFile = List({joined, second});
  const std::string shown = first + "\\x00" + second;
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    Plain("b");
    ToolRun run = RunTool({"set", "--short=batch001", "-j", jobs, "--files-from", listFile});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quillmark: " + shown + ": invalid path\n");
    EXPECT_EQ(run.out, "added " + second + "\n");
    EXPECT_EQ(ReadAll(first), before);
    EXPECT_EQ(ReadAll(second), Concat(PlainBytes(100), RecordOf("batch001", "")));

    run = RunTool({"strip", "--json", "-j", jobs, "--files-from", listFile});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "{\"path\":\"" + first + "\\u0000" + second + "\",\"error\":\"invalid path\"}\n" +
                           "{\"path\":\"" + second + "\",\"action\":\"stripped\"}\n");
    EXPECT_EQ(ReadAll(first), before);
  }
}

// Hard links, symbolic links, "a" and "./a" all lead to one file: with
// many jobs the results are those of one job, with no "in use" between
// the names.
TEST_F(ToolBatchTest, OneFileUnderSeveralNamesGivesWithManyJobsWhatOneJobGives) {
  constexpr int kFiles = 40;
  std::vector<std::string> names;
  for (const char* side : {"one", "many"}) {
    const std::string base = dir.File(side);
    ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
    for (int k = 0; k < kFiles; ++k) {
      const std::string name = "f" + std::to_string(k);
      WriteAll(base + "/" + name, PlainBytes(100));
      ASSERT_EQ(::link((base + "/" + name).c_str(), (base + "/hard" + std::to_string(k)).c_str()), 0);
      ASSERT_EQ(::symlink(name.c_str(), (base + "/sym" + std::to_string(k)).c_str()), 0);
    }
  }
  for (int k = 0; k < kFiles; ++k) {
    const std::string n = std::to_string(k);
    for (const std::string& name : {"f" + n, "./f" + n, "hard" + n, "sym" + n, ".//f" + n}) {
      names.push_back(name);
    }
  }
  WriteAll(dir.File("names"), FromString(Joined(names, '\n')));
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"set", "--short=batch001"}, {"set", "--append", "--short=batch002"}, {"strip"}, {"get"}}) {
    SCOPED_TRACE(command[0] + " " + command.back());
    ToolRun runs[2];
    for (int side = 0; side < 2; ++side) {
      std::vector<std::string> args = command;
      for (const char* extra : {"-j", side == 0 ? "1" : "64", "--files-from"}) args.push_back(extra);
      args.push_back(dir.File("names"));
      ToolRunOptions options;
      options.workingDir = dir.File(side == 0 ? "one" : "many");
      runs[side] = RunTool(args, options);
    }
    EXPECT_EQ(runs[0].exitCode, 0) << runs[0].err;
    EXPECT_EQ(runs[1].exitCode, runs[0].exitCode);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(runs[1].out, runs[0].out);
    for (int k = 0; k < kFiles; ++k) {
      const std::string name = "/f" + std::to_string(k);
      EXPECT_EQ(ReadAll(dir.File("many") + name), ReadAll(dir.File("one") + name)) << name;
    }
  }
  // Each file's first name added the record and its other names replaced
  // it; --append added one record per name, and strip took one per name.
  EXPECT_EQ(FileSize(dir.File("many/f7")), 100 + kRecordSize);
}

// ---- stop signals ---------------------------------------------------------

class ToolStopTest : public ToolBatchTest {
 protected:
  // `count` files of 100 bytes that carry no record, and a list of them;
  // in the directory `folder` of the scratch directory when one is named.
  std::vector<std::string> ManyFiles(std::size_t count, const std::string& folder = "") {
    std::vector<std::string> names;
    const Bytes plain = PlainBytes(100);
    if (!folder.empty()) ::mkdir(dir.File(folder).c_str(), 0755);
    char name[32];
    for (std::size_t i = 0; i < count; ++i) {
      std::snprintf(name, sizeof name, "f%06zu", i);
      names.push_back(Write(folder.empty() ? name : folder + "/" + name, plain));
    }
    List(names);
    return names;
  }

  // Runs set on every file with `jobs`, the names from the list or from
  // `source`, and sends `signal` once some results are out; then checks
  // that the files whose bytes changed are exactly the files reported, in
  // input order. Returns how many were reported.
  std::size_t RunAndCheck(const std::vector<std::string>& names, const char* jobs, int signal,
                          int exitCode, std::string& err, bool ignoredAtStart = false,
                          std::vector<std::string> source = {}) {
    ToolRunOptions options;
    options.signal = SignalAfterOutput{signal, 20000};
    if (ignoredAtStart) options.ignoredSignals.push_back(signal);
    if (source.empty()) source = {"--files-from", dir.File("list")};
    std::vector<std::string> args{"set", "--short=batch001", "-j", jobs};
    args.insert(args.end(), source.begin(), source.end());
    const ToolRun run = RunTool(args, options);
    EXPECT_EQ(run.killedBy, 0);
    EXPECT_EQ(run.exitCode, exitCode);
    err = run.err;
    const std::vector<std::string> lines = Lines(run.out);
    std::size_t next = 0;  // the first entry a later line may name
    std::set<std::size_t> reported;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.compare(0, 6, "added "), 0) << line;
      const std::size_t index = std::stoul(line.substr(line.size() - 6));
      EXPECT_GE(index, next) << "out of input order: " << line;
      next = index + 1;
      reported.insert(index);
    }
    const Bytes plain = PlainBytes(100);
    const Bytes stamped = Concat(plain, RecordOf("batch001", ""));
    std::size_t changed = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const Bytes now = ReadAll(names[i]);
      if (now != plain) ++changed;
      if (reported.count(i) != 0) {
        EXPECT_EQ(now, stamped) << names[i];
      } else {
        EXPECT_EQ(now, plain) << names[i] << " changed, but was not reported";
      }
    }
    EXPECT_EQ(changed, reported.size());
    return reported.size();
  }
};

namespace {

// What the tool says on stderr when a stop signal ends a batch.
std::string StopLine(const std::string& signal, std::size_t notStarted, std::size_t count) {
  return "quillmark: stopped by " + signal + ": " + std::to_string(notStarted) + " of " +
         std::to_string(count) + " files not started\n";
}

}  // namespace

// The report's case: SIGINT during `set -j 16` on 100,000 files.
TEST_F(ToolStopTest, SigintStartsNoNewFileAndReportsEveryFileDone) {
  constexpr std::size_t kCount = 100000;
  const std::vector<std::string> names = ManyFiles(kCount);
  std::string err;
  const std::size_t done = RunAndCheck(names, "16", SIGINT, 128 + SIGINT, err);
  EXPECT_LT(done, kCount) << "the signal came after the batch";
  EXPECT_EQ(err, StopLine("SIGINT", kCount - done, kCount));
}

TEST_F(ToolStopTest, EveryStopSignalEndsTheBatchTheSameWay) {
  constexpr std::size_t kCount = 10000;
  struct {
    int signal;
    const char* name;
    const char* jobs;
  } cases[] = {
      {SIGTERM, "SIGTERM", "1"},
      {SIGHUP, "SIGHUP", "4"},
      {SIGINT, "SIGINT", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> names = ManyFiles(kCount);
    std::string err;
    const std::size_t done = RunAndCheck(names, c.jobs, c.signal, 128 + c.signal, err);
    EXPECT_LT(done, kCount) << "the signal came after the batch";
    EXPECT_EQ(err, StopLine(c.name, kCount - done, kCount));
  }
}

// With -r the names come from the walk, in its order, and a stop keeps
// the same promises.
TEST_F(ToolStopTest, AStopDuringAWalkedBatchReportsEveryFileDoneInTheWalksOrder) {
  constexpr std::size_t kCount = 10000;
  const std::vector<std::string> names = ManyFiles(kCount, "tree");
  std::string err;
  const std::size_t done = RunAndCheck(names, "8", SIGINT, 128 + SIGINT, err, false, {"-r", dir.File("tree")});
  EXPECT_LT(done, kCount) << "the signal came after the batch";
  EXPECT_EQ(err, StopLine("SIGINT", kCount - done, kCount));
}

// Signals that do not stop a batch: SIGXFSZ, which a write past a lowered
// file-size limit raises (the tool ignores it, and that file fails by
// itself), and a stop signal the tool was started ignoring, as under nohup
// or in a script's background job.
TEST_F(ToolStopTest, SignalsThatDoNotStopTheBatch) {
  constexpr std::size_t kCount = 10000;
  struct {
    int signal;
    const char* name;
    bool ignoredAtStart;
  } cases[] = {
      {SIGXFSZ, "SIGXFSZ", false},
      {SIGHUP, "SIGHUP under nohup", true},
      {SIGINT, "SIGINT in a background job", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> names = ManyFiles(kCount);
    std::string err;
    EXPECT_EQ(RunAndCheck(names, "16", c.signal, 0, err, c.ignoredAtStart), kCount);
    EXPECT_EQ(err, "");
  }
}

// ---- an output that fails --------------------------------------------------

namespace {

struct FailedOutputRun {
  int exitCode = -1;
  int killedBy = 0;
  std::string firstLine;  // what the reader read before it went away
  std::string err;
};

// The tool with standard output on `/dev/full`, or on a pipe of one page
// whose reader reads the first line and closes it (`| head -1`).
FailedOutputRun RunIntoFailingOutput(const std::vector<std::string>& args, bool closedPipe,
                                     const std::string& errFile) {
  FailedOutputRun run;
  int pipeEnds[2] = {-1, -1};
  if (closedPipe) {
    if (::pipe(pipeEnds) != 0) return run;
    ::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);  // fills after a few dozen lines
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = closedPipe ? pipeEnds[1] : ::open("/dev/full", O_WRONLY);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    if (closedPipe) ::close(pipeEnds[0]);
    ::signal(SIGPIPE, SIG_DFL);  // as a shell starts it
    std::vector<std::string> storage{QUILLMARK_TOOL_PATH};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::unsetenv("QUILLMARK_KEY");
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (closedPipe) {
    ::close(pipeEnds[1]);
    char ch;
    while (::read(pipeEnds[0], &ch, 1) == 1 && ch != '\n') run.firstLine += ch;
    ::close(pipeEnds[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.killedBy = WTERMSIG(status);
  const Bytes err = ReadAll(errFile);
  run.err.assign(err.begin(), err.end());
  return run;
}

}  // namespace

// `quillmark set -r dir | head -1`, `> /dev/full`: once standard output
// fails, no file is started, those under way are finished, stderr says how
// many were not started, and the exit status says why: 141 for the broken
// pipe (as SIGPIPE would, but after an orderly stop), 1 for a full disk.
// Every file is stamped or untouched, and only the files done changed. The
// same holds for a batch of labels put back with --from-json.
TEST_F(ToolBatchTest, AnOutputThatFailsStopsTheBatch) {
  constexpr std::size_t kCount = 2000;
  const std::vector<std::string> names = Files(kCount);
  const std::string list = List(names);
  std::string labels;
  for (const std::string& name : names) {
    labels += "{\"path\":\"" + name + "\",\"short\":\"piped\",\"long\":\"output\"}\n";
  }
  const std::string labelFile = dir.File("labels.jsonl");
  WriteAll(labelFile, Bytes(labels.begin(), labels.end()));
  for (const bool fromJson : {false, true}) {
    for (const bool closedPipe : {true, false}) {
      for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string(fromJson ? "--from-json, " : "--files-from, ") +
                     (closedPipe ? "closed pipe" : "/dev/full") + ", -j " + jobs);
        std::vector<Bytes> before;
        for (const std::string& name : names) before.push_back(ReadAll(name));
        const std::vector<std::string> args =
            fromJson ? std::vector<std::string>{"set", "-j", jobs, "--from-json", labelFile}
                     : std::vector<std::string>{"set", "--short=piped", "--long=output", "-j", jobs,
                                                "--files-from", list};
        const FailedOutputRun run = RunIntoFailingOutput(args, closedPipe, dir.File("err"));
        EXPECT_EQ(run.killedBy, 0);
        EXPECT_EQ(run.exitCode, closedPipe ? 141 : 1) << run.err;
        if (closedPipe) {
          EXPECT_EQ(run.firstLine, "added " + names[0]);
        }
        const std::string reason = closedPipe ? "Broken pipe" : "No space left on device";
        const std::string prefix = "quillmark: standard output: write error (" + reason + "): ";
        ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
        const std::size_t notStarted = std::strtoul(run.err.c_str() + prefix.size(), nullptr, 10);
        EXPECT_EQ(run.err.substr(prefix.size()),
                  std::to_string(notStarted) + " of " + std::to_string(kCount) + " files not started\n");
        std::size_t changed = 0;
        for (std::size_t i = 0; i < kCount; ++i) {
          const Bytes now = ReadAll(names[i]);
          if (now == before[i]) continue;
          ++changed;
          EXPECT_EQ(now, Concat(before[i], RecordOf("piped", "output"))) << names[i];
        }
        EXPECT_GT(notStarted, 0u);
        EXPECT_EQ(changed, kCount - notStarted);
        // The first failed write stops it: with -j 1 the file whose result
        // it was, after those whose results the pipe took in; with more
        // jobs, also those under way and the 1,024 the workers may run ahead.
        if (std::string(jobs) == "1") {
          EXPECT_LT(changed, closedPipe ? 200u : 2u);
        } else {
          EXPECT_LT(changed, 1300u);
        }
        // The next round stamps afresh over these records.
        for (std::size_t i = 0; i < kCount; ++i) WriteAll(names[i], before[i]);
      }
    }
  }
}

TEST_F(ToolBatchTest, AFileSizeLimitFailsOneFileAndTheBatchGoesOn) {
  const std::string a = Plain("a", 100);
  const std::string big = Plain("big", 140);  // 164 bytes with a record: past the limit
  const std::string c = Plain("c", 100);
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    Plain("a", 100);
    Plain("c", 100);
    ToolRunOptions options;
    options.fileSizeLimit = 150;
    const ToolRun run = RunTool({"set", "--short=batch001", "-j", jobs, a, big, c}, options);
    EXPECT_EQ(run.killedBy, 0);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "added " + a + "\nadded " + c + "\n");
    EXPECT_EQ(run.err, "quillmark: " + big + ": file would grow past the size limit\n");
    EXPECT_EQ(ReadAll(big), PlainBytes(140));
    EXPECT_EQ(FileSize(c), 124u);
  }
}

// ---- progress bar ---------------------------------------------------------

// The bar counts the files the walk found, not the names given.
TEST_F(ToolBatchTest, AWalkOfManyFilesShowsTheProgressBar) {
  ASSERT_EQ(::mkdir(dir.File("tree").c_str(), 0755), 0);
  Files(150, "tree/f");
  ToolRunOptions options;
  options.onTerminal = true;
  const ToolRun run = RunTool({"strip", "-n", "-r", dir.File("tree")}, options);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("\r["), std::string::npos) << "no progress bar was drawn";
  EXPECT_NE(run.out.find("no-record " + dir.File("tree/f149") + "\n"), std::string::npos);
}

TEST_F(ToolBatchTest, NoProgressBarGoesIntoAPipe) {
  const std::string listFile = List(Files(150));
  const ToolRun run = RunTool({"strip", "-j", "2", "--files-from", listFile});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
}

namespace {

// What a terminal shows for the bytes written to it: each line with every
// carriage return applied, trailing spaces dropped.
std::vector<std::string> Rendered(const std::string& transcript) {
  std::vector<std::string> shown;
  for (const std::string& line : Lines(transcript)) {
    std::string screen;
    std::size_t column = 0;
    for (char ch : line) {
      if (ch == '\r') {
        column = 0;
        continue;
      }
      if (column < screen.size()) {
        screen[column] = ch;
      } else {
        screen += ch;
      }
      ++column;
    }
    while (!screen.empty() && screen.back() == ' ') screen.pop_back();
    shown.push_back(screen);
  }
  return shown;
}

}  // namespace

// On a terminal the results and the bar share the screen: the bar is taken
// off before each result line, so that no line shows a piece of the bar,
// and it gives no time left from the first few files.
TEST_F(ToolBatchTest, TheProgressBarNeverMixesWithResultsOnATerminal) {
  const std::vector<std::string> names = Files(300);
  const std::string listFile = List(names);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    ToolRunOptions options;
    options.onTerminal = true;
    const ToolRun run = RunTool({"strip", "-n", "-j", jobs, "--files-from", listFile}, options);
    EXPECT_EQ(run.exitCode, 0);
    const std::size_t bar = run.out.find("\r[");
    ASSERT_NE(bar, std::string::npos) << "no progress bar was drawn";
    const std::string firstFrame = run.out.substr(bar, run.out.find('\r', bar + 1) - bar);
    EXPECT_NE(firstFrame.find(" files"), std::string::npos) << firstFrame;
    EXPECT_EQ(firstFrame.find("left"), std::string::npos) << firstFrame;

    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back("no-record " + name);
    std::vector<std::string> shown = Rendered(run.out);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "") << "the bar was left on the screen";
    shown.pop_back();
    EXPECT_EQ(shown, expected);
  }
}
