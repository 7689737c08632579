// An open file of the platform, the subset of the platform file class that
// the record code uses. One backend per platform implements it.
//
// Open reports failure through the Failure it returns; every other
// operation raises a CFileException. The destructor closes a file still
// open, quietly.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "classlib/file_exception.h"

namespace quillmark {

// How a file is opened.
enum class FileAccess {
  // Read and write, held so that no other opener can have the file at the
  // same time: what stamping, stripping and the exports need.
  exclusive,
  // Read only, beside other readers but not beside an exclusive holder:
  // for looking at a file without any side effect of opening it to write.
  shared,
  // As shared, for a dry run of a change: the file is opened read-only,
  // and the open also fails where an exclusive one would because the file
  // cannot be written (a read-only file system, an immutable or
  // append-only file, no write permission), with the same status. The
  // Windows backend opens it as shared and refuses a file with the
  // read-only attribute or on a read-only volume, as its exclusive open does.
  rehearsal,
};

// Writes are checked against the process's file-size limit (RLIMIT_FSIZE)
// before they start, so that the kernel never cuts one short or sends
// SIGXFSZ, which ends a process that keeps the signal's default action. By
// default the limit is looked up for every write, since a host can change
// it at any time. A program that never changes its own limit and ignores
// SIGXFSZ (the tool) can have it looked up once, now, and save a system call
// per write; should the limit change after all, the kernel refuses the
// write, and the reason given is the same.
void LookUpSizeLimitOnlyNow() noexcept;

// SetLength can hold other openers off for the moment of the cut with a
// write lease (Linux), so that no writer appends between the length check
// and the cut. The kernel tells a lease holder of every opener that waits
// with a signal, SIGIO by default, which ends a process that keeps the
// signal's default action; the library never changes a host's signal
// handling, so it takes no lease unless the program says it may: one that
// ignores SIGIO for good (the tool) calls this once, before any file is
// opened. Without it, or where the system gives no lease (a file the
// caller neither owns nor has CAP_LEASE for, a file system without
// leases), the cut is only checked against the length the open found.
void CutUnderWriteLease() noexcept;

// Names are bytes on Linux; on Windows they are in the code page the
// file APIs use, as CreateFileA takes them, which is what the DLL's hosts
// pass. A program that takes its names from the wide command line and the
// wide directory listings (the tool) calls this once, before any file is
// opened: from then on its names are UTF-8, so that it can open and show a
// name the code page cannot spell. A no-op on Linux.
void NamesInUtf8() noexcept;

// Where a name is opened when it is not opened as given: as one entry of
// an open directory, never through a symbolic link, and only while it is
// still the file the caller found there (device and inode). The name
// passed to Open is then that entry's name.
struct OpenBelow {
  // A directory's descriptor (POSIX), or the address of a HeldDirectory
  // (Windows, classlib/directory_win32.h); -1: open the name as given.
  std::intptr_t directory = -1;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The name is a relative path of any number of parts, resolved beneath
  // the directory with no link followed on any part and no way out of it
  // ("..", an absolute path: EXDEV; a link: ELOOP), whatever file it
  // finds there; device and inode are not asked.
  bool beneath = false;

  bool given() const { return directory != -1; }
};

// The system code Open gives when the entry of an OpenBelow is no longer
// the file it names (ESTALE on POSIX): replaced by another file since.
int NotTheFileFoundError() noexcept;

class CFile {
 public:
  CFile() = default;
  ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // Opens an existing regular file. Never creates a file; refuses
  // directories, devices, pipes, sockets and the files of kernel file
  // systems (procfs, sysfs and the like) before opening them for their
  // bytes, so that no driver or FIFO peer sees an open for them. Ok when
  // the file is open, otherwise why not. With `below` given, `path` is an
  // entry of that directory: a link there fails (ELOOP on POSIX), and so
  // does a file other than the one `below` names (NotTheFileFoundError(),
  // which Windows also gives a link or reparse point).
  // A rehearsal and a shared open leave the access time as it was where
  // the system lets them.
  [[nodiscard]] Failure Open(const char* path, FileAccess access, const OpenBelow& below = {});

  // Length of the file when it was opened.
  std::uint64_t GetLength() const { return m_length; }

  // Reads up to `count` bytes at `position`; returns how many were read.
  unsigned ReadAt(std::uint64_t position, void* buffer, unsigned count);
  // Writes all `count` bytes at `position`, in place, or raises. A write
  // that the process's file-size limit would refuse is not started.
  void WriteAt(std::uint64_t position, const void* buffer, unsigned count);
  // Adds `count` bytes at the file's true end, even when another writer
  // appended after the open. If it fails part-way, the bytes it added are
  // cut off again as long as no one appended after them; then it raises.
  void Append(const void* buffer, unsigned count);
  // Cuts the file to `length`, only while it still has the length the open
  // found and, with `cut` given, while the bytes from `length` to its end
  // are still those `cut` holds: after another writer's append or rewrite
  // it raises (Status::in_use). Under CutUnderWriteLease, a file that
  // another process has open is not cut (Status::in_use) unless it lets go
  // within the wait WaitForOthers set; the bytes are checked under the
  // lease, so that no writer can change them between the check and the
  // cut, and a lease the kernel broke meanwhile (another opener waited
  // past its lease-break time) stops the cut.
  void SetLength(std::uint64_t length, const unsigned char* cut = nullptr);
  // Writes `count` bytes over the file's last `count`, as WriteAt, and under
  // CutUnderWriteLease the same way SetLength cuts: under a write lease,
  // only while the file still has its length and ends in `old`. Without
  // the lease (the library's callers) it is WriteAt: another writer of the
  // file who takes no lock can change its end between the read and the
  // write.
  void ReplaceEnd(const void* buffer, const unsigned char* old, unsigned count);
  // How long SetLength keeps trying a file that another process holds
  // open, with pauses that grow as Open's waiting does, and what it asks
  // between tries (true gives up at once); `giveUp` must outlive the file's
  // use. Zero, the default, tries once.
  void WaitForOthers(std::chrono::milliseconds wait, const std::function<bool()>* giveUp) {
    m_wait = wait;
    m_giveUp = giveUp;
  }
  void Close();
  // Closes without raising; for ways out that already carry an error.
  void Abort() noexcept;

  // Sets the file's access and modification times back to those the open
  // found (to the nanosecond on POSIX, to the 100 ns on Windows), so that a
  // change to its end leaves them as they were. 0 when done, else the
  // system's code: a file the caller does not own (EPERM) keeps the times
  // the change gave it.
  int RestoreTimes() noexcept;
  // What RestoreTimes would give, found without setting anything: for a
  // dry run that keeps times, which must say what the change would.
  int WhyTimesCannotBeRestored() const noexcept;

  // A small named value that the file system keeps with the file and that
  // copies made to keep everything (cp -a, rsync -X, tar --xattrs) carry
  // along: a user extended attribute on Linux ("user." before `name`), a
  // named stream on an NTFS volume that has them. None of these calls
  // throws: a system that keeps no such value or holds one of another size
  // is read as no value, and a write or removal it refuses (no user
  // attributes, no permission, no space, a quota) gives the system's code.
  //
  // The value's length when one of 1 to `size` bytes was read into
  // `buffer`, otherwise 0.
  std::size_t ReadAttribute(const char* name, void* buffer, std::size_t size) noexcept;
  // 0 when the value now holds `size` bytes of `value`, else the system's
  // code (errno, or GetLastError() on Windows).
  int WriteAttribute(const char* name, const void* value, std::size_t size) noexcept;
  // Removes the value: 0 when there is none now, else the system's code.
  int RemoveAttribute(const char* name) noexcept;

  bool IsOpen() const { return m_handle != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;

  std::intptr_t m_handle = kNoHandle;  // a descriptor or a HANDLE
  std::uint64_t m_length = 0;
  // The access and modification times the open found: seconds and
  // nanoseconds on POSIX, FILETIME ticks on Windows.
  std::int64_t m_accessTime[2] = {0, 0};
  std::int64_t m_modifyTime[2] = {0, 0};
#ifdef _WIN32
  // The path the file was opened by, for the named streams beside it.
  std::wstring m_openPath;
#endif
  std::uint64_t m_owner = 0;  // the owner's user id (POSIX)
  std::chrono::milliseconds m_wait{0};
  const std::function<bool()>* m_giveUp = nullptr;
};

// Reads up to `limit` bytes from the start of the regular file at `path`,
// opened to read only, beside any other opener and without a lock: for a
// small file that a setting comes from, such as a key file. Anything that
// is not a regular file is refused before a byte is read (a FIFO or a
// device could block or never end). Ok when read, otherwise why it was
// refused or could not be opened or read.
[[nodiscard]] Failure ReadFileStart(const char* path, std::size_t limit, std::string& bytes);

}  // namespace quillmark
