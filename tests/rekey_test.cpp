// Moving a record from one key to another: a record under the old key is
// written back in place under the new one with the same texts, and any
// other tail, a record made with a third key included, is left byte for
// byte. Each case works on a real file and reads it back from disk.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "record/info_record.h"
#include "record/record_store.h"
#include "support/test_support.h"

using namespace quillmark;
using namespace quillmark::testing;

namespace {

const Keystream kOld = KeystreamFor("old site key");
const Keystream kNew = KeystreamFor("new site key");
const Keystream kThird = KeystreamFor("Other-Key-77");

Bytes WithRecord(const Bytes& head, const RecordBytes& record) {
  Bytes bytes = head;
  bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

TEST(RekeyTest, ARecordUnderTheOldKeyGetsTheSameTextsUnderTheNewOne) {
  ScratchDir dir;
  const std::string path = dir.File("stamped");
  const Bytes head = PlainBytes(100);
  // Texts that fill their fields carry no zero of their own.
  const struct {
    const char* shortText;
    const char* longText;
  } cases[] = {{"Rev-B", "Approved 2026-12"}, {"exactly8", "exactly sixteen!"}, {"Build007", ""},
               {"Gr\xc3\xb6\xc3\x9f" "e", "Qualit\xe4t"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortText);
    WriteAll(path, WithRecord(head, EncipherRecord(c.shortText, c.longText, kOld)));
    const Outcome outcome = RekeyRecord(path.c_str(), kOld, kNew);
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.action, Action::rekeyed);
    EXPECT_EQ(ReadAll(path), WithRecord(head, EncipherRecord(c.shortText, c.longText, kNew)));
    // And back: the old bytes again.
    EXPECT_EQ(RekeyRecord(path.c_str(), kNew, kOld).action, Action::rekeyed);
    EXPECT_EQ(ReadAll(path), WithRecord(head, EncipherRecord(c.shortText, c.longText, kOld)));
  }
}

// A wrong old key must not re-stamp a file's own bytes, or a record that
// the old key does not read, with garbage.
TEST(RekeyTest, ATailThatIsNoRecordUnderTheOldKeyIsLeftAsItIs) {
  ScratchDir dir;
  const Bytes plain = PlainBytes(100);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"no record's layout", plain},
      {"a text file", FromString("Remember to water the plants on Friday.\n")},
      {"a record under a third key", WithRecord(plain, EncipherRecord("Rev-B", "Approved", kThird))},
      {"a record with binary texts", WithRecord(plain, EncipherRecord("\x01\x02", "\xff", kOld))},
      {"an empty short text", WithRecord(plain, EncipherRecord("", "long only", kOld))},
      {"shorter than a record", FromString("abc")},
      {"empty", Bytes{}},
  };
  for (const auto& c : cases) {
    for (const bool dryRun : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (dryRun ? ", dry run" : ""));
      const std::string path = dir.File("file");
      WriteAll(path, c.bytes);
      const Outcome outcome = RekeyRecord(path.c_str(), kOld, kNew, false, dryRun);
      EXPECT_TRUE(outcome.ok());
      EXPECT_EQ(outcome.action, Action::none);
      EXPECT_EQ(ReadAll(path), c.bytes);
    }
  }
}

TEST(RekeyTest, ADryRunSaysItWouldRekeyAndChangesNothing) {
  ScratchDir dir;
  const std::string path = dir.File("stamped");
  const Bytes before = WithRecord(PlainBytes(50), EncipherRecord("Rev-B", "Approved", kOld));
  WriteAll(path, before);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);  // read-only: a dry run only reads
  const Outcome outcome = RekeyRecord(path.c_str(), kOld, kNew, false, true);
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.action, Action::rekeyed);
  EXPECT_EQ(ReadAll(path), before);
}

// A record of a label too short to tell from noise is left unless forced:
// under the wrong old key such a tail is what noise looks like.
// Written with no memory, a short label is moved only when forced, and
// only with 4 letters or digits or more: fewer are what numeric files'
// own last bytes decipher to.
TEST(RekeyTest, AShortLabelMovesOnlyWhenForced) {
  ScratchDir dir;
  const std::string path = dir.File("stamped");
  const Bytes head = PlainBytes(60);
  const struct {
    const char* label;
    bool forcible;
  } cases[] = {{"A", false}, {"v2", false}, {"ok!", false}, {"Rev-B", true}, {"Anna", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes before = WithRecord(head, EncipherRecord(c.label, "", kOld));
    WriteAll(path, before);
    const Outcome left = RekeyRecord(path.c_str(), kOld, kNew);
    EXPECT_EQ(left.action, Action::none);
    EXPECT_EQ(left.kind, TailKind::weak);
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(RekeyRecord(path.c_str(), kOld, kNew, true).action, c.forcible ? Action::rekeyed : Action::none);
    EXPECT_EQ(ReadAll(path), c.forcible ? WithRecord(head, EncipherRecord(c.label, "", kNew)) : before);
  }
}

// Run twice with the same keys, rekey must not move a record back: the
// second run finds each record under the new key and changes no byte,
// whatever the texts' lengths and whichever keys.
TEST(RekeyTest, ASecondRunWithTheSameKeysChangesNoFile) {
  ScratchDir dir;
  const std::string path = dir.File("stamped");
  const Bytes head = PlainBytes(80);
  const char* const shortTexts[] = {"A", "Rv", "abc", "v1.2", "Rev-B", "Build-7", "exactly8"};
  const char* const longTexts[] = {"", "ok", "Approved", "Approved 2026-12"};
  int rekeyedFirst = 0;
  for (int pair = 0; pair < 60; ++pair) {
    const Keystream from = KeystreamFor(("old " + std::to_string(pair)).c_str());
    const Keystream to = KeystreamFor(("new " + std::to_string(pair)).c_str());
    for (const char* shortText : shortTexts) {
      for (const char* longText : longTexts) {
        SCOPED_TRACE(std::string(shortText) + " / " + longText + ", pair " + std::to_string(pair));
        WriteAll(path, WithRecord(head, EncipherRecord(shortText, longText, from)));
        const Outcome first = RekeyRecord(path.c_str(), from, to);
        ASSERT_TRUE(first.ok());
        rekeyedFirst += first.action == Action::rekeyed ? 1 : 0;
        const Bytes afterFirst = ReadAll(path);
        const Outcome second = RekeyRecord(path.c_str(), from, to);
        ASSERT_TRUE(second.ok());
        EXPECT_NE(second.action, Action::rekeyed);
        EXPECT_EQ(ReadAll(path), afterFirst);
      }
    }
  }
  // Many records carry evidence enough and were moved the first time.
  EXPECT_GT(rekeyedFirst, 60 * 7 * 4 / 3);
}

// A record that reads as labels under the new key as well may be one moved
// already; it is left alone unless forced.
TEST(RekeyTest, ARecordThatReadsAsLabelsUnderBothKeysIsLeftUnlessForced) {
  const RecordBytes record = EncipherRecord("Build007", "", kOld);
  // Find a new key under which the same bytes read as labels.
  std::string newKey;
  for (int i = 0; i < 200000 && newKey.empty(); ++i) {
    const std::string candidate = "probe " + std::to_string(i);
    if (ReadsAsLabels(JudgeTail(record, kRecordSize, KeystreamFor(candidate.c_str())))) newKey = candidate;
  }
  ASSERT_FALSE(newKey.empty());
  const Keystream to = KeystreamFor(newKey.c_str());
  ScratchDir dir;
  const std::string path = dir.File("stamped");
  const Bytes before = WithRecord(PlainBytes(30), record);
  WriteAll(path, before);
  const Outcome left = RekeyRecord(path.c_str(), kOld, to);
  EXPECT_TRUE(left.ok());
  EXPECT_EQ(left.action, Action::ambiguous);
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(RekeyRecord(path.c_str(), kOld, to, true).action, Action::rekeyed);
  EXPECT_EQ(ReadAll(path), WithRecord(PlainBytes(30), EncipherRecord("Build007", "", to)));
}

TEST(RekeyTest, WhatCannotBeOpenedFailsWithItsReason) {
  ScratchDir dir;
  const std::string directory = dir.File("sub");
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  EXPECT_EQ(RekeyRecord(dir.File("missing").c_str(), kOld, kNew).status, Status::not_found);
  EXPECT_EQ(RekeyRecord(directory.c_str(), kOld, kNew).status, Status::not_regular_file);
  EXPECT_EQ(RekeyRecord(nullptr, kOld, kNew).status, Status::invalid_argument);
}

}  // namespace
