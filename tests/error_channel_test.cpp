// Why a call gave 0, as a host finds it in errno right after the call: the
// system's own code where there was one, EINVAL for a null argument, and
// ENODEV or EISDIR for what is not a regular file. A call that gives 1
// leaves errno as the host had it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "quillmark/quillmark.h"
#include "record/record_store.h"
#include "support/test_support.h"

using namespace quillmark::testing;

namespace {

// Left in errno by the test before each call: no call has a reason to
// give it, so finding it after a 0 means the call set nothing.
constexpr int kHostErrno = EXDEV;

// errno after a call that gave 0; -1 when it gave something else.
struct Reasons {
  int set;
  int get;
};

Reasons ReasonsFor(const std::string& path) {
  char s[9] = {};
  char l[17] = {};
  errno = kHostErrno;
  const int set = SetInfo(path.c_str(), "a", "b") == 0 ? errno : -1;
  errno = kHostErrno;
  const int get = GetInfo(path.c_str(), s, l) == 0 ? errno : -1;
  return {set, get};
}

std::string Name(int err) { return err < 0 ? "gave no 0" : std::strerror(err); }

// Runs `body` in a child process and gives its exit status, or -1 when
// the child did not exit normally.
template <typename Body>
int InChild(Body body) {
  // Nothing of the parent's buffered output is left for the child to
  // write again (under a file-size limit it could not).
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The two reasons of a child, packed into its exit status (errno values
// below 16 fit); 255 for "could not set up".
int Pack(const Reasons& r) { return r.set >= 0 && r.set < 16 && r.get >= 0 && r.get < 16 ? r.set * 16 + r.get : 254; }
constexpr int kNotSetUp = 255;

class ErrorChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("QUILLMARK_KEY"); }
  std::string Plain(const std::string& name, std::size_t size = 100) {
    const std::string path = dir.File(name);
    WriteAll(path, PlainBytes(size));
    return path;
  }
  ScratchDir dir;
};

TEST_F(ErrorChannelTest, AFailedOpenLeavesTheSystemsOwnCode) {
  const std::string target = Plain("target");
  const std::string loop = dir.File("loop");
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  const std::string sock = dir.File("sock");
  const int sfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const struct {
    const char* what;
    std::string path;
    int expected;
  } cases[] = {
      {"missing file", dir.File("missing"), ENOENT},
      {"missing directory", dir.File("missing/child"), ENOENT},
      {"a file taken for a directory", target + "/child", ENOTDIR},
      {"empty path", "", ENOENT},
      {"name longer than a name may be", dir.File(std::string(300, 'n')), ENAMETOOLONG},
      {"symbolic link to itself", loop, ELOOP},
      {"socket, which open(2) refuses", sock, ENXIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reasons r = ReasonsFor(c.path);
    EXPECT_EQ(r.set, c.expected) << Name(r.set);
    EXPECT_EQ(r.get, c.expected) << Name(r.get);
  }
  ::close(sfd);
}

TEST_F(ErrorChannelTest, WhatIsNotARegularFileGivesEnodevOrEisdir) {
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string path;
    int expected;
  } cases[] = {
      {"directory", dir.path(), EISDIR},
      {"FIFO", fifo, ENODEV},
      {"character device", "/dev/null", ENODEV},
      {"kernel file", "/proc/self/comm", ENODEV},
      // The kernel refuses to open these to write (EACCES, root too), before
      // the file class could see what they are: SetInfo still says it.
      {"kernel file of mode 0444", "/proc/sys/kernel/osrelease", ENODEV},
      {"sysfs file of mode 0400", ReadOnlySysfsFile(), ENODEV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.path.empty()) continue;  // no such sysfs file here
    const Reasons r = ReasonsFor(c.path);
    EXPECT_EQ(r.set, c.expected) << Name(r.set);
    EXPECT_EQ(r.get, c.expected) << Name(r.get);
  }
}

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

class KernelFileSystemTest : public ErrorChannelTest,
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
  const std::string mountPoint = dir.File(kind.type);
  bool mountedHere = false;
  if (!file) {
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
    if (::mount("none", mountPoint.c_str(), kind.type, 0, nullptr) != 0) {
      GTEST_SKIP() << kind.type << " is not mounted and cannot be mounted here: " << std::strerror(errno);
    }
    mountedHere = true;
    file = ReadOnlyFileBelow(mountPoint, kind.magic);
  }
  struct Unmount {
    const std::string& path;
    bool mounted;
    ~Unmount() {
      if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
  } unmount{mountPoint, mountedHere};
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
  const Reasons r = ReasonsFor(*file);
  EXPECT_EQ(r.set, ENODEV) << Name(r.set);
  EXPECT_EQ(r.get, ENODEV) << Name(r.get);
  char s[9] = "keep";
  char l[17] = "keep";
  EXPECT_EQ(GetInfo(file->c_str(), s, l), 0);
  EXPECT_STREQ(s, "keep");
  EXPECT_STREQ(l, "keep");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KernelFileSystemTest,
    ::testing::Values(KernelFileSystem{"debugfs", 0x64626720}, KernelFileSystem{"securityfs", 0x73636673},
                      KernelFileSystem{"configfs", 0x62656570}, KernelFileSystem{"tracefs", 0x74726163}),
    [](const ::testing::TestParamInfo<KernelFileSystem>& info) { return std::string(info.param.type); });

TEST_F(ErrorChannelTest, NullArgumentsGiveEinval) {
  const std::string path = Plain("nulls");
  char s[9] = {};
  char l[17] = {};
  const struct {
    const char* what;
    int (*call)(const std::string&, char*, char*);
  } cases[] = {
      {"SetInfo without path", [](const std::string&, char*, char*) { return SetInfo(nullptr, "a", "b"); }},
      {"SetInfo without short text",
       [](const std::string& p, char*, char*) { return SetInfo(p.c_str(), nullptr, "b"); }},
      {"SetInfo without long text",
       [](const std::string& p, char*, char*) { return SetInfo(p.c_str(), "a", nullptr); }},
      {"GetInfo without path", [](const std::string&, char* so, char* lo) { return GetInfo(nullptr, so, lo); }},
      {"GetInfo without short buffer",
       [](const std::string& p, char*, char* lo) { return GetInfo(p.c_str(), nullptr, lo); }},
      {"GetInfo without long buffer",
       [](const std::string& p, char* so, char*) { return GetInfo(p.c_str(), so, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    errno = kHostErrno;
    EXPECT_EQ(c.call(path, s, l), 0);
    EXPECT_EQ(errno, EINVAL) << std::strerror(errno);
  }
}

TEST_F(ErrorChannelTest, AFileInUseGivesEwouldblock) {
  const std::string path = Plain("held");
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const Reasons r = ReasonsFor(path);
  ::close(fd);
  EXPECT_EQ(r.set, EWOULDBLOCK) << Name(r.set);
  EXPECT_EQ(r.get, EWOULDBLOCK) << Name(r.get);
}

TEST_F(ErrorChannelTest, PermissionDeniedGivesEacces) {
  const std::string readOnly = Plain("readonly");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  const std::string closed = dir.File("closed");
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  WriteAll(closed + "/file", PlainBytes(100));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // As root the calls run in a child that has dropped to an unprivileged
  // user, who may read the first file and may not enter the directory.
  for (const std::string& path : {readOnly, closed + "/file"}) {
    SCOPED_TRACE(path);
    const int status = InChild([&] {
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return kNotSetUp;
      if (::geteuid() == 0) return kNotSetUp;
      return Pack(ReasonsFor(path));
    });
    if (status == kNotSetUp) GTEST_SKIP() << "cannot drop to an unprivileged user here";
    EXPECT_EQ(status, Pack({EACCES, EACCES})) << "set " << status / 16 << ", get " << status % 16;
  }
}

TEST_F(ErrorChannelTest, AWritePastTheSizeLimitGivesEfbig) {
  const std::string path = Plain("limited", 1000);
  const int status = InChild([&] {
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
  });
  ASSERT_NE(status, kNotSetUp);
  EXPECT_EQ(status, 0) << "1: SetInfo gave 1, 2: errno is not EFBIG, 3: GetInfo gave 0, "
                          "4: GetInfo changed errno";
}

TEST_F(ErrorChannelTest, FullAndReadOnlyFileSystemsGiveEnospcAndErofs) {
  const std::string mountPoint = dir.File("small");
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    const std::string& path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  const std::string path = mountPoint + "/file";
  WriteAll(path, PlainBytes(8192));
  {
    std::ofstream filler(mountPoint + "/filler", std::ios::binary);
    const std::string page(4096, 'f');
    while (filler.write(page.data(), static_cast<std::streamsize>(page.size())) && filler.flush()) {
    }
  }
  errno = kHostErrno;
  EXPECT_EQ(SetInfo(path.c_str(), "a", "b"), 0);
  EXPECT_EQ(errno, ENOSPC) << std::strerror(errno);

  // A remount ignores the source and the type; named all the same, since
  // valgrind takes a null type for a read of unaddressable bytes.
  ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  const Reasons r = ReasonsFor(path);
  EXPECT_EQ(r.set, EROFS) << Name(r.set);
  EXPECT_EQ(r.get, EROFS) << Name(r.get);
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
