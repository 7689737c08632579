// A sweep of paths and texts that a host might pass by mistake. Each case
// runs SetInfo, then GetInfo, in a child process under a time limit, so a
// hang or a crash shows as a failed case instead of taking the test down.
// A case must give the result the header documents, and where a call gives
// 0 nothing on disk and nothing in the caller's buffers may change.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "quillmark/quillmark.h"
#include "reliability_support.h"

using namespace quillmark::reliability;
using quillmark::kRecordSize;
using quillmark::testing::ReadAll;
using quillmark::testing::ScratchDir;
using quillmark::testing::WriteAll;

namespace {

// Limit for the two calls of one case; they take microseconds, a blocked
// open would take for ever.
constexpr std::chrono::milliseconds kCaseLimit{10000};
// Size of the regular files the cases stamp.
constexpr std::size_t kPlainSize = 100;
// Length of the oversized texts.
constexpr std::size_t kHugeTextSize = std::size_t{1} << 20;
// What the caller's buffers hold before GetInfo, to see every byte it writes.
constexpr char kUntouched = '#';

// Bits of a child's exit code: what its two calls did.
constexpr int kSetGaveOne = 1;
constexpr int kGetGaveOne = 2;
constexpr int kResultNotZeroOrOne = 4;
constexpr int kBuffersWrong = 8;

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
    const std::string path = dir.File(name);
    WriteAll(path, PlainBytes(kPlainSize));
    return path;
  }
  std::string Link(const std::string& name, const std::string& target) {
    const std::string path = dir.File(name);
    if (::symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink");
    return path;
  }
};

struct SweepCase {
  const char* name;
  std::function<std::string(Place&)> makePath;
  std::string shortText = "s";
  std::string longText = "l";
  int setResult = 0;
  int getResult = 0;
  // The texts GetInfo hands out after the SetInfo, when it gives 1.
  std::string shortBack;
  std::string longBack;
};

// A path that both calls must refuse, with ordinary texts.
SweepCase Refused(const char* name, std::function<std::string(Place&)> makePath) {
  SweepCase c;
  c.name = name;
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
  return {
      Refused("empty path", [](Place&) { return std::string(); }),
      Refused("path longer than PATH_MAX",
              [](Place& p) {
                std::string path = p.dir.path();
                while (path.size() <= PATH_MAX) path += "/component";
                return path;
              }),
      Refused("component longer than NAME_MAX",
              [](Place& p) { return p.dir.File(std::string(NAME_MAX + 1, 'n')); }),
      Refused("trailing slash on a regular file", [](Place& p) { return p.Plain("file") + "/"; }),
      Refused("dangling symlink",
              [](Place& p) {
                p.watched.push_back(p.dir.File("nowhere"));
                return p.Link("dangling", p.dir.File("nowhere"));
              }),
      Refused("symlink loop",
              [](Place& p) {
                p.Link("loop-b", p.dir.File("loop-a"));
                return p.Link("loop-a", p.dir.File("loop-b"));
              }),
      Refused("FIFO with no reader",
              [](Place& p) {
                const std::string path = p.dir.File("fifo");
                if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
                return path;
              }),
      Refused("socket",
              [](Place& p) {
                const std::string path = p.dir.File("sock");
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
                const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
                ::close(fd);
                if (rc != 0) throw std::runtime_error("bind");
                return path;
              }),
      Refused("/dev/null", [](Place&) { return std::string("/dev/null"); }),
      Refused("/dev/zero", [](Place&) { return std::string("/dev/zero"); }),
      // Kernel files look like regular files but are interfaces to the
      // kernel: refused before any read or write.
      Refused("/proc file", [](Place&) { return std::string("/proc/version"); }),
      Refused("/proc file this process may write", [](Place&) { return std::string("/proc/self/comm"); }),
      Refused("/sys file", [](Place&) { return std::string("/sys/kernel/mm/transparent_hugepage/enabled"); }),
      Refused("directory", [](Place& p) { return p.dir.path(); }),
      Refused("directory with trailing slash", [](Place& p) { return p.dir.path() + "/"; }),
      {"symlink to a regular file", [](Place& p) { return p.Link("link", p.Plain("target")); }, "s",
       "l", 1, 1, "s", "l"},
      {"texts of 1 MiB", [](Place& p) { return p.Plain("file"); }, huge, huge, 1, 1,
       huge.substr(0, 8), huge.substr(0, 16)},
      {"every nonzero byte value", [](Place& p) { return p.Plain("file"); }, everyDown, every, 1, 1,
       everyDown.substr(0, 8), every.substr(0, 16)},
      {"zero byte inside the texts", [](Place& p) { return p.Plain("file"); },
       std::string("ab\0cd", 5), std::string("x\0yz", 4), 1, 1, "ab", "x"},
      {"empty texts", [](Place& p) { return p.Plain("file"); }, "", "", 1, 1, "", ""},
  };
}

// Whether GetInfo left `buffer` as `text` followed by untouched bytes.
bool BufferHolds(const char* buffer, std::size_t size, const std::string& text) {
  for (std::size_t i = 0; i < size; ++i) {
    const char expected = i < text.size() ? text[i] : kUntouched;
    if (buffer[i] != expected) return false;
  }
  return true;
}

TEST(BadInputTest, SweepGivesDocumentedResultsAndChangesNothingOnZero) {
  int tried = 0;
  for (const SweepCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Place place;
    const std::string path = c.makePath(place);
    place.watched.push_back(path);
    std::vector<PathView> before;
    for (const auto& w : place.watched) before.push_back(View(w));

    const ChildEnd end = RunInChild(
        [&] {
          int code = 0;
          const int set = SetInfo(path.c_str(), c.shortText.c_str(), c.longText.c_str());
          char shortOut[9];
          char longOut[17];
          std::memset(shortOut, kUntouched, sizeof shortOut);
          std::memset(longOut, kUntouched, sizeof longOut);
          const int get = GetInfo(path.c_str(), shortOut, longOut);
          if (set == 1) code |= kSetGaveOne;
          if (get == 1) code |= kGetGaveOne;
          if ((set != 0 && set != 1) || (get != 0 && get != 1)) code |= kResultNotZeroOrOne;
          const std::string& shortBack = get == 1 ? c.shortBack : std::string();
          const std::string& longBack = get == 1 ? c.longBack : std::string();
          if (!BufferHolds(shortOut, sizeof shortOut, shortBack) ||
              !BufferHolds(longOut, sizeof longOut, longBack)) {
            code |= kBuffersWrong;
          }
          return code;
        },
        kCaseLimit);
    ASSERT_TRUE(end.exited) << "the calls " << end.Describe();
    EXPECT_EQ(end.code & kResultNotZeroOrOne, 0);
    EXPECT_EQ(end.code & kSetGaveOne ? 1 : 0, c.setResult) << "SetInfo";
    EXPECT_EQ(end.code & kGetGaveOne ? 1 : 0, c.getResult) << "GetInfo";
    EXPECT_EQ(end.code & kBuffersWrong, 0) << "GetInfo wrote other bytes than the texts";
    ++tried;

    if (c.setResult == 0) {
      for (std::size_t i = 0; i < place.watched.size(); ++i) {
        EXPECT_TRUE(View(place.watched[i]) == before[i]) << place.watched[i] << " changed";
      }
    } else {
      const Bytes now = ReadAll(path);
      ASSERT_EQ(now.size(), kPlainSize + kRecordSize);
      EXPECT_TRUE(KeepsPrefix(now, PlainBytes(kPlainSize), kPlainSize));
    }
  }
  ReportFigure("bad input: " + std::to_string(tried) +
               " cases, each in its own process under a time limit");
}

}  // namespace
