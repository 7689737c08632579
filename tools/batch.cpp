#include "batch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "progress.h"
#include "text_format.h"

namespace quillmark::tool {
namespace {

// Bytes read from a name list at a time.
constexpr std::size_t kListChunkSize = std::size_t{64} * 1024;
// How often the printing thread wakes to redraw the bar while it waits.
constexpr auto kProgressTick = std::chrono::milliseconds(100);
// Marks a file that no earlier entry of the list names again.
constexpr std::size_t kNoEarlierEntry = std::numeric_limits<std::size_t>::max();

FileReport GuardedWork(const std::function<FileReport(const std::string&)>& work,
                       const std::string& path) {
  try {
    return work(path);
  } catch (...) {
    // The core reports its own failures; only memory can run out here.
    FileReport report;
    report.err = "quillmark: " + EscapeForLine(path) + ": out of memory\n";
    report.failed = true;
    return report;
  }
}

class ReportPrinter {
 public:
  ReportPrinter(std::size_t total, bool showProgress) : m_bar(total, showProgress) {}

  void Print(const FileReport& report) {
    if (!report.err.empty()) {
      m_bar.Clear();
      std::fputs(report.err.c_str(), stderr);
    }
    std::fwrite(report.out.data(), 1, report.out.size(), stdout);
    if (report.failed) ++m_failures;
    m_bar.Update(++m_done);
  }
  void Tick() { m_bar.Update(m_done); }
  std::size_t failures() const { return m_failures; }

 private:
  ProgressBar m_bar;
  std::size_t m_done = 0;
  std::size_t m_failures = 0;
};

}  // namespace

bool ReadNameList(std::FILE* stream, bool nulSeparated, std::vector<std::string>& names) {
  const char separator = nulSeparated ? '\0' : '\n';
  std::string name;
  auto finish = [&] {
    if (!nulSeparated && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    name.clear();
  };
  char chunk[kListChunkSize];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
    for (std::size_t i = 0; i < got; ++i) {
      if (chunk[i] == separator) {
        finish();
      } else {
        name += chunk[i];
      }
    }
  }
  finish();
  return std::ferror(stream) == 0;
}

std::size_t RunBatch(const std::vector<std::string>& paths, const BatchOptions& options,
                     const std::function<FileReport(const std::string&)>& work) {
  const std::size_t count = paths.size();
  ReportPrinter printer(count, options.showProgress);

  // For each entry, the last earlier entry with the same name: it must be
  // done first, as it would be in a run on one thread.
  std::vector<std::size_t> earlier(count, kNoEarlierEntry);
  if (options.jobs > 1 && count > 1) {
    std::unordered_map<std::string, std::size_t> lastSeen;
    for (std::size_t i = 0; i < count; ++i) {
      auto [it, inserted] = lastSeen.try_emplace(paths[i], i);
      if (!inserted) {
        earlier[i] = it->second;
        it->second = i;
      }
    }
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<FileReport>> reports(count);
  std::vector<bool> finished(count, false);
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      if (earlier[i] != kNoEarlierEntry) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return finished[earlier[i]]; });
      }
      FileReport report = GuardedWork(work, paths[i]);
      {
        std::lock_guard<std::mutex> lock(mutex);
        reports[i] = std::move(report);
        finished[i] = true;
      }
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  const std::size_t wanted = options.jobs < count ? options.jobs : count;
  for (std::size_t t = 0; wanted > 1 && t < wanted; ++t) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // work on with the threads there are
    }
  }

  if (threads.empty()) {
    for (const std::string& path : paths) printer.Print(GuardedWork(work, path));
    return printer.failures();
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<FileReport> report;
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (!changed.wait_for(lock, kProgressTick, [&] { return finished[i]; })) {
        lock.unlock();
        printer.Tick();
        lock.lock();
      }
      report.swap(reports[i]);
    }
    printer.Print(*report);
  }
  for (std::thread& thread : threads) thread.join();
  return printer.failures();
}

}  // namespace quillmark::tool
