// The write fails for real: the process may not write past a size limit
// (RLIMIT_FSIZE, with SIGXFSZ at its default, which would kill the process),
// or the file system is full. SetInfo must give 0, leave the file byte for
// byte as it was and the process alive with its signal handling unchanged;
// a replace within the limit, which needs no new room, still succeeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "quillmark/quillmark.h"
#include "reliability_support.h"

using namespace quillmark::reliability;
using quillmark::testing::ScratchMount;

namespace {

// Limit for one call in a child; calls take microseconds.
constexpr std::chrono::milliseconds kCallLimit{10000};
// Size of the small file system, a few pages of tmpfs.
constexpr const char* kSmallFsOptions = "size=64k";
constexpr std::size_t kPageSize = 4096;

// After a stamp of ("new", "new record") that gave `expected`: a refused
// stamp (0) left the file byte for byte as it was; a done one (1) kept the
// plain bytes and ends in the new record. Returns whether it was refused.
bool ExpectRefusedOrStamped(const Bytes& after, const Bytes& before, std::size_t plainSize,
                            int expected) {
  if (expected == 0) {
    EXPECT_EQ(after, before);
    return true;
  }
  EXPECT_TRUE(KeepsPrefix(after, before, plainSize));
  EXPECT_TRUE(EndsInOneOf(after, {{"new", "new record"}}));
  return false;
}

struct SizeLimitCase {
  const char* name;
  std::size_t plainSize;
  long roomLeft;       // bytes the limit allows past the file's end (negative: before it)
  bool stampedFirst;   // the file ends in a record, so the stamp replaces it
  int expected;
};

// What the child returns when the library changed its SIGXFSZ handling.
constexpr int kDispositionChanged = 101;

TEST(WriteFailureTest, SizeLimitStopsAWriteAndLeavesTheFileAsItWas) {
  const SizeLimitCase cases[] = {
      {"no room at all", 1000, 0, false, 0},
      {"room for one byte: a short write", 1000, 1, false, 0},
      {"room for all but one byte", 1000, kRecordSize - 1, false, 0},
      {"room for exactly one record", 1000, kRecordSize, false, 1},
      {"replace needs no room", 1000, 0, true, 1},
      // The file is already longer than the limit allows: writing in place
      // ends past it, and writing at or past it would raise SIGXFSZ.
      {"replace ending past the limit", 1000, -10, true, 0},
      {"replace starting past the limit", 1000, -100, true, 0},
  };
  ScratchDir dir;
  int refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("limited");
    WriteAll(path, PlainBytes(c.plainSize));
    if (c.stampedFirst) {
      ASSERT_EQ(SetInfo(path.c_str(), "old", "old record"), 1);
    }
    const Bytes before = ReadAll(path);
    const ChildEnd end = RunInChild(
        [&] {
          ::signal(SIGXFSZ, SIG_DFL);
          const rlim_t size = static_cast<rlim_t>(static_cast<long>(before.size()) + c.roomLeft);
          const rlimit limit{size, size};
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
          const int result = SetInfo(path.c_str(), "new", "new record");
          struct sigaction now {};
          if (::sigaction(SIGXFSZ, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) {
            return kDispositionChanged;
          }
          return result;
        },
        kCallLimit);
    ASSERT_TRUE(end.exited) << "the process did not survive the call: " << end.Describe();
    EXPECT_EQ(end.code, c.expected);
    if (ExpectRefusedOrStamped(ReadAll(path), before, c.plainSize, c.expected)) ++refused;
  }
  ReportFigure("size limit: " + std::to_string(refused) + " writes refused by RLIMIT_FSIZE, " +
               "SIGXFSZ at its default, 0 bytes changed, no process killed");
}

struct DiskFullCase {
  const char* name;
  std::size_t plainSize;
  bool stampedFirst;
  int expected;
};

TEST(WriteFailureTest, FullFileSystemStopsAnAppendAndLeavesTheFileAsItWas) {
  const DiskFullCase cases[] = {
      // The record would start a new page: nothing can be written.
      {"append at a page boundary", 2 * kPageSize, false, 0},
      // Ten bytes fit the file's last page, the rest need a new one.
      {"append across a page boundary", 2 * kPageSize - 10, false, 0},
      {"replace on a full device", 2 * kPageSize - 10, true, 1},
  };
  ScratchDir dir;
  int refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string where = "fs-" + std::to_string(c.plainSize) + (c.stampedFirst ? "-stamped" : "");
    ScratchMount fs(dir.File(where), "tmpfs", kSmallFsOptions);
    if (!fs.mounted()) GTEST_SKIP() << fs.whyNot();
    const std::string path = fs.File("victim");
    WriteAll(path, PlainBytes(c.plainSize));
    if (c.stampedFirst) {
      ASSERT_EQ(SetInfo(path.c_str(), "old", "old record"), 1);
    }
    fs.Fill();
    const Bytes before = ReadAll(path);
    EXPECT_EQ(SetInfo(path.c_str(), "new", "new record"), c.expected);
    if (ExpectRefusedOrStamped(ReadAll(path), before, c.plainSize, c.expected)) ++refused;
  }
  ReportFigure("full tmpfs (" + std::string(kSmallFsOptions) + "): " + std::to_string(refused) +
               " appends refused with no space, 0 bytes changed");
}

}  // namespace
