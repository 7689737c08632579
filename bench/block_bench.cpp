// SPDX-License-Identifier: MIT
// SetInfo and GetInfo beside the bare system calls beneath them, in blocks
// of calls that take turns: each round times one block of every side, the
// order of the sides moving on by one each round, so that no side always
// follows another. Sides: the floor (the six system calls of a call and
// nothing else), the floor with the size-limit look-up a stamp makes
// (SetInfo only), the library with its built-in key, a second instance of
// the library loaded with a key in QUILLMARK_KEY, and the library after a
// stat of the name: what a look-up of the file's kind before the open
// (to refuse a FIFO without opening it) would cost a call.
//
//   block_bench [--rounds R] [--block N] [--dir DIR] [--against LIBRARY]
//
// With --against, another build of the library (libquillmark.so.1 of an
// earlier commit, say) is loaded beside this one and called on the same
// file as a side of its own, so that a change is measured in one run.
//
// Prints, per call and file, the median over the rounds of each side's
// nanoseconds per call and of its ratio to the floor of the same round,
// and the nanoseconds it adds to that floor. Asserts nothing about time.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.h"
#include "floor.h"
#include "quillmark/quillmark.h"
#include "record/info_record.h"
#include "support/test_support.h"

namespace {

constexpr const char* kUserKey = "bench key 12";
// A label too short for the presence rule alone: its stamps are remembered.
constexpr const char* kShortLabel = "v2";
// Defaults: 31 rounds of 2,000 calls a side.
constexpr int kDefaultRounds = 31;
constexpr int kDefaultBlock = 2000;

struct Side {
  std::string name;
  std::function<bool()> call;
  std::vector<double> nsPerCall;  // one per round
  std::vector<double> ratio;      // to the round's floor
};

// Times one block of `count` calls of `call`, in nanoseconds per call.
double TimeBlock(const std::function<bool()>& call, int count, bool& failed) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) failed |= !CallPastLingeringLock(call);
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / count;
}

// The floor of a stamp plus the one look-up it adds: the file-size limit.
bool FloorSetWithLimit(const char* path, const unsigned char* record) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  return FloorCall(path, record, true);
}

// A look-up of what the name leads to, as a call would make before its open.
bool LookedUp(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Runs the rounds over `sides`, the first of which is the floor, and
// prints the medians. When `limitFloor` names a side (SetInfo's floor plus
// its size-limit look-up), the sides after it are also set against it:
// what the library adds beyond the system calls it makes.
bool RunRounds(const std::string& title, std::vector<Side>& sides, int rounds, int block,
               std::size_t limitFloor = 0) {
  bool failed = false;
  for (auto& side : sides) TimeBlock(side.call, block / 10 + 1, failed);  // warm up
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> ns(sides.size());
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round)) % sides.size();
      ns[i] = TimeBlock(sides[i].call, block, failed);
    }
    for (std::size_t i = 0; i < sides.size(); ++i) {
      sides[i].nsPerCall.push_back(ns[i]);
      sides[i].ratio.push_back(ns[i] / ns[0]);
    }
  }
  const double floorNs = Median(sides[0].nsPerCall);
  std::printf("%s: %d rounds of %d calls a side, floor %.0f ns per call\n", title.c_str(), rounds,
              block, floorNs);
  for (std::size_t i = 1; i < sides.size(); ++i) {
    // The ratio and the time added are medians over rounds, each against
    // the floor of its own round.
    std::vector<double> added;
    for (std::size_t r = 0; r < sides[i].nsPerCall.size(); ++r) {
      added.push_back(sides[i].nsPerCall[r] - sides[0].nsPerCall[r]);
    }
    std::printf("  %-34s %8.0f ns  ratio %.3f  +%.0f ns", sides[i].name.c_str(),
                Median(sides[i].nsPerCall), Median(sides[i].ratio), Median(added));
    if (limitFloor != 0 && i > limitFloor) {
      std::vector<double> ratio;
      std::vector<double> beyond;
      for (std::size_t r = 0; r < sides[i].nsPerCall.size(); ++r) {
        ratio.push_back(sides[i].nsPerCall[r] / sides[limitFloor].nsPerCall[r]);
        beyond.push_back(sides[i].nsPerCall[r] - sides[limitFloor].nsPerCall[r]);
      }
      std::printf("  (to floor + look-up %.3f  +%.0f ns)", Median(ratio), Median(beyond));
    }
    std::printf("\n");
  }
  if (failed) std::fprintf(stderr, "%s: a call failed\n", title.c_str());
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = kDefaultRounds;
  int block = kDefaultBlock;
  std::string base;
  std::string against;
  bool known = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (option == "--block") block = std::atoi(argv[i + 1]);
    else if (option == "--dir") base = argv[i + 1];
    else if (option == "--against") against = argv[i + 1];
    else known = false;
  }
  if (rounds < 1 || block < 1 || argc % 2 == 0 || !known) {
    std::fprintf(stderr, "usage: block_bench [--rounds R] [--block N] [--dir DIR] [--against LIBRARY]\n");
    return 2;
  }
  ::unsetenv("QUILLMARK_KEY");
  const quillmark::testing::ScratchDir scratch;
  const std::string dir = base.empty() ? scratch.path() : base;
  // A second instance of the library, loaded with a key of the user's.
  const quillmark::testing::LibraryWithKey keyed(QUILLMARK_LIBRARY_PATH, scratch.path(), kUserKey);
  std::unique_ptr<quillmark::testing::LibraryWithKey> other;
  if (!against.empty()) {
    other = std::make_unique<quillmark::testing::LibraryWithKey>(against, scratch.path(), nullptr);
  }

  const quillmark::RecordBytes record =
      quillmark::EncipherRecord(kShortText, kLongText, quillmark::KeystreamFor(nullptr));
  bool ok = true;
  for (const auto& [label, size] : {std::pair{"4 KiB", kSmallSize}, std::pair{"8 GiB", kLargeSize}}) {
    const std::string file = dir + "/bench-" + std::to_string(size);
    const std::string keyedFile = file + "-keyed";
    const std::string shortFile = file + "-short";
    if (!MakeStampedFile(file, size) || !MakeStampedFile(keyedFile, size) ||
        keyed.SetInfo(keyedFile.c_str(), kShortText, kLongText) != 1 || !MakeStampedFile(shortFile, size) ||
        SetInfo(shortFile.c_str(), kShortLabel, "") != 1) {
      std::fprintf(stderr, "cannot make a %s file in %s; left out\n", label, dir.c_str());
      continue;
    }
    const char* path = file.c_str();
    const char* keyedPath = keyedFile.c_str();
    const char* shortPath = shortFile.c_str();
    char s[9];
    char l[17];
    std::vector<Side> set = {
        {"floor", [&] { return FloorCall(path, record.data(), true); }, {}, {}},
        {"floor + size-limit look-up", [&] { return FloorSetWithLimit(path, record.data()); }, {}, {}},
        {"SetInfo, built-in key", [&] { return SetInfo(path, kShortText, kLongText) == 1; }, {}, {}},
        {"SetInfo, QUILLMARK_KEY",
         [&] { return keyed.SetInfo(keyedPath, kShortText, kLongText) == 1; }, {}, {}},
        {"stat, then SetInfo",
         [&] { return LookedUp(path) && SetInfo(path, kShortText, kLongText) == 1; }, {}, {}},
        // A label the rule alone would not find again: the memory is read
        // and written again with every stamp.
        {"SetInfo, a remembered short label",
         [&] { return SetInfo(shortPath, kShortLabel, "") == 1; }, {}, {}},
    };
    if (other) {
      set.push_back({"SetInfo of " + against, [&] { return other->SetInfo(path, kShortText, kLongText) == 1; },
                     {}, {}});
    }
    std::vector<Side> get = {
        {"floor", [&] { return FloorCall(path, nullptr, false); }, {}, {}},
        {"GetInfo, built-in key", [&] { return GetInfo(path, s, l) == 1; }, {}, {}},
        {"GetInfo, QUILLMARK_KEY", [&] { return keyed.GetInfo(keyedPath, s, l) == 1; }, {}, {}},
        {"stat, then GetInfo", [&] { return LookedUp(path) && GetInfo(path, s, l) == 1; }, {}, {}},
    };
    if (other) {
      get.push_back({"GetInfo of " + against, [&] { return other->GetInfo(path, s, l) == 1; }, {}, {}});
    }
    ok &= RunRounds(std::string("SetInfo, ") + label, set, rounds, block, 1);
    ok &= RunRounds(std::string("GetInfo, ") + label, get, rounds, block);
    ::unlink(path);
    ::unlink(keyedPath);
    ::unlink(shortPath);
  }
  ReportInUseRetries();
  return ok ? 0 : 1;
}
