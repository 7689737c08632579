#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "platform.h"

namespace quillmark::tool {
namespace {

std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void RecordStopSignal(int signal) {
  int none = 0;
  g_stopSignal.compare_exchange_strong(none, signal);
}

template <typename Call>
auto RetryOnSignal(Call call) {
  decltype(call()) rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int StderrTerminalWidth() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void SetStdinBinary() {}

std::string SystemMessage(int osError) { return std::strerror(osError); }

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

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

bool IdentityOf(const char* path, FileIdentity& identity) {
  struct stat st {};
  if (::stat(path, &st) != 0) return false;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

namespace {

// File systems whose directory entries carry the inode number that stat
// gives for a regular file. Others (overlay, network file systems) may
// not, and their names are looked up one by one.
constexpr unsigned long kListingTrustedFileSystems[] = {
    EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, TMPFS_MAGIC,
};

bool ListingsTrusted(int directory) {
  struct statfs fs {};
  if (::fstatfs(directory, &fs) != 0) return false;
  for (const unsigned long magic : kListingTrustedFileSystems) {
    if (static_cast<unsigned long>(fs.f_type) == magic) return true;
  }
  return false;
}

// Lists `directory` and gives each of `names` (entry name -> index into
// the batch) the identity of its entry, when that entry is a regular file.
void IdentitiesFromListing(const std::string& directory,
                           const std::unordered_map<std::string_view, std::vector<std::size_t>>& names,
                           std::vector<FileIdentity>& identities, std::vector<char>& found) {
  const int fd = ::open(directory.empty() ? "." : directory.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && ListingsTrusted(fd)) {
    alignas(8) char buffer[64 * 1024];
    for (;;) {
      const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        // A symbolic link's identity is its target's, and a mount point's
        // is not its entry's: those are looked up one by one.
        if (entry->d_type != DT_REG) continue;
        const auto match = names.find(std::string_view(entry->d_name));
        if (match == names.end()) continue;
        for (const std::size_t i : match->second) {
          identities[i].device = static_cast<std::uint64_t>(st.st_dev);
          identities[i].index = static_cast<std::uint64_t>(entry->d_ino);
          found[i] = 1;
        }
      }
    }
  }
  ::close(fd);
}

}  // namespace

void IdentitiesFromListings(const std::vector<std::string>& paths, std::size_t minNames,
                            std::vector<FileIdentity>& identities, std::vector<char>& found) {
  // Names by the directory they are in, as written: "a" and "./a" fall in
  // two groups, but the listings give both the same identity.
  std::unordered_map<std::string_view, std::unordered_map<std::string_view, std::vector<std::size_t>>>
      byDirectory;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string_view path = paths[i];
    if (path.find('\0') != std::string_view::npos) continue;
    const std::size_t slash = path.rfind('/');
    const std::string_view directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") continue;
    byDirectory[directory][name].push_back(i);
  }
  for (const auto& [directory, names] : byDirectory) {
    if (names.size() < minNames) continue;
    IdentitiesFromListing(std::string(directory), names, identities, found);
  }
}

void GiveThreadItsOwnDescriptors() {
#ifdef __linux__
  // Measured with 15 threads on 100,000 files: half of the CPU time of the
  // opens and closes went to the shared table's lock. A thread that cannot
  // have its own table works on with the shared one.
  ::unshare(CLONE_FILES);
#endif
}

}  // namespace quillmark::tool
