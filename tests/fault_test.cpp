// Failures after the open, injected into the system calls the file class
// makes (the binary is linked with --wrap for each; with 64-bit file offsets
// glibc names them open64, pread64 and so on), and the count of the calls
// one export makes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <map>
#include <string>

#include "quillmark/quillmark.h"
#include "record_store.h"
#include "test_support.h"

using namespace quillmark::testing;

namespace {

// Which call to break next, and how.
struct Fault {
  std::string call;   // "" for none
  int error = 0;      // errno to fail with, or 0 for a short transfer
  int skip = 0;       // let this many matching calls pass first
} g_fault;
std::map<std::string, int> g_calls;

// True when this call of `name` is the one to break.
bool Breaks(const char* name) {
  ++g_calls[name];
  if (g_fault.call != name) return false;
  if (g_fault.skip-- > 0) return false;
  g_fault.call.clear();
  return true;
}

}  // namespace

extern "C" {
int __real_open64(const char* path, int flags, ...);
int __real_flock(int fd, int op);
int __real_fstat64(int fd, struct stat64* st);
ssize_t __real_pread64(int fd, void* buf, size_t n, off_t at);
ssize_t __real_pwrite64(int fd, const void* buf, size_t n, off_t at);
int __real_ftruncate64(int fd, off_t length);
int __real_close(int fd);

int __wrap_open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = (flags & O_CREAT) != 0 ? va_arg(args, int) : 0;
  va_end(args);
  if (Breaks("open")) return errno = g_fault.error, -1;
  return __real_open64(path, flags, mode);
}
int __wrap_flock(int fd, int op) {
  if (Breaks("flock")) return errno = g_fault.error, -1;
  return __real_flock(fd, op);
}
int __wrap_fstat64(int fd, struct stat64* st) {
  if (Breaks("fstat")) return errno = g_fault.error, -1;
  return __real_fstat64(fd, st);
}
ssize_t __wrap_pread64(int fd, void* buf, size_t n, off_t at) {
  if (Breaks("pread")) {
    if (g_fault.error != 0) return errno = g_fault.error, -1;
    return __real_pread64(fd, buf, n / 2, at);
  }
  return __real_pread64(fd, buf, n, at);
}
ssize_t __wrap_pwrite64(int fd, const void* buf, size_t n, off_t at) {
  if (Breaks("pwrite")) {
    if (g_fault.error != 0) return errno = g_fault.error, -1;
    return __real_pwrite64(fd, buf, n / 2, at);  // a device that filled up part-way
  }
  return __real_pwrite64(fd, buf, n, at);
}
int __wrap_ftruncate64(int fd, off_t length) {
  if (Breaks("ftruncate")) return errno = g_fault.error, -1;
  return __real_ftruncate64(fd, length);
}
int __wrap_close(int fd) {
  const int rc = __real_close(fd);
  if (Breaks("close")) return errno = g_fault.error, -1;
  return rc;
}
}

namespace {

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fault = {};
    g_calls.clear();
  }
  // 40 bytes whose byte 24 from the end is zero, so a stamp appends.
  std::string Unstamped() {
    Bytes bytes(40, 0x41);
    bytes[40 - quillmark::kRecordSize] = 0;
    const std::string path = dir.File("file");
    WriteAll(path, bytes);
    return path;
  }
  ScratchDir dir;
};

}  // namespace

TEST_F(FaultTest, OneCallMakesOnlyTheSystemCallsItNeeds) {
  const std::string path = Unstamped();
  ASSERT_EQ(SetInfo(path.c_str(), "a", "b"), 1);
  EXPECT_EQ(g_calls, (std::map<std::string, int>{
                         {"open", 1}, {"flock", 1}, {"fstat", 1}, {"pread", 1}, {"pwrite", 1}, {"close", 1}}));
  g_calls.clear();
  char s[8];
  char l[16];
  ASSERT_EQ(GetInfo(path.c_str(), s, l), 1);
  EXPECT_EQ(g_calls, (std::map<std::string, int>{
                         {"open", 1}, {"flock", 1}, {"fstat", 1}, {"pread", 1}, {"close", 1}}));
}

TEST_F(FaultTest, FailedAppendOrReplaceLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    bool stampedFirst;  // the file already ends in a record: a replace
    Fault fault;
    quillmark::Status status;
  } cases[] = {
      {"append, write fails", false, {"pwrite", ENOSPC}, quillmark::Status::no_space},
      {"append, write past the size limit", false, {"pwrite", EFBIG}, quillmark::Status::too_large},
      {"append, short write", false, {"pwrite", 0}, quillmark::Status::no_space},
      {"replace, write fails", true, {"pwrite", EIO}, quillmark::Status::io_error},
      {"replace, short write", true, {"pwrite", 0}, quillmark::Status::no_space},
      {"read fails", false, {"pread", EIO}, quillmark::Status::io_error},
      {"short read", true, {"pread", 0}, quillmark::Status::io_error},
      {"stat fails", false, {"fstat", EIO}, quillmark::Status::io_error},
      {"lock held", false, {"flock", EWOULDBLOCK}, quillmark::Status::in_use},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Unstamped();
    if (c.stampedFirst) ASSERT_EQ(SetInfo(path.c_str(), "old", "old record"), 1);
    const Bytes before = ReadAll(path);

    g_fault = c.fault;
    EXPECT_EQ(SetInfo(path.c_str(), "new", "new record"), 0);
    EXPECT_EQ(ReadAll(path), before);

    g_fault = c.fault;
    const auto outcome = quillmark::StampRecord(
        path.c_str(), quillmark::EncipherRecord("new", "new record", nullptr));
    EXPECT_EQ(outcome.status, c.status);
    if (c.fault.error != 0) EXPECT_EQ(outcome.osError, c.fault.error);
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_TRUE(g_fault.call.empty()) << "the fault was never reached";
  }
}

TEST_F(FaultTest, FailedReadOrCloseInGetInfoLeavesBuffersAlone) {
  for (const char* call : {"pread", "fstat", "close"}) {
    SCOPED_TRACE(call);
    const std::string path = Unstamped();
    ASSERT_EQ(SetInfo(path.c_str(), "abc", "def"), 1);
    g_fault = {call, EIO};
    char s[9] = "keep";
    char l[17] = "keep";
    EXPECT_EQ(GetInfo(path.c_str(), s, l), 0);
    EXPECT_STREQ(s, "keep");
    EXPECT_STREQ(l, "keep");
  }
}

TEST_F(FaultTest, FailedCloseAfterAWriteIsReportedAsFailure) {
  const std::string path = Unstamped();
  g_fault = {"close", EIO};
  EXPECT_EQ(SetInfo(path.c_str(), "a", "b"), 0);
}
