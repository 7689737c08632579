#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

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

void GiveThreadItsOwnDescriptors() {
#ifdef __linux__
  // Measured with 15 threads on 100,000 files: half of the CPU time of the
  // opens and closes went to the shared table's lock. A thread that cannot
  // have its own table works on with the shared one.
  ::unshare(CLONE_FILES);
#endif
}

}  // namespace quillmark::tool
