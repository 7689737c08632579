// The tool on directories (-r): the order the walk finds files in, what it
// leaves out (links, special files, the patterns' choices, other file
// systems), directories it may not read, and a tree rekeyed. Every case
// runs the real binary on a real tree and reads the files back from disk.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tool_fixture.h"

using quillmark::kRecordSize;
using namespace quillmark::testing;

namespace {

class ToolWalkTest : public ToolTest {
 protected:
  // Plain files at `names`, relative to the scratch directory, with the
  // directories they need; a name ending in "/" makes an empty directory.
  void Tree(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      for (std::size_t slash = name.find('/'); slash != std::string::npos;
           slash = name.find('/', slash + 1)) {
        ::mkdir(dir.File(name.substr(0, slash)).c_str(), 0755);
      }
      if (name.back() != '/') Plain(name);
    }
  }
  // A new file at `name`, with the directories it needs, holding `bytes`.
  void Put(const std::string& name, const Bytes& bytes) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      ::mkdir(dir.File(name.substr(0, slash)).c_str(), 0755);
    }
    Fresh(name, bytes);
  }
  // The tool run in the scratch directory, so that paths read "tree/...".
  ToolRun Run(const std::vector<std::string>& args, ToolRunOptions options = {}) {
    options.workingDir = dir.path();
    return RunTool(args, options);
  }
  // The paths of "ACTION PATH" lines.
  static std::vector<std::string> Paths(const std::string& out) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = out.substr(start, end - start);
      paths.push_back(line.substr(line.find(' ') + 1));
    }
    return paths;
  }
};

using Names = std::vector<std::string>;

}  // namespace

// Depth first, each directory's entries sorted bytewise: "B" before "a",
// "a-b" before "a.dat", a directory's files together at its place. Every
// run, with any -j, gives the same order.
TEST_F(ToolWalkTest, FilesComeDepthFirstInBytewiseOrder) {
  Tree({"tree/b/z", "tree/b/a/x", "tree/B", "tree/a", "tree/a.dat", "tree/a-b", "tree/\xc3\xa9",
        "tree/.hidden", "tree/c/d/e/f", "tree/empty/", "tree/c/empty/"});
  WriteAll(dir.File("names"), FromString("tree/c\ntree/.hidden\n"));
  const Names all{"tree/.hidden", "tree/B",     "tree/a",       "tree/a-b",      "tree/a.dat",
                  "tree/b/a/x",   "tree/b/z",   "tree/c/d/e/f", "tree/\xc3\xa9"};
  const struct {
    const char* name;
    Names targets;
    Names expected;
  } cases[] = {
      {"a tree", {"tree"}, all},
      {"a trailing slash", {"tree/"}, all},
      {"names in their own order", {"tree/b", "tree/a", "tree/c"},
       {"tree/b/a/x", "tree/b/z", "tree/a", "tree/c/d/e/f"}},
      {"names from a list", {"tree/b/a/x", "--files-from", "names"},
       {"tree/b/a/x", "tree/c/d/e/f", "tree/.hidden"}},
      {"an empty directory", {"tree/empty"}, {}},
  };
  for (const auto& c : cases) {
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(std::string(c.name) + " -j " + jobs);
      Names args{"strip", "-n", "-r", "-j", jobs};
      args.insert(args.end(), c.targets.begin(), c.targets.end());
      const ToolRun run = Run(args);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(Paths(run.out), c.expected);
    }
  }
}

// A link met in the walk could lead out of the tree or round in a loop,
// and a device or pipe is no file to stamp: all are passed over without a
// word. A name given on the command line is taken where it leads, as
// without -r.
TEST_F(ToolWalkTest, LinksAndSpecialFilesInTheWalkArePassedOverButNamedOnesAreTaken) {
  Tree({"tree/file", "outside/target"});
  const Bytes target = ReadAll(dir.File("outside/target"));
  ASSERT_EQ(::symlink("../outside/target", dir.File("tree/link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", dir.File("tree/link-to-dir").c_str()), 0);
  ASSERT_EQ(::symlink(".", dir.File("tree/loop").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.File("tree/dangling").c_str()), 0);
  MakeFifo(dir.File("tree/fifo"));
  MakeSocket(dir.File("tree/socket"));

  ToolRun run = Run({"set", "-r", "--short=walked01", "tree"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "added tree/file\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadAll(dir.File("outside/target")), target);

  run = Run({"set", "-r", "--short=named001", "tree/link-to-file", "tree/link-to-dir", "tree/fifo"});
  EXPECT_EQ(run.exitCode, 1);
  // Both names lead to one file, which is stamped once, under the first.
  EXPECT_EQ(run.out, "added tree/link-to-file\nsame-file tree/link-to-dir/target\n");
  EXPECT_EQ(run.err, "quillmark: tree/fifo: not a regular file\n");
  EXPECT_EQ(ReadAll(dir.File("outside/target")), Concat(target, RecordOf("named001", "")));
}

// Kernel files look like regular files, but set cannot stamp them: named,
// each fails as what it is, whether or not the kernel would open it to
// write; met in a walk, they are passed over without a word.
// They are refused from a look-up of the name, before any open: none is
// ever opened to write (the preloaded break_calls library logs every open
// that asks to write), and a file only root may write (drop_caches, mode
// 0200) reads the same with -n as without.
TEST_F(ToolWalkTest, KernelFilesFailAsNoRegularFileAndAWalkPassesOverThem) {
  std::vector<std::string> named = {"/proc/sys/kernel/osrelease", "/proc/self/net/dev", "/proc/self/comm"};
  for (const char* path : {"/proc/sys/kernel/hostname", "/proc/sys/vm/drop_caches"}) {
    if (::access(path, F_OK) == 0) named.push_back(path);
  }
  if (const std::string sysfs = ReadOnlySysfsFile(); !sysfs.empty()) named.push_back(sysfs);
  const std::string opened = dir.File("write-opens");
  ToolRunOptions logged;
  logged.env.push_back({"LD_PRELOAD", std::string(QUILLMARK_BREAK_CALLS_PATH)});
  logged.env.push_back({"ASAN_OPTIONS", std::string("verify_asan_link_order=0")});
  logged.env.push_back({"QUILLMARK_TEST_LOG_OPENS", opened});
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"set", "--short=batch001"}, {"set", "-n", "--short=batch001"}, {"strip"}, {"strip", "-n"},
           {"get"}, {"inspect"}, {"set", "-r", "--short=batch001"}}) {
    for (const std::string& path : named) {
      SCOPED_TRACE(Joined(command, ' ') + path);
      std::vector<std::string> args = command;
      args.push_back(path);
      const ToolRun run = Run(args, logged);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "quillmark: " + path + ": not a regular file\n");
    }
  }
  if (::access(opened.c_str(), F_OK) == 0) {
    const Bytes log = ReadAll(opened);
    ADD_FAILURE() << "opened to write:\n" << std::string(log.begin(), log.end());
  }
  for (const char* directory : {"/proc/self/net", "/proc/sys/kernel", "/sys/kernel/slab"}) {
    SCOPED_TRACE(directory);
    const ToolRun run = Run({"set", "-r", "--short=batch001", directory});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
}

// Patterns match a name, not a path; --exclude wins over --include, and
// --exclude-dir keeps the walk out of a directory at any depth. What is
// named on the command line is taken as named.
TEST_F(ToolWalkTest, PatternsChooseFilesAndDirectoriesByName) {
  Tree({"tree/a.dat", "tree/b.DAT", "tree/c.txt", "tree/caf\xc3\xa9.dat", "tree/x*y", "tree/[z",
        "tree/.g.dat", "tree/skip/d.dat", "tree/deep/f.dat", "tree/deep/skip/e.dat"});
  const std::string cafe = "tree/caf\xc3\xa9.dat";
  const struct {
    const char* name;
    Names args;
    Names expected;
  } cases[] = {
      {"include", {"--include", "*.dat", "tree"},
       {"tree/.g.dat", "tree/a.dat", cafe, "tree/deep/f.dat", "tree/deep/skip/e.dat", "tree/skip/d.dat"}},
      {"case counts", {"--include", "*.DAT", "tree"}, {"tree/b.DAT"}},
      {"two includes", {"--include", "*.txt", "--include", "?.DAT", "tree"}, {"tree/b.DAT", "tree/c.txt"}},
      {"exclude wins", {"--include", "*.dat", "--exclude", "[c.]*", "--exclude", "*f*", "tree/"},
       {"tree/a.dat", "tree/deep/skip/e.dat", "tree/skip/d.dat"}},
      {"exclude-dir at any depth", {"--exclude-dir", "sk*", "--include", "*.dat", "tree"},
       {"tree/.g.dat", "tree/a.dat", cafe, "tree/deep/f.dat"}},
      {"? takes a UTF-8 character whole", {"--include", "caf?.dat", "tree"}, {cafe}},
      {"sets and ranges", {"--include", "[a-b]*", "--include", "[!a-z.]*", "tree"},
       {"tree/[z", "tree/a.dat", "tree/b.DAT"}},
      {"an escaped star", {"--include", "x\\*y", "tree"}, {"tree/x*y"}},
      {"a set never closed", {"--include", "[z", "tree"}, {"tree/[z"}},
      {"a named directory is entered", {"--exclude-dir", "skip", "tree/skip"}, {"tree/skip/d.dat"}},
      {"a named file is taken", {"--include", "*.txt", "tree/a.dat"}, {"tree/a.dat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Names args{"strip", "-n", "-r"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = Run(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Paths(run.out), c.expected);
  }
}

TEST_F(ToolWalkTest, ADirectoryWithoutRFailsWithAHint) {
  Tree({"tree/a"});
  ToolRun run = Run({"strip", "tree", "tree/a"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "no-record tree/a\n");
  EXPECT_EQ(run.err, "quillmark: tree: not a regular file (a directory: -r works on the files below it)\n");
  // A script reads the same reason as before.
  run = Run({"strip", "--json", "tree"});
  EXPECT_EQ(run.out, "{\"path\":\"tree\",\"error\":\"not a regular file\",\"errno\":21}\n");
}

// A directory the walk may not read is a failure at its place in the
// order, and the rest of the tree is still done.
TEST_F(ToolWalkTest, ADirectoryThatCannotBeReadFailsAtItsPlace) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "cannot run the tool as a user permissions apply to";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  Tree({"tree/a", "tree/locked/x", "tree/z"});
  ASSERT_EQ(::chmod(dir.File("tree/locked").c_str(), 0), 0);
  // Files the user may write: a dry run of strip fails on any other.
  for (const char* file : {"tree/a", "tree/z"}) ASSERT_EQ(::chmod(dir.File(file).c_str(), 0666), 0);
  ToolRunOptions unprivileged;
  unprivileged.asUnprivilegedUser = true;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    ToolRun run = Run({"strip", "-n", "-r", "-j", jobs, "tree"}, unprivileged);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "no-record tree/a\nno-record tree/z\n");
    EXPECT_EQ(run.err, "quillmark: tree/locked: permission denied\n");

    run = Run({"strip", "-n", "-r", "--json", "-j", jobs, "tree", "tree/locked"}, unprivileged);
    EXPECT_EQ(run.exitCode, 1);
    const std::string locked = "{\"path\":\"tree/locked\",\"error\":\"permission denied\",\"errno\":13}\n";
    EXPECT_EQ(run.out, "{\"path\":\"tree/a\",\"action\":\"no-record\"}\n" + locked +
                           "{\"path\":\"tree/z\",\"action\":\"no-record\"}\n" + locked);
  }
}

namespace {

// A tree 40 levels deep, one file at each level; its files in the walk's
// order, the deepest first.
std::vector<std::string> DeepTreeFiles() {
  std::vector<std::string> files;
  std::string level = "tree";
  for (int i = 1; i <= 40; ++i) {
    level += "/d" + std::to_string(i);
    files.insert(files.begin(), level + "/f");
  }
  return files;
}

// Each of `files` as a line: BEFORE FILE AFTER.
std::string LinesOf(const std::vector<std::string>& files, const std::string& before, const std::string& after) {
  std::string out;
  for (const std::string& file : files) out += before + file + after + "\n";
  return out;
}

}  // namespace

// A tree deeper than the descriptors the tool may have open: the walk, the
// look-up and the work each hold a directory for every level they are in,
// and give back those above where they run short, so that every file is
// done, with one job or many.
TEST_F(ToolWalkTest, ATreeDeeperThanTheOpenFileLimitIsDoneWhole) {
  const std::vector<std::string> files = DeepTreeFiles();
  Tree(files);
  const Bytes plain = PlainBytes(100);
  const Bytes stamped = Concat(plain, RecordOf("Build002", "deep"));
  struct {
    std::vector<std::string> args;
    std::string out;  // of every file, in order
    const Bytes& after;
  } done[] = {
      {{"set", "--short=Build002", "--long=deep", "-j", "1"}, LinesOf(files, "added ", ""), stamped},
      {{"get", "-j", "15"}, LinesOf(files, "", "\tBuild002\tdeep"), stamped},
      {{"strip", "-j", "15"}, LinesOf(files, "stripped ", ""), plain},
      {{"set", "--short=Build002", "--long=deep", "-j", "15"}, LinesOf(files, "added ", ""), stamped},
      {{"get", "-j", "1"}, LinesOf(files, "", "\tBuild002\tdeep"), stamped},
      {{"strip", "-j", "1"}, LinesOf(files, "stripped ", ""), plain},
  };
  for (const auto& c : done) {
    SCOPED_TRACE(c.args[0] + " -j " + c.args.back());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-r", "tree"});
    ToolRunOptions options;
    options.openFileLimit = 20;
    const ToolRun run = Run(args, options);
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 400);
    EXPECT_EQ(run.out, c.out);
    for (const std::string& file : files) ASSERT_EQ(ReadAll(dir.File(file)), c.after) << file;
  }
}

// With five descriptors the walk gets through, two at a time, but no
// file's open finds the two it needs beside its directory's: each file
// says so in words that name the limit, not as an I/O error, and is left
// as it was.
TEST_F(ToolWalkTest, TooFewDescriptorsForAFileAreSaidAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitized build checks a virtual call by reading the object
  // through a pipe of its own (UndefinedBehaviorSanitizer), which this
  // limit leaves no descriptors for: it fails the tool before the files.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  const std::vector<std::string> files = DeepTreeFiles();
  Tree(files);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    ToolRunOptions options;
    options.openFileLimit = 5;
    const ToolRun run = Run({"set", "--short=Build002", "-j", jobs, "-r", "tree"}, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, LinesOf(files, "quillmark: ",
                               ": too many open files: the tool reached its limit of open descriptors (ulimit -n, "
                               "now 5) and could give back none of those it holds"));
    for (const std::string& file : files) ASSERT_EQ(ReadAll(dir.File(file)), PlainBytes(100)) << file;
  }
}

TEST_F(ToolWalkTest, OneFileSystemEntersNoDirectoryMountedBelow) {
  Tree({"tree/outer", "tree/mnt/", "tree/zz/inner"});
  const ScratchMount mount(dir.File("tree/mnt"));
  if (!mount.mounted()) GTEST_SKIP() << mount.whyNot();
  Tree({"tree/mnt/sub/on-tmpfs"});
  EXPECT_EQ(Paths(Run({"strip", "-n", "-r", "tree"}).out),
            (Names{"tree/mnt/sub/on-tmpfs", "tree/outer", "tree/zz/inner"}));
  EXPECT_EQ(Paths(Run({"strip", "-n", "-r", "-x", "tree"}).out), (Names{"tree/outer", "tree/zz/inner"}));
  // Named, the mounted directory is walked on its own file system.
  EXPECT_EQ(Paths(Run({"strip", "-n", "-r", "--one-file-system", "tree/mnt"}).out),
            (Names{"tree/mnt/sub/on-tmpfs"}));
}

// A deployment's new key: every record under the old key is carried over
// and reads back under the new one; a file stamped with a third key is a
// failure and keeps every byte.
TEST_F(ToolWalkTest, ATreeRekeyedReadsBackUnderTheNewKey) {
  WriteAll(dir.File("old-key"), FromString("Old-Site-Key\n"));
  WriteAll(dir.File("new-key"), FromString("New-Site-Key\n"));
  Tree({"tree/sub/", "tree/sub/deeper/"});
  const Names underOld{"tree/a", "tree/sub/b", "tree/sub/deeper/c", "tree/sub/z"};
  auto longText = [](const std::string& name) { return "text " + name.substr(name.rfind('/') + 1); };
  for (const std::string& name : underOld) Stamped(name, "Rev-B", longText(name).c_str(), "Old-Site-Key");
  const std::string third = Stamped("tree/sub/third", "Rev-B", "Approved", kOtherKey);
  const Bytes thirdBefore = ReadAll(third);

  const ToolRun run =
      Run({"rekey", "-r", "-j", "4", "--from-key-file", "old-key", "--key-file", "new-key", "tree"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "rekeyed tree/a\nrekeyed tree/sub/b\nrekeyed tree/sub/deeper/c\nrekeyed tree/sub/z\n");
  EXPECT_EQ(run.err, "quillmark: tree/sub/third: no record under the old key\n");
  EXPECT_EQ(ReadAll(third), thirdBefore);

  const ToolRun read = Run({"get", "-r", "--key-file", "new-key", "--exclude", "third", "tree"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  std::string expected;
  for (const std::string& name : underOld) expected += name + "\tRev-B\t" + longText(name) + "\n";
  EXPECT_EQ(read.out, expected);
  for (const std::string& name : underOld) EXPECT_EQ(FileSize(dir.File(name)), 100 + kRecordSize);
}

// ---- files never stamped, and a tree dumped and restored ---------------------

namespace {

// Files a tree holds that no stamp ever touched: text, random bytes, numbers
// (text and binary, zero-padded), fixed-width records of text and of
// NUL-padded fields (laid out as a record's fields, but not enciphered), and
// tails that decipher under the built-in key to labels too short for the
// presence rule, one of them twice over.
std::map<std::string, Bytes> NeverStampedTree() {
  std::map<std::string, Bytes> files;
  std::mt19937 random(20270102);
  for (int i = 0; i < 120; ++i) {
    Bytes bytes(24 + random() % 3000);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
    files["tree/random/r" + std::to_string(i)] = bytes;
  }
  const std::string lines[] = {"Minutes of the meeting.\nNext one on Friday, 10:00.\n",
                               "name,dept,phone\nAnna,Sales,0201\nMuller,IT,0202\n",
                               "This is a note of forty-nine bytes in a text fil\n",
                               "{\"id\": 42, \"status\": \"ok\"}", "#!/bin/sh\nexec true\n"};
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    for (int repeat : {1, 3, 40}) {
      std::string text;
      for (int r = 0; r < repeat; ++r) text += lines[i];
      files["tree/text/t" + std::to_string(i) + "x" + std::to_string(repeat)] = FromString(text);
    }
  }
  for (int width : {8, 10, 12}) {
    std::string numbers;
    for (int n = 0; n < 300; n += 7) {
      const std::string digits = std::to_string(n * 137);
      numbers += std::string(width - digits.size(), '0') + digits + "\n";
    }
    files["tree/numbers/padded" + std::to_string(width)] = FromString(numbers);
  }
  for (std::size_t size : {4u, 8u}) {
    Bytes ints;
    for (std::uint32_t n = 1; n < 200; ++n) {
      for (std::size_t b = 0; b < size; ++b) ints.push_back(b < 4 ? static_cast<unsigned char>(n >> (8 * b)) : 0);
    }
    files["tree/numbers/le" + std::to_string(size)] = ints;
  }
  files["tree/numbers/zeros"] = Bytes(4096, 0);
  files["tree/numbers/plain"] = PlainBytes(300);
  // 24-byte text records padded with spaces, and binary ones padded with
  // NUL: a name of up to 8 bytes, then a description of up to 16.
  const char* const names[][2] = {{"Anna", "Sales"}, {"Rev-B", "Approved"}, {"v2", "x"}, {"12345678", "0123456789abcdef"}};
  Bytes spaced, nulled;
  for (const auto& name : names) {
    std::string field(24, ' ');
    field.replace(0, std::strlen(name[0]), name[0]);
    field.replace(8, std::strlen(name[1]), name[1]);
    const Bytes text = FromString(field);
    spaced.insert(spaced.end(), text.begin(), text.end());
    Bytes binary(24, 0);
    std::memcpy(binary.data(), name[0], std::strlen(name[0]));
    std::memcpy(binary.data() + 8, name[1], std::strlen(name[1]));
    nulled.insert(nulled.end(), binary.begin(), binary.end());
    files["tree/fixed/nul-" + std::string(name[0])] = nulled;
    files["tree/fixed/space-" + std::string(name[0])] = spaced;
  }
  // Tails that read as short labels under the built-in key, by chance as
  // far as the file is concerned: no memory names them. The flags reach
  // those of 4 letters or digits or more ("Rev-"/"C", "Anna").
  const char* const labels[][2] = {{"ab", ""}, {"v2", ""}, {"x", "y"}, {"Rev-", "C"}, {"Anna", ""}};
  for (std::size_t i = 0; i < std::size(labels); ++i) {
    files["tree/labels/l" + std::to_string(i)] = Concat(PlainBytes(60 + i), RecordOf(labels[i][0], labels[i][1]));
  }
  // Two such tails, one before the other: the second name of this file
  // (a hard link) must not cut the first of them, which is the file's own.
  files["tree/labels/twice"] = Concat(Concat(PlainBytes(80), RecordOf("Olga", "")), RecordOf("Nina", ""));
  return files;
}

quillmark::TailKind KindOf(const Bytes& bytes) {
  quillmark::RecordBytes tail{};
  if (bytes.size() >= kRecordSize) std::copy(bytes.end() - kRecordSize, bytes.end(), tail.begin());
  return quillmark::JudgeTail(tail, bytes.size(), quillmark::KeystreamFor(nullptr));
}

Bytes WithoutTail(const Bytes& bytes) { return Bytes(bytes.begin(), bytes.end() - kRecordSize); }

// Whether --force and --replace act on the file's tail: a weak one with 4
// letters or digits or more.
bool Forcible(const Bytes& bytes) {
  quillmark::RecordBytes tail{};
  if (bytes.size() < kRecordSize) return false;
  std::copy(bytes.end() - kRecordSize, bytes.end(), tail.begin());
  const quillmark::Keystream keystream = quillmark::KeystreamFor(nullptr);
  return quillmark::TakenAsRecord(tail, KindOf(bytes), true, keystream);
}

}  // namespace

// Over a tree that was never stamped, --force and --replace reach only the
// tails that read as labels too short for the rule: every other file keeps
// its bytes, strip --force cuts nothing of it and set --replace writes after
// its last byte. A file reached under several names in one run (a hard
// link, a name given twice, a link given with its target) is acted on once.
TEST_F(ToolWalkTest, EscapeHatchesLeaveEveryNeverStampedFileThatIsNoLabelAsItIs) {
  const std::map<std::string, Bytes> files = NeverStampedTree();
  std::size_t weak = 0;
  std::size_t forcible = 0;
  for (const auto& [name, bytes] : files) {
    const quillmark::TailKind kind = KindOf(bytes);
    ASSERT_NE(kind, quillmark::TailKind::record) << name;  // the tree holds no record
    if (kind == quillmark::TailKind::weak) ++weak;
    if (Forcible(bytes)) ++forcible;
    if (name.rfind("tree/labels/", 0) == 0) {
      EXPECT_EQ(kind, quillmark::TailKind::weak) << name;
    }
  }
  RecordProperty("weak_tails", static_cast<int>(weak));
  std::printf("never-stamped tree: %zu files, %zu with weak tails, %zu the flags reach\n", files.size(), weak,
              forcible);
  EXPECT_EQ(forcible, 3u);  // "Rev-"/"C", "Anna", and the second label of "twice"
  // The second names: a hard link in the tree, a link outside it given
  // with its target, a name given twice.
  const std::vector<std::string> linked = {"tree/labels/twice", "tree/random/r7", "tree/text/t2x1"};
  const std::vector<std::string> links = {"tree/labels/twice-link", "tree/random/r7-link", "link-to-t2"};

  const struct {
    const char* name;
    std::vector<std::string> args;
    Bytes record;  // what set writes; none for strip
  } runs[] = {
      {"strip --force -r", {"strip", "--force", "-r"}, {}},
      {"set --replace -r, a label the rule finds", {"set", "--replace", "-r", "--short=Rev-B", "--long=Approved"},
       RecordOf("Rev-B", "Approved")},
      {"set --replace -r, a short label", {"set", "--replace", "-r", "--short=v3"}, RecordOf("v3", "")},
  };
  for (const auto& run : runs) {
    for (const char* jobs : {"1", "6"}) {
      SCOPED_TRACE(std::string(run.name) + " -j " + jobs);
      for (const auto& [name, bytes] : files) Put(name, bytes);
      for (std::size_t i = 0; i < linked.size(); ++i) {
        ::unlink(dir.File(links[i]).c_str());
        if (links[i].rfind("tree/", 0) == 0) {
          ASSERT_EQ(::link(dir.File(linked[i]).c_str(), dir.File(links[i]).c_str()), 0);
        } else {
          ASSERT_EQ(::symlink(linked[i].c_str(), dir.File(links[i]).c_str()), 0);
        }
      }
      std::vector<std::string> args = run.args;
      args.insert(args.end(), {"-j", jobs, "tree", "tree/random/r7", "tree/labels/l1", "link-to-t2", "tree/text/t2x1"});
      const ToolRun done = Run(args);
      EXPECT_EQ(done.exitCode, 0) << done.err;
      EXPECT_EQ(done.err.find("--replace"), std::string::npos) << done.err;
      EXPECT_EQ(done.err.find("--force"), std::string::npos) << done.err;
      const Bytes& record = run.record;
      std::size_t changed = 0;
      for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const Bytes after = ReadAll(dir.File(name));
        if (Forcible(bytes)) {
          ++changed;
          // Its tail, once: the bytes before it are the file's own.
          EXPECT_EQ(after, Concat(WithoutTail(bytes), record));
        } else {
          EXPECT_EQ(after, Concat(bytes, record));
        }
      }
      EXPECT_EQ(changed, forcible);
    }
  }
}

namespace {

// The memory beside the file at `path`, as bytes; empty when it has none.
std::string MemoryValue(const std::string& path) {
  char value[256];
  const ssize_t size = ::getxattr(path.c_str(), kMemoryAttribute, value, sizeof value);
  return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

}  // namespace

// A tree dumped with get -r --json and put back with set --from-json: onto
// the tree itself no byte changes, and onto the tree stripped it gives back
// the stamped bytes, and the memories, exactly. The tree holds labels the
// rule finds, short labels and binary texts with their memory, a short label
// stamped with the memory off, and files never stamped (one whose tail reads
// as a short label by chance).
TEST_F(ToolWalkTest, ATreeDumpedAndRestoredIsExactlyTheStampedTree) {
  if (!dir.KeepsUserAttributes()) GTEST_SKIP() << "no user extended attributes here";
  const struct {
    const char* name;
    Bytes bytes;
    std::vector<std::string> stamp;  // set's texts; none: never stamped
    bool memoryOff = false;
  } files[] = {
      {"tree/strong/build", PlainBytes(200), {"--short=Build002", "--long=Approved"}},
      {"tree/strong/long-only", PlainBytes(90), {"--long=Quarterly report"}},
      {"tree/short/v2", PlainBytes(120), {"--short=v2"}},
      {"tree/short/anna", FromString(kNote), {"--short=Anna"}},
      {"tree/short/status", PlainBytes(64), {"--short=OK", "--long=QA"}},
      {"tree/short/empty-short", PlainBytes(100), {"--short=", "--long=see notes"}},
      {"tree/short/emoji", PlainBytes(100), {"--short=\xf0\x9f\x94\xa5"}},
      {"tree/binary/hex", PlainBytes(100), {"--short-hex=01 02", "--long-hex=ff fe"}},
      {"tree/binary/cp1252", PlainBytes(100), {"--short=20\xb0" "C"}},
      {"tree/short/no-memory", PlainBytes(100), {"--short=v1"}, true},
      {"tree/plain/text", FromString("Minutes of the meeting.\nNext one on Friday, 10:00.\n"), {}},
      {"tree/plain/zeros", Bytes(512, 0), {}},
      {"tree/plain/data", PlainBytes(333), {}},
      {"tree/plain/short-label-by-chance", Concat(PlainBytes(70), RecordOf("ab", "")), {}},
      {"tree/plain/tiny", FromString("abc"), {}},
  };
  std::vector<std::string> paths;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    Put(f.name, f.bytes);
    paths.push_back(dir.File(f.name));
    if (f.stamp.empty()) continue;
    std::vector<std::string> args{"set"};
    args.insert(args.end(), f.stamp.begin(), f.stamp.end());
    args.push_back(f.name);
    const ToolRun stamped = Run(args, f.memoryOff ? MemoryOff() : ToolRunOptions{});
    ASSERT_EQ(stamped.exitCode, 0) << stamped.err;
  }
  std::vector<Bytes> stampedBytes;
  std::vector<std::string> memories;
  for (const std::string& path : paths) {
    stampedBytes.push_back(ReadAll(path));
    memories.push_back(MemoryValue(path));
  }
  // The short labels and binary texts stamped with the memory on have one.
  EXPECT_NE(memories[2], "");
  EXPECT_NE(memories[7], "");
  EXPECT_EQ(memories[9], "");
  const auto expectStamped = [&](const char* when) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(std::string(when) + ": " + files[i].name);
      EXPECT_EQ(ReadAll(paths[i]), stampedBytes[i]);
      EXPECT_EQ(MemoryValue(paths[i]), memories[i]);
    }
  };

  const ToolRun dump = Run({"get", "-r", "--json", "tree"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), static_cast<long>(paths.size()));
  ToolRunOptions fed;
  fed.input = dump.out;
  fed.workingDir = dir.path();
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const ToolRun same = RunTool({"set", "-j", jobs, "--from-json", "-"}, fed);
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(same.out.find("added"), std::string::npos) << same.out;
    EXPECT_EQ(same.out.find("replaced"), std::string::npos) << same.out;
    expectStamped("restored onto itself");

    const ToolRun strip = Run({"strip", "-r", "tree"});
    EXPECT_EQ(strip.exitCode, 0) << strip.err;
    // What the memory or the rule knows is cut; the rest is left.
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(files[i].name);
      const bool known = !files[i].stamp.empty() && !files[i].memoryOff;
      EXPECT_EQ(ReadAll(paths[i]), known ? files[i].bytes : stampedBytes[i]);
      EXPECT_EQ(MemoryValue(paths[i]), "");
    }
    const ToolRun restore = RunTool({"set", "-j", jobs, "--from-json", "-"}, fed);
    EXPECT_EQ(restore.exitCode, 0) << restore.err;
    expectStamped("stripped and restored");
  }
  // A copy made without attributes gets its memories back from the dump,
  // for the records the dump knew, and no byte changes.
  for (const std::string& path : paths) ::removexattr(path.c_str(), kMemoryAttribute);
  const ToolRun back = RunTool({"set", "--from-json", "-"}, fed);
  EXPECT_EQ(back.exitCode, 0) << back.err;
  expectStamped("restored onto a copy without attributes");
}

// A tree deeper than a path the system takes whole (PATH_MAX): the walk
// opens every name below its directory, so its files are worked on as any
// others, and the report names them by their whole path. That path, in a
// list of names or in a line of get --json (several times as long, with
// path_hex for names that are no UTF-8), is worked on and restored too,
// its directory opened a part at a time, and known for one file when it
// comes twice.
TEST_F(ToolWalkTest, AFilePastTheLongestPathIsWorkedOn) {
  ASSERT_EQ(::mkdir(dir.File("tree").c_str(), 0755), 0);
  std::vector<int> levels{::open(dir.File("tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  std::vector<std::string> names;
  std::string path = "tree";
  std::string shown = "tree";  // as the tool's lines show it
  while (path.size() <= PATH_MAX) {
    // A byte no UTF-8 text holds, which get --json gives as path_hex.
    names.push_back(std::string(199, static_cast<char>('a' + names.size() % 26)) + "\xe9");
    ASSERT_EQ(::mkdirat(levels.back(), names.back().c_str(), 0755), 0);
    levels.push_back(::openat(levels.back(), names.back().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(levels.back(), 0);
    path += "/" + names.back();
    shown += "/" + names.back().substr(0, 199) + "\\xe9";
  }
  path += "/f";
  shown += "/f";
  const Bytes plain = PlainBytes(100);
  const Bytes stamped = Concat(plain, RecordOf("Build002", ""));
  auto readDeep = [&] {
    Bytes bytes(4096);
    const int fd = ::openat(levels.back(), "f", O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? ::read(fd, bytes.data(), bytes.size()) : -1;
    if (fd >= 0) ::close(fd);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
  };
  const int file = ::openat(levels.back(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(file, plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
  ::close(file);

  ToolRun run = Run({"set", "-r", "--short", "Build002", "tree"});
  EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 300);
  EXPECT_EQ(run.out, "added " + shown + "\n");
  EXPECT_EQ(readDeep(), stamped);

  const ToolRun dump = Run({"get", "-r", "--json", "tree"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err.substr(0, 300);
  ASSERT_NE(dump.out.find("\"path_hex\""), std::string::npos);
  ASSERT_GT(dump.out.size(), 2 * static_cast<std::size_t>(PATH_MAX));
  WriteAll(dir.File("list"), FromString(path + "\n"));
  WriteAll(dir.File("dump"), FromString(dump.out + dump.out));
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    run = Run({"strip", "-j", jobs, "--files-from", "list"});
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 300);
    EXPECT_EQ(run.out, "stripped " + shown + "\n");
    EXPECT_EQ(readDeep(), plain);
    run = Run({"set", "-j", jobs, "--from-json", "dump"});
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 300);
    EXPECT_EQ(run.out, "added " + shown + "\nsame-file " + shown + "\n");
    EXPECT_EQ(readDeep(), stamped);
  }
  run = Run({"strip", "-r", "-j", "4", "--force", "tree"});
  EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 300);
  EXPECT_EQ(run.out, "stripped " + shown + "\n");
  EXPECT_EQ(readDeep(), plain);
  // A link at the end of such a name is not followed below its directory:
  // refused, saying so, and what it leads to is left alone.
  ASSERT_EQ(::symlinkat("f", levels.back(), "link"), 0);
  const std::string link = path.substr(0, path.size() - 1) + "link";
  WriteAll(dir.File("list"), FromString(link + "\n"));
  run = Run({"set", "--short", "Build002", "--files-from", "list"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "quillmark: " + shown.substr(0, shown.size() - 1) + "link: a name this long (" +
                         std::to_string(link.size()) + " bytes, more than the system takes whole) is opened "
                         "below its directory, where the symbolic link it ends in is not followed: give the "
                         "name it leads to\n");
  EXPECT_EQ(readDeep(), plain);

  // Taken down level by level: no path to it is short enough to remove whole.
  ::unlinkat(levels.back(), "link", 0);
  ::unlinkat(levels.back(), "f", 0);
  for (std::size_t i = names.size(); i-- > 0;) {
    ::close(levels[i + 1]);
    ::unlinkat(levels[i], names[i].c_str(), AT_REMOVEDIR);
  }
  ::close(levels[0]);
}
