// POSIX backend of CFile: positional reads and writes on a descriptor, so
// that a stamp costs open, lock, stat, one read, the size-limit look-up,
// one write and close.
#include <fcntl.h>
#include <linux/openat2.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <new>

#include "classlib/file.h"
#include "classlib/kernel_files.h"
#include "classlib/open_beneath.h"
#include "classlib/os_codes_posix.h"
#include "classlib/retry.h"

static_assert(sizeof(off_t) == 8, "large files need a 64-bit off_t");

namespace quillmark {
namespace {

// Kernel file systems whose files look like regular files but are the
// kernel's interfaces: writing one changes the system (a host name, a
// process's name), truncating one can mean anything, and reading gives what
// the kernel makes up. Their files report no allocated blocks, which keeps
// the look-up off the common path. Two magic numbers are missing from
// <linux/magic.h>.
constexpr unsigned long kConfigfsMagic = 0x62656570;
constexpr unsigned long kFuseControlMagic = 0x65735543;
constexpr unsigned long kKernelFileSystems[] = {
    PROC_SUPER_MAGIC,    SYSFS_MAGIC,        DEBUGFS_MAGIC,    TRACEFS_MAGIC,
    CGROUP_SUPER_MAGIC,  CGROUP2_SUPER_MAGIC, SECURITYFS_MAGIC, SELINUX_MAGIC,
    SMACK_MAGIC,         BPF_FS_MAGIC,       EFIVARFS_MAGIC,   PSTOREFS_MAGIC,
    RDTGROUP_SUPER_MAGIC, BINFMTFS_MAGIC,    NSFS_MAGIC,       kConfigfsMagic,
    kFuseControlMagic,
};

// capget's interface (linux/capability.h): its third version, which
// reads two words per set, and the number of CAP_FOWNER.
constexpr std::uint32_t kCapabilityVersion3 = 0x20080522;
constexpr unsigned kFileOwnerCapability = 3;

// Whether CutUnderWriteLease was called.
std::atomic<bool> g_cutUnderLease{false};

[[noreturn]] void Raise(int err) { throw CFileException(StatusOf(err), err); }

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }


bool IsKernelFileSystem(const struct statfs& fs) {
  for (const unsigned long magic : kKernelFileSystems) {
    if (static_cast<unsigned long>(fs.f_type) == magic) return true;
  }
  return false;
}

bool OnKernelFileSystem(int fd, int& err) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) {
    err = errno;
    return true;  // unknown: refuse rather than guess
  }
  if (!IsKernelFileSystem(fs)) return false;
  err = kNotRegularFileError;
  return true;
}

// The name by which a descriptor opens its file again: the file itself,
// whatever has since taken its name. /proc/thread-self, not /proc/self:
// a thread with a descriptor table of its own (the tool's workers,
// unshare(CLONE_FILES)) would otherwise reach into the process's table,
// where the same number is another file or none.
struct DescriptorPath {
  // Written by hand: snprintf cost about as much as the rest of a call's
  // own work (callgrind, 5 January 2027).
  explicit DescriptorPath(int fd) {
    static constexpr char kPrefix[] = "/proc/thread-self/fd/";
    std::memcpy(text, kPrefix, sizeof kPrefix - 1);
    char digits[12];
    std::size_t count = 0;
    unsigned value = fd < 0 ? 0u : static_cast<unsigned>(fd);
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    std::size_t at = sizeof kPrefix - 1;
    while (count != 0) text[at++] = digits[--count];
    text[at] = '\0';
  }
  char text[40];
};

// For a dry run: why an exclusive open of the regular file `fd` would fail
// because it cannot be written, or 0. The write access is asked of the
// system for the caller's effective ids (read-only file systems and
// immutable files included); an append-only file can be opened to write
// with O_APPEND only, which the exclusive open does not ask for.
int WhyNotWritable(int fd) {
  const DescriptorPath self(fd);
  if (::faccessat(AT_FDCWD, self.text, W_OK, AT_EACCESS) != 0 && errno != ENOSYS && errno != EINVAL &&
      errno != ENOENT) {
    return errno;
  }
  long flags = 0;  // the kernel writes an int; a zeroed long leaves no byte undefined
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
    return EPERM;
  }
  return 0;
}

// Takes the name without opening the file for its bytes (O_PATH): nothing
// a driver, a FIFO's other end or a terminal sees happens, and the file
// can be judged by fstat before it is opened. A name as given is followed
// where it leads, as the exports promise; an entry below a directory is
// not followed if it is a link, and a path beneath one is resolved with
// no link followed on any part and no way out of it (openat2).
int TakeName(int directory, const char* path, const OpenBelow& below) {
  if (below.beneath) return OpenBeneath(directory, path, O_PATH);
  const int flags = O_PATH | O_CLOEXEC | (below.given() ? O_NOFOLLOW : 0);
  return RetryOnSignal([&] { return ::openat(directory, path, flags); });
}

// Opens the file that `named` (TakeName) holds for its bytes, through its
// descriptor's name, so that it is that very file. Reads that change
// nothing ask the system to leave the access time as it was, where it
// lets them (the owner's, or with CAP_FOWNER). Without /proc (a bare
// chroot), the name is opened again and the caller checks it is the same
// file.
int OpenNamed(int named, int directory, const char* path, const OpenBelow& below, int flags,
              FileAccess access) {
  const DescriptorPath self(named);
  auto openWith = [&](int with) {
    const int fd = RetryOnSignal([&] { return ::open(self.text, with); });
    if (fd >= 0 || errno != ENOENT || below.beneath) return fd;
    return RetryOnSignal([&] { return ::openat(directory, path, with | (below.given() ? O_NOFOLLOW : 0)); });
  };
  if (access == FileAccess::exclusive) return openWith(flags);
  const int fd = openWith(flags | O_NOATIME);
  return fd < 0 && errno == EPERM ? openWith(flags) : fd;
}

// Whether the calling thread holds CAP_FOWNER, which lets it set the times
// of a file it does not own. Asked of the kernel (capget) only for a dry
// run that keeps the times of someone else's file.
bool HoldsFileOwnerCapability() {
  struct Header {
    std::uint32_t version;
    int pid;
  } header{kCapabilityVersion3, 0};
  struct Data {
    std::uint32_t effective, permitted, inheritable;
  } data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[kFileOwnerCapability / 32].effective & (1u << (kFileOwnerCapability % 32))) != 0;
}

// A write that would end past the process's file-size limit is refused
// before it starts: the kernel would stop it part-way, or, when it starts
// at or past the limit, send SIGXFSZ, which kills a host that keeps the
// default disposition. The library never changes a host's signal handling.
bool PastLimit(std::uint64_t end, const struct rlimit& limit) {
  return limit.rlim_cur != RLIM_INFINITY && end > static_cast<std::uint64_t>(limit.rlim_cur);
}

bool PastSizeLimit(std::uint64_t end) {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && PastLimit(end, limit);
}

// The limit looked up once, when the program asked for that; otherwise it
// is looked up for every write.
std::atomic<bool> g_limitFixed{false};
struct rlimit g_fixedLimit {};

void RequireWithinSizeLimit(std::uint64_t end) {
  const bool past = g_limitFixed.load(std::memory_order_acquire) ? PastLimit(end, g_fixedLimit)
                                                                 : PastSizeLimit(end);
  if (past) Raise(EFBIG);
}

// The extended attribute that holds the value called `name`: one in the
// user namespace, which any process that may write the file may set. A
// name too long for `out` gives false.
constexpr std::size_t kMaxAttributeName = 64;
bool UserAttributeName(const char* name, char (&out)[kMaxAttributeName]) {
  constexpr char kPrefix[] = "user.";
  const std::size_t length = std::strlen(name);
  if (sizeof kPrefix + length > sizeof out) return false;
  std::memcpy(out, kPrefix, sizeof kPrefix - 1);
  std::memcpy(out + sizeof kPrefix - 1, name, length + 1);
  return true;
}

}  // namespace

int OpenBeneath(int directory, const char* path, int flags) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(RetryOnSignal([&] { return ::syscall(SYS_openat2, directory, path, &how, sizeof how); }));
}

bool OnKernelFileSystem(int directory) {
  struct statfs fs {};
  return ::fstatfs(directory, &fs) == 0 && IsKernelFileSystem(fs);
}

bool NameOnKernelFileSystem(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0 || st.st_blocks != 0) return false;
  struct statfs fs {};
  return ::statfs(path, &fs) == 0 && IsKernelFileSystem(fs);
}

int NotTheFileFoundError() noexcept { return kNotTheFileFoundError; }

// A name is the bytes the system takes.
void NamesInUtf8() noexcept {}

void CutUnderWriteLease() noexcept { g_cutUnderLease.store(true, std::memory_order_release); }

void LookUpSizeLimitOnlyNow() noexcept {
  if (::getrlimit(RLIMIT_FSIZE, &g_fixedLimit) == 0) g_limitFixed.store(true, std::memory_order_release);
}

CFile::~CFile() { Abort(); }

Failure CFile::Open(const char* path, FileAccess access, const OpenBelow& below) {
  auto fail = [](int err) { return Failure{StatusOf(err), err}; };
  if (IsOpen()) return fail(EBUSY);
  if (path == nullptr || *path == '\0') return Failure{Status::bad_path, ENOENT};
  const bool exclusive = access == FileAccess::exclusive;
  const int directory = below.given() ? Descriptor(below.directory) : AT_FDCWD;

  const int named = TakeName(directory, path, below);
  if (named < 0) return fail(errno);
  struct stat found {};
  int err = 0;
  if (::fstat(named, &found) != 0) {
    err = errno;
  } else if (S_ISLNK(found.st_mode)) {
    err = ELOOP;  // an entry that is a link, taken as itself
  } else if (below.given() && !below.beneath &&
             (static_cast<std::uint64_t>(found.st_dev) != below.device ||
              static_cast<std::uint64_t>(found.st_ino) != below.inode)) {
    err = kNotTheFileFoundError;
  } else if (S_ISDIR(found.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(found.st_mode)) {
    err = kNotRegularFileError;
  } else if (found.st_blocks == 0) {
    OnKernelFileSystem(named, err);
  }
  if (err != 0) {
    ::close(named);
    return fail(err);
  }

  // O_NONBLOCK and O_NOCTTY only in case the fallback without /proc meets
  // something other than the regular file found: a FIFO then does not
  // block the open, and a terminal does not become the host's.
  const int flags = (exclusive ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = OpenNamed(named, directory, path, below, flags, access);
  if (fd < 0) {
    err = errno;
    // A file that can be read but not written is read-only, not forbidden.
    const bool readable = ::faccessat(AT_FDCWD, DescriptorPath(named).text, R_OK, 0) == 0;
    ::close(named);
    if (err == EACCES && exclusive && readable) return Failure{Status::read_only, err};
    return fail(err);
  }
  ::close(named);
  auto refuse = [&](int code) {
    ::close(fd);
    return fail(code);
  };

  // flock belongs to the open file description, so it also shuts out other
  // opens by threads of this process, which a POSIX record lock would not.
  const int lock = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (RetryOnSignal([&] { return ::flock(fd, lock); }) != 0) return refuse(errno);
  struct stat st;  // filled by fstat, or not read
  if (::fstat(fd, &st) != 0) return refuse(errno);
  if (st.st_dev != found.st_dev || st.st_ino != found.st_ino) return refuse(kNotTheFileFoundError);
  if (access == FileAccess::rehearsal && (err = WhyNotWritable(fd)) != 0) {
    // As the exclusive open reports it: readable, so read-only.
    ::close(fd);
    return Failure{err == EACCES ? Status::read_only : StatusOf(err), err};
  }

  m_handle = fd;
  m_length = static_cast<std::uint64_t>(st.st_size);
  m_accessTime[0] = st.st_atim.tv_sec;
  m_accessTime[1] = st.st_atim.tv_nsec;
  m_modifyTime[0] = st.st_mtim.tv_sec;
  m_modifyTime[1] = st.st_mtim.tv_nsec;
  m_owner = st.st_uid;
  return Failure{};
}

unsigned CFile::ReadAt(std::uint64_t position, void* buffer, unsigned count) {
  if (position > static_cast<std::uint64_t>(INT64_MAX)) Raise(EINVAL);
  const ssize_t got = RetryOnSignal([&] {
    return ::pread(Descriptor(m_handle), buffer, count, static_cast<off_t>(position));
  });
  if (got < 0) Raise(errno);
  return static_cast<unsigned>(got);
}

void CFile::WriteAt(std::uint64_t position, const void* buffer, unsigned count) {
  if (position > static_cast<std::uint64_t>(INT64_MAX) - count) Raise(EFBIG);
  RequireWithinSizeLimit(position + count);
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  // A write stopped part-way is carried on; the system then says why it
  // cannot go further (no space, an I/O error).
  while (count > 0) {
    const ssize_t put = RetryOnSignal([&] {
      return ::pwrite(Descriptor(m_handle), bytes, count, static_cast<off_t>(position));
    });
    if (put < 0) Raise(errno);
    if (put == 0) Raise(ENOSPC);
    bytes += put;
    position += static_cast<std::uint64_t>(put);
    count -= static_cast<unsigned>(put);
  }
}

void CFile::Append(const void* buffer, unsigned count) {
  RequireWithinSizeLimit(m_length + count);
  const int fd = Descriptor(m_handle);
  // RWF_APPEND puts the bytes at the end as the file stands at the moment
  // of the write, like O_APPEND, so an unlocked writer appending at the
  // same time loses nothing. With the offset -1 the descriptor's position
  // ends up just past the bytes written, which tells where they landed.
  iovec part{const_cast<void*>(buffer), count};
  const ssize_t put = RetryOnSignal([&] { return ::pwritev2(fd, &part, 1, -1, RWF_APPEND); });
  if (put < 0 && errno == EOPNOTSUPP) {
    // A kernel older than 4.16: write at the end as it stood at the open.
    WriteAt(m_length, buffer, count);
    return;
  }
  if (put < 0) Raise(errno);
  if (static_cast<unsigned>(put) == count) return;

  // Stopped part-way: cut the partial record off, but only while the file
  // still ends where this write left it; after someone else's append,
  // cutting would take their bytes too.
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  struct stat st {};
  if (end >= put && ::fstat(fd, &st) == 0 && st.st_size == end) {
    RetryOnSignal([&] { return ::ftruncate(fd, end - put); });
  }
  // Stopped by the size limit (when it was not looked up before), or by
  // the device filling up.
  Raise(end >= 0 && PastSizeLimit(static_cast<std::uint64_t>(end) + 1) ? EFBIG : ENOSPC);
}

// Runs `change` on the file `fd`, opened with `length` bytes, while no
// other process can write it where a write lease can be had: the lease is
// taken first (tried again while `wait` allows for a file another process
// has open), then the file must still have `length` bytes and end in the
// `count` bytes of `end`, and the lease must still be held. Anything else
// raises: EBUSY (in use) for another opener or another writer's bytes.
template <typename Change>
void WhileNobodyWrites(int fd, std::uint64_t length, const unsigned char* end, unsigned count,
                       std::chrono::milliseconds wait, const std::function<bool()>* giveUp, Change change) {
  // A write lease is given only while no other process has the file open,
  // and until it is given back every other open of the file waits. EACCES
  // (neither the owner nor CAP_LEASE) and EINVAL (no leases on this file
  // system, or leases turned off) leave only the checks below. EAGAIN and
  // EBUSY: another process has the file open, so it is tried again while
  // the wait allows.
  bool leased = false;
  auto lease = [&] {
    leased = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    return leased || (errno != EAGAIN && errno != EBUSY);
  };
  if (g_cutUnderLease.load(std::memory_order_acquire) && !lease() && !RetryWithGrowingPauses(wait, giveUp, lease)) {
    Raise(EBUSY);
  }
  // A writer that takes no lock may have appended or rewritten the end
  // since it was read; changing it now would take or overwrite its bytes.
  struct stat st {};
  int err = 0;
  unsigned char now[64];
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (static_cast<std::uint64_t>(st.st_size) != length) {
    err = EBUSY;
  } else if (end != nullptr && count <= sizeof now) {
    const ssize_t got = RetryOnSignal([&] { return ::pread(fd, now, count, static_cast<off_t>(length - count)); });
    if (got < 0) {
      err = errno;
    } else if (static_cast<unsigned>(got) != count || std::memcmp(now, end, count) != 0) {
      err = EBUSY;
    }
  }
  // A lease the kernel took back (an opener waited past its lease-break
  // time) no longer keeps writers out.
  if (err == 0 && leased && ::fcntl(fd, F_GETLEASE) != F_WRLCK) err = EBUSY;
  if (err == 0) err = change();
  if (leased) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  if (err != 0) Raise(err);
}

void CFile::SetLength(std::uint64_t length, const unsigned char* cut) {
  if (length > static_cast<std::uint64_t>(INT64_MAX) || length > m_length) Raise(EINVAL);
  const int fd = Descriptor(m_handle);
  const auto count = static_cast<unsigned>(m_length - length);
  WhileNobodyWrites(fd, m_length, cut, count, m_wait, m_giveUp, [&] {
    return RetryOnSignal([&] { return ::ftruncate(fd, static_cast<off_t>(length)); }) != 0 ? errno : 0;
  });
  m_length = length;
}

void CFile::ReplaceEnd(const void* buffer, const unsigned char* old, unsigned count) {
  if (count > m_length) Raise(EINVAL);
  if (!g_cutUnderLease.load(std::memory_order_acquire)) {
    WriteAt(m_length - count, buffer, count);
    return;
  }
  WhileNobodyWrites(Descriptor(m_handle), m_length, old, count, m_wait, m_giveUp, [&] {
    try {
      WriteAt(m_length - count, buffer, count);
    } catch (const CFileException& e) {
      return e.m_failure.osError != 0 ? e.m_failure.osError : EIO;
    }
    return 0;
  });
}

void CFile::Close() {
  if (!IsOpen()) return;
  const int fd = Descriptor(m_handle);
  m_handle = kNoHandle;
  // The descriptor is gone even when close reports an error; never retry.
  if (::close(fd) != 0 && errno != EINTR) Raise(errno);
}

void CFile::Abort() noexcept {
  if (!IsOpen()) return;
  ::close(Descriptor(m_handle));
  m_handle = kNoHandle;
}

int CFile::RestoreTimes() noexcept {
  if (!IsOpen()) return EBADF;
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(m_accessTime[0]);
  times[0].tv_nsec = static_cast<long>(m_accessTime[1]);
  times[1].tv_sec = static_cast<time_t>(m_modifyTime[0]);
  times[1].tv_nsec = static_cast<long>(m_modifyTime[1]);
  return ::futimens(Descriptor(m_handle), times) == 0 ? 0 : errno;
}

std::size_t CFile::ReadAttribute(const char* name, void* buffer, std::size_t size) noexcept {
  char attribute[kMaxAttributeName];
  if (!IsOpen() || size == 0 || !UserAttributeName(name, attribute)) return 0;
  // ERANGE (a larger value), ENODATA (none), ENOTSUP (a file system that
  // keeps none) and any other refusal are all no value.
  const ssize_t got =
      RetryOnSignal([&] { return ::fgetxattr(Descriptor(m_handle), attribute, buffer, size); });
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

int CFile::WriteAttribute(const char* name, const void* value, std::size_t size) noexcept {
  char attribute[kMaxAttributeName];
  if (!IsOpen()) return EBADF;
  if (!UserAttributeName(name, attribute)) return EINVAL;
  return RetryOnSignal([&] { return ::fsetxattr(Descriptor(m_handle), attribute, value, size, 0); }) == 0
             ? 0
             : errno;
}

int CFile::RemoveAttribute(const char* name) noexcept {
  char attribute[kMaxAttributeName];
  if (!IsOpen()) return EBADF;
  if (!UserAttributeName(name, attribute)) return EINVAL;
  if (RetryOnSignal([&] { return ::fremovexattr(Descriptor(m_handle), attribute); }) == 0) return 0;
  // No value, or a file system that keeps none: there is none now.
  return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
}

int CFile::WhyTimesCannotBeRestored() const noexcept {
  if (!IsOpen()) return EBADF;
  // Setting times to given values takes the owner, or CAP_FOWNER; what
  // else would stop it (a read-only file system, an immutable file) also
  // stops the rehearsal's open.
  if (m_owner == static_cast<std::uint64_t>(::geteuid()) || HoldsFileOwnerCapability()) return 0;
  return EPERM;
}

Failure ReadFileStart(const char* path, std::size_t limit, std::string& bytes) {
  auto fail = [](int err) { return Failure{StatusOf(err), err}; };
  if (path == nullptr || *path == '\0') return Failure{Status::bad_path, ENOENT};
  // O_NONBLOCK: opening a FIFO to read would otherwise wait for a writer.
  const int fd = RetryOnSignal([&] { return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return fail(errno);
  int err = 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    err = kNotRegularFileError;
  }
  char buffer[4096];
  try {
    bytes.clear();
    while (err == 0 && bytes.size() < limit) {
      const std::size_t want = limit - bytes.size() < sizeof buffer ? limit - bytes.size() : sizeof buffer;
      const ssize_t got = RetryOnSignal([&] { return ::read(fd, buffer, want); });
      if (got < 0) {
        err = errno;
      } else if (got == 0) {
        break;
      } else {
        bytes.append(buffer, static_cast<std::size_t>(got));
      }
    }
  } catch (const std::bad_alloc&) {
    err = ENOMEM;
  }
  // What passed through the buffer may be a key: none of it is left on
  // the stack.
  volatile char* const passed = buffer;
  for (std::size_t i = 0; i < sizeof buffer; ++i) passed[i] = 0;
  ::close(fd);
  return err == 0 ? Failure{} : fail(err);
}

}  // namespace quillmark
