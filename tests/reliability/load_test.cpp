// Many threads, then many processes, stamping and reading one file and a
// set of shared files at once. Every call must give 0 or 1, the bytes ahead
// of the record region never change, each file grows by one record at most
// once, and every read and every final tail is one whole written pair.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "quillmark/quillmark.h"
#include "reliability_support.h"

using namespace quillmark::reliability;

namespace {

// Workers at once, threads or processes.
constexpr int kWorkers = 16;
// Calls each worker makes, SetInfo and GetInfo in turn.
constexpr int kCallsPerWorker = 2000;
// Size of each file before its first record.
constexpr std::size_t kPlainSize = 4096;
// Limit for one process-load run, far above its normal second or two.
constexpr std::chrono::milliseconds kProcessLimit{120000};

// Worker w writes pair w. Lengths vary from 1 to full (the long text from
// 9, the letters a record needs to be replaced in place), so that a record
// made of two writes or a stale zero fill would not match any pair.
std::vector<TextPair> WorkerPairs() {
  std::vector<TextPair> pairs;
  for (int w = 0; w < kWorkers; ++w) {
    const std::string id = std::to_string(w);
    pairs.push_back({std::string("s" + id + "-abcdefgh").substr(0, 1 + w % 8),
                     (std::string(1, static_cast<char>('a' + w)) + "bcdefghijklmnop").substr(0, 9 + w % 8)});
  }
  return pairs;
}

// What one worker saw.
struct Tally {
  long done = 0;         // calls that returned 1
  long refused = 0;      // calls that returned 0: another call held the file
  long badResult = 0;    // results other than 0 and 1
  long foreignRead = 0;  // GetInfo handed out texts that no worker wrote
};

Tally RunWorker(int worker, const std::vector<std::string>& files,
                const std::vector<TextPair>& pairs) {
  Tally tally;
  const TextPair& mine = pairs[static_cast<std::size_t>(worker)];
  for (int i = 0; i < kCallsPerWorker; ++i) {
    const std::string& path = files[static_cast<std::size_t>(worker + i / 2) % files.size()];
    int rc;
    if (i % 2 == 0) {
      rc = SetInfo(path.c_str(), mine.shortText.c_str(), mine.longText.c_str());
    } else {
      char shortOut[9] = {};
      char longOut[17] = {};
      rc = GetInfo(path.c_str(), shortOut, longOut);
      // Before the first record the tail is all zeros and reads as two empty texts.
      const bool unstamped = shortOut[0] == '\0' && longOut[0] == '\0';
      if (rc == 1 && !unstamped && !HoldsOneOf(shortOut, longOut, pairs)) ++tally.foreignRead;
    }
    if (rc == 1) {
      ++tally.done;
    } else if (rc == 0) {
      ++tally.refused;
    } else {
      ++tally.badResult;
    }
  }
  return tally;
}

// Watches the files while the workers run, without taking their lock:
// length either plain or one record longer, and the plain bytes unchanged.
class Watcher {
 public:
  Watcher(const std::vector<std::string>& files, const Bytes& plain)
      : m_files(files), m_plain(plain), m_thread([this] { Run(); }) {}
  ~Watcher() { Stop(); }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  long violations() const { return m_violations; }
  long looks() const { return m_looks; }

 private:
  void Run() {
    while (!m_stop) {
      for (const auto& path : m_files) {
        const Bytes now = ReadAll(path);
        const bool lengthOk = now.size() == kPlainSize || now.size() == kPlainSize + kRecordSize;
        if (!lengthOk || !KeepsPrefix(now, m_plain, kPlainSize - kRecordSize)) ++m_violations;
        ++m_looks;
      }
    }
  }
  std::vector<std::string> m_files;
  Bytes m_plain;
  std::atomic<bool> m_stop{false};
  long m_violations = 0;
  long m_looks = 0;
  std::thread m_thread;
};

struct LoadCase {
  const char* name;
  bool processes;  // separate processes rather than threads of this one
  int files;       // files all workers share, each worker going round them
};

// Names the case in test output, instead of a dump of its bytes.
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, EveryCallGivesZeroOrOneAndEveryFileEndsInOneWrittenPair) {
  const LoadCase& c = GetParam();
  ScratchDir dir;
  const Bytes plain = PlainBytes(kPlainSize);
  std::vector<std::string> files;
  for (int f = 0; f < c.files; ++f) {
    files.push_back(dir.File("shared" + std::to_string(f)));
    WriteAll(files.back(), plain);
  }
  const std::vector<TextPair> pairs = WorkerPairs();

  std::vector<Tally> tallies(kWorkers);
  Watcher watcher(files, plain);
  if (!c.processes) {
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
      threads.emplace_back(
          [&, w] { tallies[static_cast<std::size_t>(w)] = RunWorker(w, files, pairs); });
    }
    for (auto& t : threads) t.join();
  } else {
    // Each child sends its tally back through a pipe; one write of a few
    // dozen bytes is atomic, so the tallies never interleave.
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int w = 0; w < kWorkers; ++w) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(channel[0]);
        const Tally tally = RunWorker(w, files, pairs);
        const bool sent =
            ::write(channel[1], &tally, sizeof tally) == static_cast<ssize_t>(sizeof tally);
        ::_exit(sent ? 0 : 1);
      }
      children.push_back(pid);
    }
    ::close(channel[1]);
    for (auto& tally : tallies) {
      ASSERT_EQ(::read(channel[0], &tally, sizeof tally), static_cast<ssize_t>(sizeof tally))
          << "a worker process died before reporting";
    }
    ::close(channel[0]);
    for (const pid_t pid : children) {
      const ChildEnd end = WaitForChild(pid, kProcessLimit);
      EXPECT_TRUE(end.exited && end.code == 0) << "worker process " << end.Describe();
    }
  }
  watcher.Stop();

  Tally total;
  for (const auto& t : tallies) {
    total.done += t.done;
    total.refused += t.refused;
    total.badResult += t.badResult;
    total.foreignRead += t.foreignRead;
  }
  EXPECT_EQ(total.done + total.refused, long{kWorkers} * kCallsPerWorker);
  EXPECT_EQ(total.badResult, 0);
  EXPECT_EQ(total.foreignRead, 0) << "a read handed out a mix of two records";
  EXPECT_GT(total.done, 0);
  EXPECT_EQ(watcher.violations(), 0) << "of " << watcher.looks() << " looks at the files";

  for (const auto& path : files) {
    SCOPED_TRACE(path);
    const Bytes now = ReadAll(path);
    ASSERT_EQ(now.size(), kPlainSize + kRecordSize) << "the file did not grow exactly once";
    EXPECT_TRUE(KeepsPrefix(now, plain, kPlainSize));
    EXPECT_TRUE(EndsInOneOf(now, pairs));
  }
  ReportFigure(std::string("load ") + c.name + ": " + std::to_string(kWorkers) + " workers x " +
               std::to_string(kCallsPerWorker) + " calls on " + std::to_string(c.files) +
               " file(s): " + std::to_string(total.done) + " done, " +
               std::to_string(total.refused) + " refused (file held), " +
               std::to_string(total.badResult + total.foreignRead + watcher.violations()) +
               " faults; " + std::to_string(watcher.looks()) + " unlocked looks at the files");
}

INSTANTIATE_TEST_SUITE_P(Reliability, LoadTest,
                         ::testing::Values(LoadCase{"ThreadsOneFile", false, 1},
                                           LoadCase{"ThreadsManyFiles", false, 8},
                                           LoadCase{"ProcessesOneFile", true, 1},
                                           LoadCase{"ProcessesManyFiles", true, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
