// The cost of one SetInfo and one GetInfo call beside a floor that makes
// the same system calls and nothing else, on a small file and on a sparse
// 8 GiB one; and the cipher's part of a call.
//
// Each pair of sides is measured in the same run with repetitions in random
// order, and the summary after the table gives the ratios of the medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_files.h"
#include "floor.h"
#include "quillmark/quillmark.h"
#include "record/info_record.h"
#include "support/test_support.h"

namespace {

using quillmark::kRecordSize;

// Repetitions in random order when the command line sets none.
constexpr const char* kDefaultRepetitions = "--benchmark_repetitions=15";

struct BenchFile {
  std::string path;
  // Becomes part of the benchmark names. PrintSummary looks results up under the literal sizes
  // "4KiB" and "8GiB", so a label changed here alone makes its separate ratios drop out of the
  // summary.
  const char* label;
};

// The record is enciphered on the first call and kept, so later floor calls write ready bytes and
// carry no cipher time. The reference stays valid because the record is a function-local static.
const quillmark::RecordBytes& BenchRecord() {
  static const quillmark::RecordBytes record =
      quillmark::EncipherRecord(kShortText, kLongText, quillmark::KeystreamFor(nullptr));
  return record;
}

bool LibrarySet(const std::string& path) {
  return SetInfo(path.c_str(), kShortText, kLongText) == 1;
}
bool FloorSet(const std::string& path) {
  return FloorCall(path.c_str(), BenchRecord().data(), true);
}
// The buffers hold 8 and 16 characters plus a terminating zero. DoNotOptimize makes the results
// count as used, so the compiler cannot drop them.
bool LibraryGet(const std::string& path) {
  char shortOut[9];
  char longOut[17];
  const bool ok = GetInfo(path.c_str(), shortOut, longOut) == 1;
  benchmark::DoNotOptimize(shortOut);
  benchmark::DoNotOptimize(longOut);
  return ok;
}
// The null record is never read, since FloorCall touches it only when its write flag is true.
bool FloorGet(const std::string& path) { return FloorCall(path.c_str(), nullptr, false); }

// A key from the environment: not the built-in one. The library reads it
// when it is loaded, so these calls go to a second instance of it, loaded
// from a copy of its file with the variable set.
constexpr const char* kEnvironmentKey = "bench key 12";

// Both statics are built on the first call, which main makes while stamping the keyed file, so
// loading the copy falls outside the timed loops. The directory is declared first and is therefore
// destroyed after the library that was given its path.
const quillmark::testing::LibraryWithKey& KeyedLibrary() {
  static const quillmark::testing::ScratchDir dir;
  static const quillmark::testing::LibraryWithKey library(QUILLMARK_LIBRARY_PATH, dir.path(),
                                                           kEnvironmentKey);
  return library;
}

// The file the keyed instance works on: its own record, so it replaces.
std::string& KeyedPath() {
  // Empty until main assigns it. That has to happen before RegisterCallBenchmarks, because the
  // registered lambdas keep their own copy of the path.
  static std::string path;
  return path;
}

bool KeyedLibrarySet(const std::string& path) {
  return KeyedLibrary().SetInfo(path.c_str(), kShortText, kLongText) == 1;
}
bool KeyedLibraryGet(const std::string& path) {
  char shortOut[9];
  char longOut[17];
  const bool ok = KeyedLibrary().GetInfo(path.c_str(), shortOut, longOut) == 1;
  benchmark::DoNotOptimize(shortOut);
  benchmark::DoNotOptimize(longOut);
  return ok;
}

using CallFn = bool (*)(const std::string&);

// Ends the benchmark with the reason the system gave: both sides leave it
// in errno when they fail (the exports set it on 0).
void FailWithReason(benchmark::State& s, const char* side) {
  const std::string reason = std::string(side) + " call failed: " + std::strerror(errno);
  s.SkipWithError(reason.c_str());
}

// One side by itself, as Google Benchmark times it.
void RegisterSingle(const std::string& name, CallFn call, const std::string& path) {
  benchmark::RegisterBenchmark(name.c_str(), [call, path](benchmark::State& s) {
    for (auto _ : s) {
      if (!CallPastLingeringLock([&] { return call(path); })) FailWithReason(s, "a");  // "a call failed: ..."
    }
  });
}

// Two sides call by call in turn, the order swapped every iteration, each
// call timed by itself: drift and other load fall on both alike. Reports
// the mean time of each side and their ratio.
void RegisterPaired(const std::string& name, CallFn top, const std::string& topPath, CallFn bottom,
                    const std::string& bottomPath) {
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
    using Clock = std::chrono::steady_clock;
    Clock::duration topTime{};
    Clock::duration bottomTime{};
    bool topFirst = false;
    for (auto _ : s) {
      topFirst = !topFirst;
      const auto t0 = Clock::now();
      const auto topCall = [&] { return top(topPath); };
      const auto bottomCall = [&] { return bottom(bottomPath); };
      const bool first = topFirst ? CallPastLingeringLock(topCall) : CallPastLingeringLock(bottomCall);
      const int firstError = errno;
      const auto t1 = Clock::now();
      const bool second = topFirst ? CallPastLingeringLock(bottomCall) : CallPastLingeringLock(topCall);
      const auto t2 = Clock::now();
      (topFirst ? topTime : bottomTime) += t1 - t0;
      (topFirst ? bottomTime : topTime) += t2 - t1;
      if (!first || !second) {
        // The side named first in the benchmark's name ("library:floor") is the top one.
        // The first failure is reported; its errno was kept.
        const bool topFailed = !first ? topFirst : !topFirst;
        if (!first) errno = firstError;
        FailWithReason(s, topFailed ? "the top side's" : "the bottom side's");
      }
    }
    const double topNs = std::chrono::duration<double, std::nano>(topTime).count();
    const double bottomNs = std::chrono::duration<double, std::nano>(bottomTime).count();
    s.counters["top_ns"] = benchmark::Counter(topNs, benchmark::Counter::kAvgIterations);
    s.counters["bottom_ns"] = benchmark::Counter(bottomNs, benchmark::Counter::kAvgIterations);
    s.counters["ratio"] = bottomNs > 0 ? topNs / bottomNs : 0;
  });
}

// The large file is left out (null) where the file system cannot hold it.
void RegisterCallBenchmarks(const BenchFile& small, const BenchFile* large) {
  for (const BenchFile* file : {&small, large}) {
    if (file == nullptr) continue;
    const std::string size = file->label;
    // These names double as keys into the reporter's map. PrintSummary rebuilds them from the same
    // pieces, for example "SetInfo/4KiB/library", so both places must change together.
    RegisterSingle("SetInfo/" + size + "/library", LibrarySet, file->path);
    RegisterSingle("SetInfo/" + size + "/floor", FloorSet, file->path);
    RegisterSingle("GetInfo/" + size + "/library", LibraryGet, file->path);
    RegisterSingle("GetInfo/" + size + "/floor", FloorGet, file->path);
    RegisterPaired("Paired/SetInfo/" + size + "/library:floor", LibrarySet, file->path, FloorSet,
                   file->path);
    RegisterPaired("Paired/GetInfo/" + size + "/library:floor", LibraryGet, file->path, FloorGet,
                   file->path);
  }
  RegisterPaired("Paired/SetInfo/4KiB/library-with-key:floor", KeyedLibrarySet, KeyedPath(),
                 FloorSet, small.path);
  RegisterPaired("Paired/GetInfo/4KiB/library-with-key:floor", KeyedLibraryGet, KeyedPath(),
                 FloorGet, small.path);
  if (large == nullptr) return;
  // The larger file is the top side, so "8GiB:4KiB" with a ratio near 1 means that file size
  // hardly affects the call.
  const std::string sizes = std::string(large->label) + ":" + small.label;
  RegisterPaired("Paired/SetInfo/library/" + sizes, LibrarySet, large->path, LibrarySet,
                 small.path);
  RegisterPaired("Paired/GetInfo/library/" + sizes, LibraryGet, large->path, LibraryGet,
                 small.path);
  RegisterPaired("Paired/SetInfo/floor/" + sizes, FloorSet, large->path, FloorSet, small.path);
  RegisterPaired("Paired/GetInfo/floor/" + sizes, FloorGet, large->path, FloorGet, small.path);
}

void BM_EncipherRecord(benchmark::State& state) {
  for (auto _ : state) {
    // The keystream is fetched inside the loop, so its cost counts as part of the cipher's time,
    // here and in the decipher benchmark.
    quillmark::RecordBytes record = quillmark::EncipherRecord(kShortText, kLongText, quillmark::KeystreamFor(nullptr));
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_EncipherRecord)->Name("Cipher/EncipherRecord");

void BM_DecipherRecord(benchmark::State& state) {
  // Enciphered once ahead of the loop, so only fetching the keystream and deciphering are timed.
  const quillmark::RecordBytes record = quillmark::EncipherRecord(kShortText, kLongText, quillmark::KeystreamFor(nullptr));
  for (auto _ : state) {
    quillmark::RecordTexts texts = quillmark::DecipherRecord(record, quillmark::KeystreamFor(nullptr));
    benchmark::DoNotOptimize(texts);
  }
}
BENCHMARK(BM_DecipherRecord)->Name("Cipher/DecipherRecord");

// Passes every result on to the console and keeps the median real and CPU
// time of each benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  struct Figure {
    std::vector<double> real, cpu;  // one per repetition, in ns
    std::vector<double> ratios;     // paired benchmarks: one per repetition
    std::vector<double> topNs, bottomNs;
    double medianReal = 0, medianCpu = 0, medianRatio = 0;
    double medianTopNs = 0, medianBottomNs = 0;
    // Set once the library has delivered its own median. PrintSummary then keeps the stored
    // medians and does not compute them from the vectors, which may be empty.
    bool fromAggregate = false;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        m_errors = true;
        continue;
      }
      Figure& f = m_figures[run.run_name.str()];
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "median") continue;
        f.medianReal = run.GetAdjustedRealTime();
        f.medianCpu = run.GetAdjustedCPUTime();
        auto ratio = run.counters.find("ratio");
        if (ratio != run.counters.end()) f.medianRatio = ratio->second;
        auto top = run.counters.find("top_ns");
        auto bottom = run.counters.find("bottom_ns");
        if (top != run.counters.end() && bottom != run.counters.end()) {
          f.medianTopNs = top->second;
          f.medianBottomNs = bottom->second;
        }
        f.fromAggregate = true;
      } else {
        f.real.push_back(run.GetAdjustedRealTime());
        f.cpu.push_back(run.GetAdjustedCPUTime());
        auto ratio = run.counters.find("ratio");
        if (ratio != run.counters.end()) f.ratios.push_back(ratio->second);
        auto top = run.counters.find("top_ns");
        auto bottom = run.counters.find("bottom_ns");
        if (top != run.counters.end() && bottom != run.counters.end()) {
          f.topNs.push_back(top->second);
          f.bottomNs.push_back(bottom->second);
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintSummary() {
    for (auto& [name, f] : m_figures) {
      if (!f.fromAggregate) {
        f.medianReal = Median(f.real);
        f.medianCpu = Median(f.cpu);
        f.medianRatio = Median(f.ratios);
        f.medianTopNs = Median(f.topNs);
        f.medianBottomNs = Median(f.bottomNs);
      }
    }
    std::printf("\nSummary: medians over the repetitions\n");
    std::printf(" Paired (call by call in turn):\n");
    for (const auto& [name, f] : m_figures) {
      if (name.rfind("Paired/", 0) == 0) {
        std::printf("  %-58s ratio %.3f  %+.0f ns on %.0f ns\n", name.c_str() + 7, f.medianRatio,
                    f.medianTopNs - f.medianBottomNs, f.medianBottomNs);
      }
    }
    std::printf(" Separate (each side timed by itself):\n");
    for (const char* call : {"SetInfo", "GetInfo"}) {
      for (const char* size : {"4KiB", "8GiB"}) {
        const std::string base = std::string(call) + "/" + size;
        Ratio(base + " library / floor", base + "/library", base + "/floor");
      }
    }
    for (const char* call : {"SetInfo", "GetInfo"}) {
      for (const char* side : {"library", "floor"}) {
        const std::string a = std::string(call) + "/8GiB/" + side;
        const std::string b = std::string(call) + "/4KiB/" + side;
        Ratio(std::string(call) + " " + side + " 8GiB / 4KiB", a, b);
      }
    }
    Ratio("cipher share of SetInfo (EncipherRecord / SetInfo 4KiB)", "Cipher/EncipherRecord",
          "SetInfo/4KiB/library");
    Ratio("cipher share of GetInfo (DecipherRecord / GetInfo 4KiB)", "Cipher/DecipherRecord",
          "GetInfo/4KiB/library");
  }

  bool errors() const { return m_errors; }

 private:
  // Prints nothing when either benchmark has no entry, as after a command-line filter or without
  // the large file, or when a divisor is not positive. Medians of 4,500 and 3,000 ns print as
  // 1.500.
  void Ratio(const std::string& label, const std::string& top, const std::string& bottom) {
    if (m_figures.count(top) == 0 || m_figures.count(bottom) == 0) return;
    const Figure& a = m_figures[top];
    const Figure& b = m_figures[bottom];
    if (b.medianReal <= 0 || b.medianCpu <= 0) return;
    std::printf("  %-58s real %8.1f / %8.1f ns = %.3f  cpu %8.1f / %8.1f ns = %.3f\n",
                label.c_str(), a.medianReal, b.medianReal, a.medianReal / b.medianReal, a.medianCpu,
                b.medianCpu, a.medianCpu / b.medianCpu);
  }

  // Ordered by name, which also sets the order of the paired lines in the summary.
  std::map<std::string, Figure> m_figures;
  bool m_errors = false;
};

}  // namespace

int main(int argc, char** argv) {
  ::unsetenv("QUILLMARK_KEY");
  // Defaults first, so that the same flags on the command line win.
  std::vector<char*> args{argv[0]};
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = kDefaultRepetitions;
  std::string aggregates = "--benchmark_display_aggregates_only=true";
  args.push_back(interleave.data());
  args.push_back(repetitions.data());
  args.push_back(aggregates.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  const char* tmp = std::getenv("TMPDIR");
  std::string dir =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillmark-bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const BenchFile files[] = {{dir + "/small", "4KiB"}, {dir + "/sparse", "8GiB"}};
  const bool ready = MakeStampedFile(files[0].path, kSmallSize);
  KeyedPath() = dir + "/keyed";
  if (ready && (!MakeStampedFile(KeyedPath(), kSmallSize) || !KeyedLibrarySet(KeyedPath()))) {
    std::fprintf(stderr, "cannot stamp %s with the keyed library\n", KeyedPath().c_str());
    return 1;
  }
  const bool largeReady = ready && MakeStampedFile(files[1].path, kLargeSize);
  if (ready && !largeReady) {
    std::fprintf(stderr, "the file system in %s cannot hold a sparse 8 GiB file; left out\n",
                 dir.c_str());
  }
  if (ready) RegisterCallBenchmarks(files[0], largeReady ? &files[1] : nullptr);

  SummaryReporter reporter;
  if (ready) {
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
  } else {
    std::fprintf(stderr, "cannot make the files to measure in %s\n", dir.c_str());
  }
  benchmark::Shutdown();
  ReportInUseRetries();
  for (const auto& file : files) ::unlink(file.path.c_str());
  ::rmdir(dir.c_str());
  return ready && !reporter.errors() ? 0 : 1;
}
