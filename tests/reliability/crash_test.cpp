// A child process stamps one file in a loop and is killed with SIGKILL at a
// random moment, many times over. Whatever the moment, the bytes ahead of
// the record region stay as they were, and the file is either its old
// length or one record longer, ending in one whole written record.
//
// SIGKILL does not split the copy within one page, but the kernel checks
// for it between the pages a write copies: a record whose 24 bytes straddle
// a 4 KiB page boundary can be left half written, the file ending in part
// of the new record or in a record of old and new bytes. The second case
// puts the record across such a boundary and asserts only what holds there.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "quillmark/quillmark.h"
#include "reliability_support.h"

using namespace quillmark::reliability;

namespace {

// Kills per case.
constexpr int kKillRounds = 200;
// Longest wait before a kill; short enough that many kills land during the
// child's first call, which appends, and not only during later replaces.
constexpr int kMaxKillDelayMicros = 1500;
// Size of the pages the kernel copies a write in.
constexpr std::size_t kPageSize = 4096;

const std::vector<TextPair>& StampPairs() {
  static const std::vector<TextPair> pairs = {
      {"first", "first long text"}, {"Second!!", "second long text"}, {"3", "x-ray 4200"}};
  return pairs;
}

// Whether each byte of the record region is the byte that the old tail or
// some written record has there: what a torn write can leave.
bool RegionMadeOfWrittenBytes(const Bytes& now, std::size_t regionStart, const Bytes& plain) {
  for (std::size_t i = regionStart; i < now.size(); ++i) {
    const std::size_t at = i - regionStart;
    bool known = i < plain.size() && now[i] == plain[i];
    for (const auto& pair : StampPairs()) {
      known = known || now[i] == RecordOf(pair.shortText, pair.longText)[at];
    }
    if (!known) return false;
  }
  return true;
}

struct CrashCase {
  const char* name;
  std::size_t plainSize;
  bool mayTear;  // the record straddles a page boundary
};

// Names the case in test output, instead of a dump of its bytes.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class CrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashTest, KilledStamperLeavesOldLengthOrOneWholeRecord) {
  const CrashCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.File("victim");
  const Bytes plain = PlainBytes(c.plainSize);
  WriteAll(path, plain);
  // The record region: the appended record, or the one it then replaces.
  const std::size_t regionStart = c.plainSize;

  std::mt19937 random(20240601u);
  std::uniform_int_distribution<int> delay(0, kMaxKillDelayMicros);
  int keptOldLength = 0;
  int endedInRecord = 0;
  int tornAppends = 0;   // the file kept only part of the new record
  int tornReplaces = 0;  // the record mixes bytes of the old and the new
  for (int round = 0; round < kKillRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Every other round starts from the plain file, so the first call appends.
    if (round % 2 == 0) WriteAll(path, plain);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (unsigned n = 0;; ++n) {
        const TextPair& pair = StampPairs()[n % StampPairs().size()];
        SetInfo(path.c_str(), pair.shortText.c_str(), pair.longText.c_str());
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const ChildEnd end = WaitForChild(pid, std::chrono::milliseconds(10000));
    ASSERT_EQ(end.signal, SIGKILL) << end.Describe();

    const Bytes now = ReadAll(path);
    ASSERT_TRUE(KeepsPrefix(now, plain, c.plainSize - kRecordSize))
        << "a byte ahead of the record changed";
    if (now.size() == c.plainSize && now == plain) {
      ++keptOldLength;
    } else if (now.size() == c.plainSize + kRecordSize && KeepsPrefix(now, plain, c.plainSize) &&
               EndsInOneOf(now, StampPairs())) {
      ++endedInRecord;
      char shortOut[9] = {};
      char longOut[17] = {};
      ASSERT_EQ(GetInfo(path.c_str(), shortOut, longOut), 1);
      EXPECT_TRUE(HoldsOneOf(shortOut, longOut, StampPairs()));
    } else {
      ASSERT_TRUE(c.mayTear) << "file of " << now.size()
                             << " bytes is neither old nor one record longer";
      ASSERT_LE(now.size(), c.plainSize + kRecordSize);
      ASSERT_TRUE(KeepsPrefix(now, plain, c.plainSize));
      ASSERT_TRUE(RegionMadeOfWrittenBytes(now, regionStart, plain));
      ++(now.size() < c.plainSize + kRecordSize ? tornAppends : tornReplaces);
      WriteAll(path, plain);  // a torn tail is no record; start afresh
    }
  }
  ReportFigure(std::string("crash ") + c.name + ": " + std::to_string(kKillRounds) +
               " SIGKILLs: " + std::to_string(keptOldLength) + " left the old length, " +
               std::to_string(endedInRecord) + " ended in one whole record, " +
               std::to_string(tornAppends) + " part-appended and " + std::to_string(tornReplaces) +
               " part-replaced records torn at a page boundary; 0 bytes ahead of the record lost");
}

INSTANTIATE_TEST_SUITE_P(Reliability, CrashTest,
                         ::testing::Values(CrashCase{"RecordInsideAPage", 1000, false},
                                           CrashCase{"RecordAcrossPages", kPageSize - 12, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
