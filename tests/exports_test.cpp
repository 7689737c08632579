// SetInfo and GetInfo through the shared library, on real files: every
// case copies a fixture, calls the export and re-reads the file from disk.
// Why a call gives 0 is in error_channel_test.cpp; the paths a host might
// pass by mistake are swept in reliability/bad_input_test.cpp.
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "quillmark/quillmark.h"
#include "record/info_record.h"
#include "record/record_store.h"
#include "support/gtest_support.h"

using quillmark::kRecordSize;
using namespace quillmark::testing;

namespace {

// Both strings are built from zero-ended character arrays, so each holds what the call wrote up to
// the first zero byte.
struct Texts {
  std::string shortText, longText;
};

// GetInfo into zero-filled buffers of 9 and 17 bytes, as a careful host does.
int Get(const std::string& path, Texts& out) {
  // GetInfo writes no terminator of its own. The ninth and seventeenth bytes stay zero and end the
  // string even when a field is full, as with the 8 bytes of "exactly8".
  char shortOut[9] = {};
  char longOut[17] = {};
  const int rc = GetInfo(path.c_str(), shortOut, longOut);
  // The caller's texts are replaced whatever the result, so after a call that gave 0 they are not
  // left over from an earlier one. Check the return value before the texts.
  out = {shortOut, longOut};
  return rc;
}

// The last 24 bytes, where a record stands. The file must hold at least that many, or the iterator
// would start before its beginning; callers check the size first or have just stamped the file.
Bytes Tail(const Bytes& file) { return Bytes(file.end() - kRecordSize, file.end()); }
// The first n bytes, compared with the earlier content to show that a stamp changed nothing before
// its record. n must not exceed the file's size.
Bytes Head(const Bytes& file, std::size_t n) { return Bytes(file.begin(), file.begin() + static_cast<long>(n)); }

class ExportsTest : public FileTest {};

}  // namespace

TEST_F(ExportsTest, RoundTripsTextsAndCutsThemToTheFieldSizes) {
  // The short field takes 8 bytes and the long one 16: "longer than eight" comes back as "longer
  // t". The last case has bytes above 0x7f, which are negative where char is signed.
  struct Case {
    std::string shortIn, longIn, shortOut, longOut;
  } cases[] = {
      {"abc", "hello", "abc", "hello"},
      {"exactly8", "exactly sixteen!", "exactly8", "exactly sixteen!"},
      {"longer than eight", "much longer than sixteen bytes", "longer t", "much longer than"},
      {"s", "", "s", ""},
      {"\x80\xff\x01", "\xfe\x7f\x81 high", "\x80\xff\x01", "\xfe\x7f\x81 high"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortIn + " / " + c.longIn);
    const std::string path = Plain("roundtrip");
    const Bytes before = ReadAll(path);
    ASSERT_EQ(SetInfo(path.c_str(), c.shortIn.c_str(), c.longIn.c_str()), 1);
    const Bytes after = ReadAll(path);
    // The plain file carries no record, so the stamp must append: 100 bytes become 124, and the
    // first 100 stay as they were.
    ASSERT_EQ(after.size(), before.size() + kRecordSize);
    EXPECT_EQ(Head(after, before.size()), before);
    Texts got;
    ASSERT_EQ(Get(path, got), 1);
    EXPECT_EQ(got.shortText, c.shortOut);
    EXPECT_EQ(got.longText, c.longOut);
  }
}

TEST_F(ExportsTest, EveryByteValueComesBack) {
  const std::string path = Plain("bytes");
  // The starts are 1, 17, 33 and so on up to 241, sixteen rounds in all. The 16-byte long texts
  // together cover the values 1 to 255; zero is left out because it would end the C string.
  for (int start = 1; start < 256; start += 16) {
    std::string shortIn, longIn;
    for (int i = 0; i < 8; ++i) shortIn.push_back(static_cast<char>((start + i - 1) % 255 + 1));
    // The remainder wraps 255 round to 1 and never gives 0. In the last round, with start 241, i =
    // 14 gives 254 % 255 + 1 = 255 and i = 15 gives 255 % 255 + 1 = 1.
    for (int i = 0; i < 16; ++i) longIn.push_back(static_cast<char>((start + i - 1) % 255 + 1));
    ASSERT_EQ(SetInfo(path.c_str(), shortIn.c_str(), longIn.c_str()), 1);
    Texts got;
    ASSERT_EQ(Get(path, got), 1);
    EXPECT_EQ(got.shortText, shortIn);
    EXPECT_EQ(got.longText, longIn);
  }
}

TEST_F(ExportsTest, SameTextInBothFieldsGivesTheSameLeadingBytes) {
  const std::string path = Plain("same");
  ASSERT_EQ(SetInfo(path.c_str(), "abcdefgh", "abcdefghijklmnop"), 1);
  const Bytes tail = Tail(ReadAll(path));
  // The short field is bytes 0 to 7 of the record and the long field bytes 8 to 23. Equal bytes
  // here mean that each field is enciphered from the start of the keystream, not that the long
  // field carries on where the short one ended. Changing this would make existing records
  // unreadable.
  EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 8), Bytes(tail.begin() + 8, tail.begin() + 16));
}

TEST_F(ExportsTest, ReplacesItsOwnRecordAndAppendsOtherwise) {
  const std::string path = Plain("replace");
  const Bytes original = ReadAll(path);
  ASSERT_EQ(SetInfo(path.c_str(), "first", "first long"), 1);
  ASSERT_EQ(SetInfo(path.c_str(), "second", "second long text"), 1);
  Bytes now = ReadAll(path);
  EXPECT_EQ(now.size(), original.size() + kRecordSize);  // replaced in place
  EXPECT_EQ(Head(now, original.size()), original);
  Texts got;
  ASSERT_EQ(Get(path, got), 1);
  EXPECT_EQ(got.shortText, "second");
  EXPECT_EQ(got.longText, "second long text");

  // An empty short text writes a record that starts with a zero byte, and
  // short texts carry too few letters for the presence rule: the memory the
  // stamp left finds them again, where the file system keeps one; without
  // it the next stamp adds a new record after them.
  const std::size_t kept = dir.KeepsUserAttributes() ? 1 : 2;
  ASSERT_EQ(SetInfo(path.c_str(), "", "only long"), 1);
  ASSERT_EQ(SetInfo(path.c_str(), "third", "x"), 1);
  now = ReadAll(path);
  EXPECT_EQ(now.size(), original.size() + kept * kRecordSize);
  ASSERT_EQ(Get(path, got), 1);
  EXPECT_EQ(got.shortText, "third");
  EXPECT_EQ(got.longText, "x");

  const std::string other = Plain("short texts");
  ASSERT_EQ(SetInfo(other.c_str(), "abc", "hello"), 1);
  ASSERT_EQ(SetInfo(other.c_str(), "second!", "another long"), 1);
  EXPECT_EQ(FileSize(other), kPlainFileSize + (kept == 1 ? 1 : 2) * kRecordSize);
  ASSERT_EQ(Get(other, got), 1);
  EXPECT_EQ(got.shortText, "second!");
  EXPECT_EQ(got.longText, "another long");
}

TEST_F(ExportsTest, A24ByteFileStartingWithZeroGrowsTo48) {
  const std::string path = dir.File("24");
  // The file is exactly one record long, so byte 24 from the end is its very first byte. This is
  // the smallest file in which that byte exists.
  Bytes bytes(kRecordSize, 0x55);
  bytes[0] = 0;
  WriteAll(path, bytes);
  ASSERT_EQ(SetInfo(path.c_str(), "s", "l"), 1);
  EXPECT_EQ(FileSize(path), 48u);
  EXPECT_EQ(Head(ReadAll(path), kRecordSize), bytes);
}

TEST_F(ExportsTest, TailsNotShapedLikeARecordKeepEveryByte) {
  // Byte 24 from the end is nonzero, but the tail is not a record: a zero
  // inside the short field's run, a nonzero after the long field's zeros,
  // or an empty short field with data after it. Each must be appended to.
  struct Case {
    const char* name;
    Bytes tail;
  } cases[] = {
      {"gap in short field", FromString(std::string("ab\0cdefg", 8) + std::string(16, 'x'))},
      {"data after long zeros", FromString(std::string("abcdefgh") + std::string("xy\0\0\0\0\0\0\0\0\0\0\0\0\0z", 16))},
      {"binary tail", Bytes{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the table itself. A miscounted tail would shift the bytes against the record's fields
    // and test some other shape.
    ASSERT_EQ(c.tail.size(), kRecordSize);
    const std::string path = dir.File("shape");
    Bytes content = FromString("some leading content ");
    content.insert(content.end(), c.tail.begin(), c.tail.end());
    WriteAll(path, content);
    ASSERT_EQ(SetInfo(path.c_str(), "s", "l"), 1);
    const Bytes after = ReadAll(path);
    // The 21 leading bytes and the 24 of the tail make 45, so a stamp that appends leaves 69. A
    // size of 45 would mean that the tail was overwritten.
    ASSERT_EQ(after.size(), content.size() + kRecordSize);
    EXPECT_EQ(Head(after, content.size()), content);
  }
}

TEST_F(ExportsTest, ATextFilesLastLineIsNeverTakenForARecord) {
  // 24 nonzero bytes are laid out like a full record, but a line of text
  // deciphers to noise: the stamp adds its record after it.
  const std::string path = dir.File("text");
  const Bytes content = FromString("A line of text that is long enough.\n");
  WriteAll(path, content);
  ASSERT_EQ(SetInfo(path.c_str(), "Rev-B", "Approved"), 1);
  const Bytes after = ReadAll(path);
  ASSERT_EQ(after.size(), content.size() + kRecordSize);
  EXPECT_EQ(Head(after, content.size()), content);
  // The record it added is found again: the next stamp replaces it.
  ASSERT_EQ(SetInfo(path.c_str(), "Rev-C", "Approved"), 1);
  EXPECT_EQ(FileSize(path), content.size() + kRecordSize);
}

TEST_F(ExportsTest, ZeroTailAndEmptyRecordsHandOutNothing) {
  const std::string path = Plain("zeros");
  WriteAll(path, Bytes(64, 0));
  // These buffers have exactly the field sizes and no room for a terminator, so the checks below
  // compare by length and not as C strings.
  char shortOut[8];
  char longOut[16];
  std::memset(shortOut, '#', sizeof shortOut);
  std::memset(longOut, '#', sizeof longOut);
  ASSERT_EQ(GetInfo(path.c_str(), shortOut, longOut), 1);
  // The call gives 1 although there is no text to hand out, and the filler shows that it wrote
  // nothing, not even a terminator. A host must therefore clear its buffers before the call.
  EXPECT_EQ(std::string(shortOut, 8), std::string(8, '#'));
  EXPECT_EQ(std::string(longOut, 16), std::string(16, '#'));

  ASSERT_EQ(SetInfo(path.c_str(), "", ""), 1);
  // Unused field bytes are stored as plain zeros and not enciphered, so two empty texts make a
  // record of 24 zero bytes.
  EXPECT_EQ(Tail(ReadAll(path)), Bytes(kRecordSize, 0));
}

TEST_F(ExportsTest, GetInfoWritesOnlyTheTextBytes) {
  const std::string path = Plain("exact");
  ASSERT_EQ(SetInfo(path.c_str(), "exactly8", "abc"), 1);
  // Four bytes longer than each field, so that a terminator or padding written after the text
  // would overwrite a '#' and show.
  char shortOut[12];
  char longOut[20];
  std::memset(shortOut, '#', sizeof shortOut);
  std::memset(longOut, '#', sizeof longOut);
  ASSERT_EQ(GetInfo(path.c_str(), shortOut, longOut), 1);
  EXPECT_EQ(std::string(shortOut, 12), "exactly8####");
  EXPECT_EQ(std::string(longOut, 20), "abc" + std::string(17, '#'));
}

TEST_F(ExportsTest, FilesShorterThanARecord) {
  // 23 is the largest size with no byte 24 from the end. GetInfo takes such a file as one without
  // a record and not as a failure; SetInfo appends, giving 24, 25 and 47 bytes.
  for (std::size_t size : {0u, 1u, 23u}) {
    SCOPED_TRACE(size);
    const std::string path = Plain("short", size);
    const Bytes before = ReadAll(path);
    char shortOut[9] = "unset";
    char longOut[17] = "unset";
    ASSERT_EQ(GetInfo(path.c_str(), shortOut, longOut), 1);
    EXPECT_STREQ(shortOut, "unset");
    EXPECT_STREQ(longOut, "unset");

    ASSERT_EQ(SetInfo(path.c_str(), "tiny", "file"), 1);
    const Bytes after = ReadAll(path);
    ASSERT_EQ(after.size(), size + kRecordSize);
    EXPECT_EQ(Head(after, size), before);
    Texts got;
    ASSERT_EQ(Get(path, got), 1);
    EXPECT_EQ(got.shortText, "tiny");
    EXPECT_EQ(got.longText, "file");
  }
}

// What a process on the other end of a FIFO sees of a call: nothing. The
// library takes the name without opening what it names (O_PATH), sees a
// FIFO and refuses it, so a writer or reader blocked in opening the FIFO
// stays blocked.
TEST_F(ExportsTest, AFifoIsRefusedWithoutBeingOpened) {
  const std::string fifo = MakeFifo(dir.File("fifo"));
  for (const char* call : {"SetInfo", "GetInfo"}) {
    for (const bool writer : {true, false}) {
      SCOPED_TRACE(std::string(call) + (writer ? ", blocked writer" : ", blocked reader"));
      const pid_t peer = ::fork();
      if (peer == 0) {
        ::open(fifo.c_str(), writer ? O_WRONLY : O_RDONLY);
        ::_exit(0);
      }
      if (!WaitUntilBlockedInOpen(peer)) {
        ::kill(peer, SIGKILL);
        ::waitpid(peer, nullptr, 0);
        GTEST_SKIP() << "cannot see the peer block in its open (/proc/PID/syscall)";
      }
      char s[9] = "keep";
      char l[17] = "keep";
      EXPECT_EQ(std::string(call) == "SetInfo" ? SetInfo(fifo.c_str(), "a", "b") : GetInfo(fifo.c_str(), s, l), 0);
      EXPECT_EQ(errno, ENODEV);
      EXPECT_STREQ(s, "keep");
      // Nothing opened the FIFO: its peer is still waiting for one.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(WaitUntilBlockedInOpen(peer)) << "the call released the peer";
      EXPECT_EQ(::waitpid(peer, nullptr, WNOHANG), 0) << "the peer ended: something opened the FIFO";
      ::kill(peer, SIGKILL);
      ::waitpid(peer, nullptr, 0);
    }
  }
}

TEST_F(ExportsTest, FileHeldByAnotherOpenerGivesZero) {
  const std::string path = Plain("held");
  const Bytes before = ReadAll(path);
  // Another open of the file, in this very process, holding the lock.
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the open file description, not to the process, so the library's own
  // open of the same file conflicts with it even here.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // Neither result of SetInfo, so the check cannot pass unless the thread stored one.
  int fromOtherThread = -1;
  std::thread([&] { fromOtherThread = SetInfo(path.c_str(), "a", "b"); }).join();
  EXPECT_EQ(fromOtherThread, 0);
  char s[9] = {};
  char l[17] = {};
  EXPECT_EQ(GetInfo(path.c_str(), s, l), 0);
  // flock is advisory: a plain read still works while the lock is held.
  EXPECT_EQ(ReadAll(path), before);
  ::close(fd);
  // Closing the only descriptor of that open released the lock.
  EXPECT_EQ(SetInfo(path.c_str(), "a", "b"), 1);  // free again
}

TEST_F(ExportsTest, ImmutableAndAppendOnlyFilesAreReadOnlyForBothCalls) {
  struct Case {
    const char* name;
    int flag;
  } cases[] = {{"immutable (chattr +i)", FS_IMMUTABLE_FL}, {"append-only (chattr +a)", FS_APPEND_FL}};
  const quillmark::Keystream keystream = quillmark::KeystreamFor(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Plain("flagged");
    const Bytes before = ReadAll(path);
    const InodeFlag flagged(path, c.flag);
    if (!flagged.set()) GTEST_SKIP() << flagged.whyNot();
    char s[9] = "keep";
    char l[17] = "keep";
    EXPECT_EQ(SetInfo(path.c_str(), "a", "b"), 0);
    EXPECT_EQ(GetInfo(path.c_str(), s, l), 0);
    EXPECT_STREQ(s, "keep");
    quillmark::Trailer trailer;
    EXPECT_EQ(quillmark::StampRecord(path.c_str(), quillmark::EncipherRecord("a", "b", keystream), keystream)
                  .status,
              quillmark::Status::read_only);
    EXPECT_EQ(quillmark::ReadTrailer(path.c_str(), quillmark::FileAccess::exclusive, trailer).status,
              quillmark::Status::read_only);
    // Looking needs no write access.
    EXPECT_TRUE(quillmark::ReadTrailer(path.c_str(), quillmark::FileAccess::shared, trailer).ok());
    EXPECT_EQ(ReadAll(path), before);
  }
}

TEST_F(ExportsTest, KernelFilesAreNeverWritten) {
  // As root the host name could be changed, so the calls run in a child
  // with a host name of its own (a UTS namespace); the process's own name
  // in /proc/self/comm is writable by any process.
  const ChildEnd end = RunInChild(
      [] {
        int failed = 0;
        char s[9] = {};
        char l[17] = {};
        ::prctl(PR_SET_NAME, "qm-comm-test", 0, 0, 0);
        failed |= SetInfo("/proc/self/comm", "s", "l") != 0 ? 1 : 0;
        failed |= GetInfo("/proc/self/comm", s, l) != 0 ? 1 : 0;
        char name[32] = {};
        ::prctl(PR_GET_NAME, name, 0, 0, 0);
        failed |= std::strcmp(name, "qm-comm-test") != 0 ? 2 : 0;
        if (::unshare(CLONE_NEWUTS) == 0 && ::sethostname("qm-host-test", 12) == 0) {
          failed |= SetInfo("/proc/sys/kernel/hostname", "s", "l") != 0 ? 4 : 0;
          char host[64] = {};
          ::gethostname(host, sizeof host - 1);
          failed |= std::strcmp(host, "qm-host-test") != 0 ? 8 : 0;
        }
        return failed;
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(end.exited) << "the calls " << end.Describe();
  EXPECT_EQ(end.code & 1, 0) << "a call on /proc/self/comm gave 1";
  EXPECT_EQ(end.code & 2, 0) << "the process's name changed";
  EXPECT_EQ(end.code & 4, 0) << "a call on the host name gave 1";
  EXPECT_EQ(end.code & 8, 0) << "the host name changed";
}

TEST_F(ExportsTest, FilesOfFourGibibytesAndMore) {
  const std::string path = dir.File("large");
  const std::uint64_t size = (std::uint64_t{5} << 30) + 3;  // sparse
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  const int rc = ::ftruncate(fd, static_cast<off_t>(size));
  ::close(fd);
  if (rc != 0) GTEST_SKIP() << "the file system here cannot hold a sparse 5 GiB file";
  ASSERT_EQ(SetInfo(path.c_str(), "big", "file past 4 GiB"), 1);
  EXPECT_EQ(FileSize(path), size + kRecordSize);
  ASSERT_EQ(SetInfo(path.c_str(), "bigger", "replaced"), 1);
  EXPECT_EQ(FileSize(path), size + kRecordSize);
  Texts got;
  ASSERT_EQ(Get(path, got), 1);
  EXPECT_EQ(got.shortText, "bigger");
  EXPECT_EQ(got.longText, "replaced");
}

#ifdef QUILLMARK_LIBRARY_PATH
TEST_F(ExportsTest, KeySettingIsReadWhenTheLibraryIsLoaded) {
  const std::string path = Plain("key");
  const LibraryWithKey keyed(QUILLMARK_LIBRARY_PATH, dir.path(), "my own key");
  ASSERT_EQ(keyed.SetInfo(path.c_str(), "secret", "texts"), 1);
  Texts got;
  char shortOut[9] = {};
  char longOut[17] = {};
  ASSERT_EQ(keyed.GetInfo(path.c_str(), shortOut, longOut), 1);
  EXPECT_STREQ(shortOut, "secret");

  // The record is what the core writes for that key, lengthened like any key.
  EXPECT_EQ(Tail(ReadAll(path)), RecordOf("secret", "texts", "my own key"));

  // This process's instance was loaded without the variable: the built-in
  // key, whatever the environment says now.
  ASSERT_EQ(::setenv("QUILLMARK_KEY", "my own key", 1), 0);
  ASSERT_EQ(Get(path, got), 1);
  EXPECT_NE(got.shortText, "secret");
  ::unsetenv("QUILLMARK_KEY");

  // Empty at load: the built-in key.
  const LibraryWithKey empty(QUILLMARK_LIBRARY_PATH, dir.path(), "");
  ASSERT_EQ(empty.SetInfo(path.c_str(), "secret", "texts"), 1);
  EXPECT_EQ(Tail(ReadAll(path)), RecordOf("secret", "texts"));
}

// QUILLMARK_GUESS and QUILLMARK_MEMORY are read at load too. Off, or of a
// value that is neither on nor off, the presence rule takes no tail a
// memory does not name: a file whose own last 24 bytes read as a strong
// label under the key gets a record added after them, never over them.
// A value that is neither leaves memories on.
TEST_F(ExportsTest, TheGuessSettingIsReadAtLoadAndAnUnknownValueGuessesNothing) {
  Bytes unlucky = PlainBytes(100);
  const Bytes strong = RecordOf("INV-0042", "Acme Ltd");
  unlucky.insert(unlucky.end(), strong.begin(), strong.end());
  const struct {
    const char* guess;  // null: unset
    bool replaces;
  } cases[] = {{nullptr, true}, {"on", true}, {"off", false}, {" off", false}, {"none", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guess ? c.guess : "(unset)");
    if (c.guess) {
      ::setenv("QUILLMARK_GUESS", c.guess, 1);
    } else {
      ::unsetenv("QUILLMARK_GUESS");
    }
    ::setenv("QUILLMARK_MEMORY", "disabled", 1);
    const LibraryWithKey library(QUILLMARK_LIBRARY_PATH, dir.path(), nullptr);
    ::unsetenv("QUILLMARK_GUESS");
    ::unsetenv("QUILLMARK_MEMORY");
    const std::string path = dir.File("unlucky");
    ::unlink(path.c_str());
    WriteAll(path, unlucky);
    ASSERT_EQ(library.SetInfo(path.c_str(), "INV-0043", "Acme Ltd"), 1);
    const Bytes after = ReadAll(path);
    EXPECT_EQ(after.size(), unlucky.size() + (c.replaces ? 0 : kRecordSize));
    EXPECT_TRUE(std::equal(unlucky.begin(), unlucky.end() - kRecordSize, after.begin()));
    if (!c.replaces) {
      EXPECT_TRUE(std::equal(unlucky.begin(), unlucky.end(), after.begin()));
      if (dir.KeepsUserAttributes()) {
        // Remembered (memories on), so the next stamp replaces its own record.
        ASSERT_EQ(library.SetInfo(path.c_str(), "v2", ""), 1);
        EXPECT_EQ(FileSize(path), unlucky.size() + kRecordSize);
      }
    }
  }
}
#endif
