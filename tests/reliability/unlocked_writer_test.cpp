// Stamps on a file that another program writes at the same time without
// taking any lock, as programs appending to a log do: every one of that
// program's entries must come through whole and in order, and a log cut
// back to nothing by rotation must never get a hole of zero bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quillmark/quillmark.h"
#include "record/record_store.h"
#include "reliability_support.h"

using namespace quillmark::reliability;

namespace {

// Entries the other program appends; enough that thousands of stamps fall
// between them.
constexpr int kEntries = 20000;
// Entries between two cuts of the rotating log.
constexpr int kEntriesPerRotation = 500;

const TextPair kStamps[] = {{"Rev-A", "stamped by a"}, {"Rev-B", "stamped by b"}};

std::string Entry(int n) {
  char line[32];
  std::snprintf(line, sizeof line, "entry %06d\n", n);
  return line;
}

// A program that appends numbered entries with O_APPEND and no lock, and
// with `rotateEvery` > 0 cuts the file to nothing after that many entries.
pid_t StartWriter(const std::string& path, int rotateEvery) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) ::_exit(100);
  for (int n = 0; n < kEntries; ++n) {
    if (rotateEvery > 0 && n > 0 && n % rotateEvery == 0 && ::ftruncate(fd, 0) != 0) ::_exit(101);
    const std::string line = Entry(n);
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(102);
  }
  ::_exit(0);
}

bool WriterRunning(pid_t pid, int& status) { return ::waitpid(pid, &status, WNOHANG) == 0; }

// Walks `file`: at each place either the next expected entry or one whole
// record of kStamps must stand. Returns the number of records met; fails
// the test at the first byte that is neither.
int ExpectEntriesInOrderBetweenRecords(const Bytes& file, int firstEntry, int lastEntry) {
  std::vector<Bytes> records;
  for (const TextPair& pair : kStamps) records.push_back(RecordOf(pair.shortText, pair.longText));
  std::size_t at = 0;
  int next = firstEntry;
  int recordsMet = 0;
  while (at < file.size()) {
    const std::string entry = Entry(next);
    if (next <= lastEntry && file.size() - at >= entry.size() &&
        std::memcmp(file.data() + at, entry.data(), entry.size()) == 0) {
      at += entry.size();
      ++next;
      continue;
    }
    bool record = false;
    for (const auto& r : records) {
      record = record || (file.size() - at >= kRecordSize &&
                          std::memcmp(file.data() + at, r.data(), kRecordSize) == 0);
    }
    if (!record) {
      ADD_FAILURE() << "byte " << at << " is neither entry " << next << " nor a whole record";
      return recordsMet;
    }
    at += kRecordSize;
    ++recordsMet;
  }
  EXPECT_EQ(next, lastEntry + 1) << "entries missing at the end";
  return recordsMet;
}

TEST(UnlockedWriterTest, EveryEntryOfAnUnlockedAppenderComesThroughWhole) {
  ScratchDir dir;
  const std::string path = dir.File("app.log");
  WriteAll(path, {});
  const pid_t writer = StartWriter(path, 0);
  ASSERT_GT(writer, 0);

  long done = 0;
  long refused = 0;
  int status = 0;
  for (std::size_t i = 0; WriterRunning(writer, status); ++i) {
    const TextPair& pair = kStamps[i % 2];
    (SetInfo(path.c_str(), pair.shortText.c_str(), pair.longText.c_str()) == 1 ? done : refused)++;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";

  const int records = ExpectEntriesInOrderBetweenRecords(ReadAll(path), 0, kEntries - 1);
  EXPECT_GT(done, 0);
  ReportFigure("unlocked appender: " + std::to_string(kEntries) + " entries, all whole and in order, " +
               std::to_string(done) + " stamps done (" + std::to_string(records) +
               " records left between entries), " + std::to_string(refused) + " refused");
}

TEST(UnlockedWriterTest, ALogCutByRotationWhileStampedGetsNoHole) {
  // Appends go to the file's true end, so a stamp whose length is from
  // before the cut still lands right after the last entry. Every stamp here
  // appends, to test that path alone.
  ScratchDir dir;
  const std::string path = dir.File("rotated.log");
  WriteAll(path, {});
  const quillmark::Keystream keystream = quillmark::KeystreamFor(nullptr);
  const quillmark::RecordBytes record =
      quillmark::EncipherRecord(kStamps[0].shortText.c_str(), kStamps[0].longText.c_str(), keystream);
  const pid_t writer = StartWriter(path, kEntriesPerRotation);
  ASSERT_GT(writer, 0);

  long done = 0;
  int status = 0;
  while (WriterRunning(writer, status)) {
    if (quillmark::StampRecord(path.c_str(), record, keystream, quillmark::Placement::append).ok()) {
      ++done;
    }
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";

  // What is left is the entries since the last cut, with records between.
  const int lastCut = (kEntries - 1) / kEntriesPerRotation * kEntriesPerRotation;
  ExpectEntriesInOrderBetweenRecords(ReadAll(path), lastCut, kEntries - 1);
  EXPECT_GT(done, 0);
  ReportFigure("rotated log: " + std::to_string(done) + " appends across " +
               std::to_string(kEntries / kEntriesPerRotation) + " cuts, no hole, every entry since the last cut whole");
}

}  // namespace
