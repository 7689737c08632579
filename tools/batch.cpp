#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "platform.h"
#include "progress.h"
#include "text_format.h"

namespace quillmark::tool {
namespace {

// Bytes read from a name list at a time.
constexpr std::size_t kListChunkSize = std::size_t{64} * 1024;
// How often the printing thread wakes while it waits, to redraw the bar and
// to see a stop signal.
constexpr auto kTick = std::chrono::milliseconds(100);
// Marks an entry that no earlier entry shares a file with.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// Names a thread takes at a time when it looks up which file each leads to.
constexpr std::size_t kIdentityChunk = 64;
// How far past the last result printed the workers may start files, at
// least, and per job: enough that a slow file holds no worker up, few
// enough that an output that fails loses few results.
constexpr std::size_t kMinLead = 1024;
constexpr std::size_t kLeadPerJob = 64;
// Results the printing thread of a parallel batch writes out together at
// most: it writes out what it has whenever the next result is not done
// yet, and after this many in a row. One write per result would make the
// printer the bottleneck of a fast batch. A batch of one job that changes
// nothing writes out this many at a time too.
constexpr std::size_t kFlushEvery = 64;
static_assert(kFlushEvery * 4 <= kMinLead, "workers must not wait for every write-out");

FileReport GuardedWork(const FileWork& work, const WalkedName& name, NameKind kind) {
  try {
    return work(name, kind);
  } catch (...) {
    // Work reports its own failures; this is the last guard of a thread.
    FileReport report;
    report.err = "quillmark: " + EscapeForLine(name.path) + ": out of memory\n";
    report.failed = true;
    return report;
  }
}

class ReportPrinter {
 public:
  ReportPrinter(std::size_t total, bool showProgress)
      : m_bar(total, showProgress), m_clearForOutput(showProgress && StdoutIsTerminal()) {}

  void Print(const FileReport& report) {
    // On a terminal the bar shares the screen with the results as well.
    if (!report.err.empty() || (m_clearForOutput && !report.out.empty())) m_bar.Clear();
    if (!report.err.empty()) std::fputs(report.err.c_str(), stderr);
    if (!report.out.empty()) Output(report.out);
    if (m_clearForOutput) Flush();
    if (report.failed) ++m_failures;
    m_bar.Update(++m_done);
  }
  // Writes out what was printed, out of the process at once: the batch
  // learns of a failed output before it starts more files.
  void Flush() {
    if (outputError() != 0 || !m_unflushed) return;
    m_unflushed = false;
    errno = 0;
    if (std::fflush(stdout) != 0) Fail();
  }
  void Tick() { m_bar.Update(m_done); }
  std::size_t failures() const { return m_failures; }
  // The error of the write to standard output that failed, or 0; once one
  // failed, nothing more is written there.
  int outputError() const { return m_outputError.load(std::memory_order_acquire); }

 private:
  void Output(const std::string& text) {
    if (outputError() != 0) return;
    m_unflushed = true;
    errno = 0;
    // A full buffer is written out by fwrite itself, which may fail too.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) Fail();
  }
  void Fail() { m_outputError.store(errno != 0 ? errno : EIO, std::memory_order_release); }

  ProgressBar m_bar;
  bool m_clearForOutput;
  std::size_t m_done = 0;
  std::size_t m_failures = 0;
  bool m_unflushed = false;
  std::atomic<int> m_outputError{0};
};

// Which names lead to a file an earlier name led to: for each, the first
// name of its file, kNone for the first; and what each name leads to.
struct SameFiles {
  std::vector<std::size_t> first;
  std::vector<NameKind> kinds;
};

SameFiles FindSameFiles(const std::vector<WalkedName>& names, std::size_t jobs);

// The names one after another on this thread, each result printed before
// the next file starts; with `changesFiles` also written out, else in
// groups of kFlushEvery. A name of a file an earlier name led to gets
// options.sameFile's report, when there is one, instead of the work.
BatchResult RunInTurn(const std::vector<WalkedName>& names, const FileWork& work,
                      ReportPrinter& printer, const BatchOptions& options) {
  const bool changesFiles = options.changesFiles;
  const std::size_t count = names.size();
  const bool once = changesFiles && options.sameFile;
  const SameFiles same = once ? FindSameFiles(names, 1) : SameFiles{};
  BatchResult result;
  for (std::size_t i = 0; i < count; ++i) {
    if (StopSignal() != 0 || printer.outputError() != 0) {
      result.notStarted = count - i;
      break;
    }
    if (once && same.first[i] != kNone) {
      printer.Print(options.sameFile(names[i], names[same.first[i]]));
    } else {
      printer.Print(GuardedWork(work, names[i], once ? same.kinds[i] : NameKind::unknown));
    }
    if (changesFiles || (i + 1) % kFlushEvery == 0) printer.Flush();
  }
  printer.Flush();
  result.failures = printer.failures();
  result.stopSignal = StopSignal();
  result.outputError = printer.outputError();
  return result;
}

struct NameIdentity {
  FileIdentity identity;
  NameKind kind = NameKind::unknown;
  bool known = false;
};

// Which file each name leads to, looked up on `jobs` threads. A name with a
// zero byte is not looked up: the system would see only its first part.
std::vector<NameIdentity> IdentitiesOf(const std::vector<WalkedName>& names, std::size_t jobs) {
  std::vector<NameIdentity> identities(names.size());
  std::atomic<std::size_t> next{0};
  auto lookUp = [&] {
    for (std::size_t start; (start = next.fetch_add(kIdentityChunk)) < names.size();) {
      if (StopSignal() != 0) return;
      const std::size_t end = std::min(start + kIdentityChunk, names.size());
      for (std::size_t i = start; i < end; ++i) {
        const std::string& path = names[i].path;
        identities[i].known = path.find('\0') == std::string::npos &&
                              IdentityOf(path.c_str(), identities[i].identity, identities[i].kind);
      }
    }
  };
  WorkerThreads threads(jobs - 1, lookUp);
  lookUp();  // this thread too; all of it, if no thread could be started
  threads.JoinAll();
  return identities;
}

std::size_t HashOf(const FileIdentity& identity) {
  std::uint64_t h = identity.index * 0x9E3779B97F4A7C15u ^ identity.device;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9u;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// Links each entry to the last earlier entry of the same file (kNone when
// there is none) and marks the entries that a later one waits for. One
// pass over an open-addressing table of entry numbers: no string, no
// allocation per name.
std::vector<std::size_t> LinkSameFiles(const std::vector<NameIdentity>& identities,
                                       std::vector<char>& waitedFor) {
  const std::size_t count = identities.size();
  std::size_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  std::vector<std::size_t> table(capacity, kNone);
  std::vector<std::size_t> earlier(count, kNone);
  waitedFor.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (!identities[i].known) continue;
    const FileIdentity& identity = identities[i].identity;
    std::size_t slot = HashOf(identity) & (capacity - 1);
    while (table[slot] != kNone && !(identities[table[slot]].identity == identity)) {
      slot = (slot + 1) & (capacity - 1);
    }
    if (table[slot] != kNone) {
      earlier[i] = table[slot];
      waitedFor[table[slot]] = 1;
    }
    table[slot] = i;
  }
  return earlier;
}

SameFiles FindSameFiles(const std::vector<WalkedName>& names, std::size_t jobs) {
  const std::vector<NameIdentity> identities = IdentitiesOf(names, jobs);
  std::vector<char> waitedFor;
  const std::vector<std::size_t> earlier = LinkSameFiles(identities, waitedFor);
  // Only a regular file is ever worked on: any other name (a FIFO given
  // twice), and one that carries a fault and so is never worked on, goes to
  // the work each time, which reports it by itself. `root` is the first
  // entry of each file that is worked on, as far as the entries go.
  SameFiles same;
  same.first.assign(names.size(), kNone);
  std::vector<std::size_t> root(names.size(), kNone);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t before = earlier[i] == kNone ? kNone : root[earlier[i]];
    const bool worked = identities[i].kind == NameKind::regular && names[i].fault.ok();
    root[i] = before == kNone && worked ? i : before;
    if (worked && before != kNone) same.first[i] = before;
  }
  same.kinds.reserve(identities.size());
  for (const NameIdentity& identity : identities) same.kinds.push_back(identity.kind);
  return same;
}

// Many files on several threads. Workers take entries in input order; an
// entry that shares its file with an earlier one waits until that one is
// resolved. The printing thread prints the reports in input order as they
// come. In the common case a file costs one atomic increment and one
// atomic store, and a lock only when the printer waits for that very file.
class ParallelBatch {
 public:
  ParallelBatch(const std::vector<WalkedName>& names, const FileWork& work, ReportPrinter& printer,
                const BatchOptions& options)
      : m_names(names), m_work(work), m_printer(printer), m_options(options), m_reports(names.size()),
        m_state(new std::atomic<unsigned char>[names.size()]()) {}

  BatchResult Run(std::size_t jobs, const BatchOptions& options);

 private:
  enum State : unsigned char { pending, done, skipped };

  void PlanOrder(std::size_t jobs, bool sameFileInTurn);
  void Worker();
  bool Stopping() const { return StopSignal() != 0 || m_printer.outputError() != 0; }
  void WaitForPrinter(std::size_t i);
  void Printed(std::size_t count);
  void Resolve(std::size_t i, State state);
  void WaitForEarlier(std::size_t earlier);
  bool WaitUntilResolved(std::size_t i);
  State StateOf(std::size_t i) const { return static_cast<State>(m_state[i].load()); }

  const std::vector<WalkedName>& m_names;
  const FileWork& m_work;
  ReportPrinter& m_printer;
  const BatchOptions& m_options;
  std::vector<std::size_t> m_first;  // with sameFile: each entry's file's first entry, or kNone
  std::vector<FileReport> m_reports;
  std::unique_ptr<std::atomic<unsigned char>[]> m_state;
  std::vector<std::size_t> m_earlier;
  std::vector<char> m_waitedFor;
  std::vector<NameKind> m_kinds;  // what the look-up found; empty when there was none
  std::atomic<std::size_t> m_next{0};
  // The entry the printer sleeps on, so that only its worker wakes it.
  std::atomic<std::size_t> m_printerWaitsFor{kNone};
  Mutex m_printMutex;
  ConditionVariable m_printWake;
  Mutex m_orderMutex;
  ConditionVariable m_orderChanged;
  // Entries written out so far, and the workers waiting for the printer.
  std::size_t m_lead = kMinLead;
  std::atomic<std::size_t> m_printed{0};
  std::atomic<unsigned> m_waitingForPrinter{0};
  Mutex m_leadMutex;
  ConditionVariable m_leadChanged;
};

void ParallelBatch::Resolve(std::size_t i, State state) {
  m_state[i].store(state);
  if (m_waitedFor[i] != 0) {
    { std::lock_guard<Mutex> lock(m_orderMutex); }
    m_orderChanged.NotifyAll();
  }
  // Sequentially consistent with the printer's store of the entry it waits
  // for and its load of the state: one of the two sees the other.
  if (m_printerWaitsFor.load() == i) {
    { std::lock_guard<Mutex> lock(m_printMutex); }
    m_printWake.NotifyOne();
  }
}

void ParallelBatch::WaitForEarlier(std::size_t earlier) {
  // The earlier entry was taken before this one, so it is under way or
  // waits in turn for one earlier still: the chain ends.
  std::unique_lock<Mutex> lock(m_orderMutex);
  while (StateOf(earlier) == pending) m_orderChanged.Wait(lock);
}

// A worker waits here while entry `i` is too far ahead of the printing; a
// stop, or a failed output, ends the wait (checked at every tick).
void ParallelBatch::WaitForPrinter(std::size_t i) {
  if (i < m_printed.load() + m_lead) return;
  std::unique_lock<Mutex> lock(m_leadMutex);
  m_waitingForPrinter.fetch_add(1);
  while (i >= m_printed.load() + m_lead && !Stopping()) m_leadChanged.WaitFor(lock, kTick);
  m_waitingForPrinter.fetch_sub(1);
}

void ParallelBatch::Printed(std::size_t count) {
  // Sequentially consistent with a worker's count of waiters and its load
  // of m_printed: one of the two sees the other.
  m_printed.store(count);
  if (m_waitingForPrinter.load() != 0) {
    { std::lock_guard<Mutex> lock(m_leadMutex); }
    m_leadChanged.NotifyAll();
  }
}

void ParallelBatch::Worker() {
  const std::size_t count = m_names.size();
  while (!Stopping()) {
    const std::size_t i = m_next.fetch_add(1);
    if (i >= count) return;
    WaitForPrinter(i);
    if (!m_first.empty() && m_first[i] != kNone) {
      // Another name of a file already worked on: not worked on again.
      m_reports[i] = m_options.sameFile(m_names[i], m_names[m_first[i]]);
      Resolve(i, done);
      continue;
    }
    if (m_earlier[i] != kNone) WaitForEarlier(m_earlier[i]);
    // Checked again just before the start: a file that waited may not start
    // after a stop, and one whose earlier entry was skipped must not.
    if (Stopping()) {
      Resolve(i, skipped);
      return;
    }
    m_reports[i] = GuardedWork(m_work, m_names[i], m_kinds.empty() ? NameKind::unknown : m_kinds[i]);
    Resolve(i, done);
  }
}

// False when a stop signal came, or the output failed, while entry `i` was
// still pending.
bool ParallelBatch::WaitUntilResolved(std::size_t i) {
  while (StateOf(i) == pending) {
    if (Stopping()) return false;
    m_printerWaitsFor.store(i);
    {
      std::unique_lock<Mutex> lock(m_printMutex);
      if (StateOf(i) == pending) m_printWake.WaitFor(lock, kTick);
    }
    m_printerWaitsFor.store(kNone);
    m_printer.Tick();
  }
  return true;
}

// Which entry each waits for (names of one file, in turn), and how far
// the workers may run ahead of the printing.
void ParallelBatch::PlanOrder(std::size_t jobs, bool sameFileInTurn) {
  if (sameFileInTurn && m_options.sameFile) {
    // Only a file's first name is worked on: none waits for another.
    SameFiles same = FindSameFiles(m_names, jobs);
    m_first = std::move(same.first);
    m_kinds = std::move(same.kinds);
    m_earlier.assign(m_names.size(), kNone);
    m_waitedFor.assign(m_names.size(), 0);
  } else if (sameFileInTurn) {
    const std::vector<NameIdentity> identities = IdentitiesOf(m_names, jobs);
    m_earlier = LinkSameFiles(identities, m_waitedFor);
    m_kinds.reserve(identities.size());
    for (const NameIdentity& identity : identities) m_kinds.push_back(identity.kind);
  } else {
    m_earlier.assign(m_names.size(), kNone);
    m_waitedFor.assign(m_names.size(), 0);
  }
  m_lead = std::max(kMinLead, kLeadPerJob * jobs);
}

BatchResult ParallelBatch::Run(std::size_t jobs, const BatchOptions& options) {
  PlanOrder(jobs, options.changesFiles);
  WorkerThreads threads(jobs, [this] {
    GiveThreadItsOwnDescriptors();
    Worker();
  });
  // No thread to be had: this one works on every name in turn. Were it to
  // work as a worker, it would wait for a printing that never comes once
  // it was m_lead names ahead.
  if (threads.count() == 0) return RunInTurn(m_names, m_work, m_printer, options);

  const std::size_t count = m_names.size();
  BatchResult result;
  auto emit = [&](std::size_t i) {
    if (StateOf(i) != done) {
      ++result.notStarted;  // taken by a worker after the stop, or never
      return;
    }
    m_printer.Print(m_reports[i]);
    m_reports[i] = FileReport{};
    // Written out when the next result is not there yet, and every so often.
    if (i + 1 == count || (i + 1) % kFlushEvery == 0 || StateOf(i + 1) == pending) {
      m_printer.Flush();
      Printed(i + 1);
    }
  };
  std::size_t i = 0;
  for (; i < count && m_printer.outputError() == 0 && WaitUntilResolved(i); ++i) emit(i);
  // After a stop: the workers finish what they hold and end; then every
  // report done is printed, still in input order.
  { std::lock_guard<Mutex> lock(m_leadMutex); }
  m_leadChanged.NotifyAll();  // workers held back by the printer see the stop now
  threads.JoinAll();
  for (; i < count; ++i) emit(i);
  result.failures = m_printer.failures();
  result.stopSignal = StopSignal();
  result.outputError = m_printer.outputError();
  return result;
}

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
    // Whole runs between separators at a time, not byte by byte: a list
    // of 100,000 names was a tenth of the tool's own work.
    const char* at = chunk;
    const char* const end = chunk + got;
    while (at < end) {
      const void* found = std::memchr(at, separator, static_cast<std::size_t>(end - at));
      const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
      name.append(at, static_cast<std::size_t>(stop - at));
      if (found == nullptr) break;
      finish();
      at = stop + 1;
    }
  }
  finish();
  return std::ferror(stream) == 0;
}

BatchResult RunBatch(const std::vector<WalkedName>& names, const BatchOptions& options,
                     const FileWork& work) {
  const std::size_t count = names.size();
  ReportPrinter printer(count, options.showProgress);
  const std::size_t jobs = options.jobs < count ? options.jobs : count;
  if (jobs > 1) return ParallelBatch(names, work, printer, options).Run(jobs, options);
  return RunInTurn(names, work, printer, options);
}

}  // namespace quillmark::tool
