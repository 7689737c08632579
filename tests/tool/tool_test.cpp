// The quillmark tool run as a user runs it: each case prepares files, runs
// the binary and checks its output, its exit status and the files' bytes.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "tool_fixture.h"

using quillmark::kRecordSize;
using namespace quillmark::testing;

// ---- set writes what SetInfo writes ----------------------------------------

struct SetCase {
  const char* name;
  // The sizes sit around the record's 24 bytes. At 24 the whole file is the tail, and its first
  // byte is zero, so nothing is replaced. At 5 there is no room for a tail at all. Both must come
  // out as "added".
  std::size_t fileSize;      // of the plain fixture
  bool stampFirst;           // whether the fixture already ends in a record
  std::string shortText, longText;
  bool asHex;                // pass the texts as --short-hex / --long-hex
  const char* envKey;        // QUILLMARK_KEY, or null
  const char* keyFileText;   // contents of a --key-file, or null
  // Null sends SetInfoWithKey to the library already loaded in this process. A key makes it load
  // the library again under that key, or use the core directly in a static build.
  const char* libraryKey;    // the key SetInfo must use to give the same bytes
  const char* verb;
  // Compared for equality further down, so false also asserts that the warning is absent. It
  // concerns the short text alone.
  bool warnsOfCut;
};

// Two plain files of the same content are stamped, one by the binary and one by SetInfo, and then
// compared whole. The library's result is the expected value, so no record bytes are written down
// here.
TEST_F(ToolTest, SetWritesExactlyTheBytesSetInfoWrites) {
  // Seven nonzero bytes. Doubled they make 14, so neither text is cut by the fields of 8 and 16
  // bytes, and no zero byte ends them early when they are passed on as C strings.
  const std::string high = "\x80\x9f\xa0\xfe\xff\x01\x7f";
  // In "cut" the short text has 9 bytes for a field of 8 and the long text has 19 for a field of
  // 16, so the tool and the library must drop the same bytes. In "key file wins" both sources hold
  // a key, and the bytes must match the one from the file.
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
    // The names are the same in each round and the files are written anew, so no record from an
    // earlier case is left to turn an "added" into a "replaced".
    std::string viaTool = Plain("tool", c.fileSize);
    std::string viaLibrary = Plain("library", c.fileSize);
    // Both files get the same first record under the built-in key, which is also the key the tool
    // uses in that case. Under another key the old texts might not read as labels, and the tool
    // would add instead of replace.
    if (c.stampFirst) {
      ASSERT_EQ(SetInfo(viaTool.c_str(), "OLD", "old texts"), 1);
      ASSERT_EQ(SetInfo(viaLibrary.c_str(), "OLD", "old texts"), 1);
    }

    std::vector<std::string> args{"set"};
    // The "=" form keeps an empty text within its own argument: "empty short" passes "--short=",
    // which counts as a text given, though empty.
    args.push_back(c.asHex ? "--short-hex=" + Hex(c.shortText) : "--short=" + c.shortText);
    args.push_back(c.asHex ? "--long-hex=" + Hex(c.longText) : "--long=" + c.longText);
    ToolRunOptions options;
    // Without an entry here the child has no QUILLMARK_KEY at all, because StartChild removes it,
    // so cases with a null key do not depend on the environment of the test run.
    if (c.envKey != nullptr) options.env.push_back({"QUILLMARK_KEY", std::string(c.envKey)});
    if (c.keyFileText != nullptr) {
      // The file's line ending is not part of the key: "Other-Key-77\r\n" must give the bytes that
      // SetInfo gives for the bare kOtherKey.
      WriteAll(dir.File("key"), FromString(c.keyFileText));
      args.push_back("--key-file=" + dir.File("key"));
    }
    args.push_back(viaTool);
    const ToolRun run = RunTool(args, options);

    // An assertion that ends the test, since a failed library call would leave viaLibrary without
    // the expected record and make the comparison below meaningless.
    ASSERT_EQ(SetInfoWithKey(viaLibrary, c.shortText.c_str(), c.longText.c_str(), c.libraryKey), 1);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.verb) + " " + viaTool + "\n");
    // The whole files are compared, so this covers the content before the record as well as the 24
    // bytes themselves.
    EXPECT_EQ(ReadAll(viaTool), ReadAll(viaLibrary));
    EXPECT_EQ(run.err.find("warning: the short text is 9 bytes long; only its first 8 are stored") !=
                  std::string::npos, c.warnsOfCut) << run.err;
    // The key never shows in what the tool prints.
    EXPECT_EQ(run.out.find(kOtherKey), std::string::npos);
    EXPECT_EQ(run.err.find(kOtherKey), std::string::npos);
  }
}

TEST_F(ToolTest, SetWarnsWhenATextIsEmptyCutOrNoLabel) {
  const std::string path = Plain("f");
  ToolRun run = RunTool({"set", "--short=", "--long=x", path});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("short text is empty"), std::string::npos) << run.err;

  // "é" at bytes 8 and 9 is cut in two by the 8-byte field.
  run = RunTool({"set", "--short=abcdefg\xc3\xa9", "--long=x", path});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("cuts a UTF-8 character in two"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("not be recognised"), std::string::npos) << run.err;

  // Texts the presence rule does not take for labels: a control byte, and
  // bytes that are neither UTF-8 nor single-byte text.
  const std::string binary = "warning: a text holds bytes that are no label (binary texts): only the "
                             "memory a stamp leaves beside the file (the extended attribute "
                             "user.quillmark) finds it again";
  run = RunTool({"set", "--short-hex=41 01", "--long=x", path});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find(binary), std::string::npos) << run.err;
  run = RunTool({"set", "--short=ok", "--long-hex=ff fe fd", path});
  EXPECT_NE(run.err.find(binary), std::string::npos) << run.err;
  run = RunTool({"set", "--short=Qualit\xe4t", "--long=caf\xc3\xa9", path});
  EXPECT_EQ(run.err, "");
  // No warning advises a flag that could overwrite a file's own bytes.
  for (const std::vector<std::string>& texts : {std::vector<std::string>{"--short=", "--long=x"},
                                                {"--short-hex=41 01", "--long=x"}, {"--short=ab"}}) {
    std::vector<std::string> args{"set"};
    args.insert(args.end(), texts.begin(), texts.end());
    args.push_back(path);
    for (const ToolRunOptions& options : {ToolRunOptions{}, MemoryOff()}) {
      run = RunTool(args, options);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_NE(run.err, "");
      EXPECT_EQ(run.err.find("--replace"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("--force"), std::string::npos) << run.err;
    }
  }
}

// Texts with fewer than 9 letters or digits, or 8 in a short text alone,
// make a record that is read back but never acted on in place: set says so
// before it writes one. Letters are counted over both texts, a multi-byte
// UTF-8 character by its bytes, and a token that interleaves letters and
// digits counts nothing.
TEST_F(ToolTest, SetWarnsWhenItsTextsAreTooShortToActOnLater) {
  const std::string warning = "quillmark: warning: the texts hold N letters or digits, too few to tell "
                              "the record from a file's own bytes by themselves (that needs 9, or 8 in "
                              "a short text alone): only the memory a stamp leaves beside the file (the "
                              "extended attribute user.quillmark) finds it again, and a file that cannot "
                              "keep one is named below\n";
  // With the memory turned off, the warning says what that leaves.
  const std::string memoryOff = "quillmark: warning: the texts hold 3 letters or digits, too few to "
                                "tell the record from a file's own bytes by themselves (that needs 9, "
                                "or 8 in a short text alone) and QUILLMARK_MEMORY turns the memory "
                                "off: a later set adds another record after it and strip leaves it "
                                "(strip with the record's texts takes it off)\n";
  const ToolRun off = RunTool({"set", "--short=abc", Plain("off")}, MemoryOff());
  EXPECT_EQ(off.exitCode, 0) << off.err;
  EXPECT_EQ(off.err, memoryOff);
  EXPECT_FALSE(HasMemory(dir.File("off")));
  struct {
    const char* name;
    std::vector<std::string> args;
    int letters;  // in the warning, or -1 for none
  } cases[] = {
      {"one letter", {"--short=x"}, 1},
      {"two short texts", {"--short=s", "--long=l"}, 2},
      {"signs count nothing", {"--short=a-b", "--long=(c) d."}, 4},
      {"a number cut by a sign", {"--short=INV-0042"}, 7},
      {"letters and digits interleaved", {"--short=a1b2c3d4"}, 0},
      {"eight with a long text", {"--short=abcd", "--long=efgh"}, 8},
      {"nine is enough", {"--short=abcd", "--long=efghi"}, -1},
      {"seven in a short text alone", {"--short=abcdefg"}, 7},
      {"eight in a short text alone is enough", {"--short=abcdefgh"}, -1},
      {"UTF-8 counts its bytes", {"--short=\xc3\xa9t\xc3\xa9s", "--long=abc"}, -1},
      {"one UTF-8 letter", {"--short=\xc3\xa9", "--long=ab"}, 4},
      {"a dry run warns too", {"-n", "--short=abc"}, 3},
      {"--append never replaces", {"--append", "--short=abc"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Plain("f");
    std::vector<std::string> args{"set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(path);
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string expected;
    if (c.letters >= 0) {
      expected = warning;
      expected.replace(expected.find('N'), 1, std::to_string(c.letters));
    }
    EXPECT_EQ(run.err, expected);
  }
}

TEST_F(ToolTest, AppendAddsARecordAfterTheLastByteEvenWhenTheFileEndsInOne) {
  const std::string path = Stamped("stamped", "old", "record");
  // Read before the tool runs, as the expected result is these 124 bytes with 24 more behind them.
  // The old record must survive unchanged inside the 148-byte file, where a plain set would have
  // replaced it.
  const Bytes before = ReadAll(path);
  const ToolRun run = RunTool({"set", "--append", "--short=abc", "--long=def", path});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "added " + path + "\n");
  EXPECT_EQ(ReadAll(path), Concat(before, RecordOf("abc", "def")));
}

// What each command does with each kind of tail: the presence rule needs a
// record's layout and texts that decipher to labels with at least 9 letters
// or digits (8 in a short text alone), so a text file's own last bytes are
// never taken for a record and a shorter label is left in place (set adds after it, strip says
// weak-record); --replace and --force reach a tail whose texts read as
// labels too short for the rule, and nothing else: never a tail whose texts
// are no labels, nor a text file's end. The tails here are written as bytes,
// with no memory beside them, so the rule alone decides.
TEST_F(ToolTest, ThePresenceRuleDecidesWhatEachCommandDoes) {
  const Bytes note = FromString(kNote);
  const Bytes plain = PlainBytes(100);
  const Bytes label = Concat(plain, RecordOf("Rev-B", "Approved"));
  const Bytes binary = Concat(plain, RecordOf("\x01\x02", "\x1b"));  // as --short-hex writes it
  // Labels of 8 letters or digits are too short to act on and 9 enough;
  // a short text alone needs 8, and 7 are too few.
  const Bytes weak = Concat(plain, RecordOf("abcd", "efgh"));
  const Bytes nine = Concat(plain, RecordOf("abcd", "efghi"));
  const Bytes sevenAlone = Concat(plain, RecordOf("abcdefg", ""));
  const Bytes eightAlone = Concat(plain, RecordOf("abcdefgh", ""));
  const Bytes tiny = FromString("abc");
  const Bytes fresh = RecordOf("new", "texts");
  const std::vector<std::string> set{"set", "--short=new", "--long=texts"};
  const std::vector<std::string> replace{"set", "--replace", "--short=new", "--long=texts"};
  struct {
    const char* name;
    Bytes file;
    std::vector<std::string> args;
    std::string action;
    Bytes after;
  } cases[] = {
      {"set, text", note, set, "added", Concat(note, fresh)},
      {"set, label record", label, set, "replaced", Concat(plain, fresh)},
      {"set, binary record", binary, set, "added", Concat(binary, fresh)},
      {"set, weak record", weak, set, "added", Concat(weak, fresh)},
      {"set, nine letters", nine, set, "replaced", Concat(plain, fresh)},
      {"set, seven letters alone", sevenAlone, set, "added", Concat(sevenAlone, fresh)},
      {"set, eight letters alone", eightAlone, set, "replaced", Concat(plain, fresh)},
      {"set, short file", tiny, set, "added", Concat(tiny, fresh)},
      {"replace, binary record", binary, replace, "added", Concat(binary, fresh)},
      {"replace, weak record", weak, replace, "replaced", Concat(plain, fresh)},
      {"replace, seven letters alone", sevenAlone, replace, "replaced", Concat(plain, fresh)},
      {"replace, text", note, replace, "added", Concat(note, fresh)},
      {"replace, plain", plain, replace, "added", Concat(plain, fresh)},
      {"strip, text", note, {"strip"}, "no-record", note},
      {"strip, label record", label, {"strip"}, "stripped", plain},
      {"strip, binary record", binary, {"strip"}, "no-record", binary},
      {"strip, weak record", weak, {"strip"}, "weak-record", weak},
      {"strip, nine letters", nine, {"strip"}, "stripped", plain},
      {"strip, seven letters alone", sevenAlone, {"strip"}, "weak-record", sevenAlone},
      {"strip, eight letters alone", eightAlone, {"strip"}, "stripped", plain},
      {"force, seven letters alone", sevenAlone, {"strip", "--force"}, "stripped", plain},
      {"force, weak record", weak, {"strip", "--force"}, "stripped", plain},
      {"force, binary record", binary, {"strip", "--force"}, "no-record", binary},
      {"force, text", note, {"strip", "--force"}, "no-record", note},
      {"force, plain", plain, {"strip", "--force"}, "no-record", plain},
      {"force, short file", tiny, {"strip", "--force"}, "no-record", tiny},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Fresh("f", c.file);
    std::vector<std::string> args = c.args;
    args.push_back(path);
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.action + " " + path + "\n");
    EXPECT_EQ(ReadAll(path), c.after);
  }
}

// A tail its memory names is the record a stamp wrote, whatever its texts:
// set replaces it, strip cuts it and its memory, get reads it back as a
// record. Stamped with QUILLMARK_MEMORY=off, the same texts are left to the
// rule: a second set stacks, strip leaves it (ThePresenceRuleDecides...).
TEST_F(ToolTest, ARememberedRecordIsReplacedAndStrippedWhateverItsTexts) {
  if (!dir.KeepsUserAttributes()) GTEST_SKIP() << "no user extended attributes here";
  const Bytes plain = PlainBytes(100);
  const struct {
    const char* name;
    std::vector<std::string> texts;  // the first stamp's
    Bytes record;
  } cases[] = {
      {"one letter", {"--short=x"}, RecordOf("x", "")},
      {"eight letters in two texts", {"--short=abcd", "--long=efgh"}, RecordOf("abcd", "efgh")},
      {"an empty short text", {"--short=", "--long=only long"}, RecordOf("", "only long")},
      {"binary texts", {"--short-hex=01 02", "--long-hex=1b"}, RecordOf("\x01\x02", "\x1b")},
      {"windows-1252", {"--short=20\xb0" "C"}, RecordOf("20\xb0" "C", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool remember : {true, false}) {
      SCOPED_TRACE(remember ? "remembered" : "QUILLMARK_MEMORY=off");
      const ToolRunOptions options = remember ? ToolRunOptions{} : MemoryOff();
      const std::string path = Fresh("f", plain);
      std::vector<std::string> first{"set"};
      first.insert(first.end(), c.texts.begin(), c.texts.end());
      first.push_back(path);
      ToolRun run = RunTool(first, options);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      ASSERT_EQ(ReadAll(path), Concat(plain, c.record));
      EXPECT_EQ(HasMemory(path), remember);
      run = RunTool({"get", "--json", path});
      EXPECT_NE(run.out.find(remember ? R"("record":true,"evidence":"remembered")"
                                      : R"("record":false,)"), std::string::npos) << run.out;

      // A second stamp: in place when remembered, and its memory gone
      // with the old record (the new one is found by the rule).
      run = RunTool({"set", "--short=Rev-B", "--long=Approved", path}, options);
      EXPECT_EQ(run.out, std::string(remember ? "replaced " : "added ") + path + "\n");
      EXPECT_EQ(ReadAll(path), remember ? Concat(plain, RecordOf("Rev-B", "Approved"))
                                        : Concat(Concat(plain, c.record), RecordOf("Rev-B", "Approved")));
      EXPECT_FALSE(HasMemory(path));

      // Stamped again, then stripped: the file's own bytes come back.
      Fresh("f", plain);
      ASSERT_EQ(RunTool(first, options).exitCode, 0);
      run = RunTool({"strip", path}, options);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(ReadAll(path), remember ? plain : Concat(plain, c.record));
      EXPECT_FALSE(HasMemory(path));
    }
  }
}

// As reported: strip on a text file that carries no record, run after run,
// must never take a byte.
TEST_F(ToolTest, StripRunAgainAndAgainOnATextFileCutsNothing) {
  const std::string path = Write("note.txt", FromString(kNote));
  // If the layout alone decided, each run would find 24 nonzero bytes at the end and cut them: 49
  // bytes would become 25, then 1. Repeating the command shows that no run starts such a slide.
  for (int i = 0; i < 3; ++i) {
    const ToolRun run = RunTool({"strip", path});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "no-record " + path + "\n");
  }
  EXPECT_EQ(ReadAll(path), FromString(kNote));
}

TEST_F(ToolTest, DryRunsReportWhatWouldHappenAndChangeNothing) {
  const std::string plain = Plain("plain");
  const std::string stamped = Stamped("stamped", "Rev-B", "Approved");
  // Written as bytes, with no memory: left to the presence rule.
  const std::string binary = Write("binary", Concat(PlainBytes(100), RecordOf("\x01", "\x02")));
  const std::string weak = Write("weak", Concat(PlainBytes(100), RecordOf("abc", "de")));
  // Stamped, with the memory beside them: records whatever their texts.
  const bool remembers = dir.KeepsUserAttributes();
  const std::string rememberedBinary = Stamped("remembered-binary", "\x01", "\x02");
  const std::string rememberedWeak = Stamped("remembered-weak", "abc", "de");
  struct {
    std::vector<std::string> args;
    std::string path, expected;
    bool needsMemory = false;
  } cases[] = {
      {{"set", "--dry-run", "--short=x"}, plain, "would-add "},
      {{"set", "-n", "--short=x"}, stamped, "would-replace "},
      {{"set", "-n", "--append", "--short=x"}, stamped, "would-add "},
      {{"strip", "--dry-run"}, stamped, "would-strip "},
      {{"strip", "-n"}, plain, "no-record "},
      {{"strip", "-n"}, binary, "no-record "},
      {{"strip", "-n", "--force"}, binary, "no-record "},
      {{"set", "-n", "--short=x"}, binary, "would-add "},
      {{"set", "-n", "--replace", "--short=x"}, binary, "would-add "},
      {{"set", "-n", "--replace", "--short=x"}, plain, "would-add "},
      {{"strip", "-n"}, weak, "weak-record "},
      {{"strip", "-n", "--force"}, weak, "would-strip "},
      {{"set", "-n", "--short=x"}, weak, "would-add "},
      {{"set", "-n", "--replace", "--short=x"}, weak, "would-replace "},
      {{"strip", "-n"}, rememberedBinary, "would-strip ", true},
      {{"set", "-n", "--short=x"}, rememberedBinary, "would-replace ", true},
      {{"strip", "-n"}, rememberedWeak, "would-strip ", true},
      {{"set", "-n", "--short=x"}, rememberedWeak, "would-replace ", true},
      {{"set", "-n", "--append", "--short=x"}, rememberedWeak, "would-add ", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.expected + c.path);
    if (c.needsMemory && !remembers) continue;
    const Bytes before = ReadAll(c.path);
    const bool hadMemory = HasMemory(c.path);
    c.args.push_back(c.path);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.expected + c.path + "\n");
    EXPECT_EQ(ReadAll(c.path), before);
    // Nor is a memory written or removed.
    EXPECT_EQ(HasMemory(c.path), hadMemory);
  }
  EXPECT_FALSE(HasMemory(plain));
  EXPECT_EQ(HasMemory(rememberedWeak), remembers);
}

// A dry run reports the failure the real run would meet where the file
// cannot be written: the same line, exit status 1, an "error" in JSON, and
// the file as it was. (Missing write permission: ReadOnlyFilesCanBeRead...)
TEST_F(ToolTest, DryRunsFailWhereTheRealRunWould) {
  WriteAll(dir.File("key"), FromString("a key\n"));
  ASSERT_EQ(::mkdir(dir.File("mnt").c_str(), 0755), 0);
  ScratchMount mount(dir.File("mnt"));
  std::vector<std::pair<std::string, std::string>> targets;  // what, path
  if (mount.mounted()) {
    const std::string onReadOnly = Stamped("mnt/on-read-only", "abc", "def", "a key");
    if (mount.MakeReadOnly()) targets.emplace_back("read-only file system", onReadOnly);
  }
  const std::string immutable = Stamped("immutable", "abc", "def", "a key");
  const std::string appendOnly = Stamped("append-only", "abc", "def", "a key");
  const InodeFlag immutableFlag(immutable, FS_IMMUTABLE_FL);
  const InodeFlag appendOnlyFlag(appendOnly, FS_APPEND_FL);
  if (immutableFlag.set()) targets.emplace_back("immutable", immutable);
  if (appendOnlyFlag.set()) targets.emplace_back("append-only", appendOnly);
  if (targets.empty()) GTEST_SKIP() << "cannot mount a tmpfs or set inode flags here";

  const std::vector<std::vector<std::string>> commands = {
      {"set", "--short=INV00042"}, {"set", "--append", "--short=INV00042"}, {"strip"},
      {"rekey", "--from-key-file", dir.File("key")}};
  for (const auto& [what, path] : targets) {
    const Bytes before = ReadAll(path);
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(what + ": " + Joined(command, ' '));
      std::vector<std::string> real = command;
      real.push_back(path);
      const ToolRun realRun = RunTool(real);
      EXPECT_EQ(realRun.exitCode, 1);
      EXPECT_EQ(realRun.err, "quillmark: " + path + ": read-only\n");
      std::vector<std::string> dry = real;
      dry.insert(dry.begin() + 1, "-n");
      const ToolRun dryRun = RunTool(dry);
      EXPECT_EQ(dryRun.exitCode, 1);
      EXPECT_EQ(dryRun.out, "");
      EXPECT_EQ(dryRun.err, realRun.err);
      dry.insert(dry.begin() + 1, "--json");
      const ToolRun json = RunTool(dry);
      EXPECT_EQ(json.exitCode, 1);
      EXPECT_EQ(json.out.rfind("{\"path\":\"" + path + "\",\"error\":\"read-only\",\"errno\":", 0), 0u)
          << json.out;
      EXPECT_EQ(ReadAll(path), before);
    }
  }
}

// ---- get ------------------------------------------------------------------

// --force shows the texts of records whose texts are not labels, which is
// what most of the escapes are for.
TEST_F(ToolTest, GetPrintsOneEscapedLinePerFile) {
  // A tab separates the fields and a newline ends the line, so both must be escaped inside a text,
  // and a backslash is doubled to keep the escapes unambiguous. Bytes that are not UTF-8 appear
  // one by one, as \xff\xfe. The bytes c2 85 are valid UTF-8, but for a control character, so they
  // are escaped as well.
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
    const ToolRun run = RunTool({"get", "--force", path});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, path + "\t" + c.expected + "\n");
  }
}

TEST_F(ToolTest, GetJsonGivesOneObjectPerLineWithHexForBytesThatAreNotUtf8) {
  // Binary texts are a record where the stamp's memory names them; written
  // as bytes alone, only --force shows them, as no record.
  struct {
    const char* name;
    std::string fileName, shortText, longText;
    bool stamped;  // by the library, which leaves a memory where the rule needs one; else as bytes
    std::string expected;  // "P" stands for the directory
  } cases[] = {
      {"plain", "a", "INV-0042", "Acme \"Ltd\"", true,
       R"({"path":"P/a","record":true,"evidence":"strong","short":"INV-0042","long":"Acme \"Ltd\"","length":124})"},
      {"controls", "b", "x\ty", "\x01\\", true,
       R"({"path":"P/b","record":true,"evidence":"remembered","short":"x\ty","long":"\u0001\\","length":124})"},
      {"controls, no memory", "b2", "x\ty", "\x01\\", false,
       R"({"path":"P/b2","record":false,"evidence":"none","short":"x\ty","long":"\u0001\\","length":124})"},
      {"not utf-8", "c", "\x80\xff", "ok", true,
       "{\"path\":\"P/c\",\"record\":true,\"evidence\":\"remembered\",\"short\":\"\xef\xbf\xbd\xef\xbf"
       "\xbd\",\"short_hex\":\"80ff\",\"long\":\"ok\",\"length\":124}"},
      {"not utf-8, no memory", "c2", "\x80\xff", "ok", false,
       "{\"path\":\"P/c2\",\"record\":false,\"evidence\":\"none\",\"short\":\"\xef\xbf\xbd\xef\xbf\xbd\","
       "\"short_hex\":\"80ff\",\"long\":\"ok\",\"length\":124}"},
      {"odd path", "new\nline\xfe", "Rev-B", "Approved", true,
       "{\"path\":\"P/new\\nline\xef\xbf\xbd\",\"path_hex\":\"" + Hex(dir.path() + "/new\nline\xfe") +
           "\",\"record\":true,\"evidence\":\"strong\",\"short\":\"Rev-B\",\"long\":\"Approved\",\"length\":124}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expected.find("remembered") != std::string::npos && !dir.KeepsUserAttributes()) continue;
    const std::string path =
        c.stamped ? Stamped(c.fileName, c.shortText.c_str(), c.longText.c_str())
                  : Write(c.fileName, Concat(PlainBytes(100), RecordOf(c.shortText, c.longText)));
    const ToolRun run = RunTool({"get", "--json", "--force", path});
    std::string expected = c.expected;
    expected.replace(expected.find("P/"), 1, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, expected + "\n");
  }
}

// A text file's tail deciphers to noise, and a record with binary texts
// that no memory names is no record: without --force neither shows texts.
TEST_F(ToolTest, GetShowsNoTextsForAFileThatEndsInNoRecord) {
  const std::string plain = Plain("plain");
  const std::string tiny = Write("tiny", FromString("abc"));
  const std::string note = Write("note", FromString(kNote));
  const std::string binary = Write("binary", Concat(PlainBytes(100), RecordOf("\x01\x02", "x")));
  ToolRun run = RunTool({"get", plain, tiny, note, binary});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, plain + "\t\t\n" + tiny + "\t\t\n" + note + "\t\t\n" + binary + "\t\t\n");
  run = RunTool({"get", "--json", plain, binary});
  EXPECT_EQ(run.out, "{\"path\":\"" + plain + "\",\"record\":false,\"evidence\":\"none\",\"short\":\"\","
                     "\"long\":\"\",\"length\":100}\n{\"path\":\"" + binary + "\",\"record\":false,"
                     "\"evidence\":\"none\",\"short\":\"\",\"long\":\"\",\"length\":124}\n");
  // --force reads a record-shaped tail, and only such a tail.
  run = RunTool({"get", "--force", plain, binary});
  EXPECT_EQ(run.out, plain + "\t\t\n" + binary + "\t\\x01\\x02\tx\n");
}

// A label too short to act on is still read back: get shows its texts with
// or without --force, and --json says it is no record to act on where no
// memory names it, and a record where the stamp's memory does.
TEST_F(ToolTest, GetShowsTheTextsOfAShortLabelAndSaysItIsWeak) {
  const char* const weak = R"("record":false,"evidence":"weak")";
  const char* const strong = R"("record":true,"evidence":"strong")";
  const char* const remembered = R"("record":true,"evidence":"remembered")";
  struct {
    const char* name;
    std::string shortText, longText;
    // The JSON's "record" and "evidence" members for the record written as
    // bytes, and stamped by the library.
    const char* asBytes;
    const char* stamped;
  } cases[] = {
      {"one letter each", "s", "l", weak, remembered},
      {"short text only", "abc", "", weak, remembered},
      {"five", "ab", "Rev-", weak, remembered},
      {"one UTF-8 letter", "\xc3\xa9", "ab", weak, remembered},
      {"eight", "abcd", "efgh", weak, remembered},
      {"nine", "abcd", "efghi", strong, strong},
      {"seven in a short text alone", "abcdefg", "", weak, remembered},
      {"eight in a short text alone", "abcdefgh", "", strong, strong},
  };
  for (const auto& c : cases) for (const bool stamp : {false, true}) {
    SCOPED_TRACE(std::string(c.name) + (stamp ? ", stamped" : ", as bytes"));
    if (stamp && !dir.KeepsUserAttributes()) continue;
    const std::string path =
        stamp ? Stamped("f", c.shortText.c_str(), c.longText.c_str())
              : Fresh("f", Concat(PlainBytes(100), RecordOf(c.shortText, c.longText)));
    const std::string line = path + "\t" + c.shortText + "\t" + c.longText + "\n";
    const std::string object = "{\"path\":\"" + path + "\"," + (stamp ? c.stamped : c.asBytes) +
                               ",\"short\":\"" + c.shortText + "\",\"long\":\"" + c.longText +
                               "\",\"length\":124}\n";
    for (const bool force : {false, true}) {
      SCOPED_TRACE(force ? "--force" : "without --force");
      std::vector<std::string> args{"get"};
      if (force) args.push_back("--force");
      args.push_back(path);
      ToolRun run = RunTool(args);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, line);
      args.insert(args.begin() + 1, "--json");
      run = RunTool(args);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, object);
    }
  }
}

// A name shows as itself: one line, and no control that reorders it on
// the screen ("invoice\u202Efdp.exe" would show as "invoiceexe.pdf"), in
// text and in JSON, where such a control is a \u escape that reads back
// as the same bytes.
TEST_F(ToolTest, GetEscapesOddPathsSoEachFileIsOneLineAndShowsAsItself) {
  struct {
    const char* name;
    std::string file, shown, json;
  } cases[] = {
      {"line controls", "tab\there\nnewline\\", "tab\\there\\nnewline\\\\", "tab\\there\\nnewline\\\\"},
      {"right-to-left override U+202E", "invoice\xe2\x80\xae" "fdp.exe", "invoice\\xe2\\x80\\xaefdp.exe",
       "invoice\\u202efdp.exe"},
      {"left-to-right embedding U+202A", "a\xe2\x80\xaa" "b", "a\\xe2\\x80\\xaab", "a\\u202ab"},
      {"isolates U+2066, U+2069", "\xe2\x81\xa6x\xe2\x81\xa9", "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9",
       "\\u2066x\\u2069"},
      {"marks U+200E, U+200F", "\xe2\x80\x8ey\xe2\x80\x8f", "\\xe2\\x80\\x8ey\\xe2\\x80\\x8f", "\\u200ey\\u200f"},
      {"C1 control U+0085", "n\xc2\x85l", "n\\xc2\\x85l", "n\\u0085l"},
      // Their neighbours are characters like any other.
      {"ZWJ U+200D, NNBSP U+202F, U+2070", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xb0",
       "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xb0", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xb0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Stamped(c.file, "s", "long text");
    ToolRun run = RunTool({"get", path});
    EXPECT_EQ(run.out, dir.path() + "/" + c.shown + "\ts\tlong text\n");
    run = RunTool({"get", "--json", path});
    EXPECT_EQ(run.out, "{\"path\":\"" + dir.path() + "/" + c.json +
                           "\",\"record\":true,\"evidence\":\"strong\",\"short\":\"s\",\"long\":\"long text\",\"length\":124}\n");
    // The dump names the file again exactly: restored onto it, it is left.
    ToolRunOptions fed;
    fed.input = run.out;
    run = RunTool({"set", "-n", "--from-json", "-"}, fed);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "unchanged " + dir.path() + "/" + c.shown + "\n");
  }
}

TEST_F(ToolTest, GetAndInspectDecipherWithTheKeyTheyAreGiven) {
  const std::string path = Stamped("f", "secret", "texts", kOtherKey);

  ToolRunOptions withKey;
  withKey.env.push_back({"QUILLMARK_KEY", std::string(kOtherKey)});
  EXPECT_EQ(RunTool({"get", path}, withKey).out, path + "\tsecret\ttexts\n");
  // No key is given, so the built-in one deciphers a record made with kOtherKey.
  const ToolRun builtIn = RunTool({"get", path});
  EXPECT_EQ(builtIn.exitCode, 0);
  // The test asks just that the right texts do not appear. What does appear depends on how the
  // bytes decipher under the wrong key, and the exit status cannot tell the user that the key was
  // wrong.
  EXPECT_NE(builtIn.out, path + "\tsecret\ttexts\n");
  EXPECT_NE(RunTool({"inspect", path}, withKey).out.find("short:         \"secret\""), std::string::npos);
}

// ---- strip ----------------------------------------------------------------

TEST_F(ToolTest, StripCutsExactlyTheLastRecord) {
  const std::string path = Plain("f");
  const Bytes original = ReadAll(path);
  // A record with an empty short text, written as bytes with no memory:
  // no record to the rule, so the stamp below adds after it.
  const Bytes withHidden = Concat(original, RecordOf("", "empty short"));
  WriteAll(path, withHidden);
  ASSERT_EQ(SetInfo(path.c_str(), "Rev-B", "Approved"), 1);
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

// Each kind of tail: the rule that holds or fails, whether a memory names
// it, and what set, set --replace, strip and strip --force would do with it.
TEST_F(ToolTest, InspectSaysWhichRuleHoldsOrFailsAndWhatEachCommandWouldDo) {
  Bytes strayShort(40, 0);
  strayShort[40 - 24] = 'a';
  strayShort[40 - 24 + 5] = 'b';
  Bytes strayLong(40, 0);
  strayLong[40 - 24] = 'a';
  strayLong[40 - 24 + 20] = 'b';
  // Texts that are not labels, each in the field named, at index 2.
  const Bytes controlInShort = Concat(PlainBytes(100), RecordOf("ab\x07", "fine"));
  const Bytes binaryInLong = Concat(PlainBytes(100), RecordOf("fine", "ok\x80\x81"));
  const std::string add100 = "would add a record at offset 100; the length grows to 124";
  const std::string add124 = "would add a record at offset 124; the length grows to 148";
  const std::string replace = "would replace the last 24 bytes at offset 100; the length stays 124";
  const std::string cut = "would cut the last 24 bytes at offset 100; the length shrinks to 100";
  const std::string leave = "would leave the file as it is";
  const std::string weakReason =
      "weak: a short field of 4 nonzero bytes and a long field of 4, each followed only by zero "
      "bytes, and both texts read as labels, but with 8 letters or digits, too few to tell from "
      "a file's own bytes (a record needs 9, or 8 in a short text alone)";
  struct {
    const char* name;
    std::string path;
    std::string record, set, setReplace, strip, stripForce;
    bool remembered = false;
  } cases[] = {
      {"record", Stamped("stamped", "abcd", "efghi"),
       "yes: a short field of 4 nonzero bytes and a long field of 5, each followed only by zero "
       "bytes, and both texts read as labels with 9 letters or digits",
       "would replace the record at offset 100; the length stays 124",
       "would replace the record at offset 100; the length stays 124",
       "would cut the record at offset 100; the length shrinks to 100",
       "would cut the record at offset 100; the length shrinks to 100"},
      {"weak record", Write("weak", Concat(PlainBytes(100), RecordOf("abcd", "efgh"))), weakReason,
       add124, replace, leave, cut},
      {"remembered weak record", Stamped("remembered", "abcd", "efgh"), weakReason,
       "would replace the record at offset 100; the length stays 124",
       "would replace the record at offset 100; the length stays 124",
       "would cut the record at offset 100; the length shrinks to 100",
       "would cut the record at offset 100; the length shrinks to 100", true},
      // No flag reaches a tail whose texts are no labels, nor a text's end.
      {"text file", Write("note", FromString(kNote)),
       "no: laid out as a record, but the bytes themselves are text, the end of a text file",
       "would add a record at offset 49; the length grows to 73",
       "would add a record at offset 49; the length grows to 73", leave, leave},
      {"control byte", Write("control", controlInShort),
       "no: laid out as a record, but the short text deciphers to a control byte (0x07) at index 2",
       add124, add124, leave, leave},
      {"not text", Write("binary", binaryInLong),
       "no: laid out as a record, but the long text deciphers to neither UTF-8 nor single-byte "
       "text at index 2",
       add124, add124, leave, leave},
      {"remembered binary texts", Stamped("remembered-binary", "ab\x07", "fine"),
       "no: laid out as a record, but the short text deciphers to a control byte (0x07) at index 2",
       "would replace the record at offset 100; the length stays 124",
       "would replace the record at offset 100; the length stays 124",
       "would cut the record at offset 100; the length shrinks to 100",
       "would cut the record at offset 100; the length shrinks to 100", true},
      {"first byte zero", Plain("plain"), "no: byte 0, the first of the short field, is zero",
       add100, add100, leave, leave},
      {"stray byte in short field", Write("stray-short", strayShort),
       "no: byte 5 is nonzero but follows a zero byte in the short field",
       "would add a record at offset 40; the length grows to 64",
       "would add a record at offset 40; the length grows to 64", leave, leave},
      {"stray byte in long field", Write("stray-long", strayLong),
       "no: byte 20 is nonzero but follows a zero byte in the long field",
       "would add a record at offset 40; the length grows to 64",
       "would add a record at offset 40; the length grows to 64", leave, leave},
      {"short file", Write("tiny", FromString("abc")), "no: the file is shorter than 24 bytes",
       "would add a record at offset 3; the length grows to 27",
       "would add a record at offset 3; the length grows to 27", leave, leave},
  };
  const bool remembers = dir.KeepsUserAttributes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.remembered && !remembers) continue;
    const ToolRun run = RunTool({"inspect", c.path});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string memory = c.remembered ? "names this tail: the record a stamp wrote here"
                                            : "none that names this tail";
    for (const std::string& line : {"record:        " + c.record, "memory:        " + memory,
                                    "set:           " + c.set,
                                    "set --replace: " + c.setReplace, "strip:         " + c.strip,
                                    "strip --force: " + c.stripForce}) {
      EXPECT_NE(run.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << run.out;
    }
  }
}

TEST_F(ToolTest, InspectShowsTheTailInHexAndTheDecipheredTexts) {
  const std::string path = Stamped("f", "abc", "x\"y");
  const Bytes bytes = ReadAll(path);
  std::string tail = "tail:          ";
  // For the 124-byte file this runs from offset 100 to 123. The bar goes in front of offset 108,
  // where the 16 bytes of the long field begin.
  for (std::size_t i = bytes.size() - kRecordSize; i < bytes.size(); ++i) {
    if (i == bytes.size() - 16) tail += "| ";
    tail += Hex(std::string(1, static_cast<char>(bytes[i])));
    // No blank after the last byte, because the expected text continues with a line break straight
    // away.
    if (i + 1 < bytes.size()) tail += " ";
  }
  const ToolRun run = RunTool({"inspect", path});
  // A position of 0 means that the output begins with these three lines; finding them further down
  // would not do.
  EXPECT_EQ(run.out.find("file:          " + path + "\nlength:        124 bytes\n" + tail + "\n"), 0u)
      << run.out;
  // The quote inside the text is shown with a backslash, so the end of the quoted text stays
  // clear.
  EXPECT_NE(run.out.find("\nshort:         \"abc\"\nlong:          \"x\\\"y\"\n"), std::string::npos)
      << run.out;
}

TEST_F(ToolTest, InspectJsonGivesTheKindTheReasonAndTheTexts) {
  const std::string stamped = Stamped("stamped", "abcd", "efghi");
  const std::string note = Write("note", FromString(kNote));
  const std::string tiny = Write("tiny", FromString("abc"));
  const Bytes weakTail = RecordOf("s", "l");
  const std::string weak = Write("weak", Concat(PlainBytes(100), weakTail));
  const Bytes bytes = ReadAll(stamped);
  const Bytes tail(bytes.end() - kRecordSize, bytes.end());
  const ToolRun run = RunTool({"inspect", "--json", stamped, tiny, weak, note});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string first = "{\"path\":\"" + stamped + "\",\"length\":124,\"tail_hex\":\"" +
                            Hex(std::string(tail.begin(), tail.end())) +
                            "\",\"kind\":\"record\",\"reason\":\"a short field of 4 nonzero bytes and "
                            "a long field of 5, each followed only by zero bytes, and both texts "
                            "read as labels with 9 letters or digits\",\"remembered\":false,\"set\":"
                            "\"replace\",\"short\":\"abcd\",\"long\":\"efghi\"}\n";
  const std::string second = "{\"path\":\"" + tiny + "\",\"length\":3,\"tail_hex\":\"\",\"kind\":"
                             "\"too-short\",\"reason\":\"the file is shorter than 24 bytes\",\"remembered\":"
                             "false,\"set\":\"append\",\"short\":\"\",\"long\":\"\"}\n";
  const std::string third = "{\"path\":\"" + weak + "\",\"length\":124,\"tail_hex\":\"" +
                            Hex(std::string(weakTail.begin(), weakTail.end())) +
                            "\",\"kind\":\"weak-record\",\"reason\":\"a short field of 1 nonzero bytes "
                            "and a long field of 1, each followed only by zero bytes, and both texts "
                            "read as labels, but with 2 letters or digits, too few to tell from a "
                            "file's own bytes (a record needs 9, or 8 in a short text alone)\",\"remembered\":"
                            "false,\"set\":\"append\",\"short\":\"s\",\"long\":\"l\"}\n";
  ASSERT_EQ(run.out.substr(0, first.size() + second.size() + third.size()), first + second + third);
  // The texts a text file's end deciphers to are noise: only how the
  // object starts and what set would do are known.
  const std::string fourth = run.out.substr(first.size() + second.size() + third.size());
  EXPECT_EQ(fourth.find("{\"path\":\"" + note + "\",\"length\":49,\"tail_hex\":\"" +
                        Hex(std::string(kNote + 25)) + "\",\"kind\":\"text-end\",\"reason\":\"laid "
                        "out as a record, but the bytes themselves are text, the end of a text "
                        "file\",\"remembered\":false,\"set\":\"append\",\"short\":"), 0u) << fourth;

  // The same texts stamped: the memory names the tail, and set replaces it.
  if (!dir.KeepsUserAttributes()) return;
  const std::string remembered = Stamped("remembered", "s", "l");
  const ToolRun again = RunTool({"inspect", "--json", remembered});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("\"kind\":\"weak-record\","), std::string::npos) << again.out;
  EXPECT_NE(again.out.find(",\"remembered\":true,\"set\":\"replace\",\"short\":\"s\",\"long\":\"l\"}\n"),
            std::string::npos) << again.out;
}

// ---- rekey ----------------------------------------------------------------

namespace {

const char* const kOldKey = "Old-Site-Key";
const char* const kNewKey = "New-Site-Key";

// Adds an old and a new key to the common fixture. Expected bytes come from the library under the
// new key, so a rekeyed file is held against what a direct stamp would have written.
class ToolRekeyTest : public ToolTest {
 protected:
  void SetUp() override {
    // The base must still run, as it removes QUILLMARK_KEY from this process.
    ToolTest::SetUp();
    // One key file ends its line with "\n" and the other with "\r\n", so the rekey tests cover
    // both endings and both ways of naming a key file.
    WriteAll(dir.File("old-key"), FromString(std::string(kOldKey) + "\n"));
    WriteAll(dir.File("new-key"), FromString(std::string(kNewKey) + "\r\n"));
  }
  // A plain file stamped by the library under `key`.
  std::string StampedWith(const char* key, const std::string& name, const char* shortText,
                          const char* longText) {
    return Stamped(name, shortText, longText, key);
  }
  // What SetInfo writes on a plain file under `key`.
  Bytes StampedBytes(const char* key, const char* shortText, const char* longText) {
    // Uses the file name "expected", which a test must not use for its own file. The file is a
    // plain one of the default 100 bytes, so the result can be compared just with files that
    // started out the same.
    const std::string path = StampedWith(key, "expected", shortText, longText);
    return ReadAll(path);
  }
};

}  // namespace

// The new key comes from --key-file, QUILLMARK_KEY or the built-in key, as
// for every other command; the texts come out the same under it.
TEST_F(ToolRekeyTest, ARecordUnderTheOldKeyIsWrittenUnderTheNewOne) {
  // The four rows go down the order of precedence for the new key: the file wins over the
  // environment, the environment over the built-in key. The old key comes from its own option in
  // each of them, so QUILLMARK_KEY never stands for the old one here.
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* envKey;
    const char* newKey;  // the key SetInfo must use to give the same bytes
  } cases[] = {
      {"key file", {"--key-file", dir.File("new-key")}, nullptr, kNewKey},
      {"key file over the environment", {"--key-file", dir.File("new-key")}, kOtherKey, kNewKey},
      {"environment", {}, kNewKey, kNewKey},
      {"built-in key", {}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stamped afresh in each round, since the round before left the file under a new key. The
    // texts have 8 and 16 bytes and fill both fields, so the rekey must also cope with a record
    // that has no zero byte after its texts.
    const std::string path = StampedWith(kOldKey, "f", "INV-0042", "exactly sixteen!");
    std::vector<std::string> args{"rekey", "--from-key-file", dir.File("old-key")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(path);
    ToolRunOptions options;
    if (c.envKey != nullptr) options.env.push_back({"QUILLMARK_KEY", std::string(c.envKey)});
    const ToolRun run = RunTool(args, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "rekeyed " + path + "\n");
    EXPECT_EQ(run.err, "");
    // Equal to a direct stamp, so the old record was replaced in place: no second record behind
    // it, and the content in front unchanged.
    EXPECT_EQ(ReadAll(path), StampedBytes(c.newKey, "INV-0042", "exactly sixteen!"));
  }
}

// A wrong old key must change nothing: whatever does not read as a record
// under it fails by itself and keeps every byte. A memory is tied to the
// key it was written with: binary texts remembered under a third key are
// no record under the old one, and binary texts under the old key that no
// memory names are no record either.
TEST_F(ToolRekeyTest, AFileWithNoRecordUnderTheOldKeyFailsAndIsLeftAsItIs) {
  const std::string underOld = StampedWith(kOldKey, "old", "Rev-B", "Approved");
  const std::string underThird = StampedWith(kOtherKey, "third", "Rev-B", "Approved");
  const std::string binary = StampedWith(kOtherKey, "binary", "\x01\x02", "x");
  const std::string binaryBytes =
      Write("binary-bytes", Concat(PlainBytes(100), RecordOf("\x01\x02", "x", kOldKey)));
  const std::string note = Write("note", FromString(kNote));
  const std::string plain = Plain("plain");
  const std::vector<std::string> untouched{underThird, binary, binaryBytes, note, plain};
  std::vector<Bytes> before;
  for (const std::string& path : untouched) before.push_back(ReadAll(path));
  const Bytes rekeyed = StampedBytes(kNewKey, "Rev-B", "Approved");

  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    ToolRun run = RunTool({"rekey", "-n", "-j", jobs, "--from-key-file", dir.File("old-key"), "--key-file",
                           dir.File("new-key"), underThird, underOld, binary, binaryBytes, note, plain});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "would-rekey " + underOld + "\n");
    std::string expectedErr;
    for (const std::string& path : untouched) {
      expectedErr += "quillmark: " + path + ": no record under the old key\n";
    }
    EXPECT_EQ(run.err, expectedErr);

    run = RunTool({"rekey", "--json", "-j", jobs, "--from-key-file", dir.File("old-key"), "--key-file",
                   dir.File("new-key"), underThird, underOld, plain});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "{\"path\":\"" + underThird + "\",\"error\":\"no record under the old key\"}\n" +
                           "{\"path\":\"" + underOld + "\",\"action\":\"rekeyed\"}\n" +
                           "{\"path\":\"" + plain + "\",\"error\":\"no record under the old key\"}\n");
    for (std::size_t i = 0; i < untouched.size(); ++i) EXPECT_EQ(ReadAll(untouched[i]), before[i]);
    EXPECT_EQ(ReadAll(underOld), rekeyed);
    StampedWith(kOldKey, "old", "Rev-B", "Approved");
  }
}

// Rekeying twice with the same keys is the mistake a rerun makes; one file
// under two names is moved once, and its second name says same-file. What
// was moved says already-rekeyed, and the second run changes no byte: a record's bytes read
// under the old key after the move as they read under the new key before it,
// so what the first run moved is never taken for a record under the old key
// again. A short label is moved with its memory, which then names it under
// the new key; one written as bytes, with no memory, is too short to act on
// and fails each time.
TEST_F(ToolRekeyTest, ASecondRunChangesNoFile) {
  const char* const tooShort = "the record under the old key is too short to tell from the file's "
                               "own bytes, and no memory of it was kept; left as it is";
  const struct {
    const char* name;
    const char* shortText;
    const char* longText;
    bool moved;  // whether the first run rekeys it when no memory names it
  } files[] = {
      {"s1", "a", "Approved", true},   {"s2", "ab", "Approved", true},  {"s3", "abc", "Approved", true},
      {"s4", "abcd", "Approved", true}, {"s5", "Rev-B", "Approved", true}, {"e8", "abcdefgh", "", true},
      {"w1", "a", "", false},          {"w2", "ab", "", false},         {"w3", "abc", "", false},
      {"w4", "abcd", "", false},       {"w5", "abcde", "", false},      {"w6", "ab", "cde", false},
      {"w7", "abcdefg", "", false},    {"w8", "abcd", "efgh", false},
  };
  for (const bool remembered : {false, true}) for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string(remembered ? "stamped" : "as bytes") + " -j " + jobs);
    if (remembered && !dir.KeepsUserAttributes()) continue;
    std::vector<std::string> args{"rekey", "-j", jobs, "--from-key-file", dir.File("old-key"),
                                  "--key-file", dir.File("new-key")};
    std::string firstOut, firstErr, againOut, againErr;
    std::vector<Bytes> stamped;
    for (const auto& f : files) {
      const std::string path =
          remembered ? StampedWith(kOldKey, f.name, f.shortText, f.longText)
                     : Fresh(f.name, Concat(PlainBytes(100), RecordOf(f.shortText, f.longText, kOldKey)));
      stamped.push_back(ReadAll(path));
      args.push_back(path);
      if (f.moved || remembered) {
        firstOut += "rekeyed " + path + "\n";
        againOut += "already-rekeyed " + path + "\n";
      } else {
        firstErr += "quillmark: " + path + ": " + tooShort + "\n";
      }
    }
    againErr = firstErr;
    // A second name of the first file, given after it.
    const std::string link = dir.File("link");
    ::unlink(link.c_str());
    ASSERT_EQ(::link(dir.File(files[0].name).c_str(), link.c_str()), 0);
    args.push_back(link);
    // Worked on once, under its first name.
    firstOut += "same-file " + link + "\n";
    againOut += "same-file " + link + "\n";

    const ToolRun first = RunTool(args);
    EXPECT_EQ(first.exitCode, remembered ? 0 : 1);
    EXPECT_EQ(first.out, firstOut);
    EXPECT_EQ(first.err, firstErr);
    std::vector<Bytes> once;
    for (std::size_t i = 0; i < std::size(files); ++i) {
      SCOPED_TRACE(files[i].name);
      once.push_back(ReadAll(dir.File(files[i].name)));
      EXPECT_EQ(once.back(), files[i].moved || remembered
                                 ? StampedBytes(kNewKey, files[i].shortText, files[i].longText)
                                 : stamped[i]);
    }

    const ToolRun again = RunTool(args);
    EXPECT_EQ(again.exitCode, remembered ? 0 : 1);
    EXPECT_EQ(again.out, againOut);
    EXPECT_EQ(again.err, againErr);
    for (std::size_t i = 0; i < std::size(files); ++i) {
      EXPECT_EQ(ReadAll(dir.File(files[i].name)), once[i]) << files[i].name << " changed";
    }
  }
  ToolRunOptions withNewKey;
  withNewKey.env.push_back({"QUILLMARK_KEY", std::string(kNewKey)});
  EXPECT_EQ(RunTool({"get", dir.File("e8")}, withNewKey).out, dir.File("e8") + "\tabcdefgh\t\n");
}

// A record whose bytes read as labels under the new key as well may be one
// already moved, and moving it again would put it back under the old key:
// it is left with the reason, unless --force moves it.
TEST_F(ToolRekeyTest, ARecordThatReadsAsLabelsUnderBothKeysIsLeftUnlessForced) {
  const Bytes stamped = StampedBytes(kOldKey, "batch001", "");
  quillmark::RecordBytes tail{};
  std::copy(stamped.end() - kRecordSize, stamped.end(), tail.begin());
  // A new key under which the same bytes read as labels too. The first
  // bytes of a keystream follow mostly the first bytes of its key, so the
  // keys tried differ at their start.
  std::string newKey;
  for (int n = 0; n < 100000 && newKey.empty(); ++n) {
    const std::string key = std::to_string(n) + "-New-Key";
    const quillmark::Keystream keystream = quillmark::KeystreamFor(key.c_str());
    if (quillmark::ReadsAsLabels(quillmark::JudgeTail(tail, stamped.size(), keystream))) newKey = key;
  }
  ASSERT_FALSE(newKey.empty());
  WriteAll(dir.File("both-key"), FromString(newKey + "\n"));
  const std::string path = StampedWith(kOldKey, "f", "batch001", "");
  std::vector<std::string> args{"rekey", "--from-key-file", dir.File("old-key"), "--key-file",
                                dir.File("both-key"), path};

  ToolRun run = RunTool(args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "quillmark: " + path + ": reads as a record under both keys, so it may be one "
                     "already moved; left as it is (--force moves it)\n");
  EXPECT_EQ(ReadAll(path), stamped);

  args.insert(args.begin() + 1, "--force");
  run = RunTool(args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "rekeyed " + path + "\n");
  EXPECT_EQ(ReadAll(path), StampedBytes(newKey.c_str(), "batch001", ""));
  // Forced again, the same run would take it back to the old key, where
  // its new bytes read as labels too; here as one of fewer than 4 letters
  // or digits, which even --force leaves, so it is one already moved.
  run = RunTool(args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "already-rekeyed " + path + "\n");
  EXPECT_EQ(ReadAll(path), StampedBytes(newKey.c_str(), "batch001", ""));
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
  WriteAll(dir.File("key"), FromString("Old-Site-Key\n"));
  WriteAll(dir.File("new-key"), FromString("New-Site-Key\n"));

  struct {
    std::string path, reason;
  } failures[] = {
      {dir.File("missing"), "no such file"},
      {dir.File("missing/below"), "no such file"},
      {directory, "not a regular file (a directory: -r works on the files below it)"},
      {held, "in use by another program"},
  };
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"set", "--short=INV00042"}, {"set", "-n", "--short=INV00042"}, {"get"}, {"strip"},
           {"strip", "-n"}, {"inspect"}, {"rekey", "--from-key-file", dir.File("key")},
           {"rekey", "-n", "--from-key-file", dir.File("key")}}) {
    for (const auto& f : failures) {
      SCOPED_TRACE(command[0] + " " + f.path);
      std::vector<std::string> args = command;
      if (command[0] == "rekey") {
        // A record under the old key, for the rekey to move.
        ASSERT_EQ(SetInfoWithKey(good, "Rev-B", "Approved", "Old-Site-Key"), 1);
        args.push_back("--key-file=" + dir.File("new-key"));
      }
      args.push_back(f.path);
      args.push_back(good);
      const ToolRun run = RunTool(args);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "quillmark: " + f.path + ": " + f.reason + "\n");
      EXPECT_NE(run.out.find(good), std::string::npos) << "the good file was not done";
      EXPECT_EQ(run.out.find(f.path + "\n"), std::string::npos);
    }
  }
  EXPECT_EQ(ReadAll(held), heldBefore);
  ::close(fd);
}

// get, inspect and the dry runs only read: a read-only file works with
// them, and only the commands that write fail on it.
TEST_F(ToolTest, ReadOnlyFilesCanBeReadAndForbiddenOnesFail) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "cannot run the tool as a user permissions apply to";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string readOnly = Stamped("readonly", "Rev-B", "Approved");
  const std::string forbidden = Stamped("forbidden", "Rev-B", "Approved");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(forbidden.c_str(), 0000), 0);
  struct {
    std::vector<std::string> args;
    std::string path;
    std::string out;  // "P" stands for the path
    const char* reason;
  } cases[] = {
      {{"set", "--short=INV00042"}, readOnly, "", "read-only"},
      {{"strip"}, readOnly, "", "read-only"},
      {{"get"}, readOnly, "P\tRev-B\tApproved\n", nullptr},
      // A dry run meets what the real run would.
      {{"set", "-n", "--short=INV00042"}, readOnly, "", "read-only"},
      {{"strip", "-n"}, readOnly, "", "read-only"},
      {{"inspect"}, readOnly, "file:          P\n", nullptr},
      {{"set", "--short=INV00042"}, forbidden, "", "permission denied"},
      {{"get"}, forbidden, "", "permission denied"},
      {{"set", "-n", "--short=INV00042"}, forbidden, "", "permission denied"},
      {{"strip", "-n"}, forbidden, "", "permission denied"},
      {{"inspect"}, forbidden, "", "permission denied"},
  };
  ToolRunOptions unprivileged;
  unprivileged.asUnprivilegedUser = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.path);
    const Bytes before = ReadAll(c.path);
    std::vector<std::string> args = c.args;
    args.push_back(c.path);
    const ToolRun run = RunTool(args, unprivileged);
    std::string out = c.out;
    if (const auto p = out.find('P'); p != std::string::npos) out.replace(p, 1, c.path);
    if (c.reason != nullptr) {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "quillmark: " + c.path + ": " + c.reason + "\n");
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out.substr(0, out.size()), out);
    }
    EXPECT_EQ(ReadAll(c.path), before);
  }
}

// ---- names that lead to no regular file -----------------------------------

namespace {

// A child blocked on one end of a FIFO: a writer in `echo hello > fifo`, or
// a reader in `cat fifo`. Whatever opens the other end releases it.
class BlockedPeer {
 public:
  BlockedPeer(const std::string& fifo, bool writer) : m_writer(writer) {
    m_pid = ::fork();
    if (m_pid == 0) {
      if (writer) {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        // Killed by SIGPIPE if the reader that released it is gone.
        ::_exit(fd >= 0 && ::write(fd, "hello\n", 6) == 6 ? 0 : 3);
      }
      const int fd = ::open(fifo.c_str(), O_RDONLY);
      char buffer[16];
      // The exit status tells how many bytes the first read gave: 0 is an
      // end-of-file from a writer that came and went.
      ::_exit(fd >= 0 ? static_cast<int>(::read(fd, buffer, sizeof buffer)) : 100);
    }
  }
  ~BlockedPeer() {
    if (m_pid > 0 && !m_reaped) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  // Waits until the child is blocked in its open.
  bool Blocked() const { return WaitUntilBlockedInOpen(m_pid); }
  // Whether the child is still blocked, a moment after the tool ended.
  bool StillBlocked() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == 0) return true;
    m_reaped = true;
    return false;
  }
  // Opens the other end itself and says what the child then saw.
  std::string Release(const std::string& fifo) {
    std::string seen;
    if (m_writer) {
      const int fd = ::open(fifo.c_str(), O_RDONLY);
      char buffer[16];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) seen.assign(buffer, static_cast<std::size_t>(got));
      ::close(fd);
    } else {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      seen = ::write(fd, "abc", 3) == 3 ? "wrote abc" : "no write";
      ::close(fd);
    }
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_reaped = true;
    if (!WIFEXITED(status)) return seen + ", killed by signal " + std::to_string(WTERMSIG(status));
    return seen + ", exit " + std::to_string(WEXITSTATUS(status));
  }

 private:
  bool m_writer;
  pid_t m_pid = -1;
  bool m_reaped = false;
};

}  // namespace

// A FIFO named to the tool is refused from the look-up of the name, never
// opened: an open, even without blocking, would release a writer blocked
// on the other end (who would then die of SIGPIPE) or wake a reader with
// an end-of-file. So for every command, with one job and with several.
TEST_F(ToolTest, AFifoIsRefusedWithoutBeingOpened) {
  const std::string fifo = MakeFifo(dir.File("fifo"));
  const std::string plain = Plain("plain");
  WriteAll(dir.File("key"), FromString("a key\n"));
  const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  ASSERT_GE(::inotify_add_watch(watcher, fifo.c_str(), IN_OPEN), 0);
  auto opened = [&] {
    alignas(inotify_event) char buffer[4096];
    return ::read(watcher, buffer, sizeof buffer) > 0;
  };
  const std::vector<std::vector<std::string>> commands = {
      {"get"}, {"get", "--json"}, {"inspect"}, {"set", "--short=batch001"}, {"set", "-n", "--short=batch001"},
      {"strip"}, {"strip", "-n"}, {"rekey", "--from-key-file", dir.File("key")}};
  for (const bool writer : {true, false}) {
    for (const char* jobs : {"1", "4"}) {
      for (std::vector<std::string> args : commands) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : "") + " -j " + jobs +
                     (writer ? ", blocked writer" : ", blocked reader"));
        BlockedPeer peer(fifo, writer);
        ASSERT_TRUE(peer.Blocked());
        args.insert(args.end(), {"-j", jobs, fifo, plain, fifo});
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const bool json = args[1] == "--json";
        const std::string line = json ? "{\"path\":\"" + fifo + "\",\"error\":\"not a regular file\",\"errno\":" +
                                            std::to_string(ENODEV) + "}\n"
                                      : "quillmark: " + fifo + ": not a regular file\n";
        // (rekey fails on the plain file too: it carries no record.)
        const std::string& reports = json ? run.out : run.err;
        EXPECT_EQ(reports.substr(0, line.size()), line);
        EXPECT_EQ(reports.substr(reports.size() - line.size()), line);
        EXPECT_FALSE(opened()) << "the tool opened the FIFO";
        if (!peer.StillBlocked()) {
          ADD_FAILURE() << "the tool released the " << (writer ? "writer" : "reader");
          continue;
        }
        EXPECT_EQ(peer.Release(fifo), writer ? "hello\n, exit 0" : "wrote abc, exit 3");
        opened();  // the test's own opens
      }
    }
  }
  ::close(watcher);
}

// Opening a file for writing has effects of its own even when nothing is
// written: a watcher sees a write-close, an overlay file system copies the
// file up. Reading commands open read-only, beside other readers.
TEST_F(ToolTest, ReadingCommandsOpenReadOnlyWithASharedLock) {
  // Stamped under the key of the key file, so that a dry rekey finds a record.
  const std::string path = Stamped("watched", "Rev-B", "Approved", "a key");
  const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  ASSERT_GE(::inotify_add_watch(watcher, path.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_MODIFY), 0);
  // Returns what the watcher saw since the last call: opens, and write-closes.
  auto seen = [&] {
    std::string events;
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = ::read(watcher, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->mask & IN_OPEN) events += "open ";
        if (event->mask & IN_CLOSE_WRITE) events += "close-write ";
        if (event->mask & IN_MODIFY) events += "modify ";
        p += sizeof(inotify_event) + event->len;
      }
    }
    return events;
  };
  WriteAll(dir.File("key"), FromString("a key\n"));
  // Another reader holds a shared lock all along.
  const int reader = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::flock(reader, LOCK_SH | LOCK_NB), 0);
  seen();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"get", path}, {"get", "--json", path}, {"inspect", path},
           {"set", "-n", "--short=INV00042", path},
           {"strip", "-n", path}, {"strip", "-n", "--force", path},
           {"rekey", "-n", "--from-key-file", dir.File("key"), path}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(seen(), "open ");
  }
  // A command that writes is held off by the reader's lock.
  const ToolRun set = RunTool({"set", "--short=INV00042", path});
  EXPECT_EQ(set.exitCode, 1);
  EXPECT_EQ(set.err, "quillmark: " + path + ": in use by another program\n");
  ::close(reader);
  // Without it the watcher sees the write (which shows the watch works).
  EXPECT_EQ(RunTool({"set", "--short=INV00042", path}).exitCode, 0);
  EXPECT_NE(seen().find("close-write"), std::string::npos);
  ::close(watcher);
}

TEST_F(ToolTest, UsageErrorsExitWithTwoAndTouchNoFile) {
  const std::string path = Stamped("f", "abc", "def");
  const Bytes before = ReadAll(path);
  const bool hadMemory = HasMemory(path);
  WriteAll(dir.File("empty-key"), FromString("\n"));
  WriteAll(dir.File("nul-key"), FromString(std::string("ab\0cd\n", 6)));
  WriteAll(dir.File("long-key"), FromString(std::string(1025, 'k') + "\n"));
  WriteAll(dir.File("long-crlf-key"), FromString(std::string(1025, 'k') + "\r\n"));
  // One key in two files, with different line endings.
  WriteAll(dir.File("key"), FromString(std::string(kOtherKey) + "\n"));
  WriteAll(dir.File("crlf-key"), FromString(std::string(kOtherKey) + "\r\n"));
  // A FIFO no one writes to: reading it would wait for ever.
  MakeFifo(dir.File("fifo"));
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "A subcommand is required"},
      {{"frobnicate", path}, "subcommand"},
      {{"set", path}, "set needs --short or --long"},
      {{"set", "--short=a", "--short-hex=41", path}, "excludes"},
      {{"set", "--short-hex=4", path}, "--short-hex: not an even number of hex digits"},
      {{"set", "--long-hex=zz", path}, "--long-hex: not hex digits"},
      {{"set", "--short-hex=4g", path}, "--short-hex: not hex digits"},
      {{"set", "--short-hex=410042", path}, "--short-hex: byte 1 is zero"},
      {{"set", "--short=a"}, "no files given"},
      {{"set", "--short=a", "-j", "0", path}, "-j"},
      {{"set", "--short=a", "--key-file", dir.File("no-key"), path}, "cannot use the key file"},
      {{"set", "--short=a", "--key-file", dir.File("empty-key"), path}, "its first line is empty"},
      {{"set", "--short=a", "--key-file", dir.File("nul-key"), path}, "holds a zero byte"},
      {{"get", "--key-file", dir.File("empty-key"), path}, "its first line is empty"},
      {{"strip", "-0", path}, "-0 applies to --files-from"},
      {{"strip", "--files-from", dir.File("no-list")}, "cannot open the name list"},
      {{"inspect"}, "no files given"},
      {{"set", "--short=a", "--append", "--replace", path}, "excludes"},
      {{"set", "--short=a", "--key-file", dir.File("fifo"), path}, "not a regular file"},
      {{"get", "--key-file", dir.path(), path}, "not a regular file"},
      {{"get", "--key-file", dir.File("long-key"), path}, "longer than 1024 bytes"},
      {{"get", "--key-file", dir.File("long-crlf-key"), path}, "longer than 1024 bytes"},
      {{"set", "--key", "secret", "--short=a", path}, "--key"},
      {{"rekey", path}, "--from-key-file is required"},
      {{"get", "--include", "*.dat", path}, "--include applies to -r, which is missing"},
      {{"strip", "--exclude-dir", "x", path}, "--exclude-dir applies to -r, which is missing"},
      {{"set", "--short=a", "-x", path}, "-x applies to -r, which is missing"},
      {{"rekey", "--from-key-file", dir.File("empty-key"), path},
       "cannot use the old key file " + dir.File("empty-key") + ": its first line is empty"},
      {{"rekey", "--from-key-file", dir.File("fifo"), path}, "not a regular file"},
      {{"rekey", "--from-key-file", dir.File("nul-key"), "--key-file", dir.File("no-key"), path},
       "holds a zero byte"},
      {{"rekey", "--from-key-file", dir.File("key"), "--key-file", dir.File("key"), path},
       "the old key and the new key give the same keystream, so they are one key: only the first "
       "12 bytes of a key count"},
      {{"rekey", "--force", "--from-key-file", dir.File("key"), "--key-file", dir.File("crlf-key"), path},
       "the old key and the new key give the same keystream, so they are one key"},
      // Two empty texts make 24 zero bytes, what countless files end in.
      {{"set", "--short=", "--long=", path}, "both texts are empty"},
      {{"set", "--short-hex=", "--long-hex=", path}, "both texts are empty"},
      {{"set", "--replace", "--short=", path}, "both texts are empty"},
      {{"set", "--append", "--long=", path}, "both texts are empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ToolRunOptions options;
    options.timeoutSeconds = 20;
    const ToolRun run = RunTool(c.args, options);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(HasMemory(path), hadMemory);
  }
  // Nor on a file that ends in zero bytes, which two empty texts would
  // have been written after, never to be told apart again.
  const std::string plain = Plain("plain");
  const ToolRun run = RunTool({"set", "--short=", "--long=", plain});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadAll(plain), PlainBytes(100));
  EXPECT_FALSE(HasMemory(plain));
}

// The 1024 bytes a key line may have are counted without its line ending.
TEST_F(ToolTest, AKeyLineOf1024BytesIsTakenWithEitherLineEnding) {
  // 12 bytes and 1012 more make exactly 1024, the longest key line accepted.
  const std::string key = "Other-Key-77" + std::string(1024 - 12, 'k');
  ToolRunOptions withKey;
  // The variable holds the key without any line ending. Reading the record back through it shows
  // that neither "\r" nor "\n" became part of the key that set took from the file.
  withKey.env.push_back({"QUILLMARK_KEY", key});
  for (const char* ending : {"\n", "\r\n", ""}) {
    SCOPED_TRACE(Hex(ending));
    // The key is the first line alone, so a second line must not change it. With no line ending
    // there can be no second line: the text would run on and make the key too long.
    const std::string next = *ending != '\0' ? "second line\n" : "";
    WriteAll(dir.File("key"), FromString(key + ending + next));
    const std::string path = Plain("f");
    const ToolRun set = RunTool({"set", "--key-file", dir.File("key"), "--short=abc", path});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    // No long text was given, so the field after the last tab is empty.
    EXPECT_EQ(RunTool({"get", path}, withKey).out, path + "\tabc\t\n");
  }
}

// Keys that differ only in bytes the cipher does not use are one key: the
// tool says so, for a key file and for QUILLMARK_KEY, and stamps the same
// bytes under both.
TEST_F(ToolTest, KeyBytesThatDoNotCountAreWarnedOf) {
  const struct {
    std::string key;
    std::string sameAs;  // empty: every byte counts, no warning
    const char* warning;
  } cases[] = {
      {"acme-prod-key-01", "acme-prod-key-02", "(4 past the 12th)"},
      {"ab\xe9" "defghijkl", "xy\xe9" "defghijkl", "(2 hidden by a later byte of 0x80 or above)"},
      {std::string(200, 'k') , std::string(12, 'k'), "(188 past the 12th)"},
      {"Other-Key-77", "", nullptr},
      {"k", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.substr(0, 20));
    WriteAll(dir.File("key"), FromString(c.key + "\n"));
    const std::string a = Fresh("a", PlainBytes(100));
    const ToolRun byFile = RunTool({"set", "--key-file", dir.File("key"), "--short=Build002", a});
    ASSERT_EQ(byFile.exitCode, 0) << byFile.err;
    ToolRunOptions inEnvironment;
    inEnvironment.env.push_back({"QUILLMARK_KEY", c.key});
    const ToolRun byVariable = RunTool({"get", a}, inEnvironment);
    EXPECT_EQ(byVariable.out, a + "\tBuild002\t\n");
    if (c.warning == nullptr) {
      EXPECT_EQ(byFile.err, "");
      EXPECT_EQ(byVariable.err, "");
      continue;
    }
    for (const std::string& err : {byFile.err, byVariable.err}) {
      EXPECT_NE(err.find("has bytes that do not count " + std::string(c.warning)), std::string::npos) << err;
    }
    EXPECT_NE(byFile.err.find("the key file " + dir.File("key")), std::string::npos) << byFile.err;
    EXPECT_NE(byVariable.err.find("the key in QUILLMARK_KEY"), std::string::npos) << byVariable.err;
    // The other key stamps the same bytes, and rekey refuses the pair.
    WriteAll(dir.File("same"), FromString(c.sameAs + "\n"));
    const std::string b = Fresh("b", PlainBytes(100));
    ASSERT_EQ(RunTool({"set", "--key-file", dir.File("same"), "--short=Build002", b}).exitCode, 0);
    EXPECT_EQ(ReadAll(a), ReadAll(b));
    const ToolRun rekey = RunTool({"rekey", "--from-key-file", dir.File("key"), "--key-file", dir.File("same"), a});
    EXPECT_EQ(rekey.exitCode, 2);
    EXPECT_NE(rekey.err.find("give the same keystream"), std::string::npos) << rekey.err;
  }
}

// Two lines of --from-json for one file (the same name twice, or names of
// one file) stamp it once: with the same texts the second says same-file;
// with other texts the lines disagree, and the second fails by itself.
TEST_F(ToolTest, LinesThatNameOneFileStampItOnce) {
  const std::string j = Fresh("j", PlainBytes(100));
  ASSERT_EQ(::link(j.c_str(), dir.File("k").c_str()), 0);
  const std::string k = dir.File("k");
  ToolRunOptions fed;
  fed.input = "{\"path\":\"" + j + "\",\"short\":\"Build002\"}\n"
              "{\"path\":\"" + k + "\",\"short\":\"Build003\"}\n"
              "{\"path\":\"" + j + "\",\"short\":\"Build002\"}\n";
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    Fresh("j", PlainBytes(100));
    ASSERT_EQ(::unlink(k.c_str()), 0);
    ASSERT_EQ(::link(j.c_str(), k.c_str()), 0);
    const ToolRun run = RunTool({"set", "-j", jobs, "--from-json", "-"}, fed);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "added " + j + "\nsame-file " + j + "\n");
    EXPECT_EQ(run.err, "quillmark: line 2: " + k + ": line 1 stamps the same file with other texts; "
                       "this line is left out\n");
    EXPECT_EQ(ReadAll(j), Concat(PlainBytes(100), RecordOf("Build002", "")));
  }
}

TEST_F(ToolTest, VersionAndHelpExitWithZero) {
  ToolRun run = RunTool({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  // The version comes from the build as a string literal and is joined to its neighbours at
  // compile time.
  EXPECT_EQ(run.out, "quillmark " QUILLMARK_EXPECTED_VERSION "\n");
  for (const char* command : {"set", "get", "strip", "inspect", "rekey"}) {
    run = RunTool({command, "--help"});
    EXPECT_EQ(run.exitCode, 0) << command;
    // Help goes to standard output with status 0, unlike the usage errors, which leave standard
    // output empty and exit with 2.
    EXPECT_NE(run.out.find("Usage: quillmark " + std::string(command)), std::string::npos) << run.out;
  }
}

namespace {

// The tool run with one variable of the environment set to `value`.
ToolRunOptions WithSetting(const std::string& variable, const std::string& value) {
  ToolRunOptions options;
  options.env.push_back({variable, value});
  return options;
}

}  // namespace

// With guessing off, a tail that reads as a strong label but that no
// memory names is the file's own: set adds after it, strip and rekey leave
// it; and no flag that guesses is taken beside it.
TEST_F(ToolTest, NoGuessNeverTakesAnUnrememberedTailForARecord) {
  const Bytes unlucky = Concat(PlainBytes(100), RecordOf("INV-0042", "Acme Ltd"));
  for (const ToolRunOptions& options :
       {ToolRunOptions{}, WithSetting("QUILLMARK_GUESS", "off")}) {
    const bool byFlag = options.env.empty();
    SCOPED_TRACE(byFlag ? "--no-guess" : "QUILLMARK_GUESS=off");
    auto args = [&](std::vector<std::string> given) {
      if (byFlag) given.insert(given.begin() + 1, "--no-guess");
      return given;
    };
    const std::string path = Fresh("unlucky", unlucky);
    ToolRun run = RunTool(args({"strip", path}), options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "unremembered " + path + "\n");
    EXPECT_EQ(ReadAll(path), unlucky);
    run = RunTool(args({"set", "--short=INV-0043", "--long=Acme Ltd", path}), options);
    EXPECT_EQ(run.out, "added " + path + "\n");
    EXPECT_EQ(FileSize(path), unlucky.size() + kRecordSize);
    if (dir.KeepsUserAttributes()) {
      // Its own stamp is remembered, and replaced and stripped as one.
      run = RunTool(args({"set", "--short=v2", path}), options);
      EXPECT_EQ(run.out, "replaced " + path + "\n");
      run = RunTool(args({"strip", path}), options);
      EXPECT_EQ(run.out, "stripped " + path + "\n");
      EXPECT_EQ(ReadAll(path), unlucky);
    }
    for (const std::vector<std::string>& guessing :
         {std::vector<std::string>{"set", "--replace", "--short=x", path}, {"strip", "--force", path}}) {
      run = RunTool(args(guessing), options);
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_NE(run.err.find("rules out"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadAll(path), unlucky);
    // get --force only shows texts, and is no guess.
    EXPECT_EQ(RunTool(args({"get", "--force", path}), options).exitCode, 0);
  }
}

// The settings take their documented words only: anything else stops the
// tool before it touches a file.
TEST_F(ToolTest, SettingsTakeOnlyOnOrOff) {
  const std::string path = Plain("f");
  const Bytes before = ReadAll(path);
  for (const char* variable : {"QUILLMARK_MEMORY", "QUILLMARK_GUESS"}) {
    for (const char* value : {" off", "off ", "none", "disabled", "n"}) {
      SCOPED_TRACE(std::string(variable) + "=" + value);
      const ToolRun run = RunTool({"set", "--short=v2", path}, WithSetting(variable, value));
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(run.err, std::string("quillmark: ") + variable + " is '" + value +
                             "'; it takes on or off (also 1/0, yes/no, true/false)\n");
      EXPECT_EQ(ReadAll(path), before);
    }
    for (const char* value : {"off", "ON", "0", "yes"}) {
      SCOPED_TRACE(std::string(variable) + "=" + value);
      EXPECT_EQ(RunTool({"get", path}, WithSetting(variable, value)).exitCode, 0);
    }
  }
}

// A label the user names is taken off a copy that stacked it, one record a
// strip, and a file that ends in anything else is left with a word.
TEST_F(ToolTest, StripOfNamedTextsTakesOffExactlyThatLabel) {
  const Bytes original = PlainBytes(100);
  const std::string path = Fresh("copy", Concat(Concat(original, RecordOf("v2", "")), RecordOf("v2", "")));
  ToolRun run = RunTool({"strip", path});
  EXPECT_EQ(run.out, "weak-record " + path + "\n");
  for (int i = 0; i < 2; ++i) {
    run = RunTool({"strip", "--short", "v2", path});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "stripped " + path + "\n");
  }
  EXPECT_EQ(ReadAll(path), original);
  run = RunTool({"strip", "--short-hex", "7632", path});
  EXPECT_EQ(run.out, "no-record " + path + "\n");
  const Bytes other = Concat(original, RecordOf("v3", ""));
  const std::string otherPath = Fresh("other", other);
  run = RunTool({"strip", "--short", "v2", "--long", "x", otherPath});
  EXPECT_EQ(run.out, "other-record " + otherPath + "\n");
  EXPECT_EQ(ReadAll(otherPath), other);
  run = RunTool({"strip", "--force", "--short", "v3", otherPath});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(ReadAll(otherPath), other);
}

// A dump of a tree puts back exactly the state it found, under every flag:
// onto the tree itself nothing is written, onto a plain copy each record
// comes back once, onto a stripped copy each is added again, and a file
// in neither state is left and said.
TEST_F(ToolTest, ARestoreFromADumpPutsBackExactlyTheDumpedState) {
  if (!dir.KeepsUserAttributes()) GTEST_SKIP() << "no user extended attributes here";
  const std::string tree = dir.File("tree");
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  const Bytes original = PlainBytes(100);
  const Bytes weakTail = Concat(original, RecordOf("t", ""));  // never stamped; reads as a weak label
  auto lay = [&](const char* name, const Bytes& bytes) {
    const std::string path = tree + "/" + name;
    ::unlink(path.c_str());
    WriteAll(path, bytes);
    return path;
  };
  auto layTree = [&] {
    lay("short", original);
    lay("strong", original);
    lay("weak", weakTail);
    ASSERT_EQ(RunTool({"set", "--short=v2", tree + "/short"}).exitCode, 0);
    ASSERT_EQ(RunTool({"set", "--short=Rev-B", "--long=Approved 2026", tree + "/strong"}).exitCode, 0);
  };
  layTree();
  const ToolRun dump = RunTool({"get", "-r", "--json", tree});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  const std::string dumpFile = Write("dump.json", FromString(dump.out));
  const Bytes stampedShort = ReadAll(tree + "/short");
  const Bytes stampedStrong = ReadAll(tree + "/strong");

  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{}, {"--replace"}, {"--append"}, {"-p"}}) {
    std::string name = "set --from-json";
    for (const std::string& flag : flags) name += " " + flag;
    SCOPED_TRACE(name);
    std::vector<std::string> args{"set", "--from-json", dumpFile};
    args.insert(args.end(), flags.begin(), flags.end());
    // Onto the tree the dump came from: no file written.
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "unchanged " + tree + "/short\nunchanged " + tree + "/strong\nno-record " + tree +
                           "/weak\n");
    // Onto a plain copy (no attributes): each record once, with its memory.
    lay("short", stampedShort);
    lay("strong", stampedStrong);
    EXPECT_FALSE(HasMemory(tree + "/short"));
    run = RunTool(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(HasMemory(tree + "/short"));
    EXPECT_EQ(ReadAll(tree + "/short"), stampedShort);
    EXPECT_EQ(ReadAll(tree + "/weak"), weakTail);
    // Onto a stripped copy: each record added again.
    run = RunTool({"strip", "-r", tree});
    EXPECT_EQ(ReadAll(tree + "/short"), original);
    run = RunTool(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "added " + tree + "/short\nadded " + tree + "/strong\nno-record " + tree + "/weak\n");
    EXPECT_EQ(ReadAll(tree + "/short"), stampedShort);
    EXPECT_EQ(ReadAll(tree + "/strong"), stampedStrong);
    EXPECT_EQ(ReadAll(tree + "/weak"), weakTail);
    layTree();
  }
  // A file stamped after the dump, and one restamped with another label,
  // are in neither state the dump knows: left as they are, and said.
  ASSERT_EQ(RunTool({"set", "--short=INV-0042", "--long=Acme Ltd", tree + "/weak"}).exitCode, 0);
  ASSERT_EQ(RunTool({"set", "--short=v3", tree + "/short"}).exitCode, 0);
  const Bytes weakNow = ReadAll(tree + "/weak");
  const Bytes shortNow = ReadAll(tree + "/short");
  const ToolRun run = RunTool({"set", "--from-json", dumpFile});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("line 1: " + tree + "/short: is 124 bytes long but ends in other bytes"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("line 3: " + tree + "/weak: is 148 bytes long where the dump found 124 bytes and no "
                         "record"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadAll(tree + "/weak"), weakNow);
  EXPECT_EQ(ReadAll(tree + "/short"), shortNow);
}

// A stack of records dumped, then stripped once, twice or to the bottom,
// is put back byte for byte, and each strip after that takes off one.
TEST_F(ToolTest, ARestoreGivesBackAStackStrippedAnyNumberOfTimes) {
  if (!dir.KeepsUserAttributes()) GTEST_SKIP() << "no user extended attributes here";
  const Bytes original = PlainBytes(100);
  const std::string path = Fresh("stack", original);
  ASSERT_EQ(RunTool({"set", "--short=v1", path}).exitCode, 0);
  ASSERT_EQ(RunTool({"set", "--append", "--short=Rev-B", "--long=Approved 2026", path}).exitCode, 0);
  ASSERT_EQ(RunTool({"set", "--append", "--short=v3", path}).exitCode, 0);
  const Bytes dumped = ReadAll(path);
  const ToolRun dump = RunTool({"get", "--json", path});
  ASSERT_NE(dump.out.find("\"below_hex\":\""), std::string::npos) << dump.out;
  const std::string dumpFile = Write("dump.json", FromString(dump.out));
  for (int strips = 1; strips <= 3; ++strips) {
    SCOPED_TRACE(std::to_string(strips) + " strips");
    for (int i = 0; i < strips; ++i) ASSERT_EQ(RunTool({"strip", path}).out, "stripped " + path + "\n");
    ASSERT_EQ(FileSize(path), dumped.size() - 24u * static_cast<unsigned>(strips));
    const ToolRun run = RunTool({"set", "--from-json", dumpFile});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "added " + path + "\n");
    EXPECT_EQ(ReadAll(path), dumped);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RunTool({"strip", path}).out, "stripped " + path + "\n");
  EXPECT_EQ(ReadAll(path), original);
}

// --within keeps every name the tool opens beneath one directory: a listed
// or dumped name that is a link, that passes a link on its way, or that
// is spelled outside the directory is left alone, and the file it leads
// to is untouched; without it, a privileged run over listed names warns.
TEST_F(ToolTest, WithinKeepsListedAndDumpedNamesInTheTree) {
  const std::string tree = dir.File("tree");
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
  const std::string outside = Plain("outside.conf");
  const Bytes outsideBytes = ReadAll(outside);
  const std::string inside = tree + "/a.pdf";
  WriteAll(inside, PlainBytes(100));
  ASSERT_EQ(::symlink(outside.c_str(), (tree + "/evil.pdf").c_str()), 0);
  ASSERT_EQ(::symlink(dir.path().c_str(), (tree + "/sub/up").c_str()), 0);
  const struct {
    const char* name;
    std::string path;
  } refused[] = {
      {"a link to a file outside", tree + "/evil.pdf"},
      {"a link on the way", tree + "/sub/up/outside.conf"},
      {"spelled outside", outside},
      {"climbing out with ..", tree + "/../outside.conf"},
  };
  std::string list = inside + '\0';
  for (const auto& c : refused) list += c.path + '\0';
  ToolRunOptions input;
  input.input = list;
  ToolRun run = RunTool({"set", "--within", tree, "--short=Rev-B", "--long=Approved 2026", "--files-from", "-",
                         "-0"},
                        input);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out.find("added " + inside + "\n"), 0u) << run.out;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(run.err.find(c.path + ": leads outside " + tree + " (--within)"), std::string::npos) << run.err;
  }
  EXPECT_EQ(ReadAll(outside), outsideBytes);

  // A dump that names the link: its restore leaves the outside file alone.
  const std::string dump = Write("dump.json", FromString("{\"path\":\"" + tree + "/evil.pdf\",\"short\":\"v2\"}\n"));
  run = RunTool({"set", "--within", tree, "--from-json", dump});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("leads outside"), std::string::npos) << run.err;
  EXPECT_EQ(ReadAll(outside), outsideBytes);

  // The walk's start must lie beneath it too.
  run = RunTool({"strip", "-r", "--within", tree + "/sub", tree});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(FileSize(inside), 124u);

  if (::geteuid() == 0) {
    // Root over a tree of its own needs no warning; over one another user
    // may change, it warns once, and a run that changes nothing does not.
    input.input = inside + '\0' + inside + '\0';
    run = RunTool({"strip", "--files-from", "-", "-0"}, input);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(::chown(tree.c_str(), 65534, 65534), 0);
    run = RunTool({"strip", "--files-from", "-", "-0"}, input);
    EXPECT_EQ(run.err, "quillmark: warning: running with privileges on " + inside +
                           ", whose way another user can change: a name can then lead to a file outside the "
                           "tree; --within DIR opens only names beneath DIR, following no link\n");
    run = RunTool({"get", "--files-from", "-", "-0"}, input);
    EXPECT_EQ(run.err, "") << "a run that changes nothing needs no warning";
  }
  EXPECT_EQ(RunTool({"get", "--within", tree + "/../x", inside}).exitCode, 2);
  // Workers with descriptor tables of their own open the same files.
  run = RunTool({"get", "-j", "4", "--within", tree, inside, inside, inside, inside, tree + "/evil.pdf"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4) << run.out << run.err;
}

// get and inspect change no file, its access time included, where the
// system lets them (the owner's files, or with CAP_FOWNER): a read that
// moved it would tell backup and cleanup tools the file was used.
TEST_F(ToolTest, ReadersKeepTheAccessTime) {
  const std::string path = Stamped("read", "Rev-B", "Approved 2026");
  // Two days old, older than its modification: a read would move it even
  // under relatime.
  struct timespec times[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  for (const char* command : {"get", "inspect"}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(RunTool({command, path}).exitCode, 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
  }
}
