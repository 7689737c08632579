// Failures after the open, injected into the system calls the file class
// makes (the binary is linked with --wrap for each; with 64-bit file offsets
// glibc names them open64, pread64 and so on), and the count of the calls
// one export makes.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quillmark/quillmark.h"
#include "record/record_store.h"
#include "support/gtest_support.h"

using namespace quillmark::testing;
using quillmark::kRecordSize;
using quillmark::Status;

namespace {

// A call to break, and how.
struct Fault {
  std::string call;
  int error = 0;   // errno to fail with; 0 for a transfer of half the bytes
  int skip = 0;    // let this many matching calls pass first
  std::function<void()> before = nullptr;  // runs just before the broken call
};
// The calls to break, in order; the one being broken now.
std::deque<Fault> g_faults;
Fault g_broken;
std::map<std::string, int> g_calls;

// True when this call of `name` is the next one to break.
bool Breaks(const char* name) {
  ++g_calls[name];
  if (g_faults.empty() || g_faults.front().call != name) return false;
  if (g_faults.front().skip-- > 0) return false;
  g_broken = g_faults.front();
  g_faults.pop_front();
  if (g_broken.before) g_broken.before();
  return true;
}

int Fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

extern "C" {
int __real_open64(const char* path, int flags, ...);
int __real_openat64(int directory, const char* path, int flags, ...);
int __real_flock(int fd, int op);
int __real_fstat64(int fd, struct stat64* st);
int __real_fstatfs64(int fd, struct statfs64* fs);
ssize_t __real_pread64(int fd, void* buf, size_t n, off_t at);
ssize_t __real_pwrite64(int fd, const void* buf, size_t n, off_t at);
ssize_t __real_pwritev64v2(int fd, const struct iovec* iov, int count, off_t at, int flags);
int __real_ftruncate64(int fd, off_t length);
off_t __real_lseek64(int fd, off_t at, int whence);
int __real_getrlimit64(int resource, struct rlimit64* limit);
int __real_close(int fd);
ssize_t __real_fgetxattr(int fd, const char* name, void* value, size_t size);
int __real_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
int __real_fremovexattr(int fd, const char* name);

int __wrap_open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = (flags & O_CREAT) != 0 ? va_arg(args, int) : 0;
  va_end(args);
  if (Breaks("open")) return Fail(g_broken.error);
  return __real_open64(path, flags, mode);
}
// Taking the name (O_PATH) before the file is opened for its bytes.
int __wrap_openat64(int directory, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = (flags & O_CREAT) != 0 ? va_arg(args, int) : 0;
  va_end(args);
  if (Breaks("openat")) return Fail(g_broken.error);
  return __real_openat64(directory, path, flags, mode);
}
int __wrap_flock(int fd, int op) {
  if (Breaks("flock")) return Fail(g_broken.error);
  return __real_flock(fd, op);
}
int __wrap_fstat64(int fd, struct stat64* st) {
  if (Breaks("fstat") && g_broken.error != 0) return Fail(g_broken.error);
  return __real_fstat64(fd, st);
}
// A broken fstatfs with no error reports the file as one of procfs.
int __wrap_fstatfs64(int fd, struct statfs64* fs) {
  if (Breaks("fstatfs")) {
    if (g_broken.error != 0) return Fail(g_broken.error);
    const int rc = __real_fstatfs64(fd, fs);
    fs->f_type = PROC_SUPER_MAGIC;
    return rc;
  }
  return __real_fstatfs64(fd, fs);
}
ssize_t __wrap_pread64(int fd, void* buf, size_t n, off_t at) {
  if (Breaks("pread")) {
    if (g_broken.error != 0) return Fail(g_broken.error);
    return __real_pread64(fd, buf, n / 2, at);
  }
  return __real_pread64(fd, buf, n, at);
}
ssize_t __wrap_pwrite64(int fd, const void* buf, size_t n, off_t at) {
  if (Breaks("pwrite")) {
    if (g_broken.error != 0) return Fail(g_broken.error);
    return __real_pwrite64(fd, buf, n / 2, at);  // a device that filled up part-way
  }
  return __real_pwrite64(fd, buf, n, at);
}
ssize_t __wrap_pwritev64v2(int fd, const struct iovec* iov, int count, off_t at, int flags) {
  if (Breaks("pwritev2")) {
    if (g_broken.error != 0) return Fail(g_broken.error);
    struct iovec half = iov[0];
    half.iov_len /= 2;
    return __real_pwritev64v2(fd, &half, 1, at, flags);
  }
  return __real_pwritev64v2(fd, iov, count, at, flags);
}
int __wrap_ftruncate64(int fd, off_t length) {
  if (Breaks("ftruncate")) return Fail(g_broken.error);
  return __real_ftruncate64(fd, length);
}
off_t __wrap_lseek64(int fd, off_t at, int whence) {
  if (Breaks("lseek") && g_broken.error != 0) return Fail(g_broken.error);
  return __real_lseek64(fd, at, whence);
}
// A broken getrlimit with no error reports a file-size limit of 50 bytes,
// which the 40-byte test file and its record pass.
int __wrap_getrlimit64(int resource, struct rlimit64* limit) {
  if (resource == RLIMIT_FSIZE && Breaks("getrlimit")) {
    if (g_broken.error != 0) return Fail(g_broken.error);
    limit->rlim_cur = limit->rlim_max = 50;
    return 0;
  }
  return __real_getrlimit64(resource, limit);
}
ssize_t __wrap_fgetxattr(int fd, const char* name, void* value, size_t size) {
  if (Breaks("fgetxattr")) return Fail(g_broken.error);
  return __real_fgetxattr(fd, name, value, size);
}
int __wrap_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (Breaks("fsetxattr")) return Fail(g_broken.error);
  return __real_fsetxattr(fd, name, value, size, flags);
}
int __wrap_fremovexattr(int fd, const char* name) {
  if (Breaks("fremovexattr")) return Fail(g_broken.error);
  return __real_fremovexattr(fd, name);
}
int __wrap_close(int fd) {
  const int rc = __real_close(fd);
  if (Breaks("close")) return Fail(g_broken.error);
  return rc;
}
}

namespace {

using Calls = std::map<std::string, int>;

// Another program appending to `path` without any lock.
std::function<void()> UnlockedAppend(const std::string& path, const std::string& bytes) {
  return [path, bytes] {
    const int fd = __real_open64(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    __real_close(fd);
  };
}

// Another program rewriting the file's last `bytes.size()` bytes in place,
// without a lock, so that the length stays.
std::function<void()> UnlockedRewriteOfEnd(const std::string& path, const std::string& bytes) {
  return [path, bytes] {
    const int fd = __real_open64(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(__real_fstat64(fd, reinterpret_cast<struct stat64*>(&st)), 0);
    ASSERT_EQ(__real_pwrite64(fd, bytes.data(), bytes.size(), st.st_size - static_cast<off_t>(bytes.size())),
              static_cast<ssize_t>(bytes.size()));
    __real_close(fd);
  };
}

// Size of the file the faults are tried on.
constexpr std::size_t kUnstampedSize = 40;

class FaultTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    g_faults.clear();
    g_calls.clear();
  }
  // 40 bytes that carry no record, so a stamp appends.
  std::string Unstamped() { return Plain("file", kUnstampedSize); }
  static quillmark::Outcome Stamp(const std::string& path) {
    const quillmark::Keystream keystream = quillmark::KeystreamFor(nullptr);
    return quillmark::StampRecord(path.c_str(),
                                  quillmark::EncipherRecord("new", "new record", keystream), keystream);
  }
};

}  // namespace

// Every call first takes the name (openat with O_PATH) and looks at what it
// names (fstat) before it opens the file for its bytes through that
// descriptor (open of /proc/thread-self/fd/N), so that nothing but a regular
// file is ever opened; the name's descriptor is closed at once.
TEST_F(FaultTest, OneCallMakesOnlyTheSystemCallsItNeeds) {
  const std::string path = Unstamped();
  // An append goes to the true end of the file in one call.
  ASSERT_EQ(SetInfo(path.c_str(), "Rev-B", "Approved"), 1);
  EXPECT_EQ(g_calls, (Calls{{"openat", 1}, {"fstat", 2}, {"open", 1}, {"flock", 1}, {"pread", 1},
                            {"getrlimit", 1}, {"pwritev2", 1}, {"close", 2}}));
  // A replace writes where the old record stands; the memory is looked
  // up, since it may name records below the one replaced.
  g_calls.clear();
  ASSERT_EQ(SetInfo(path.c_str(), "Rev-C", "Approved"), 1);
  EXPECT_EQ(g_calls, (Calls{{"openat", 1}, {"fstat", 2}, {"open", 1}, {"flock", 1}, {"pread", 1}, {"fgetxattr", 1},
                            {"getrlimit", 1}, {"pwrite", 1}, {"close", 2}}));
  // The same label again, the most common stamp, costs no look-up.
  g_calls.clear();
  ASSERT_EQ(SetInfo(path.c_str(), "Rev-C", "Approved"), 1);
  EXPECT_EQ(g_calls, (Calls{{"openat", 1}, {"fstat", 2}, {"open", 1}, {"flock", 1}, {"pread", 1},
                            {"getrlimit", 1}, {"pwrite", 1}, {"close", 2}}));
  g_calls.clear();
  char s[8];
  char l[16];
  ASSERT_EQ(GetInfo(path.c_str(), s, l), 1);
  EXPECT_EQ(g_calls, (Calls{{"openat", 1}, {"fstat", 2}, {"open", 1}, {"flock", 1}, {"pread", 1}, {"close", 2}}));

  // A label too short for the presence rule leaves its memory with the
  // file, and the next stamp looks it up: only for such labels. A replace
  // writes the memory twice, first naming the old record and the new one,
  // then the new one alone, so that a process killed between the record's
  // write and the memory's leaves its tail named whichever it holds.
  if (dir.KeepsUserAttributes()) {
    const std::string labelled = Plain("short label", kUnstampedSize);
    g_calls.clear();
    ASSERT_EQ(SetInfo(labelled.c_str(), "v2", ""), 1);
    EXPECT_EQ(g_calls, (Calls{{"openat", 1}, {"fstat", 2}, {"open", 1}, {"flock", 1}, {"pread", 1}, {"getrlimit", 1},
                              {"pwritev2", 1}, {"fsetxattr", 1}, {"close", 2}}));
    g_calls.clear();
    ASSERT_EQ(SetInfo(labelled.c_str(), "v3", ""), 1);
    EXPECT_EQ(g_calls, (Calls{{"openat", 1}, {"fstat", 2}, {"open", 1}, {"flock", 1}, {"pread", 1}, {"fgetxattr", 1},
                              {"getrlimit", 1}, {"pwrite", 1}, {"fsetxattr", 2}, {"close", 2}}));
    EXPECT_EQ(FileSize(labelled), kUnstampedSize + kRecordSize);
    // The same label again changes nothing of the memory.
    g_calls.clear();
    ASSERT_EQ(SetInfo(labelled.c_str(), "v3", ""), 1);
    EXPECT_EQ(g_calls, (Calls{{"openat", 1}, {"fstat", 2}, {"open", 1}, {"flock", 1}, {"pread", 1}, {"fgetxattr", 1},
                              {"getrlimit", 1}, {"pwrite", 1}, {"close", 2}}));
  }

  // A file with no blocks, such as an empty one, also has its file system
  // looked at: that is how kernel files look.
  WriteAll(path, {});
  g_calls.clear();
  ASSERT_EQ(GetInfo(path.c_str(), s, l), 1);
  EXPECT_EQ(g_calls, (Calls{{"openat", 1}, {"fstat", 2}, {"open", 1}, {"flock", 1}, {"fstatfs", 1}, {"close", 2}}));
}

// Whatever a name leads to, only a regular file of a file system that
// keeps its bytes is opened for them: a FIFO, a device (through a link
// too), a socket, a directory and a kernel file are refused from their
// look-up alone, so no driver or FIFO peer sees an open.
TEST_F(FaultTest, NothingButARegularFileIsOpenedForItsBytes) {
  const std::string devNullLink = dir.File("null");
  ASSERT_EQ(::symlink("/dev/null", devNullLink.c_str()), 0);
  const struct {
    const char* name;
    std::string path;
    int error;
  } cases[] = {
      {"a FIFO", MakeFifo(dir.File("fifo")), ENODEV},
      {"a link to /dev/null", devNullLink, ENODEV},
      {"a socket", MakeSocket(dir.File("sock")), ENODEV},
      {"a directory", dir.path(), EISDIR},
      {"a kernel file", "/proc/self/status", ENODEV},
      {"a device node", dir.File("device"), ENODEV},
  };
  // The same device as /dev/null, made here where root may make one.
  const bool madeDevice = ::mknod(dir.File("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.path == dir.File("device") && !madeDevice) continue;
    char s[9] = "keep";
    char l[17] = "keep";
    g_calls.clear();
    EXPECT_EQ(SetInfo(c.path.c_str(), "a", "b"), 0);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(GetInfo(c.path.c_str(), s, l), 0);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(g_calls.count("open"), 0u) << "opened for its bytes";
    EXPECT_EQ(g_calls["openat"], 2);
  }
}

TEST_F(FaultTest, FailedAppendOrReplaceLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    bool stampedFirst;  // the file already ends in a record: a replace
    std::vector<Fault> faults;
    Status status;
    int osError;
  } cases[] = {
      {"append, write fails", false, {{"pwritev2", ENOSPC}}, Status::no_space, ENOSPC},
      {"append, past the file system's largest size", false, {{"pwritev2", EFBIG}}, Status::too_large, EFBIG},
      {"append, stops part-way", false, {{"pwritev2", 0}}, Status::no_space, ENOSPC},
      {"append, past the process's size limit", false, {{"getrlimit", 0}}, Status::too_large, EFBIG},
      {"replace, write fails", true, {{"pwrite", EIO}}, Status::io_error, EIO},
      {"replace, stops part-way, then fails", true, {{"pwrite", 0}, {"pwrite", ENOSPC}}, Status::no_space, ENOSPC},
      {"replace, past the process's size limit", true, {{"getrlimit", 0}}, Status::too_large, EFBIG},
      {"read fails", false, {{"pread", EIO}}, Status::io_error, EIO},
      {"short read", true, {{"pread", 0}}, Status::io_error, 0},
      {"stat fails", false, {{"fstat", EIO}}, Status::io_error, EIO},
      {"lock held", false, {{"flock", EWOULDBLOCK}}, Status::in_use, EWOULDBLOCK},
      {"immutable or append-only", false, {{"open", EPERM}}, Status::read_only, EPERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Unstamped();
    if (c.stampedFirst) {
      ASSERT_EQ(SetInfo(path.c_str(), "old", "old record"), 1);
    }
    const Bytes before = ReadAll(path);

    g_faults.assign(c.faults.begin(), c.faults.end());
    EXPECT_EQ(SetInfo(path.c_str(), "new", "new record"), 0);
    EXPECT_EQ(ReadAll(path), before);

    g_faults.assign(c.faults.begin(), c.faults.end());
    const quillmark::Outcome outcome = Stamp(path);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.osError, c.osError);
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_TRUE(g_faults.empty()) << "a fault was never reached";
  }
}

// A memory that cannot be read or written fails no stamp and changes no
// byte: the record is then left to the presence rule, as on a file system
// that keeps none, so the next stamp of a short label adds after it.
TEST_F(FaultTest, AMemoryThatCannotBeKeptFailsNothing) {
  const struct {
    const char* call;
    int error;
  } cases[] = {
      {"fsetxattr", ENOTSUP}, {"fsetxattr", EPERM}, {"fsetxattr", ENOSPC}, {"fsetxattr", EDQUOT},
      {"fsetxattr", E2BIG},   {"fgetxattr", EIO},   {"fgetxattr", ENOTSUP}, {"fgetxattr", ERANGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " fails with " + std::strerror(c.error));
    const std::string path = Unstamped();
    const bool failsFirst = std::string(c.call) == "fsetxattr";
    if (!failsFirst) {
      ASSERT_EQ(SetInfo(path.c_str(), "v2", ""), 1);
    }
    const Bytes before = ReadAll(path);
    // A failed write of the memory is tried once more after the record's.
    g_faults = {{c.call, c.error}};
    if (failsFirst) g_faults.push_back({c.call, c.error});
    errno = 0;
    ASSERT_EQ(SetInfo(path.c_str(), "v3", ""), 1);
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(g_faults.empty()) << "the fault was never reached";
    const Bytes after = ReadAll(path);
    ASSERT_EQ(after.size(), before.size() + kRecordSize);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    if (failsFirst) {
      // Nothing was remembered: the next stamp follows the record.
      ASSERT_EQ(SetInfo(path.c_str(), "v4", ""), 1);
      EXPECT_EQ(FileSize(path), after.size() + kRecordSize);
    }
  }
}

// Every way a memory can fail is said: the outcome carries the system's
// code, and a memory that could not be brought up to date is never left
// naming a record the file no longer holds.
TEST_F(FaultTest, AMemoryFailureIsReportedAndLeavesNoFalseMemory) {
  if (!dir.KeepsUserAttributes()) GTEST_SKIP() << "no user extended attributes here";
  const quillmark::Keystream keystream = quillmark::KeystreamFor(nullptr);
  const quillmark::RecordBytes v2 = quillmark::EncipherRecord("v2", "", keystream);
  const quillmark::RecordBytes v3 = quillmark::EncipherRecord("v3", "", keystream);
  const struct {
    const char* name;
    bool stampedFirst;  // a replace of a remembered record
    std::vector<Fault> faults;
    quillmark::MemoryKept memory;
    int osError;
    bool namesV3;  // afterwards the memory names the new record
  } cases[] = {
      {"append, no space", false, {{"fsetxattr", ENOSPC}, {"fsetxattr", ENOSPC}}, quillmark::MemoryKept::failed,
       ENOSPC, false},
      {"append, a quota", false, {{"fsetxattr", EDQUOT}, {"fsetxattr", EDQUOT}}, quillmark::MemoryKept::failed,
       EDQUOT, false},
      {"append, no user attributes", false, {{"fsetxattr", ENOTSUP}, {"fsetxattr", ENOTSUP}},
       quillmark::MemoryKept::failed, ENOTSUP, false},
      {"append, an I/O error", false, {{"fsetxattr", EIO}, {"fsetxattr", EIO}}, quillmark::MemoryKept::failed,
       EIO, false},
      {"append, the first try fails", false, {{"fsetxattr", ENOSPC}}, quillmark::MemoryKept::kept, 0, true},
      {"replace, a full disk", true, {{"fsetxattr", ENOSPC}, {"fsetxattr", ENOSPC}},
       quillmark::MemoryKept::failed, ENOSPC, false},
      {"replace, only the last step fails", true, {{"fsetxattr", ENOSPC, 1}}, quillmark::MemoryKept::kept, 0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Unstamped();
    ::removexattr(path.c_str(), "user.quillmark");
    if (c.stampedFirst) {
      ASSERT_EQ(quillmark::StampRecord(path.c_str(), v2, keystream).action, quillmark::Action::appended);
    }
    g_faults.assign(c.faults.begin(), c.faults.end());
    const quillmark::Outcome outcome = quillmark::StampRecord(path.c_str(), v3, keystream);
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(g_faults.empty()) << "a fault was never reached";
    EXPECT_TRUE(outcome.memoryNeeded);
    EXPECT_EQ(outcome.memory, c.memory);
    EXPECT_EQ(outcome.memoryError, c.osError);
    EXPECT_EQ(FileSize(path), kUnstampedSize + kRecordSize);
    // Whatever the memory holds now, it names no record but the one the
    // file ends in.
    quillmark::RecordTexts texts;
    EXPECT_EQ(quillmark::ReadRecord(path.c_str(), keystream, false, texts).remembered, c.namesV3);
    g_faults.clear();
    EXPECT_EQ(quillmark::StampRecord(path.c_str(), v2, keystream, quillmark::Placement::automatic, true).action,
              c.namesV3 ? quillmark::Action::replaced : quillmark::Action::appended);
  }
}

// A replace whose record cannot be written puts the old bytes back, and
// the memory written before it still names them.
TEST_F(FaultTest, AFailedReplaceLeavesTheOldRecordRemembered) {
  if (!dir.KeepsUserAttributes()) GTEST_SKIP() << "no user extended attributes here";
  const quillmark::Keystream keystream = quillmark::KeystreamFor(nullptr);
  const std::string path = Unstamped();
  ::removexattr(path.c_str(), "user.quillmark");
  ASSERT_EQ(quillmark::StampRecord(path.c_str(), quillmark::EncipherRecord("v2", "", keystream), keystream).action,
            quillmark::Action::appended);
  const Bytes before = ReadAll(path);
  g_faults = {{"pwrite", EIO}};
  const quillmark::Outcome failed =
      quillmark::StampRecord(path.c_str(), quillmark::EncipherRecord("v3", "", keystream), keystream);
  EXPECT_EQ(failed.status, Status::io_error);
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(quillmark::StripRecord(path.c_str(), keystream).action, quillmark::Action::removed);
  EXPECT_EQ(FileSize(path), kUnstampedSize);
}

TEST_F(FaultTest, AWriteStoppedPartWayIsCarriedOn) {
  // The device took half of an in-place write; the rest goes after it.
  const std::string path = Unstamped();
  ASSERT_EQ(SetInfo(path.c_str(), "old", "old record"), 1);
  const std::size_t length = ReadAll(path).size();
  g_faults = {{"pwrite", 0}};
  ASSERT_EQ(SetInfo(path.c_str(), "new", "new record"), 1);
  char s[9] = {};
  char l[17] = {};
  ASSERT_EQ(GetInfo(path.c_str(), s, l), 1);
  EXPECT_STREQ(s, "new");
  EXPECT_STREQ(l, "new record");
  EXPECT_EQ(ReadAll(path).size(), length);
}

TEST_F(FaultTest, APartialAppendIsCutOffOnlyWhileNoOneAppendedAfterIt) {
  // Half of the record lands, then another program appends right after it,
  // before the cut-back looks (its first step is the lseek). Cutting back
  // would take that program's bytes, so the file stays as it then stands.
  const std::string path = Unstamped();
  const Bytes before = ReadAll(path);
  const std::string theirs = "an entry of another program\n";
  g_faults = {{"pwritev2", 0}, {"lseek", 0, 0, UnlockedAppend(path, theirs)}};
  const quillmark::Outcome outcome = Stamp(path);
  EXPECT_EQ(outcome.status, Status::no_space);
  EXPECT_TRUE(g_faults.empty());
  EXPECT_EQ(g_calls.count("ftruncate"), 0u);
  const Bytes now = ReadAll(path);
  ASSERT_EQ(now.size(), before.size() + kRecordSize / 2 + theirs.size());
  EXPECT_EQ(Bytes(now.begin(), now.begin() + static_cast<long>(before.size())), before);
  EXPECT_EQ(std::string(now.end() - static_cast<long>(theirs.size()), now.end()), theirs);
}

TEST_F(FaultTest, KernelFilesAreRefusedBeforeAnyWrite) {
  // An empty file reports no blocks, as a procfs file does; the file
  // system it is on says whether it is a kernel interface.
  const std::string path = dir.File("empty");
  WriteAll(path, {});
  g_faults = {{"fstatfs", 0}};
  EXPECT_EQ(Stamp(path).status, Status::not_regular_file);
  EXPECT_EQ(g_calls.count("pwritev2") + g_calls.count("pwrite") + g_calls.count("ftruncate"), 0u);
  EXPECT_TRUE(ReadAll(path).empty());
  // On an ordinary file system the same empty file is stamped.
  EXPECT_EQ(Stamp(path).status, Status::ok);
  EXPECT_EQ(ReadAll(path).size(), kRecordSize);
}

TEST_F(FaultTest, StripCutsOnlyWhileTheFileHasTheLengthItRead) {
  // Another program appends between the read and the cut: the cut would
  // take its bytes, so nothing is cut and the file is reported in use.
  const std::string path = Unstamped();
  ASSERT_EQ(SetInfo(path.c_str(), "old", "old record"), 1);
  const std::string theirs = "late entry\n";
  // The third fstat is the one just before the cut (the first two look at
  // the name and at the file opened).
  g_faults = {{"fstat", 0, 2, UnlockedAppend(path, theirs)}};
  Bytes expected = ReadAll(path);
  expected.insert(expected.end(), theirs.begin(), theirs.end());
  const quillmark::Outcome outcome = quillmark::StripRecord(path.c_str(), quillmark::KeystreamFor(nullptr));
  EXPECT_EQ(outcome.status, Status::in_use);
  EXPECT_EQ(ReadAll(path), expected);
  EXPECT_EQ(g_calls.count("ftruncate"), 0u);
}

TEST_F(FaultTest, StripCutsOnlyWhileTheFileEndsInTheRecordItRead) {
  // Another program rewrites the file's last 24 bytes between the read
  // and the cut: the cut would take its bytes, so nothing is cut.
  const std::string path = Unstamped();
  ASSERT_EQ(SetInfo(path.c_str(), "old", "old record"), 1);
  const std::string theirs(24, 'z');
  g_faults = {{"fstat", 0, 2, UnlockedRewriteOfEnd(path, theirs)}};
  const quillmark::Outcome outcome = quillmark::StripRecord(path.c_str(), quillmark::KeystreamFor(nullptr));
  EXPECT_EQ(outcome.status, Status::in_use);
  const Bytes after = ReadAll(path);
  ASSERT_EQ(after.size(), kUnstampedSize + kRecordSize);
  EXPECT_EQ(std::string(after.end() - 24, after.end()), theirs);
  EXPECT_EQ(g_calls.count("ftruncate"), 0u);
}

TEST_F(FaultTest, ALimitLookedUpOnceIsStillKept) {
  // In a child, since the choice is the process's: after the one look-up
  // no write asks again, and a write past the limit is still refused
  // before it starts, for the same reason.
  const std::string path = Unstamped();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    g_faults = {{"getrlimit", 0}};  // the one look-up sees a limit of 50 bytes
    quillmark::LookUpSizeLimitOnlyNow();
    g_calls.clear();
    const quillmark::Outcome outcome = Stamp(path);  // 40 + 24 bytes: past it
    const bool asked = g_calls.count("getrlimit") != 0;
    const bool wrote = g_calls.count("pwritev2") + g_calls.count("pwrite") != 0;
    _exit(outcome.status == Status::too_large && !asked && !wrote ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadAll(path), PlainBytes(kUnstampedSize));
}

TEST_F(FaultTest, FailedReadOrCloseInGetInfoLeavesBuffersAlone) {
  for (const char* call : {"pread", "fstat", "close"}) {
    SCOPED_TRACE(call);
    const std::string path = Unstamped();
    ASSERT_EQ(SetInfo(path.c_str(), "abc", "def"), 1);
    // The first close is that of the name's descriptor, which says nothing
    // of the file.
    g_faults = {{call, EIO, std::string(call) == "close" ? 1 : 0}};
    char s[9] = "keep";
    char l[17] = "keep";
    EXPECT_EQ(GetInfo(path.c_str(), s, l), 0);
    EXPECT_STREQ(s, "keep");
    EXPECT_STREQ(l, "keep");
  }
}

TEST_F(FaultTest, FailedCloseAfterAWriteIsReportedAsFailure) {
  const std::string path = Unstamped();
  g_faults = {{"close", EIO, 1}};
  EXPECT_EQ(SetInfo(path.c_str(), "a", "b"), 0);
}

// A rekey writes over the old record; when that write fails, the old bytes
// go back, so the file still reads under the old key and can be tried again.
TEST_F(FaultTest, AFailedRekeyLeavesTheRecordUnderTheOldKey) {
  const quillmark::Keystream oldKey = quillmark::KeystreamFor(nullptr);
  const quillmark::Keystream newKey = quillmark::KeystreamFor("new site key");
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    Status status;
  } cases[] = {
      {"write fails", {{"pwrite", EIO}}, Status::io_error},
      {"write stops part-way, then fails", {{"pwrite", 0}, {"pwrite", ENOSPC}}, Status::no_space},
      {"past the process's size limit", {{"getrlimit", 0}}, Status::too_large},
      {"lock held", {{"flock", EWOULDBLOCK}}, Status::in_use},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Unstamped();
    ASSERT_EQ(SetInfo(path.c_str(), "old", "old record"), 1);
    const Bytes before = ReadAll(path);
    g_faults.assign(c.faults.begin(), c.faults.end());
    EXPECT_EQ(quillmark::RekeyRecord(path.c_str(), oldKey, newKey).status, c.status);
    EXPECT_TRUE(g_faults.empty()) << "a fault was never reached";
    EXPECT_EQ(ReadAll(path), before);
  }
}

// What a host finds in errno after a 0 for failures no real file can be
// made to give on demand: a quota, a memory shortage, a code the library
// has no row for, and a failure for which the system gave no code at all.
TEST_F(FaultTest, TheExportsLeaveTheReasonOfAnInjectedFailureInErrno) {
  struct Case {
    const char* name;
    Fault fault;
    bool getInfoToo;  // GetInfo makes the broken call as well
    int expected;
  } cases[] = {
      {"disk quota exhausted", {"pwritev2", EDQUOT}, false, EDQUOT},
      {"out of memory at the open", {"open", ENOMEM}, true, ENOMEM},
      {"out of memory at the read", {"pread", ENOMEM}, true, ENOMEM},
      {"a code of the system's own", {"pread", ESTALE}, true, ESTALE},
      {"a short read, which has no code: EIO", {"pread", 0}, true, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Unstamped();
    const Bytes before = ReadAll(path);
    g_faults = {c.fault};
    errno = EXDEV;
    EXPECT_EQ(SetInfo(path.c_str(), "new", "new record"), 0);
    EXPECT_EQ(errno, c.expected) << std::strerror(errno);
    EXPECT_TRUE(g_faults.empty()) << "the fault was never reached";
    EXPECT_EQ(ReadAll(path), before);
    if (!c.getInfoToo) continue;
    g_faults = {c.fault};
    char s[9] = "keep";
    char l[17] = "keep";
    errno = EXDEV;
    EXPECT_EQ(GetInfo(path.c_str(), s, l), 0);
    EXPECT_EQ(errno, c.expected) << std::strerror(errno);
    EXPECT_TRUE(g_faults.empty()) << "the fault was never reached";
    EXPECT_STREQ(s, "keep");
  }
}
