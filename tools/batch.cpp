#include "batch.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "ordered_pool.h"
#include "platform.h"
#include "progress.h"
#include "text_format.h"

namespace quillmark::tool {
namespace {

// Bytes read from a name list at a time.
constexpr std::size_t kListChunkSize = std::size_t{64} * 1024;
// Marks an entry that no earlier entry shares a file with.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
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
  int outputError() const { return m_outputError; }

 private:
  void Output(const std::string& text) {
    if (outputError() != 0) return;
    m_unflushed = true;
    ClearOutputError();
    // A full buffer is written out by fwrite itself, which may fail too.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) Fail();
  }
  void Fail() { m_outputError = OutputErrorCode(); }

  ProgressBar m_bar;
  bool m_clearForOutput;
  std::size_t m_done = 0;
  std::size_t m_failures = 0;
  bool m_unflushed = false;
  int m_outputError = 0;  // only the printing thread writes and reads it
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

// Which file `name` leads to, for the rule that a file is worked on under
// its first name only. A name with a zero byte is not looked up: the
// system would see only its first part.
NameIdentity IdentityOfName(const WalkedName& name) {
  // A file the walk found: the one it found is the one worked on (one it
  // could not look up fails by itself).
  if (name.directory != nullptr) return NameIdentity{name.identity, NameKind::regular, name.fault.ok()};
  // A name that carries a fault is never worked on, so it is no file's
  // first name: it is not looked up.
  NameIdentity identity;
  identity.known = name.fault.ok() && name.path.find('\0') == std::string::npos &&
                   IdentityOf(name.path.c_str(), identity.identity, identity.kind);
  return identity;
}

std::vector<NameIdentity> IdentitiesOf(const std::vector<WalkedName>& names) {
  std::vector<NameIdentity> identities;
  identities.reserve(names.size());
  for (const WalkedName& name : names) identities.push_back(IdentityOfName(name));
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

// Many files on several threads, through the ordered pool: for work that
// changes files, the names are first looked up on the pool's threads and
// linked in input order (a later name of a file gets sameFile's report
// instead of the work, so no two workers ever hold one file); then the
// work runs on them, and the calling thread prints each report in input
// order, writing out whenever the next one is not there yet.
BatchResult RunInParallel(const std::vector<WalkedName>& names, const FileWork& work, ReportPrinter& printer,
                          const BatchOptions& options, std::size_t jobs) {
  const std::size_t count = names.size();
  const bool once = options.changesFiles && options.sameFile;
  // A failed output stops the pool from the printing thread: the workers
  // finish the runs they hold (kChunk files each at most), start no more.
  auto stopping = [] { return StopSignal() != 0; };
  typename OrderedPool<NameIdentity>::Settings lookUp;
  lookUp.threads = jobs;
  lookUp.lead = count;
  lookUp.atThreadStart = GiveThreadItsOwnDescriptors;
  std::vector<NameIdentity> identities(once ? count : 0);
  std::vector<std::size_t> first;
  std::vector<NameKind> kinds;
  if (once) {
    SameFiles linker(identities, first, kinds);
    const std::size_t unseen = OrderedPool<NameIdentity>::Run(
        count, lookUp, [&](std::size_t i) { return IdentityOfName(names[i]); }, [] { return StopSignal() != 0; },
        [&](std::size_t i, NameIdentity& identity, bool) {
          identities[i] = identity;
          linker.Link(i, i + 1);
          return true;
        });
    if (unseen != 0) {
      // A stop signal came before every name was looked up: nothing started.
      BatchResult result;
      result.notStarted = count;
      result.stopSignal = StopSignal();
      return result;
    }
  }
  typename OrderedPool<FileReport>::Settings settings;
  settings.threads = jobs;
  // A small batch still gives every worker a few chunks.
  settings.chunk = std::max<std::size_t>(1, std::min(kChunk, count / (kChunksPerJobAtLeast * jobs)));
  settings.lead = std::max(kMinLead, kLeadPerJob * jobs);
  settings.atThreadStart = GiveThreadItsOwnDescriptors;
  std::size_t sinceFlush = 0;
  BatchResult result;
  result.notStarted = OrderedPool<FileReport>::Run(
      count, settings,
      [&](std::size_t i) {
        if (once && first[i] != kNone) return options.sameFile(names[i], names[first[i]]);
        return GuardedWork(work, names[i], once ? kinds[i] : NameKind::unknown);
      },
      stopping,
      [&](std::size_t, FileReport& report, bool more) {
        printer.Print(report);
        // Written out when the next result is not there yet, and every so often.
        if (!more || ++sinceFlush == kFlushEvery) {
          printer.Flush();
          sinceFlush = 0;
        }
        return printer.outputError() == 0;
      });
  printer.Flush();
  result.failures = printer.failures();
  result.stopSignal = StopSignal();
  result.outputError = printer.outputError();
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
  if (jobs > 1) return RunInParallel(names, work, printer, options, jobs);
  return RunInTurn(names, work, printer, options);
}

}  // namespace quillmark::tool
