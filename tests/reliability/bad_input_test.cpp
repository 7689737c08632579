// The sweep of paths and texts that a host might pass by mistake, the one
// table of the paths both exports refuse. Each case runs SetInfo, then
// GetInfo, in a child process under a time limit, so a hang (a FIFO's open)
// or a crash shows as a failed case instead of taking the test down. A
// case must give the result the header documents; where the calls give 0,
// errno says why, as a host finds it right after the call, and nothing on
// disk and nothing in the caller's buffers may change.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "quillmark/quillmark.h"
#include "reliability_support.h"
#include "support/export_calls.h"

using namespace quillmark::reliability;
using quillmark::testing::MakeFifo;
using quillmark::testing::MakeSocket;
using quillmark::testing::OutBuffers;
using quillmark::testing::ReadOnlySysfsFile;
using quillmark::testing::RefusalProblems;

namespace {

// Limit for the two calls of one case; they take microseconds, a blocked
// open would take for ever.
constexpr std::chrono::milliseconds kCaseLimit{10000};
// Size of the regular files the cases stamp.
constexpr std::size_t kPlainSize = quillmark::testing::kPlainFileSize;
// Length of the oversized texts.
constexpr std::size_t kHugeTextSize = std::size_t{1} << 20;
// What can be seen of a path from outside: its kind, size, link target,
// and its content or directory listing.
struct PathView {
  bool exists = false;
  mode_t mode = 0;
  off_t size = 0;
  std::string linkTarget;
  std::vector<std::string> entries;
  std::optional<Bytes> content;
  bool operator==(const PathView& o) const {
    return exists == o.exists && mode == o.mode && size == o.size && linkTarget == o.linkTarget &&
           entries == o.entries && content == o.content;
  }
};

PathView View(const std::string& path) {
  PathView view;
  struct stat st {};
  if (path.empty() || path.size() >= PATH_MAX || ::lstat(path.c_str(), &st) != 0) return view;
  view.exists = true;
  view.mode = st.st_mode;
  view.size = st.st_size;
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX] = {};
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0) view.linkTarget.assign(target, static_cast<std::size_t>(n));
  } else if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(path.c_str())) {
      while (const dirent* e = ::readdir(d)) view.entries.emplace_back(e->d_name);
      ::closedir(d);
      std::sort(view.entries.begin(), view.entries.end());
    }
  } else if (S_ISREG(st.st_mode)) {
    std::ifstream in(path, std::ios::binary);
    view.content = Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return view;
}

// The scratch directory of one case, with helpers that make its objects.
struct Place {
  ScratchDir dir;
  std::vector<std::string> watched;  // paths whose view must not change on 0

  std::string Plain(const std::string& name) {
    watched.push_back(dir.PlainFile(name, kPlainSize));
    return watched.back();
  }
  std::string Link(const std::string& name, const std::string& target) {
    const std::string path = dir.File(name);
    if (::symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink");
    return path;
  }
};

struct SweepCase {
  const char* name;
  // The path to try; none where this system has no such thing.
  std::function<std::optional<std::string>(Place&)> makePath;
  // errno after each call, which both must refuse; 0 where both give 1.
  int error = 0;
  std::string shortText = "s";
  std::string longText = "l";
  // The texts GetInfo hands out after the SetInfo, when it gives 1.
  std::string shortBack;
  std::string longBack;
};

// A path that both calls must refuse with `error`, with ordinary texts.
SweepCase Refused(const char* name, int error, std::function<std::optional<std::string>(Place&)> makePath) {
  SweepCase c;
  c.name = name;
  c.error = error;
  c.makePath = std::move(makePath);
  return c;
}

std::string EveryNonzeroByte(bool descending) {
  std::string text;
  for (int b = 1; b < 256; ++b) text.push_back(static_cast<char>(descending ? 256 - b : b));
  return text;
}

std::vector<SweepCase> Cases() {
  const std::string huge(kHugeTextSize, '\xA5');
  const std::string every = EveryNonzeroByte(false);
  const std::string everyDown = EveryNonzeroByte(true);
  auto fixed = [](const char* path) { return [path](Place&) { return std::optional<std::string>(path); }; };
  return {
      // What open(2) refuses: the system's own code.
      Refused("empty path", ENOENT, fixed("")),
      Refused("missing file", ENOENT, [](Place& p) { return p.dir.File("missing"); }),
      Refused("missing directory", ENOENT, [](Place& p) { return p.dir.File("missing/child"); }),
      Refused("a file taken for a directory", ENOTDIR, [](Place& p) { return p.Plain("file") + "/child"; }),
      Refused("trailing slash on a regular file", ENOTDIR, [](Place& p) { return p.Plain("file") + "/"; }),
      Refused("path longer than PATH_MAX", ENAMETOOLONG,
              [](Place& p) {
                std::string path = p.dir.path();
                while (path.size() <= PATH_MAX) path += "/component";
                return path;
              }),
      Refused("component longer than NAME_MAX", ENAMETOOLONG,
              [](Place& p) { return p.dir.File(std::string(NAME_MAX + 1, 'n')); }),
      Refused("dangling symlink", ENOENT,
              [](Place& p) {
                p.watched.push_back(p.dir.File("nowhere"));  // not made by SetInfo
                return p.Link("dangling", p.dir.File("nowhere"));
              }),
      Refused("symlink to itself", ELOOP, [](Place& p) { return p.Link("loop", p.dir.File("loop")); }),
      Refused("symlink loop", ELOOP,
              [](Place& p) {
                p.Link("loop-b", p.dir.File("loop-a"));
                return p.Link("loop-a", p.dir.File("loop-b"));
              }),
      Refused("socket, refused before any open", ENODEV, [](Place& p) { return MakeSocket(p.dir.File("sock")); }),
      // What is not a regular file: EISDIR or ENODEV.
      Refused("directory", EISDIR, [](Place& p) { return p.dir.path(); }),
      Refused("directory with trailing slash", EISDIR, [](Place& p) { return p.dir.path() + "/"; }),
      Refused("FIFO with no reader", ENODEV, [](Place& p) { return MakeFifo(p.dir.File("fifo")); }),
      Refused("/dev/null", ENODEV, fixed("/dev/null")),
      Refused("/dev/zero", ENODEV, fixed("/dev/zero")),
      // Kernel files look like regular files but are interfaces to the
      // kernel: refused before any read or write. The kernel refuses to
      // open those of mode 0444 or 0400 to write (EACCES, root too), before
      // the file class could see what they are: SetInfo still says it.
      Refused("/proc file of mode 0444", ENODEV, fixed("/proc/version")),
      Refused("/proc/sys file of mode 0444", ENODEV, fixed("/proc/sys/kernel/osrelease")),
      Refused("/proc file this process may write", ENODEV, fixed("/proc/self/comm")),
      Refused("/sys file", ENODEV, fixed("/sys/kernel/mm/transparent_hugepage/enabled")),
      Refused("sysfs file of mode 0400", ENODEV,
              [](Place&) {
                const std::string path = ReadOnlySysfsFile();
                return path.empty() ? std::nullopt : std::optional<std::string>(path);
              }),
      // What both calls take.
      {"symlink to a regular file", [](Place& p) { return p.Link("link", p.Plain("target")); }, 0, "s", "l",
       "s", "l"},
      {"texts of 1 MiB", [](Place& p) { return p.Plain("file"); }, 0, huge, huge, huge.substr(0, 8),
       huge.substr(0, 16)},
      {"every nonzero byte value", [](Place& p) { return p.Plain("file"); }, 0, everyDown, every,
       everyDown.substr(0, 8), every.substr(0, 16)},
      {"zero byte inside the texts", [](Place& p) { return p.Plain("file"); }, 0, std::string("ab\0cd", 5),
       std::string("x\0yz", 4), "ab", "x"},
      {"empty texts", [](Place& p) { return p.Plain("file"); }, 0, "", "", "", ""},
  };
}

// What went wrong with the two calls of a case both take, in words.
std::string AcceptanceProblems(const std::string& path, const SweepCase& c) {
  std::string problems;
  const int set = SetInfo(path.c_str(), c.shortText.c_str(), c.longText.c_str());
  if (set != 1) problems += "SetInfo gave " + std::to_string(set) + "; ";
  OutBuffers out;
  const int get = GetInfo(path.c_str(), out.shortOut, out.longOut);
  if (get != 1) problems += "GetInfo gave " + std::to_string(get) + "; ";
  if (!out.Hold(c.shortBack, c.longBack)) problems += "GetInfo wrote other bytes than the texts; ";
  return problems;
}

TEST(BadInputTest, SweepGivesDocumentedResultsAndChangesNothingOnZero) {
  int tried = 0;
  std::vector<std::string> notHere;
  for (const SweepCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Place place;
    const std::optional<std::string> made = c.makePath(place);
    if (!made) {
      notHere.emplace_back(c.name);
      continue;
    }
    const std::string& path = *made;
    place.watched.push_back(path);
    std::vector<PathView> before;
    for (const auto& w : place.watched) before.push_back(View(w));

    const ChildEnd end = RunInChildTelling(
        [&] { return c.error != 0 ? RefusalProblems(path, c.error) : AcceptanceProblems(path, c); }, kCaseLimit);
    ASSERT_TRUE(end.exited) << "the calls " << end.Describe();
    EXPECT_EQ(end.report, "");
    ++tried;

    if (c.error != 0) {
      for (std::size_t i = 0; i < place.watched.size(); ++i) {
        EXPECT_TRUE(View(place.watched[i]) == before[i]) << place.watched[i] << " changed";
      }
    } else {
      const Bytes now = ReadAll(path);
      ASSERT_EQ(now.size(), kPlainSize + kRecordSize);
      EXPECT_TRUE(KeepsPrefix(now, PlainBytes(kPlainSize), kPlainSize));
    }
  }
  std::string skipped;
  for (const std::string& name : notHere) skipped += ", no " + name + " here";
  ReportFigure("bad input: " + std::to_string(tried) + " cases, each in its own process under a time limit" +
               skipped);
}

}  // namespace
