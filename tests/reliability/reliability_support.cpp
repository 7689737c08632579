/*
 * Runs code in a forked child under a time limit, and compares files and output buffers with
 * expected texts. RunInChild forks and passes the pid to WaitForChild, which turns the wait status
 * into a ChildEnd.
 */
#include "reliability_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace quillmark::reliability {

RecordBytes RecordOf(const TextPair& pair) {
  return EncipherRecord(pair.shortText.c_str(), pair.longText.c_str(), KeystreamFor(nullptr));
}

// The timeout comes first: WaitForChild then leaves `exited` false and `signal` 0, which would
// otherwise read as an unknown end.
std::string ChildEnd::Describe() const {
  if (timedOut) return "hung past its time limit";
  if (exited) return "exited with " + std::to_string(code);
  if (signal != 0) return std::string("killed by signal ") + ::strsignal(signal);
  return "ended in an unknown way";
}

ChildEnd WaitForChild(int pid, std::chrono::milliseconds limit) {
  // Polled rather than blocking, so that a hung child cannot hang the test.
  constexpr auto kPollInterval = std::chrono::milliseconds(2);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ChildEnd end;
  int status = 0;
  for (;;) {
    // Asked before the clock is read, so a child that ended during the last sleep is not taken for
    // a hung one.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return end;
    // SIGKILL cannot be caught or ignored, so the blocking wait after it returns and leaves no
    // zombie.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      end.timedOut = true;
      return end;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

ChildEnd RunInChild(const std::function<int()>& body, std::chrono::milliseconds limit) {
  // Output still buffered here would be copied into the child and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    // Stays 255 when `body` throws; the exception must not unwind into the test runner's code
    // inside the child.
    int code = 255;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return WaitForChild(pid, limit);
}

bool KeepsPrefix(const Bytes& now, const Bytes& before, std::size_t length) {
  return now.size() >= length && before.size() >= length &&
         std::memcmp(now.data(), before.data(), length) == 0;
}

bool EndsInOneOf(const Bytes& file, const std::vector<TextPair>& pairs) {
  // With a shorter file the subtraction below would point ahead of the buffer.
  if (file.size() < kRecordSize) return false;
  for (const auto& pair : pairs) {
    const RecordBytes record = RecordOf(pair);
    if (std::memcmp(file.data() + file.size() - kRecordSize, record.data(), kRecordSize) == 0) {
      return true;
    }
  }
  return false;
}

// Both texts must come from the same pair; the short text of one with the long text of another
// gives false.
bool HoldsOneOf(const char* shortOut, const char* longOut, const std::vector<TextPair>& pairs) {
  for (const auto& pair : pairs) {
    if (pair.shortText == shortOut && pair.longText == longOut) return true;
  }
  return false;
}

void ReportFigure(const std::string& line) {
  std::printf("[ figures  ] %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace quillmark::reliability
