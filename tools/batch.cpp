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
// Names the printing thread links at a time (which give way to an earlier
// name of their file) before the workers may take them: linking 100,000
// took 2 to 3 ms, in which 15 workers would otherwise wait.
constexpr std::size_t kLinkStep = 4096;
// Entries a worker takes at a time. Names in a list or a walk mostly
// come in the order their files were made, and on ext4 such files have
// neighbouring inodes, 16 to a block of the inode table: a write, and a
// read that sets the access time, lock that block, so workers on
// neighbouring files sleep on each other (about 6,000 sleeps per 100,000
// files when each worker took one entry at a time). Chunks of 64 keep the
// files under way 4 blocks apart at least: -j 15 on 100,000 cached files
// on ext4 took 0.7 of the time, and no such sleeps were left.
constexpr std::size_t kChunk = 64;
// A batch of few names is cut into smaller chunks, at least this many for
// each job, so that every worker has some.
constexpr std::size_t kChunksPerJobAtLeast = 4;
// How far past the last result written out the workers may start files,
// at least, and per job: chunks finish in any order but are printed in
// input order, so a worker needs a few chunks of room not to wait for the
// slowest one; few enough that an output that fails loses few results.
// With 15 jobs, one chunk of room per job took 1.3 times as long as four;
// eight took 6 % less than four.
constexpr std::size_t kMinLead = 1024;
constexpr std::size_t kLeadPerJob = 4 * kChunk;
// Results the printing thread of a parallel batch writes out together at
// most: it writes out what it has whenever the next result is not done
// yet, and after this many in a row. One write per result would make the
// printer the bottleneck of a fast batch. A batch of one job that changes
// nothing writes out this many at a time too.
constexpr std::size_t kFlushEvery = 64;
static_assert(kFlushEvery * 4 <= kMinLead, "workers must not wait for every write-out");
static_assert(kChunk <= kMinLead, "a chunk must fit in the lead, or the first could never be taken");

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
    ClearOutputError();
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
    ClearOutputError();
    // A full buffer is written out by fwrite itself, which may fail too.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) Fail();
  }
  void Fail() { m_outputError.store(OutputErrorCode(), std::memory_order_release); }

  ProgressBar m_bar;
  bool m_clearForOutput;
  std::size_t m_done = 0;
  std::size_t m_failures = 0;
  bool m_unflushed = false;
  std::atomic<int> m_outputError{0};
};

struct NameIdentity {
  FileIdentity identity;
  NameKind kind = NameKind::unknown;
  bool known = false;
};

std::vector<NameIdentity> IdentitiesOf(const std::vector<WalkedName>& names);

// Which names lead to a file an earlier name led to: for each, the first
// name of its file, kNone for the first (`first`); and what each name
// leads to (`kinds`). Found from the identities looked up, in steps of
// consecutive entries in input order, so that work on the entries linked
// can start before the rest are.
class SameFiles {
 public:
  SameFiles(const std::vector<NameIdentity>& identities, std::vector<std::size_t>& first,
            std::vector<NameKind>& kinds);
  // Links entries [begin, end), which follow those linked before.
  void Link(std::size_t begin, std::size_t end);

 private:
  const std::vector<NameIdentity>& m_identities;
  std::vector<std::size_t>& m_first;
  std::vector<NameKind>& m_kinds;
  std::vector<std::size_t> m_table;  // open addressing: each file's first entry, or kNone
};

// The names one after another on this thread, each result printed before
// the next file starts; with `changesFiles` also written out, else in
// groups of kFlushEvery. A name of a file an earlier name led to gets
// options.sameFile's report, when there is one, instead of the work.
BatchResult RunInTurn(const std::vector<WalkedName>& names, const FileWork& work,
                      ReportPrinter& printer, const BatchOptions& options) {
  const bool changesFiles = options.changesFiles;
  const std::size_t count = names.size();
  const bool once = changesFiles && options.sameFile;
  std::vector<std::size_t> first;
  std::vector<NameKind> kinds;
  if (once) {
    const std::vector<NameIdentity> identities = IdentitiesOf(names);
    SameFiles(identities, first, kinds).Link(0, count);
  }
  BatchResult result;
  for (std::size_t i = 0; i < count; ++i) {
    if (StopSignal() != 0 || printer.outputError() != 0) {
      result.notStarted = count - i;
      break;
    }
    if (once && first[i] != kNone) {
      printer.Print(options.sameFile(names[i], names[first[i]]));
    } else {
      printer.Print(GuardedWork(work, names[i], once ? kinds[i] : NameKind::unknown));
    }
    if (changesFiles || (i + 1) % kFlushEvery == 0) printer.Flush();
  }
  printer.Flush();
  result.failures = printer.failures();
  result.stopSignal = StopSignal();
  result.outputError = printer.outputError();
  return result;
}

// Looks up which file each name leads to, kIdentityChunk names at a time
// from `next`, until none is left or a stop signal came; several threads
// may share the work. A name with a zero byte is not looked up: the
// system would see only its first part.
void LookUpIdentities(const std::vector<WalkedName>& names, std::vector<NameIdentity>& identities,
                      std::atomic<std::size_t>& next) {
  for (std::size_t start; (start = next.fetch_add(kIdentityChunk)) < names.size();) {
    if (StopSignal() != 0) return;
    const std::size_t end = std::min(start + kIdentityChunk, names.size());
    for (std::size_t i = start; i < end; ++i) {
      const WalkedName& name = names[i];
      if (name.directory != nullptr) {
        // A file the walk found: the one it found is the one worked on
        // (one it could not look up fails by itself).
        identities[i] = NameIdentity{name.identity, NameKind::regular, name.fault.ok()};
        continue;
      }
      // A name that carries a fault is never worked on, so it is no file's
      // first name: it is not looked up.
      const std::string& path = name.path;
      identities[i].known = name.fault.ok() && path.find('\0') == std::string::npos &&
                            IdentityOf(path.c_str(), identities[i].identity, identities[i].kind);
    }
  }
}

std::vector<NameIdentity> IdentitiesOf(const std::vector<WalkedName>& names) {
  std::vector<NameIdentity> identities(names.size());
  std::atomic<std::size_t> next{0};
  LookUpIdentities(names, identities, next);
  return identities;
}

std::size_t HashOf(const FileIdentity& identity) {
  std::uint64_t h = identity.index * 0x9E3779B97F4A7C15u ^ identity.device;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9u;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// A power of two, at least twice `count`: an open-addressing table of
// entry numbers, half empty at most.
std::size_t TableCapacityFor(std::size_t count) {
  std::size_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  return capacity;
}

SameFiles::SameFiles(const std::vector<NameIdentity>& identities, std::vector<std::size_t>& first,
                     std::vector<NameKind>& kinds)
    : m_identities(identities), m_first(first), m_kinds(kinds),
      m_table(TableCapacityFor(identities.size()), kNone) {
  m_first.assign(identities.size(), kNone);
  m_kinds.resize(identities.size());
}

// Only a regular file is ever worked on; any other name (a FIFO given
// twice) goes to the work each time, which refuses it by itself.
void SameFiles::Link(std::size_t begin, std::size_t end) {
  const std::size_t mask = m_table.size() - 1;
  for (std::size_t i = begin; i < end; ++i) {
    const NameIdentity& name = m_identities[i];
    m_kinds[i] = name.kind;
    if (!name.known) continue;
    std::size_t slot = HashOf(name.identity) & mask;
    while (m_table[slot] != kNone && !(m_identities[m_table[slot]].identity == name.identity)) {
      slot = (slot + 1) & mask;
    }
    if (m_table[slot] == kNone) {
      m_table[slot] = i;
    } else if (name.kind == NameKind::regular) {
      m_first[i] = m_table[slot];
    }
  }
}

// Many files on several threads, in the manner of a thread pool with one
// lock. For work that changes files the threads first look up which file
// each name leads to, and the calling thread links the names of one file,
// a step at a time; the workers take runs of consecutive entries linked
// (chunks) in input order under m_mutex, which also holds how far the
// printing has come, and the calling thread prints the reports in input
// order as they come. A later name of a file gets sameFile's report
// instead of the work, so no two workers ever hold one file. A file costs
// one atomic store and one atomic load; the lock is taken once a chunk,
// once a write-out of the printer, and to sleep.
class ParallelBatch {
 public:
  ParallelBatch(const std::vector<WalkedName>& names, const FileWork& work, ReportPrinter& printer,
                const BatchOptions& options, std::size_t jobs);

  BatchResult Run(std::size_t jobs);

 private:
  enum State : unsigned char { pending, done, skipped };

  void LookUp();
  std::unique_ptr<SameFiles> PlanOrder();
  void Worker();
  bool TakeChunk(std::size_t& begin, std::size_t& end);
  void WorkOn(std::size_t i);
  bool Stopping() const { return StopSignal() != 0 || m_printer.outputError() != 0; }
  void Printed(std::size_t count);
  void Resolve(std::size_t i, State state);
  bool WaitUntilResolved(std::size_t i);
  State StateOf(std::size_t i) const { return static_cast<State>(m_state[i].load()); }
  // Entry i's report. No worker starts a file m_lead or more entries past
  // what was written out, so m_lead slots, each cleared when printed, hold
  // every report done and not yet printed.
  FileReport& ReportOf(std::size_t i) { return m_reports[i % m_reports.size()]; }

  const std::vector<WalkedName>& m_names;
  const FileWork& m_work;
  ReportPrinter& m_printer;
  const BatchOptions& m_options;
  const std::size_t m_lead;
  const std::size_t m_chunk;
  const bool m_lookUp;  // whether names of one file are to be found (changesFiles with sameFile)
  std::vector<FileReport> m_reports;
  std::unique_ptr<std::atomic<unsigned char>[]> m_state;
  std::vector<NameIdentity> m_identities;
  std::atomic<std::size_t> m_nextLookUp{0};
  // Each entry's part filled before m_linked passes it, read-only then.
  std::vector<std::size_t> m_first;  // each entry's file's first entry, or kNone
  std::vector<NameKind> m_kinds;  // what the look-up found; empty when there was none
  // The entry the printer sleeps on, so that only its worker takes the
  // lock to wake it.
  std::atomic<std::size_t> m_printerWaitsFor{kNone};

  Mutex m_mutex;
  ConditionVariable m_printerWake;  // the calling thread: look-ups done, or its entry resolved
  ConditionVariable m_workerWake;   // workers waiting for names linked or for the printing
  // Under m_mutex: the threads done with the look-up, the entries that may
  // be taken (those whose names of one file are known), the next entry no
  // worker has taken, the entries written out so far, and how many
  // workers sleep on m_workerWake.
  std::size_t m_lookedUp = 0;
  std::size_t m_linked = 0;
  std::size_t m_next = 0;
  std::size_t m_printed = 0;
  std::size_t m_workersAsleep = 0;
};

ParallelBatch::ParallelBatch(const std::vector<WalkedName>& names, const FileWork& work,
                             ReportPrinter& printer, const BatchOptions& options, std::size_t jobs)
    : m_names(names),
      m_work(work),
      m_printer(printer),
      m_options(options),
      m_lead(std::max(kMinLead, kLeadPerJob * jobs)),
      // A small batch still gives every worker a few chunks.
      m_chunk(std::max<std::size_t>(1, std::min(kChunk, names.size() / (kChunksPerJobAtLeast * jobs)))),
      m_lookUp(options.changesFiles && options.sameFile),
      m_reports(std::min(names.size(), m_lead)),
      m_state(new std::atomic<unsigned char>[names.size()]()),
      m_identities(m_lookUp ? names.size() : 0) {}

void ParallelBatch::LookUp() {
  LookUpIdentities(m_names, m_identities, m_nextLookUp);
  {
    std::lock_guard<Mutex> lock(m_mutex);
    ++m_lookedUp;
  }
  m_printerWake.NotifyOne();
}

// The linker that finds which names give way to an earlier one of their
// file (only a file's first name is worked on), step by step as the
// printing thread calls it; none for work that only reads.
std::unique_ptr<SameFiles> ParallelBatch::PlanOrder() {
  if (!m_lookUp) return nullptr;
  return std::make_unique<SameFiles>(m_identities, m_first, m_kinds);
}

void ParallelBatch::Resolve(std::size_t i, State state) {
  m_state[i].store(state);
  // Sequentially consistent with the printer's store of the entry it waits
  // for and its load of the state: one of the two sees the other.
  if (m_printerWaitsFor.load() == i) {
    { std::lock_guard<Mutex> lock(m_mutex); }
    m_printerWake.NotifyOne();
  }
}

// The next chunk, taken only once its end is within m_lead of what was
// written out; false when none is left or the batch stops. A stop, or a
// failed output, ends the wait (checked at every tick).
bool ParallelBatch::TakeChunk(std::size_t& begin, std::size_t& end) {
  const std::size_t count = m_names.size();
  std::unique_lock<Mutex> lock(m_mutex);
  for (;;) {
    if (m_next >= count || Stopping()) return false;
    end = std::min(m_next + m_chunk, count);
    if (end <= m_printed + m_lead && end <= m_linked) break;
    ++m_workersAsleep;
    m_workerWake.WaitFor(lock, kTick);
    --m_workersAsleep;
  }
  begin = m_next;
  m_next = end;
  return true;
}

void ParallelBatch::Printed(std::size_t count) {
  std::lock_guard<Mutex> lock(m_mutex);
  m_printed = count;
  if (m_workersAsleep != 0) m_workerWake.NotifyAll();
}

void ParallelBatch::WorkOn(std::size_t i) {
  if (!m_first.empty() && m_first[i] != kNone) {
    // Another name of a file already worked on: not worked on again.
    ReportOf(i) = m_options.sameFile(m_names[i], m_names[m_first[i]]);
  } else {
    ReportOf(i) = GuardedWork(m_work, m_names[i], m_kinds.empty() ? NameKind::unknown : m_kinds[i]);
  }
  Resolve(i, done);
}

void ParallelBatch::Worker() {
  std::size_t begin = 0;
  std::size_t end = 0;
  while (TakeChunk(begin, end)) {
    for (std::size_t i = begin; i < end; ++i) {
      // Checked just before each start: no file starts after a stop. What
      // is left of the chunk is resolved, for the printer that waits on it.
      if (Stopping()) {
        for (; i < end; ++i) Resolve(i, skipped);
        return;
      }
      WorkOn(i);
    }
  }
}

// False when a stop signal came, or the output failed, while entry `i` was
// still pending. The printer sleeps until the last entry of i's chunk is
// resolved, which its worker resolves after all the others, or a tick has
// passed: one wake a chunk, not one for every file of the chunk under way
// (2,800 sleeps in a batch of 100,000 files), and a slow file delays the
// results before it by a tick at most.
bool ParallelBatch::WaitUntilResolved(std::size_t i) {
  const std::size_t last = std::min(i - i % m_chunk + m_chunk, m_names.size()) - 1;
  while (StateOf(i) == pending) {
    if (Stopping()) return false;
    {
      std::unique_lock<Mutex> lock(m_mutex);
      m_printerWaitsFor.store(last);
      if (StateOf(last) == pending) m_printerWake.WaitFor(lock, kTick);
      m_printerWaitsFor.store(kNone);
    }
    m_printer.Tick();
  }
  return true;
}

BatchResult ParallelBatch::Run(std::size_t jobs) {
  // The threads that look the names up work on them after: one start of
  // 15 threads cost 2 to 7 ms on a loaded machine.
  WorkerThreads threads(jobs, [this] {
    GiveThreadItsOwnDescriptors();
    if (m_lookUp) LookUp();
    Worker();
  });
  // No thread to be had: this one works on every name in turn. Were it to
  // work as a worker, it would wait for a printing that never comes once
  // it was m_lead names ahead.
  if (threads.count() == 0) return RunInTurn(m_names, m_work, m_printer, m_options);
  const std::size_t count = m_names.size();
  if (m_lookUp) {
    LookUpIdentities(m_names, m_identities, m_nextLookUp);  // this thread too
    std::unique_lock<Mutex> lock(m_mutex);
    while (m_lookedUp < threads.count()) m_printerWake.Wait(lock);
  }
  const std::unique_ptr<SameFiles> sameFiles = PlanOrder();
  std::size_t linked = sameFiles ? 0 : count;
  auto publish = [&] {
    std::lock_guard<Mutex> lock(m_mutex);
    m_linked = linked;
    if (m_workersAsleep != 0) m_workerWake.NotifyAll();
  };
  if (!sameFiles) publish();

  BatchResult result;
  auto emit = [&](std::size_t i) {
    if (StateOf(i) != done) {
      ++result.notStarted;  // taken by a worker after the stop, or never
      return;
    }
    m_printer.Print(ReportOf(i));
    ReportOf(i) = FileReport{};
    // Written out when the next result is not there yet, and every so often.
    if (i + 1 == count || (i + 1) % kFlushEvery == 0 || StateOf(i + 1) == pending) {
      m_printer.Flush();
      Printed(i + 1);
    }
  };
  std::size_t i = 0;
  while (i < count && m_printer.outputError() == 0) {
    if (linked < count) {
      // The names of one file linked a step further; what is done
      // meanwhile is printed without waiting.
      const std::size_t end = std::min(linked + kLinkStep, count);
      sameFiles->Link(linked, end);
      linked = end;
      publish();
      for (; i < count && m_printer.outputError() == 0 && StateOf(i) != pending; ++i) emit(i);
      continue;
    }
    if (!WaitUntilResolved(i)) break;
    emit(i++);
  }
  // After a stop: the workers finish what they hold and end; then every
  // report done is printed, still in input order.
  { std::lock_guard<Mutex> lock(m_mutex); }
  m_workerWake.NotifyAll();  // workers held back by the printer see the stop now
  threads.JoinAll();
  for (; i < count; ++i) emit(i);
  result.failures = m_printer.failures();
  result.stopSignal = StopSignal();
  result.outputError = m_printer.outputError();
  return result;
}

}  // namespace

InputRead ReadNameList(std::FILE* stream, bool nulSeparated, std::vector<std::string>& names) {
  const char separator = nulSeparated ? '\0' : '\n';
  auto add = [&](const char* text, std::size_t size) {
    if (!nulSeparated && size > 0 && text[size - 1] == '\r') --size;
    if (size > 0) names.emplace_back(text, size);
  };
  std::string split;  // the start of a name the last chunk ended inside
  char chunk[kListChunkSize];
  std::size_t got;
  bool first = true;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
    // Whole runs between separators at a time, not byte by byte: a list
    // of 100,000 names was a tenth of the tool's own work. A name that
    // lies in one chunk is made in place, not gathered and moved.
    const char* at = chunk;
    const char* const end = chunk + got;
    if (first) {
      // fread fills the chunk unless the input ends: a mark is never cut.
      first = false;
      const std::string_view start(chunk, got);
      if (StartsWithUtf16Mark(start)) return InputRead::utf16;
      at += Utf8MarkAt(start);
    }
    while (at < end) {
      const void* found = std::memchr(at, separator, static_cast<std::size_t>(end - at));
      if (found == nullptr) {
        split.append(at, static_cast<std::size_t>(end - at));
        break;
      }
      const char* const stop = static_cast<const char*>(found);
      if (split.empty()) {
        add(at, static_cast<std::size_t>(stop - at));
      } else {
        split.append(at, static_cast<std::size_t>(stop - at));
        add(split.data(), split.size());
        split.clear();
      }
      at = stop + 1;
    }
  }
  add(split.data(), split.size());
  return std::ferror(stream) == 0 ? InputRead::read : InputRead::unreadable;
}

BatchResult RunBatch(const std::vector<WalkedName>& names, const BatchOptions& options,
                     const FileWork& work) {
  const std::size_t count = names.size();
  ReportPrinter printer(count, options.showProgress);
  const std::size_t jobs = options.jobs < count ? options.jobs : count;
  if (jobs > 1) return ParallelBatch(names, work, printer, options, jobs).Run(jobs);
  return RunInTurn(names, work, printer, options);
}

}  // namespace quillmark::tool
