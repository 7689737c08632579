#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <string>
#include <utility>

#include "classlib/file.h"
#include "classlib/kernel_files.h"
#include "classlib/open_beneath.h"
#include "classlib/os_error.h"
#include "classlib/retry.h"
#include "platform.h"

namespace quillmark::tool {
namespace {

std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void RecordStopSignal(int signal) {
  int none = 0;
  g_stopSignal.compare_exchange_strong(none, signal);
}


// The flags of a directory opened for the walk: O_NONBLOCK so that a name
// that turned into a FIFO since it was looked at cannot hold the walk up.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool FailWith(int err, WalkFault& fault) {
  fault.status = StatusOfOsError(err);
  fault.osError = err;
  return false;
}

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::directory;
  return EntryKind::other;
}

// The kind of an entry as the directory lists it; a file system that does
// not say (DT_UNKNOWN) is asked with lstat. An entry gone meanwhile is
// `other`, and skipped.
EntryKind KindOf(int directory, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return EntryKind::file;
    case DT_DIR: return EntryKind::directory;
    case DT_UNKNOWN: break;
    default: return EntryKind::other;
  }
  struct stat st {};
  if (::fstatat(directory, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
  return KindOfMode(st.st_mode);
}

// A directory opened again for the files below it: only to look names up
// in, never read (O_PATH), and never through a link.
constexpr int kBelowFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The directories the calling thread opened last for OpenWalkedDirectory,
// from the walk's start down: the files of one directory come together in
// a walk, so most files find their directory open already, and a sibling
// directory costs one open. Each thread keeps its own, as each may have a
// descriptor table of its own (GiveThreadItsOwnDescriptors).
struct OpenedChain {
  struct Link {
    std::shared_ptr<const WalkedDirectory> directory;
    int fd;  // -1 once given back; the last link's is always open
  };
  std::vector<Link> links;

  ~OpenedChain() { CloseFrom(0); }
  void CloseFrom(std::size_t depth) {
    while (links.size() > depth) {
      if (links.back().fd >= 0) ::close(links.back().fd);
      links.pop_back();
    }
  }
  // Gives back the descriptors of the links above the last (a deep tree
  // would keep more than the process may have), or of all of them; the
  // links stay, so a file of the same directories still finds the last
  // one open. Whether any was given back.
  bool Release(bool keepLast) {
    if (!keepLast) {
      const bool any = !links.empty();
      CloseFrom(0);
      return any;
    }
    bool any = false;
    for (std::size_t i = 0; i + 1 < links.size(); ++i) {
      if (links[i].fd < 0) continue;
      ::close(links[i].fd);
      links[i].fd = -1;
      any = true;
    }
    return any;
  }
};

thread_local OpenedChain t_opened;

}  // namespace

// A directory the walk opened, which can give its descriptor back and be
// opened again: the walk holds one for each level of the tree it is in,
// and a tree deeper than the process may have descriptors would fail
// below that depth. The nodes of one walk hold the ones above them.
struct WalkNode {
  DIR* dir = nullptr;                     // none while given back
  std::shared_ptr<WalkNode> parent;       // none for the walk's start
  std::string name;                       // in the parent; for the start, the name given
  bool identified = false;                // device and inode known
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  ~WalkNode() {
    if (dir != nullptr) ::closedir(dir);
  }
  int Descriptor() const { return ::dirfd(dir); }
  // Takes `fd` over as the directory's stream.
  bool Adopt(int fd, WalkFault& fault) {
    if ((dir = ::fdopendir(fd)) == nullptr) {
      const int err = errno;
      ::close(fd);
      return FailWith(err, fault);
    }
    return true;
  }
  bool Identify(WalkFault& fault) {
    if (identified) return true;
    struct stat st {};
    if (::fstat(Descriptor(), &st) != 0) return FailWith(errno, fault);
    device = static_cast<std::uint64_t>(st.st_dev);
    inode = static_cast<std::uint64_t>(st.st_ino);
    identified = true;
    return true;
  }
};

// The directory a node was: one that is gone from its name (moved or
// removed), is a link or a file now, or is another directory, has changed
// since the walk entered it, which IsReplacedEntryError knows.
bool FailChanged(WalkFault& fault) { return FailWith(NotTheFileFoundError(), fault); }

// Opens `node` again if it gave its descriptor back: from the deepest node
// above it that is open, or from the walk's start by its name, each below
// the one above without following a link and checked by device and inode.
// Those between are closed again once the next one is open: only `node`
// is kept, so that a walk short of descriptors needs two at a time.
bool Reopen(WalkNode& node, WalkFault& fault) {
  if (node.dir != nullptr) return true;
  std::vector<WalkNode*> closed;  // from `node` up
  WalkNode* above = &node;
  for (; above != nullptr && above->dir == nullptr; above = above->parent.get()) closed.push_back(above);
  int from = above != nullptr ? above->Descriptor() : -1;
  bool fromOwn = false;  // whether `from` was opened here, to be closed
  for (std::size_t i = closed.size(); i-- > 0;) {
    WalkNode& next = *closed[i];
    const int fd = RetryOnSignal([&] {
      return next.parent == nullptr ? ::open(next.name.c_str(), kDirectoryFlags)
                                    : ::openat(from, next.name.c_str(), kDirectoryFlags | O_NOFOLLOW);
    });
    const int err = errno;
    if (fromOwn) ::close(from);
    fromOwn = false;
    if (fd < 0) {
      if (next.parent != nullptr && (err == ENOENT || err == ELOOP || err == ENOTDIR)) return FailChanged(fault);
      return FailWith(err, fault);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int statErr = errno;
      ::close(fd);
      return FailWith(statErr, fault);
    }
    if (static_cast<std::uint64_t>(st.st_dev) != next.device || static_cast<std::uint64_t>(st.st_ino) != next.inode) {
      ::close(fd);
      return FailChanged(fault);
    }
    if (i == 0) return next.Adopt(fd, fault);
    from = fd;
    fromOwn = true;
  }
  return true;
}

struct WalkDirectory::State {
  std::shared_ptr<WalkNode> node;
};

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int StderrTerminalWidth() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void SetStdinBinary() {}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::FILE* OpenToRead(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

std::string SystemMessage(int osError) { return std::strerror(osError); }

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

void IgnoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }
void IgnoreLeaseBreakSignal() { std::signal(SIGIO, SIG_IGN); }
bool IsBrokenPipeError(int osError) { return osError == EPIPE; }
void ClearOutputError() { errno = 0; }
int OutputErrorCode() { return errno != 0 ? errno : EIO; }
int BrokenPipeSignalNumber() { return SIGPIPE; }

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = RecordStopSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls keep a signal from failing a write to standard output
  // or a read of a file in flight; the files then finish as they would.
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored from the start stays ignored: nohup ignores SIGHUP,
    // a shell ignores SIGINT for the jobs a script starts in the background.
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

int StopSignal() { return g_stopSignal.load(std::memory_order_relaxed); }

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// A regular file with no blocks may be a kernel file (procfs, sysfs),
// which is no file to work on: refused before any open, as a device is,
// by a look-up of its file system.
NameKind NameKindOfMode(const struct stat& st, const char* path) {
  if (S_ISDIR(st.st_mode)) return NameKind::directory;
  if (!S_ISREG(st.st_mode)) return NameKind::other;
  if (st.st_blocks == 0 && NameOnKernelFileSystem(path)) return NameKind::other;
  return NameKind::regular;
}

namespace {

// The longest name the system takes whole, without the zero that ends it.
constexpr std::size_t kLongestWholeName = PATH_MAX - 1;

// The directory that holds the last part of `path`, a name too long to be
// taken whole, opened only to look names up in (O_PATH): a run of parts
// of up to kLongestWholeName bytes at a time, each up to a slash and
// opened below the run before, as the system resolves a whole name. The
// entry's name starts at `entryAt` ("." for a path that ends in a slash).
// -1 with errno.
int OpenDirectoryOf(const std::string& path, std::size_t& entryAt, std::string& entry) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    errno = ENAMETOOLONG;  // one part longer than any the system has
    return -1;
  }
  entryAt = slash + 1;
  entry = entryAt < path.size() ? path.substr(entryAt) : std::string(".");
  const std::size_t end = slash == 0 ? 1 : slash;  // a name just below the root keeps its "/"
  int directory = AT_FDCWD;
  for (std::size_t at = 0; at < end;) {
    std::size_t stop = end;
    if (end - at > kLongestWholeName) {
      stop = path.rfind('/', at + kLongestWholeName);
      if (stop == std::string::npos || stop <= at) {
        if (directory != AT_FDCWD) ::close(directory);
        errno = ENAMETOOLONG;
        return -1;
      }
    }
    const std::string run = path.substr(at, stop - at);
    const int fd = RetryOnSignal([&] { return ::openat(directory, run.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    const int err = errno;
    if (directory != AT_FDCWD) ::close(directory);
    if (fd < 0) {
      errno = err;
      return -1;
    }
    directory = fd;
    for (at = stop; at < end && path[at] == '/';) ++at;
  }
  return directory;
}

// stat(2) of a name, also of one too long to be taken whole.
int StatName(const char* path, struct stat& st) {
  if (::stat(path, &st) == 0) return 0;
  if (errno != ENAMETOOLONG) return -1;
  std::size_t entryAt = 0;
  std::string entry;
  const int directory = OpenDirectoryOf(path, entryAt, entry);
  if (directory < 0) return -1;
  const int rc = ::fstatat(directory, entry.c_str(), &st, 0);
  const int err = errno;
  ::close(directory);
  errno = err;
  return rc;
}

}  // namespace

bool NameTooLongToTakeWhole(const std::string& path) { return path.size() > kLongestWholeName; }

bool OpenDirectoryOfName(const std::string& path, DirectoryOfName& opened, Failure& fault) {
  std::string entry;
  const int directory = OpenDirectoryOf(path, opened.entryAt, entry);
  if (directory < 0) return FailWith(errno, fault);
  struct stat st {};
  if (::fstatat(directory, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    ::close(directory);
    return FailWith(err, fault);
  }
  opened.handle = directory;
  opened.entry.device = static_cast<std::uint64_t>(st.st_dev);
  opened.entry.index = static_cast<std::uint64_t>(st.st_ino);
  opened.entryIsLink = S_ISLNK(st.st_mode);
  return true;
}

void CloseDirectoryHandle(std::intptr_t handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

bool IdentityOf(const char* path, FileIdentity& identity, NameKind& kind) {
  struct stat st {};
  if (StatName(path, st) != 0) {
    kind = NameKind::unknown;
    return false;
  }
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.index = static_cast<std::uint64_t>(st.st_ino);
  kind = NameKindOfMode(st, path);
  return true;
}

NameKind KindOfName(const char* path) {
  struct stat st {};
  return StatName(path, st) == 0 ? NameKindOfMode(st, path) : NameKind::unknown;
}

int DirectoryErrorCode() { return EISDIR; }
int NotRegularFileErrorCode() { return OsErrorCode(Status::not_regular_file, 0); }

// ThreadSanitizer keeps one table of descriptors for the process: a number
// that two threads' tables each hold for a file of their own looks to it
// like one descriptor used without order, a race that is none. Its builds
// keep the shared table.
#if defined(__SANITIZE_THREAD__)
#define QUILLMARK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLMARK_THREAD_SANITIZER 1
#endif
#endif

void GiveThreadItsOwnDescriptors() {
#if defined(__linux__) && !defined(QUILLMARK_THREAD_SANITIZER)
  // Measured with 15 threads on 100,000 small files (bench/batch.sh): a
  // loop of bare calls whose threads each have their own table ran 3% to
  // 27% faster than the same loop on the shared one, the most on tmpfs.
  // A thread that cannot have its own table works on with the shared one.
  ::unshare(CLONE_FILES);
#endif
}

// ---- threads: the standard library's

struct WorkerThreads::State {
  std::function<void()> body;
  std::vector<std::thread> threads;
};

WorkerThreads::WorkerThreads(std::size_t count, std::function<void()> body)
    : m_state(new State{std::move(body), {}}) {
  m_state->threads.reserve(count);
  State* const state = m_state.get();
  for (std::size_t t = 0; t < count; ++t) {
    try {
      state->threads.emplace_back([state] { state->body(); });
    } catch (const std::system_error&) {
      break;  // work on with the threads there are
    }
  }
}

WorkerThreads::~WorkerThreads() = default;  // std::thread ends the process if one is running

std::size_t WorkerThreads::count() const { return m_state->threads.size(); }

void WorkerThreads::JoinAll() {
  for (std::thread& thread : m_state->threads) {
    if (thread.joinable()) thread.join();
  }
}

struct Mutex::State {
  std::mutex mutex;
};

Mutex::Mutex() : m_state(new State) {}
Mutex::~Mutex() = default;
void Mutex::lock() { m_state->mutex.lock(); }
void Mutex::unlock() { m_state->mutex.unlock(); }

struct ConditionVariable::State {
  std::condition_variable condition;
};

ConditionVariable::ConditionVariable() : m_state(new State) {}
ConditionVariable::~ConditionVariable() = default;

// The caller's lock holds the std::mutex inside the Mutex: a std::unique_lock
// of that one adopts it for the wait and hands it back after.
void ConditionVariable::Wait(std::unique_lock<Mutex>& lock) {
  std::unique_lock<std::mutex> held(lock.mutex()->m_state->mutex, std::adopt_lock);
  m_state->condition.wait(held);
  held.release();
}

void ConditionVariable::WaitFor(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> held(lock.mutex()->m_state->mutex, std::adopt_lock);
  m_state->condition.wait_for(held, timeout);
  held.release();
}

void ConditionVariable::NotifyOne() { m_state->condition.notify_one(); }
void ConditionVariable::NotifyAll() { m_state->condition.notify_all(); }

bool IsDirectoryError(int osError) { return osError == EISDIR; }

bool IsOutOfDescriptorsError(int osError) { return osError == EMFILE || osError == ENFILE; }

std::string OutOfDescriptorsReason(int osError) {
  if (osError == ENFILE) {
    return "too many open files: the system's table of open files is full, and the tool could give back "
           "none of the descriptors it holds";
  }
  struct rlimit limit {};
  const bool known = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  return "too many open files: the tool reached its limit of open descriptors (ulimit -n" +
         (known ? ", now " + std::to_string(limit.rlim_cur) : std::string()) +
         ") and could give back none of those it holds";
}

bool NamesIgnoreCase() { return false; }

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

WalkDirectory::WalkDirectory() = default;
WalkDirectory::~WalkDirectory() = default;
WalkDirectory::WalkDirectory(WalkDirectory&&) noexcept = default;
WalkDirectory& WalkDirectory::operator=(WalkDirectory&&) noexcept = default;

bool WalkDirectory::Open(const std::string& path, WalkFault& fault) {
  const int fd = RetryOnSignal([&] { return ::open(path.c_str(), kDirectoryFlags); });
  if (fd < 0) return FailWith(errno, fault);
  m_state = std::make_unique<State>();
  m_state->node = std::make_shared<WalkNode>();
  m_state->node->name = path;
  return m_state->node->Adopt(fd, fault);
}

bool WalkDirectory::OpenEntry(const std::string& name, WalkDirectory& child, WalkFault& fault) const {
  WalkNode& node = *m_state->node;
  if (!Reopen(node, fault)) return false;
  const int fd = RetryOnSignal([&] { return ::openat(node.Descriptor(), name.c_str(), kDirectoryFlags | O_NOFOLLOW); });
  if (fd < 0) {
    // A link (ELOOP) or a file (ENOTDIR) where the directory was listed.
    if (errno == ELOOP || errno == ENOTDIR) return false;
    return FailWith(errno, fault);
  }
  child.m_state = std::make_unique<State>();
  child.m_state->node = std::make_shared<WalkNode>();
  child.m_state->node->parent = m_state->node;
  child.m_state->node->name = name;
  return child.m_state->node->Adopt(fd, fault);
}

bool WalkDirectory::Release() {
  WalkNode* const node = m_state != nullptr ? m_state->node.get() : nullptr;
  if (node == nullptr || node->dir == nullptr) return false;
  // Opened again only as the directory it was: one whose identity cannot
  // be told is kept.
  WalkFault fault;
  if (!node->Identify(fault)) return false;
  ::closedir(node->dir);
  node->dir = nullptr;
  return true;
}

bool WalkDirectory::List(std::vector<DirectoryEntry>& entries, WalkFault& fault) {
  WalkNode& node = *m_state->node;
  if (!Reopen(node, fault)) return false;
  DIR* const dir = node.dir;
  const int directory = ::dirfd(dir);
  // A directory of a kernel file system (/proc, /sys) holds the kernel's
  // interfaces, which the file class refuses: the walk passes over them
  // quietly, as over devices, and enters none of its directories.
  if (OnKernelFileSystem(directory)) return true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) return errno == 0 || FailWith(errno, fault);
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entries.push_back({name, KindOf(directory, *entry)});
  }
}

bool WalkDirectory::Identity(FileIdentity& identity, WalkFault& fault) const {
  WalkNode& node = *m_state->node;
  if (!node.identified && !(Reopen(node, fault) && node.Identify(fault))) return false;
  identity.device = node.device;
  identity.index = node.inode;
  return true;
}

bool OpensBelowDirectories() { return true; }

bool IsReplacedEntryError(int osError) {
  return osError == ELOOP || osError == NotTheFileFoundError();
}

bool OpenWalkedDirectory(const std::shared_ptr<const WalkedDirectory>& directory,
                         std::intptr_t& handle, WalkFault& fault, bool& changed) {
  changed = false;
  std::vector<OpenedChain::Link>& links = t_opened.links;
  if (!links.empty() && links.back().directory == directory) {
    handle = links.back().fd;
    return true;
  }
  // The directories from the start down to this one; those the thread has
  // open already are kept, the rest are opened one below the other.
  const std::vector<std::shared_ptr<const WalkedDirectory>> chain = ChainUpFrom(directory);
  std::size_t depth = KeptDepth(links, chain);
  t_opened.CloseFrom(depth);
  // Links given back are opened again from the deepest one still open.
  while (!links.empty() && links.back().fd < 0) links.pop_back();
  for (depth = links.size(); depth < chain.size(); ++depth) {
    const std::shared_ptr<const WalkedDirectory>& next = chain[chain.size() - 1 - depth];
    // The start is the name given, taken where it leads; below it, a link
    // or a file in a directory's place fails (ELOOP, ENOTDIR).
    auto openNext = [&] {
      return RetryOnSignal([&] {
        return depth == 0 ? ::open(next->name.c_str(), kBelowFlags)
                          : ::openat(links.back().fd, next->name.c_str(), kBelowFlags | O_NOFOLLOW);
      });
    };
    int fd = openNext();
    // Out of descriptors: those above the one opened below are given back.
    if (fd < 0 && IsOutOfDescriptorsError(errno) && t_opened.Release(true)) fd = openNext();
    if (fd < 0) {
      // Below the start, a name that leads nowhere now (moved or removed)
      // or to a link or a file is no longer the directory the walk entered.
      changed = depth > 0 && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR);
      return FailWith(errno, fault);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return FailWith(err, fault);
    }
    if (static_cast<std::uint64_t>(st.st_dev) != next->identity.device ||
        static_cast<std::uint64_t>(st.st_ino) != next->identity.index) {
      ::close(fd);
      changed = true;
      return FailWith(NotTheFileFoundError(), fault);
    }
    // The chain's own copy of the node keeps it from being freed, and its
    // address from being taken by another, while the descriptor is kept.
    links.push_back({next, fd});
  }
  handle = links.back().fd;
  return true;
}

void CloseWalkedDirectories() { t_opened.CloseFrom(0); }

bool ReleaseWalkedDirectories(bool keepLast) { return t_opened.Release(keepLast); }

bool IdentityBelow(const std::shared_ptr<const WalkedDirectory>& directory, const char* name,
                   FileIdentity& identity, WalkFault& fault, Changed& changed) {
  changed = Changed::nothing;
  std::intptr_t handle = -1;
  bool directoryChanged = false;
  if (!OpenWalkedDirectory(directory, handle, fault, directoryChanged)) {
    if (directoryChanged) changed = Changed::directory;
    return false;
  }
  struct stat st {};
  if (::fstatat(static_cast<int>(handle), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailWith(errno, fault);
  if (!S_ISREG(st.st_mode)) {
    // Listed as a regular file: something else has taken its name.
    changed = Changed::file;
    return FailWith(NotTheFileFoundError(), fault);
  }
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

// Looked up only when asked (-x), not for every directory walked.
bool WalkDirectory::FileSystem(std::uint64_t& id, WalkFault& fault) const {
  WalkNode& node = *m_state->node;
  if (!node.identified && !(Reopen(node, fault) && node.Identify(fault))) return false;
  id = node.device;
  return true;
}

}  // namespace quillmark::tool

namespace quillmark::tool {
namespace {

// `path` from the root: after the current directory when relative, with
// "." parts and doubled slashes dropped; false when it holds "..", whose
// meaning depends on links along the way.
bool AbsoluteSpelling(const std::string& path, std::string& out) {
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
    whole = std::string(cwd) + "/" + whole;
  }
  out.clear();
  std::size_t at = 0;
  while (at < whole.size()) {
    const std::size_t next = whole.find('/', at);
    const std::string part = whole.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next == std::string::npos ? whole.size() : next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    out += "/" + part;
  }
  if (out.empty()) out = "/";
  return true;
}

int OpenBeneath(int directory, const std::string& below, int flags) {
  return quillmark::OpenBeneath(directory, below.c_str(), flags);
}

}  // namespace

bool OpenWithin(const std::string& path, WithinDirectory& within, WalkFault& fault, bool& supported) {
  supported = true;
  within.given = path;
  if (!AbsoluteSpelling(path, within.absolute)) return FailWith(EINVAL, fault);
  // The directory itself is the user's own word: taken where it leads.
  const int fd = RetryOnSignal([&] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return FailWith(errno, fault);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return FailWith(err, fault);
  }
  // A kernel without openat2 (before Linux 5.6) cannot resolve beneath it.
  const int probe = OpenBeneath(fd, ".", O_PATH | O_DIRECTORY);
  if (probe < 0 && errno == ENOSYS) {
    ::close(fd);
    supported = false;
    return false;
  }
  if (probe >= 0) ::close(probe);
  within.handle = fd;
  within.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool PathWithin(const WithinDirectory& within, const std::string& path, std::string& below) {
  std::string absolute;
  if (!AbsoluteSpelling(path, absolute)) return false;
  const std::string& root = within.absolute;
  if (absolute == root) {
    below.clear();
    return true;
  }
  const std::string prefix = root == "/" ? root : root + "/";
  if (absolute.compare(0, prefix.size(), prefix) != 0) return false;
  below = absolute.substr(prefix.size());
  return true;
}

bool DirectoryWithinIs(const WithinDirectory& within, const std::string& below, const FileIdentity& identity) {
  const int fd = below.empty() ? -1 : OpenBeneath(static_cast<int>(within.handle), below, O_PATH | O_DIRECTORY);
  struct stat st {};
  const bool looked = below.empty() ? ::fstat(static_cast<int>(within.handle), &st) == 0
                                    : fd >= 0 && ::fstat(fd, &st) == 0;
  if (fd >= 0) ::close(fd);
  return looked && static_cast<std::uint64_t>(st.st_dev) == identity.device &&
         static_cast<std::uint64_t>(st.st_ino) == identity.index;
}

bool ResolvesWithin(const WithinDirectory& within, const std::string& path, int& osError) {
  osError = 0;
  std::string below;
  if (!PathWithin(within, path, below)) return false;
  if (below.empty()) return true;  // the directory itself, refused later as one
  const int fd = OpenBeneath(static_cast<int>(within.handle), below, O_PATH);
  if (fd < 0) {
    osError = errno;
    // A name that is not there fails at its open, as any other does.
    return osError == ENOENT || osError == ENOTDIR;
  }
  ::close(fd);
  return true;
}

bool RunsPrivileged() { return ::geteuid() == 0 || ::geteuid() != ::getuid(); }

bool OthersCanRedirect(const std::string& path, std::vector<std::string>& seen) {
  std::string absolute;
  if (!AbsoluteSpelling(path, absolute)) return true;  // ".." depends on what links lead to
  const uid_t self = ::geteuid();
  std::size_t end = absolute.rfind('/');
  for (;;) {
    const std::string directory = end == 0 ? std::string("/") : absolute.substr(0, end);
    if (std::find(seen.begin(), seen.end(), directory) != seen.end()) return false;
    struct stat st {};
    // A directory that cannot be looked up by its path (gone, or a path
    // longer than the system takes) tells nothing either way.
    if (::lstat(directory.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;  // where it leads is another question
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
    if (st.st_uid != self || othersWrite) return true;
    seen.push_back(directory);
    if (end == 0) return false;
    end = absolute.rfind('/', end - 1);
  }
}

}  // namespace quillmark::tool
