#include "tool_runner.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "support/test_support.h"

namespace quillmark::testing {
namespace {

constexpr unsigned short kTerminalColumns = 100;

void ReadInto(int fd, std::string& out, bool& open) {
  char buffer[65536];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    out.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    open = false;  // a terminal's master reads EIO once the tool is gone
  }
}

// Where the child's standard streams go: pipes, or one terminal.
struct Streams {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};  // the terminal's master and slave when on one
  int err[2] = {-1, -1};
};

Streams OpenStreams(bool onTerminal) {
  Streams s;
  if (::pipe(s.in) != 0) throw std::runtime_error("pipe");
  if (onTerminal) {
    termios raw{};
    ::cfmakeraw(&raw);  // no "\n" to "\r\n": the bytes arrive as written
    winsize size{};
    size.ws_col = kTerminalColumns;
    size.ws_row = 40;
    if (::openpty(&s.out[0], &s.out[1], nullptr, &raw, &size) != 0) throw std::runtime_error("openpty");
  } else if (::pipe(s.out) != 0 || ::pipe(s.err) != 0) {
    throw std::runtime_error("pipe");
  }
  return s;
}

[[noreturn]] void StartChild(const Streams& s, std::vector<char*>& argv, const ToolRunOptions& options) {
  ::dup2(s.in[0], 0);
  ::dup2(s.out[1], 1);
  ::dup2(options.onTerminal ? s.out[1] : s.err[1], 2);
  for (int fd : {s.in[0], s.in[1], s.out[0], s.out[1], s.err[0], s.err[1]}) {
    if (fd > 2) ::close(fd);
  }
  // The test's own signal settings must not leak in: the tool starts with
  // the default dispositions a shell gives it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) ::signal(sig, SIG_DFL);
  for (int sig : options.ignoredSignals) ::signal(sig, SIG_IGN);
  ::unsetenv("QUILLMARK_KEY");
  for (const auto& [name, value] : options.env) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  if (options.fileSizeLimit) {
    const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (options.openFileLimit) {
    ::close_range(3, ~0U, 0);
    const rlimit limit{*options.openFileLimit, *options.openFileLimit};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
  }
  if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) ::_exit(126);
  if (options.asUnprivilegedUser && !DropToUnprivilegedUser()) ::_exit(126);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

void WriteInput(int fd, const std::string& input) {
  // Small inputs fit the pipe; the tool reads all of it before it writes.
  WriteFully(fd, input);
  ::close(fd);
}

// Reads both streams until the tool closes them, sending the signal asked
// for on the way; kills the tool when it takes longer than its time.
void Collect(pid_t pid, int outFd, int errFd, const ToolRunOptions& options, ToolRun& run) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(options.timeoutSeconds);
  const auto signalAt =
      start + std::chrono::milliseconds(options.signal ? options.signal->afterMilliseconds : 0);
  bool outOpen = true, errOpen = errFd >= 0, signalled = false;
  while (outOpen || errOpen) {
    const bool signalDue = options.signal && !signalled;
    if (signalDue && run.out.size() >= options.signal->outputBytes && Clock::now() >= signalAt) {
      ::kill(pid, options.signal->signal);
      signalled = true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Woken in time to send a signal that waits for its moment.
    if (signalDue && !signalled && Clock::now() < signalAt) {
      left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(signalAt - Clock::now()) +
                                std::chrono::milliseconds(1));
    }
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      run.timedOut = true;
      break;
    }
    pollfd fds[2] = {{outOpen ? outFd : -1, POLLIN, 0}, {errOpen ? errFd : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (fds[0].revents != 0) ReadInto(outFd, run.out, outOpen);
    if (fds[1].revents != 0) ReadInto(errFd, run.err, errOpen);
  }
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const ToolRunOptions& options) {
  Streams s = OpenStreams(options.onTerminal);
  std::vector<std::string> argvStorage{QUILLMARK_TOOL_PATH};
  argvStorage.insert(argvStorage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvStorage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) StartChild(s, argv, options);
  ::close(s.in[0]);
  ::close(s.out[1]);
  if (s.err[1] >= 0) ::close(s.err[1]);

  WriteInput(s.in[1], options.input);
  ToolRun run;
  Collect(pid, s.out[0], s.err[0], options, run);
  ::close(s.out[0]);
  if (s.err[0] >= 0) ::close(s.err[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.killedBy = WTERMSIG(status);
  return run;
}

bool CanRunUnprivileged() {
  if (::geteuid() != 0) return true;
  ToolRunOptions options;
  options.asUnprivilegedUser = true;
  return RunTool({"--version"}, options).exitCode == 0;
}

}  // namespace quillmark::testing
