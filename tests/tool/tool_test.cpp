// The quillmark tool run as a user runs it: each case prepares files, runs
// the binary and checks its output, its exit status and the files' bytes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "info_record.h"
#include "quillmark/quillmark.h"
#include "test_support.h"
#include "tool_runner.h"

using quillmark::kRecordSize;
using namespace quillmark::testing;

namespace {

// A key other than the built-in one, to show which key a record was made with.
const char* const kOtherKey = "Other-Key-77";

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("QUILLMARK_KEY"); }

  // A file whose byte 24 from the end is zero: it carries no record.
  std::string Plain(const std::string& name, std::size_t size = 100) {
    return Write(name, PlainBytes(size));
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    WriteAll(dir.File(name), bytes);
    return dir.File(name);
  }
  // A plain file stamped by the library itself.
  std::string Stamped(const std::string& name, const char* shortText, const char* longText) {
    const std::string path = Plain(name);
    EXPECT_EQ(SetInfo(path.c_str(), shortText, longText), 1);
    return path;
  }

  ScratchDir dir;
};

void SetKeyForLibrary(const char* key) {
  if (key != nullptr) {
    ::setenv("QUILLMARK_KEY", key, 1);
  } else {
    ::unsetenv("QUILLMARK_KEY");
  }
}

}  // namespace

// ---- set writes what SetInfo writes ----------------------------------------

struct SetCase {
  const char* name;
  std::size_t fileSize;      // of the plain fixture
  bool stampFirst;           // whether the fixture already ends in a record
  std::string shortText, longText;
  bool asHex;                // pass the texts as --short-hex / --long-hex
  const char* envKey;        // QUILLMARK_KEY, or null
  const char* keyFileText;   // contents of a --key-file, or null
  const char* libraryKey;    // the key SetInfo must use to give the same bytes
  const char* verb;
  bool warnsOfCut;
};

TEST_F(ToolTest, SetWritesExactlyTheBytesSetInfoWrites) {
  const std::string high = "\x80\x9f\xa0\xfe\xff\x01\x7f";
  const SetCase cases[] = {
      {"plain", 100, false, "INV-0042", "Acme Ltd", false, nullptr, nullptr, nullptr, "added", false},
      {"replace", 100, true, "NEW", "second texts", false, nullptr, nullptr, nullptr, "replaced", false},
      {"cut", 100, false, "123456789", "0123456789abcdefXYZ", false, nullptr, nullptr, nullptr, "added", true},
      {"high bytes", 100, false, high, high + high, true, nullptr, nullptr, nullptr, "added", false},
      {"24-byte file", 24, false, "a", "b", false, nullptr, nullptr, nullptr, "added", false},
      {"short file", 5, false, "a", "b", false, nullptr, nullptr, nullptr, "added", false},
      {"environment key", 100, false, "env", "key", false, kOtherKey, nullptr, kOtherKey, "added", false},
      {"key file", 100, false, "file", "key", false, nullptr, "Other-Key-77\r\n", kOtherKey, "added", false},
      {"key file wins", 100, false, "file", "key", false, "Env-Key-1234", "Other-Key-77\n", kOtherKey, "added", false},
      {"empty short", 100, false, "", "only long", false, nullptr, nullptr, nullptr, "added", false},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string viaTool = Plain("tool", c.fileSize);
    std::string viaLibrary = Plain("library", c.fileSize);
    if (c.stampFirst) {
      SetKeyForLibrary(nullptr);
      ASSERT_EQ(SetInfo(viaTool.c_str(), "OLD", "old texts"), 1);
      ASSERT_EQ(SetInfo(viaLibrary.c_str(), "OLD", "old texts"), 1);
    }

    std::vector<std::string> args{"set"};
    args.push_back(c.asHex ? "--short-hex=" + Hex(c.shortText) : "--short=" + c.shortText);
    args.push_back(c.asHex ? "--long-hex=" + Hex(c.longText) : "--long=" + c.longText);
    ToolRunOptions options;
    if (c.envKey != nullptr) options.env.push_back({"QUILLMARK_KEY", std::string(c.envKey)});
    if (c.keyFileText != nullptr) {
      WriteAll(dir.File("key"), FromString(c.keyFileText));
      args.push_back("--key-file=" + dir.File("key"));
    }
    args.push_back(viaTool);
    const ToolRun run = RunTool(args, options);

    SetKeyForLibrary(c.libraryKey);
    ASSERT_EQ(SetInfo(viaLibrary.c_str(), c.shortText.c_str(), c.longText.c_str()), 1);
    SetKeyForLibrary(nullptr);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.verb) + " " + viaTool + "\n");
    EXPECT_EQ(ReadAll(viaTool), ReadAll(viaLibrary));
    EXPECT_EQ(run.err.find("warning: the short text is 9 bytes long; only its first 8 are stored") !=
                  std::string::npos, c.warnsOfCut) << run.err;
    // The key never shows in what the tool prints.
    EXPECT_EQ(run.out.find(kOtherKey), std::string::npos);
    EXPECT_EQ(run.err.find(kOtherKey), std::string::npos);
  }
}

TEST_F(ToolTest, SetWarnsWhenTheShortTextIsEmptyOrACharacterIsCut) {
  const std::string path = Plain("f");
  ToolRun run = RunTool({"set", "--short=", "--long=x", path});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("short text is empty"), std::string::npos) << run.err;

  // "é" at bytes 8 and 9 is cut in two by the 8-byte field.
  run = RunTool({"set", "--short=abcdefg\xc3\xa9", "--long=x", path});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("cuts a UTF-8 character in two"), std::string::npos) << run.err;
}

TEST_F(ToolTest, AppendAddsARecordAfterTheLastByteEvenWhenTheFileEndsInOne) {
  // A text file whose last 24 bytes are nonzero: a plain set would take
  // them for a record and replace them.
  const Bytes text = FromString("a line of text that is long enough\n");
  const std::string path = Write("notes.txt", text);
  const ToolRun run = RunTool({"set", "--append", "--short=abc", "--long=def", path});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "added " + path + "\n");

  const std::string reference = Plain("reference", 24);
  ASSERT_EQ(SetInfo(reference.c_str(), "abc", "def"), 1);
  const Bytes referenceBytes = ReadAll(reference);
  Bytes expected = text;
  expected.insert(expected.end(), referenceBytes.end() - kRecordSize, referenceBytes.end());
  EXPECT_EQ(ReadAll(path), expected);
}

TEST_F(ToolTest, DryRunsReportWhatWouldHappenAndChangeNothing) {
  const std::string plain = Plain("plain");
  const std::string stamped = Stamped("stamped", "abc", "def");
  struct {
    std::vector<std::string> args;
    std::string path, expected;
  } cases[] = {
      {{"set", "--dry-run", "--short=x"}, plain, "would-add "},
      {{"set", "-n", "--short=x"}, stamped, "would-replace "},
      {{"set", "-n", "--append", "--short=x"}, stamped, "would-add "},
      {{"strip", "--dry-run"}, stamped, "would-strip "},
      {{"strip", "-n"}, plain, "no-record "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.expected + c.path);
    const Bytes before = ReadAll(c.path);
    c.args.push_back(c.path);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.expected + c.path + "\n");
    EXPECT_EQ(ReadAll(c.path), before);
  }
}

// ---- get ------------------------------------------------------------------

TEST_F(ToolTest, GetPrintsOneEscapedLinePerFile) {
  struct {
    const char* name;
    std::string shortText, longText, expected;
  } cases[] = {
      {"plain", "INV-0042", "Acme Ltd", "INV-0042\tAcme Ltd"},
      {"utf-8 kept", "\xc3\xa9t\xc3\xa9", "caf\xc3\xa9", "\xc3\xa9t\xc3\xa9\tcaf\xc3\xa9"},
      {"controls and backslash", "a\tb\nc", "back\\slash\r\x7f", "a\\tb\\nc\tback\\\\slash\\r\\x7f"},
      {"not utf-8", "\xff\xfe", "\xc3", "\\xff\\xfe\t\\xc3"},
      {"c1 control", "\xc2\x85", "x", "\\xc2\\x85\tx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Stamped("f", c.shortText.c_str(), c.longText.c_str());
    const ToolRun run = RunTool({"get", path});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, path + "\t" + c.expected + "\n");
  }
}

TEST_F(ToolTest, GetJsonGivesOneObjectPerLineWithHexForBytesThatAreNotUtf8) {
  struct {
    const char* name;
    std::string fileName, shortText, longText, expected;  // "P" stands for the directory
  } cases[] = {
      {"plain", "a", "INV-0042", "Acme \"Ltd\"",
       R"({"path":"P/a","record":true,"short":"INV-0042","long":"Acme \"Ltd\""})"},
      {"controls", "b", "x\ty", "\x01\\",
       R"({"path":"P/b","record":true,"short":"x\ty","long":"\u0001\\"})"},
      {"not utf-8", "c", "\xff", "ok",
       "{\"path\":\"P/c\",\"record\":true,\"short\":\"\xef\xbf\xbd\",\"short_hex\":\"ff\",\"long\":\"ok\"}"},
      {"odd path", "new\nline\xfe", "s", "l",
       "{\"path\":\"P/new\\nline\xef\xbf\xbd\",\"path_hex\":\"" + Hex(dir.path() + "/new\nline\xfe") +
           "\",\"record\":true,\"short\":\"s\",\"long\":\"l\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Stamped(c.fileName, c.shortText.c_str(), c.longText.c_str());
    const ToolRun run = RunTool({"get", "--json", path});
    std::string expected = c.expected;
    expected.replace(expected.find("P/"), 1, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, expected + "\n");
  }
}

TEST_F(ToolTest, GetShowsNoTextsForAFileThatEndsInNoRecord) {
  const std::string plain = Plain("plain");
  const std::string tiny = Write("tiny", FromString("abc"));
  ToolRun run = RunTool({"get", plain, tiny});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, plain + "\t\t\n" + tiny + "\t\t\n");
  run = RunTool({"get", "--json", plain});
  EXPECT_EQ(run.out, "{\"path\":\"" + plain + "\",\"record\":false,\"short\":\"\",\"long\":\"\"}\n");
}

TEST_F(ToolTest, GetEscapesOddPathsSoEachFileIsOneLine) {
  const std::string path = Stamped("tab\there\nnewline\\", "s", "l");
  const ToolRun run = RunTool({"get", path});
  EXPECT_EQ(run.out, dir.path() + "/tab\\there\\nnewline\\\\\ts\tl\n");
}

TEST_F(ToolTest, GetAndInspectDecipherWithTheKeyTheyAreGiven) {
  SetKeyForLibrary(kOtherKey);
  const std::string path = Stamped("f", "secret", "texts");
  SetKeyForLibrary(nullptr);

  ToolRunOptions withKey;
  withKey.env.push_back({"QUILLMARK_KEY", std::string(kOtherKey)});
  EXPECT_EQ(RunTool({"get", path}, withKey).out, path + "\tsecret\ttexts\n");
  const ToolRun builtIn = RunTool({"get", path});
  EXPECT_EQ(builtIn.exitCode, 0);
  EXPECT_NE(builtIn.out, path + "\tsecret\ttexts\n");
  EXPECT_NE(RunTool({"inspect", path}, withKey).out.find("short:    \"secret\""), std::string::npos);
}

// ---- strip ----------------------------------------------------------------

TEST_F(ToolTest, StripCutsExactlyTheLastRecord) {
  const std::string path = Plain("f");
  const Bytes original = ReadAll(path);
  ASSERT_EQ(SetInfo(path.c_str(), "", "empty short"), 1);  // not recognised as a record
  const Bytes withHidden = ReadAll(path);
  ASSERT_EQ(SetInfo(path.c_str(), "one", "first"), 1);
  ASSERT_EQ(ReadAll(path).size(), original.size() + 2 * kRecordSize);

  ToolRun run = RunTool({"strip", path});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "stripped " + path + "\n");
  EXPECT_EQ(ReadAll(path), withHidden);

  // What is left ends in a record with an empty short text: no record.
  run = RunTool({"strip", path});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "no-record " + path + "\n");
  EXPECT_EQ(ReadAll(path), withHidden);
}

// ---- inspect --------------------------------------------------------------

TEST_F(ToolTest, InspectExplainsThePresenceTest) {
  Bytes strayShort(40, 0);
  strayShort[40 - 24] = 'a';
  strayShort[40 - 24 + 5] = 'b';
  Bytes strayLong(40, 0);
  strayLong[40 - 24] = 'a';
  strayLong[40 - 24 + 20] = 'b';
  struct {
    const char* name;
    std::string path;
    std::string record, set;
  } cases[] = {
      {"record", Stamped("stamped", "abc", "defg"),
       "record:   yes: a short field of 3 nonzero bytes and a long field of 4,",
       "set:      would replace the record at offset 100; the length stays 124"},
      {"first byte zero", Plain("plain"),
       "record:   no: byte 0, the first of the short field, is zero",
       "set:      would add a record at offset 100; the length grows to 124"},
      {"stray byte in short field", Write("stray-short", strayShort),
       "record:   no: byte 5 is nonzero but follows a zero byte in the short field",
       "set:      would add a record at offset 40"},
      {"stray byte in long field", Write("stray-long", strayLong),
       "record:   no: byte 20 is nonzero but follows a zero byte in the long field",
       "set:      would add a record at offset 40"},
      {"short file", Write("tiny", FromString("abc")),
       "record:   no: the file is shorter than 24 bytes",
       "set:      would add a record at offset 3; the length grows to 27"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool({"inspect", c.path});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(c.record), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.set), std::string::npos) << run.out;
  }
}

TEST_F(ToolTest, InspectShowsTheTailInHexAndTheDecipheredTexts) {
  const std::string path = Stamped("f", "abc", "x\"y");
  const Bytes bytes = ReadAll(path);
  std::string tail = "tail:     ";
  for (std::size_t i = bytes.size() - kRecordSize; i < bytes.size(); ++i) {
    if (i == bytes.size() - 16) tail += "| ";
    tail += Hex(std::string(1, static_cast<char>(bytes[i])));
    if (i + 1 < bytes.size()) tail += " ";
  }
  const ToolRun run = RunTool({"inspect", path});
  EXPECT_NE(run.out.find(tail + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("length:   124 bytes\n"), std::string::npos);
  EXPECT_NE(run.out.find("short:    \"abc\"\nlong:     \"x\\\"y\"\n"), std::string::npos) << run.out;
}

// ---- errors and exit statuses ---------------------------------------------

TEST_F(ToolTest, AFailedFileIsReportedAndTheOthersAreStillDone) {
  const std::string good = Plain("good");
  const std::string directory = dir.File("sub");
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  const std::string held = Plain("held");
  const int fd = ::open(held.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const Bytes heldBefore = ReadAll(held);

  struct {
    std::string path, reason;
  } failures[] = {
      {dir.File("missing"), "no such file"},
      {dir.File("missing/below"), "no such file"},
      {directory, "not a regular file"},
      {held, "in use by another program"},
  };
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"set", "--short=abc"}, {"get"}, {"get", "--json"}, {"strip"}}) {
    for (const auto& f : failures) {
      SCOPED_TRACE(command[0] + " " + f.path);
      std::vector<std::string> args = command;
      args.push_back(f.path);
      args.push_back(good);
      const ToolRun run = RunTool(args);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "quillmark: " + f.path + ": " + f.reason + "\n");
      EXPECT_NE(run.out.find(good), std::string::npos) << "the good file was not done";
      EXPECT_EQ(run.out.find(f.path + "\n"), std::string::npos);
    }
  }
  const ToolRun inspect = RunTool({"inspect", held});
  EXPECT_EQ(inspect.exitCode, 1);
  EXPECT_EQ(inspect.err, "quillmark: " + held + ": in use by another program\n");
  EXPECT_EQ(ReadAll(held), heldBefore);
  ::close(fd);
}

TEST_F(ToolTest, FilesThatMayNotBeWrittenFailAndStayAsTheyWere) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "cannot run the tool as a user permissions apply to";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  struct {
    const char* name;
    mode_t mode;
    const char* reason;
  } cases[] = {
      {"readonly", 0444, "read-only"},
      {"forbidden", 0000, "permission denied"},
  };
  ToolRunOptions unprivileged;
  unprivileged.asUnprivilegedUser = true;
  for (const auto& c : cases) {
    const std::string path = Stamped(c.name, "abc", "def");
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const Bytes before = ReadAll(path);
    for (const char* command : {"set", "get", "strip", "inspect"}) {
      SCOPED_TRACE(std::string(c.name) + " " + command);
      std::vector<std::string> args{command};
      if (std::string(command) == "set") args.push_back("--short=new");
      args.push_back(path);
      const ToolRun run = RunTool(args, unprivileged);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "quillmark: " + path + ": " + c.reason + "\n");
      EXPECT_EQ(ReadAll(path), before);
    }
  }
}

TEST_F(ToolTest, UsageErrorsExitWithTwoAndTouchNoFile) {
  const std::string path = Stamped("f", "abc", "def");
  const Bytes before = ReadAll(path);
  WriteAll(dir.File("empty-key"), FromString("\n"));
  WriteAll(dir.File("nul-key"), FromString(std::string("ab\0cd\n", 6)));
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "A subcommand is required"},
      {{"frobnicate", path}, "subcommand"},
      {{"set", path}, "set needs --short or --long"},
      {{"set", "--short=a", "--short-hex=41", path}, "excludes"},
      {{"set", "--short-hex=4", path}, "--short-hex: not an even number of hex digits"},
      {{"set", "--long-hex=zz", path}, "--long-hex: not an even number of hex digits"},
      {{"set", "--short-hex=410042", path}, "--short-hex: byte 1 is zero"},
      {{"set", "--short=a"}, "no files given"},
      {{"set", "--short=a", "-j", "0", path}, "-j"},
      {{"set", "--short=a", "--key-file", dir.File("no-key"), path}, "cannot use the key file"},
      {{"set", "--short=a", "--key-file", dir.File("empty-key"), path}, "its first line is empty"},
      {{"set", "--short=a", "--key-file", dir.File("nul-key"), path}, "holds a zero byte"},
      {{"get", "--key-file", dir.File("empty-key"), path}, "its first line is empty"},
      {{"strip", "-0", path}, "-0 applies to --files-from"},
      {{"strip", "--files-from", dir.File("no-list")}, "cannot open the name list"},
      {{"inspect"}, "FILE is required"},
      {{"set", "--key", "secret", "--short=a", path}, "--key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadAll(path), before);
  }
}

TEST_F(ToolTest, VersionAndHelpExitWithZero) {
  ToolRun run = RunTool({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "quillmark " QUILLMARK_EXPECTED_VERSION "\n");
  for (const char* command : {"set", "get", "strip", "inspect"}) {
    run = RunTool({command, "--help"});
    EXPECT_EQ(run.exitCode, 0) << command;
    EXPECT_NE(run.out.find("Usage: quillmark " + std::string(command)), std::string::npos) << run.out;
  }
}

// ---- many files -----------------------------------------------------------

class ToolBatchTest : public ToolTest {
 protected:
  // `count` plain files in the scratch directory, named f0, f1, ...
  std::vector<std::string> Files(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(Plain("f" + std::to_string(i), 30 + i));
    return names;
  }
  static std::string Joined(const std::vector<std::string>& names, char separator) {
    std::string out;
    for (const std::string& name : names) out += name + separator;
    return out;
  }
};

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

TEST_F(ToolBatchTest, ParallelJobsPrintInInputOrderWithTheSameResults) {
  const std::vector<std::string> names = Files(60);
  std::vector<std::string> list = names;
  list.insert(list.begin() + 30, dir.File("missing"));
  list.push_back(names[3]);  // a second set on the same file replaces
  const std::string listText = Joined(list, '\n');
  WriteAll(dir.File("list"), FromString(listText));

  std::string expectedOut;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == dir.File("missing")) continue;
    expectedOut += (i + 1 == list.size() ? "replaced " : "added ") + list[i] + "\n";
  }
  const ToolRun run = RunTool({"set", "--short=batch", "-j", "8", "--files-from", dir.File("list")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, expectedOut);
  EXPECT_EQ(run.err, "quillmark: " + dir.File("missing") + ": no such file\n");

  const ToolRun serial = RunTool({"get", "--files-from", dir.File("list")});
  const ToolRun parallel = RunTool({"get", "-j", "4", "--files-from", dir.File("list")});
  EXPECT_EQ(parallel.out, serial.out);
  EXPECT_EQ(parallel.err, serial.err);
  EXPECT_EQ(parallel.exitCode, 1);
  for (const std::string& name : names) {
    EXPECT_EQ(FileSize(name), 30 + std::stoul(name.substr(name.rfind('f') + 1)) + kRecordSize);
  }
}

TEST_F(ToolBatchTest, NoProgressBarGoesIntoAPipe) {
  const std::vector<std::string> names = Files(150);
  WriteAll(dir.File("list"), FromString(Joined(names, '\n')));
  const ToolRun run = RunTool({"strip", "-j", "2", "--files-from", dir.File("list")});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
}
