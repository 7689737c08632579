// Small fixtures shared by the tests, the fuzzers and the benchmarks, with
// no test framework: a scratch directory, whole-file reads and writes that
// bypass the library, files that carry no record, FIFOs and sockets, mounts
// and child processes for one test, hex and counted strings, copies of the
// library loaded under a key, and the label table's reader.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "classlib/cstring.h"

namespace quillmark::testing {

using Bytes = std::vector<unsigned char>;

// Size of a plain file when a test names none.
constexpr std::size_t kPlainFileSize = 100;

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  // A new file `name` of PlainBytes(size): it carries no record. Its path.
  std::string PlainFile(const std::string& name, std::size_t size = kPlainFileSize) const;
  // Whether its file system keeps user extended attributes, where stamps
  // leave their memory (ext4, xfs, btrfs; tmpfs from Linux 6.6).
  bool KeepsUserAttributes() const;

 private:
  std::string m_path;
};

Bytes ReadAll(const std::string& path);
void WriteAll(const std::string& path, const Bytes& bytes);
Bytes FromString(const std::string& text);
// `size` bytes that carry no record, so that a stamp appends after them:
// varied bytes, so a shifted or overwritten byte shows, then 24 zero bytes
// (a file shorter than that is all zeros).
Bytes PlainBytes(std::size_t size);
std::uint64_t FileSize(const std::string& path);

// The 24 bytes of the record that `key` (null: the built-in key) gives two
// texts, as SetInfo writes them.
Bytes RecordOf(const std::string& shortText, const std::string& longText, const char* key = nullptr);

// A FIFO, and a Unix socket with nobody listening, made at `path`; both
// give `path` back and throw when the system refuses.
std::string MakeFifo(const std::string& path);
std::string MakeSocket(const std::string& path);

// Drops a process running as root to the user and group "nobody", with no
// supplementary groups, so that file permissions apply to it as to a host
// that is no administrator. True when the process runs as a user other
// than root afterwards (a process that is not root is one already).
bool DropToUnprivilegedUser();

// A file system mounted at `at` (the directory is made when missing) for
// one test, and taken off again when it goes, before the scratch directory
// around it is removed. A tmpfs of one MiB unless told otherwise; `options`
// are mount(8)'s -o, empty for none.
class ScratchMount {
 public:
  explicit ScratchMount(std::string at, const std::string& type = "tmpfs",
                        const std::string& options = "size=1m");
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool mounted() const { return m_mounted; }
  // Why it is not mounted, for the message of a skipped test.
  const std::string& whyNot() const { return m_whyNot; }
  const std::string& path() const { return m_at; }
  std::string File(const std::string& name) const { return m_at + "/" + name; }
  // Mounted read-only from now on; false when the remount failed.
  bool MakeReadOnly();
  // Fills every free page with the file "filler", so that nothing more fits.
  void Fill();

 private:
  std::string m_at;
  std::string m_type;
  std::string m_whyNot;
  bool m_mounted = false;
};

// Writes all of `bytes` to the descriptor `fd` (a pipe, a terminal), or
// as much as it takes before the other end is gone.
void WriteFully(int fd, const std::string& bytes);

// An inode flag (chattr +i, +a: FS_IMMUTABLE_FL, FS_APPEND_FL) set on the
// file at `path` for one test, and taken off again when it goes.
class InodeFlag {
 public:
  InodeFlag(const std::string& path, long flag);
  ~InodeFlag();
  InodeFlag(const InodeFlag&) = delete;
  InodeFlag& operator=(const InodeFlag&) = delete;

  bool set() const { return m_set; }
  // Why it is not set, for the message of a skipped test.
  const std::string& whyNot() const { return m_whyNot; }

 private:
  int m_fd;
  long m_before = 0;
  bool m_set = false;
  std::string m_whyNot;
};

// How a child process ended.
struct ChildEnd {
  bool exited = false;     // returned from its body
  int code = -1;           // the body's result, when it exited
  int signal = 0;          // the signal that ended it, if any
  bool timedOut = false;   // still running at the deadline, then killed
  bool notDropped = false; // asked to run unprivileged, it could not drop
  std::string report;      // what a body of RunInChildTelling said
  std::string Describe() const;
};

// Who a child runs as: the test's own user, or the one DropToUnprivilegedUser
// leaves, dropped to before the body runs.
enum class ChildUser { same, unprivileged };

// Runs `body` in a forked child that exits with its result (0 to 255), and
// kills the child once `limit` has passed; a hang or a crash shows in the
// ChildEnd instead of taking the test down.
ChildEnd RunInChild(const std::function<int()>& body, std::chrono::milliseconds limit,
                    ChildUser user = ChildUser::same);

// The same for a body that tells what it found: its text comes back in
// `report` (a child's errno and buffers are its own). A body that threw,
// or a child that ended before its body returned, leaves a report that
// says so, so that an empty one always means the body ran to its end.
ChildEnd RunInChildTelling(const std::function<std::string()>& body, std::chrono::milliseconds limit,
                           ChildUser user = ChildUser::same);

// Waits for `pid` up to `limit`, then kills it.
ChildEnd WaitForChild(int pid, std::chrono::milliseconds limit);

// Waits (up to 10 s) until the process `pid` is blocked in an open, as a
// peer of a FIFO is until its other end is opened. False if it never is.
bool WaitUntilBlockedInOpen(int pid);

// A sysfs file only its owner may read (mode 0400), which the kernel will
// not open to write, or "" when the system shows none.
std::string ReadOnlySysfsFile();

// Lower-case hex digits of `bytes`, and back.
std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);

// A counted string holding exactly `bytes`, zero bytes too, and back.
CString ToCString(const std::string& bytes);
std::string FromCString(const CString& text);

// A separate instance of the shared library, loaded from a copy of its
// file with QUILLMARK_KEY set to `key` (null: unset) while it loads. The
// library reads the variable once, at load, so this is how a test sees
// what a host started with that environment sees.
class LibraryWithKey {
 public:
  LibraryWithKey(const std::string& libraryPath, const std::string& scratchDir, const char* key);
  ~LibraryWithKey();
  LibraryWithKey(const LibraryWithKey&) = delete;
  LibraryWithKey& operator=(const LibraryWithKey&) = delete;

  int SetInfo(const char* path, const char* shortText, const char* longText) const;
  int GetInfo(const char* path, char* shortOut, char* longOut) const;

 private:
  void* m_handle = nullptr;
  int (*m_setInfo)(const char*, const char*, const char*) = nullptr;
  int (*m_getInfo)(const char*, char*, char*) = nullptr;
};

// A label of the table in tests/vectors/labels.tsv (make_labels.py): its
// encoding, its letters and digits as Python counts them, and its texts.
struct TableLabel {
  std::string encoding;
  std::size_t letters = 0;
  std::string shortText, longText;
};

// The labels of the table at `path`, their texts with \xHH escapes undone.
std::vector<TableLabel> ReadLabelTable(const std::string& path);

}  // namespace quillmark::testing
