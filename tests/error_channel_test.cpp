// Why a call gave 0, as a host finds it in errno right after the call: the
// system's own code where there was one, EINVAL for a null argument, and
// ENODEV or EISDIR for what is not a regular file. A call that gives 1
// leaves errno as the host had it. Every refusal also leaves the file and
// GetInfo's buffers as they were. The paths a host might pass by mistake
// are swept, each in a process of its own, in reliability/bad_input_test.cpp.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "quillmark/quillmark.h"
#include "record/record_store.h"
#include "support/export_calls.h"
#include "support/gtest_support.h"

using namespace quillmark::testing;

namespace {

// Limit for the calls of a child; they take microseconds.
constexpr std::chrono::milliseconds kChildLimit{10000};
// What a child returns when it could not set itself up.
constexpr int kNotSetUp = 255;

class ErrorChannelTest : public FileTest {};

// The kernel file systems besides /proc and /sys whose files look like
// regular files: each is taken where it is mounted, or mounted in the
// scratch directory, and one of its read-only files is tried (read-only by
// its mode, so that even a library that wrote would change nothing). A
// file system that is neither mounted nor can be is skipped, saying so.
struct KernelFileSystem {
  const char* type;
  unsigned long magic;
};
void PrintTo(const KernelFileSystem& kind, std::ostream* os) { *os << kind.type; }

class KernelFileSystemTest : public FileTest,
                             public ::testing::WithParamInterface<KernelFileSystem> {
 protected:
  // Where the file system is mounted, by /proc/self/mounts, or empty.
  static std::string MountedAt(const char* type) {
    std::ifstream mounts("/proc/self/mounts");
    std::string source, target, fsType, rest;
    while (mounts >> source >> target >> fsType && std::getline(mounts, rest)) {
      if (fsType == type) return target;
    }
    return "";
  }
  // A regular file of the file system with no write permission, near its root.
  static std::optional<std::string> ReadOnlyFileBelow(const std::string& root, unsigned long magic) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it.depth() > 2) {
        it.disable_recursion_pending();
        continue;
      }
      struct stat st {};
      struct statfs sfs {};
      const std::string path = it->path().string();
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0 &&
          ::statfs(path.c_str(), &sfs) == 0 && static_cast<unsigned long>(sfs.f_type) == magic) {
        return path;
      }
    }
    return std::nullopt;
  }
};

TEST_P(KernelFileSystemTest, ItsFilesAreRefusedWithEnodev) {
  const KernelFileSystem& kind = GetParam();
  // Where the system has it mounted (the path may lie outside a chroot),
  // else mounted here.
  std::optional<std::string> file;
  const std::string mountedAt = MountedAt(kind.type);
  if (!mountedAt.empty()) file = ReadOnlyFileBelow(mountedAt, kind.magic);
  std::optional<ScratchMount> mountedHere;
  if (!file) {
    mountedHere.emplace(dir.File(kind.type), kind.type, "");
    if (!mountedHere->mounted()) GTEST_SKIP() << kind.type << " is not mounted: " << mountedHere->whyNot();
    file = ReadOnlyFileBelow(mountedHere->path(), kind.magic);
  }
  if (!file) GTEST_SKIP() << kind.type << " has no read-only regular file to try";
  SCOPED_TRACE(*file);
  // Opened to read only, the file reaches the library's look at its file
  // system (the tool's get and inspect open so).
  quillmark::Trailer trailer;
  EXPECT_EQ(quillmark::ReadTrailer(file->c_str(), quillmark::FileAccess::shared, trailer).status,
            quillmark::Status::not_regular_file);
  // The exports open to read and write, which the kernel may refuse by
  // itself (debugfs under lockdown); either way the library names the file
  // for what it is.
  EXPECT_EQ(RefusalProblems(*file, ENODEV), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KernelFileSystemTest,
    ::testing::Values(KernelFileSystem{"debugfs", 0x64626720}, KernelFileSystem{"securityfs", 0x73636673},
                      KernelFileSystem{"configfs", 0x62656570}, KernelFileSystem{"tracefs", 0x74726163}),
    [](const ::testing::TestParamInfo<KernelFileSystem>& info) { return std::string(info.param.type); });

// Each null argument alone: 0 with EINVAL, the file and the buffers as
// they were.
TEST_F(ErrorChannelTest, NullArgumentsGiveEinvalAndTouchNothing) {
  const std::string path = Plain("nulls");
  const Bytes before = ReadAll(path);
  const char* const p = path.c_str();
  OutBuffers out;
  const struct {
    const char* what;
    std::function<int()> call;
  } cases[] = {
      {"SetInfo without path", [] { return SetInfo(nullptr, "a", "b"); }},
      {"SetInfo without short text", [&] { return SetInfo(p, nullptr, "b"); }},
      {"SetInfo without long text", [&] { return SetInfo(p, "a", nullptr); }},
      {"GetInfo without path", [&] { return GetInfo(nullptr, out.shortOut, out.longOut); }},
      {"GetInfo without short buffer", [&] { return GetInfo(p, nullptr, out.longOut); }},
      {"GetInfo without long buffer", [&] { return GetInfo(p, out.shortOut, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RefusedWith(c.what, EINVAL, c.call), "");
    EXPECT_TRUE(out.Untouched()) << "a buffer was written";
  }
  EXPECT_EQ(ReadAll(path), before);
}

TEST_F(ErrorChannelTest, AFileInUseGivesEwouldblock) {
  const std::string path = Plain("held");
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(RefusalProblems(path, EWOULDBLOCK), "");
  ::close(fd);
}

// A file the host may read but not write, and one in a directory it may not
// enter. Root may write any file, so as root the calls run in a child that
// has dropped to an unprivileged user, as a real host would be.
TEST_F(ErrorChannelTest, PermissionDeniedGivesEaccesAndChangesNothing) {
  const std::string readOnly = Plain("readonly");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  const std::string closed = dir.File("closed");
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  const std::string inClosed = dir.PlainFile("closed/file");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  for (const std::string& path : {readOnly, inClosed}) {
    SCOPED_TRACE(path);
    const Bytes before = ReadAll(path);
    const ChildEnd end =
        RunInChildTelling([&] { return RefusalProblems(path, EACCES); }, kChildLimit, ChildUser::unprivileged);
    if (end.notDropped) GTEST_SKIP() << "cannot drop to an unprivileged user here";
    ASSERT_TRUE(end.exited) << "the calls " << end.Describe();
    EXPECT_EQ(end.report, "");
    EXPECT_EQ(ReadAll(path), before);
  }
}

TEST_F(ErrorChannelTest, AWritePastTheSizeLimitGivesEfbig) {
  const std::string path = Plain("limited", 1000);
  const ChildEnd end = RunInChild(
      [&] {
        // SIGXFSZ stays at its default: the library refuses the write before
        // it starts, so the child lives to tell.
        const rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return kNotSetUp;
        char s[9] = {};
        char l[17] = {};
        errno = kHostErrno;
        if (SetInfo(path.c_str(), "a", "b") != 0) return 1;
        if (errno != EFBIG) return 2;
        errno = kHostErrno;
        if (GetInfo(path.c_str(), s, l) != 1) return 3;  // reading needs no room
        return errno == kHostErrno ? 0 : 4;
      },
      kChildLimit);
  ASSERT_TRUE(end.exited) << "the calls " << end.Describe();
  ASSERT_NE(end.code, kNotSetUp);
  EXPECT_EQ(end.code, 0) << "1: SetInfo gave 1, 2: errno is not EFBIG, 3: GetInfo gave 0, "
                            "4: GetInfo changed errno";
}

TEST_F(ErrorChannelTest, FullAndReadOnlyFileSystemsGiveEnospcAndErofs) {
  ScratchMount small(dir.File("small"), "tmpfs", "size=64k");
  if (!small.mounted()) GTEST_SKIP() << small.whyNot();
  const std::string path = small.File("file");
  WriteAll(path, PlainBytes(8192));
  small.Fill();
  const Bytes before = ReadAll(path);
  errno = kHostErrno;
  EXPECT_EQ(SetInfo(path.c_str(), "a", "b"), 0);
  EXPECT_EQ(errno, ENOSPC) << std::strerror(errno);
  EXPECT_EQ(ReadAll(path), before);

  ASSERT_TRUE(small.MakeReadOnly()) << std::strerror(errno);
  EXPECT_EQ(RefusalProblems(path, EROFS), "");
  EXPECT_EQ(ReadAll(path), before);
}

TEST_F(ErrorChannelTest, ADoneCallLeavesErrnoAsTheHostHadIt) {
  const std::string path = Plain("done");
  const std::string tiny = Plain("tiny", 10);
  char s[9] = {};
  char l[17] = {};
  // After a failed call too, whose reason the host has seen and replaced.
  EXPECT_EQ(SetInfo(dir.File("missing").c_str(), "a", "b"), 0);
  for (const int hostErrno : {0, kHostErrno, ENOENT}) {
    SCOPED_TRACE(hostErrno);
    errno = hostErrno;
    EXPECT_EQ(SetInfo(path.c_str(), "first", "appended"), 1);
    EXPECT_EQ(errno, hostErrno);
    EXPECT_EQ(SetInfo(path.c_str(), "second", "replaced"), 1);
    EXPECT_EQ(errno, hostErrno);
    EXPECT_EQ(GetInfo(path.c_str(), s, l), 1);
    EXPECT_EQ(errno, hostErrno);
    EXPECT_EQ(GetInfo(tiny.c_str(), s, l), 1);  // shorter than a record
    EXPECT_EQ(errno, hostErrno);
  }
}

}  // namespace
