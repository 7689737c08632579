// The memory a stamp leaves with the file: with it, every label people
// write is replaced, stripped and restored exactly, whatever the presence
// rule makes of its texts; without it (a memory that cannot be kept, that
// no longer matches, or that is garbage) the rule decides alone, and no
// byte of a file's own is ever taken for a record.
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "record/info_record.h"
#include "record/record_store.h"
#include "record/stamp_memory.h"
#include "support/realistic_labels.h"
#include "support/test_support.h"

using namespace quillmark;
using namespace quillmark::testing;

namespace {

constexpr const char* kAttribute = "user.quillmark";

// The memory beside the file at `path`, empty when there is none.
std::string MemoryAt(const std::string& path) {
  char value[256];
  const ssize_t got = ::getxattr(path.c_str(), kAttribute, value, sizeof value);
  return got > 0 ? std::string(value, static_cast<std::size_t>(got)) : std::string();
}

void PutMemory(const std::string& path, const std::string& value) {
  ASSERT_EQ(::setxattr(path.c_str(), kAttribute, value.data(), value.size(), 0), 0);
}

std::string TextOf(const char* data, std::size_t length) { return {data, length}; }

// The built-in key, a user's key, and random keys of 1 to 20 bytes of any
// value but zero, from a fixed seed.
std::vector<std::string> Keys() {
  std::vector<std::string> keys{"", "site key 2026"};
  std::mt19937 random(20270102);
  for (int i = 0; i < 6; ++i) {
    std::string key(1 + random() % 20, ' ');
    for (char& c : key) c = static_cast<char>(1 + random() % 255);
    keys.push_back(key);
  }
  return keys;
}

// Files that carry no record, as stamps meet them: zero-padded data, the
// end of a text file, and a tail shaped like a short label's record.
std::vector<std::pair<std::string, Bytes>> DataFiles() {
  Bytes shaped = PlainBytes(200);
  shaped.insert(shaped.end(), {0x03, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  return {{"zero-padded", PlainBytes(300)},
          {"text", FromString("Minutes of the meeting.\nNext one on Friday, 10:00.\n")},
          {"short-label-shaped tail", shaped}};
}

class StampMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // /tmp on ext4, xfs or btrfs keeps user attributes; a tmpfs before
    // Linux 6.6 does not, and neither does an overlay on some kernels.
    if (!dir.KeepsUserAttributes()) {
      GTEST_SKIP() << "the scratch directory's file system keeps no user extended attributes";
    }
  }
  ScratchDir dir;
};

TEST_F(StampMemoryTest, EveryRealisticLabelIsReplacedStrippedAndRestoredExactly) {
  const std::vector<RealisticLabel> labels = RealisticLabels();
  ASSERT_GE(labels.size(), 300u);
  const std::string path = dir.File("data");
  std::size_t trials = 0;
  std::size_t stacked = 0;
  for (const std::string& key : Keys()) {
    const Keystream keystream = KeystreamFor(key.c_str());
    for (const auto& [fileKind, original] : DataFiles()) {
      for (std::size_t i = 0; i < labels.size(); ++i) {
        const RealisticLabel& first = labels[i];
        const RealisticLabel& second = labels[(i + 17) % labels.size()];
        SCOPED_TRACE(fileKind + ": \"" + first.shortText + "\"/\"" + first.longText + "\" then \"" +
                     second.shortText + "\"/\"" + second.longText + "\"");
        WriteAll(path, original);
        const RecordBytes a = EncipherRecord(first.shortText.c_str(), first.longText.c_str(), keystream);
        const RecordBytes b = EncipherRecord(second.shortText.c_str(), second.longText.c_str(), keystream);
        ASSERT_EQ(StampRecord(path.c_str(), a, keystream).action, Action::appended);
        const Outcome again = StampRecord(path.c_str(), b, keystream);
        ASSERT_TRUE(again.ok());
        ++trials;
        if (again.action != Action::replaced) {
          ++stacked;
          continue;
        }
        ASSERT_EQ(FileSize(path), original.size() + kRecordSize);

        RecordTexts texts;
        const Outcome read = ReadRecord(path.c_str(), keystream, false, texts);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(TextOf(texts.shortText.data(), texts.shortLength), second.shortText);
        EXPECT_EQ(TextOf(texts.longText.data(), texts.longLength), second.longText);

        EXPECT_EQ(StripRecord(path.c_str(), keystream).action, Action::removed);
        ASSERT_EQ(ReadAll(path), original);
        EXPECT_EQ(MemoryAt(path), "");
        // Stripped, the file is its own again: nothing more is cut.
        EXPECT_EQ(StripRecord(path.c_str(), keystream).action, Action::none);
        EXPECT_EQ(ReadAll(path), original);
      }
    }
  }
  EXPECT_EQ(stacked, 0u) << stacked << " of " << trials << " second stamps added a record";
}

TEST_F(StampMemoryTest, OnlyARecordTheRuleWouldNotFindAgainIsRemembered) {
  const Keystream keystream = KeystreamFor(nullptr);
  const std::string path = dir.File("data");
  const struct {
    const char* shortText;
    const char* longText;
    bool remembered;
  } cases[] = {
      {"Rev-B", "Approved 2026-12", false},  // the rule finds it: no memory, no system call
      {"v2", "", true},
      {"", "only long", true},
      {"\x01\x02", "\xff", true},  // binary texts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shortText) + "/" + c.longText);
    ::unlink(path.c_str());  // a file written anew keeps the old one's memory
    WriteAll(path, PlainBytes(100));
    const RecordBytes record = EncipherRecord(c.shortText, c.longText, keystream);
    ASSERT_EQ(StampRecord(path.c_str(), record, keystream).action, Action::appended);
    const std::string memory = MemoryAt(path);
    EXPECT_EQ(!memory.empty(), c.remembered);
    if (!c.remembered) continue;
    // The memory holds the record's bytes, the file's length and a check,
    // and so neither text nor the key.
    ASSERT_EQ(memory.size(), kMemorySize);
    const Bytes file = ReadAll(path);
    EXPECT_EQ(memory.substr(12, kRecordSize), std::string(file.end() - kRecordSize, file.end()));
    if (*c.longText != '\0') {
      EXPECT_EQ(memory.find(c.longText), std::string::npos);
    }
  }
  // Two empty texts are 24 zero bytes, the end of countless files: never
  // remembered, and the next stamp adds after them as it always did.
  ::unlink(path.c_str());
  WriteAll(path, PlainBytes(100));
  const RecordBytes empty = EncipherRecord("", "", keystream);
  ASSERT_EQ(StampRecord(path.c_str(), empty, keystream).action, Action::appended);
  EXPECT_EQ(MemoryAt(path), "");
}

TEST_F(StampMemoryTest, WithoutAMemoryTheRuleDecidesAlone) {
  const Keystream keystream = KeystreamFor(nullptr);
  const std::string path = dir.File("data");
  FileHandling noMemory;
  noMemory.remember = false;
  const struct {
    const char* shortText;
    const char* longText;
    Action second;
  } cases[] = {{"Rev-B", "Approved 2026-12", Action::replaced}, {"v2", "", Action::appended}};
  for (const auto& c : cases) {
    WriteAll(path, PlainBytes(100));
    const RecordBytes record = EncipherRecord(c.shortText, c.longText, keystream);
    ASSERT_EQ(StampRecord(path.c_str(), record, keystream, Placement::automatic, false, noMemory).action,
              Action::appended);
    EXPECT_EQ(MemoryAt(path), "");
    EXPECT_EQ(StampRecord(path.c_str(), record, keystream, Placement::automatic, false, noMemory).action,
              c.second);
  }
}

// Whatever became of the file or its memory after a short label was
// stamped, a memory that does not name the tail exactly is none: the next
// stamp adds its record, and no byte before it changes.
TEST_F(StampMemoryTest, AMemoryThatDoesNotNameTheTailIsIgnored) {
  const Keystream keystream = KeystreamFor(nullptr);
  const RecordBytes label = EncipherRecord("v2", "", keystream);
  const struct {
    const char* name;
    std::function<void(const std::string& path)> change;
  } cases[] = {
      {"the file was appended to",
       [&](const std::string& path) {
         Bytes bytes = ReadAll(path);
         bytes.insert(bytes.end(), label.begin(), label.end());  // the same 24 bytes again
         WriteAll(path, bytes);
       }},
      {"the file was cut and the record written lower",
       [&](const std::string& path) {
         Bytes bytes = ReadAll(path);
         bytes.erase(bytes.end() - kRecordSize - 1, bytes.end() - kRecordSize);
         WriteAll(path, bytes);
       }},
      {"garbage of the memory's size",
       [](const std::string& path) { PutMemory(path, std::string(kMemorySize, 'x')); }},
      {"a memory one byte short",
       [](const std::string& path) { PutMemory(path, MemoryAt(path).substr(0, kMemorySize - 1)); }},
      {"a memory one byte long", [](const std::string& path) { PutMemory(path, MemoryAt(path) + "x"); }},
      {"a memory with one bit changed",
       [](const std::string& path) {
         std::string memory = MemoryAt(path);
         memory[kMemorySize - 1] = static_cast<char>(memory[kMemorySize - 1] ^ 1);
         PutMemory(path, memory);
       }},
      {"a memory of another format",
       [](const std::string& path) {
         std::string memory = MemoryAt(path);
         memory[3] = 2;
         PutMemory(path, memory);
       }},
  };
  const std::string path = dir.File("data");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(path, PlainBytes(100));
    ASSERT_EQ(StampRecord(path.c_str(), label, keystream).action, Action::appended);
    ASSERT_EQ(MemoryAt(path).size(), kMemorySize);
    c.change(path);
    const Bytes before = ReadAll(path);
    EXPECT_EQ(StampRecord(path.c_str(), label, keystream).action, Action::appended);
    const Bytes after = ReadAll(path);
    ASSERT_EQ(after.size(), before.size() + kRecordSize);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    // Nor is such a tail stripped unless asked to.
    WriteAll(path, before);
    EXPECT_EQ(StripRecord(path.c_str(), keystream).action, Action::none);
    EXPECT_EQ(ReadAll(path), before);
  }
}

TEST_F(StampMemoryTest, AMemoryIsTiedToTheKeyThatWroteIt) {
  const Keystream a = KeystreamFor("site A key");
  const Keystream b = KeystreamFor("site B key");
  const std::string path = dir.File("data");
  WriteAll(path, PlainBytes(100));
  ASSERT_EQ(StampRecord(path.c_str(), EncipherRecord("v2", "", a), a).action, Action::appended);
  const Bytes stamped = ReadAll(path);
  // Under another key the record is no record of that key's.
  EXPECT_FALSE(StripRecord(path.c_str(), b).remembered);
  EXPECT_EQ(ReadAll(path), stamped);

  // Moved to the other key, the memory goes along; a second run knows the
  // record as one already moved.
  Outcome moved = RekeyRecord(path.c_str(), a, b);
  EXPECT_EQ(moved.action, Action::rekeyed);
  EXPECT_TRUE(moved.remembered);
  moved = RekeyRecord(path.c_str(), a, b);
  EXPECT_EQ(moved.action, Action::none);
  EXPECT_TRUE(moved.newKeyRemembered);
  RecordTexts texts;
  ASSERT_TRUE(ReadRecord(path.c_str(), b, false, texts).remembered);
  EXPECT_EQ(TextOf(texts.shortText.data(), texts.shortLength), "v2");
  EXPECT_EQ(StripRecord(path.c_str(), b).action, Action::removed);
  EXPECT_EQ(ReadAll(path), PlainBytes(100));
  EXPECT_EQ(MemoryAt(path), "");
}

TEST_F(StampMemoryTest, ADryRunWritesNoMemory) {
  const Keystream keystream = KeystreamFor(nullptr);
  const std::string path = dir.File("data");
  WriteAll(path, PlainBytes(100));
  const RecordBytes label = EncipherRecord("v2", "", keystream);
  EXPECT_EQ(StampRecord(path.c_str(), label, keystream, Placement::automatic, true).action,
            Action::appended);
  EXPECT_EQ(MemoryAt(path), "");
  ASSERT_EQ(StampRecord(path.c_str(), label, keystream).action, Action::appended);
  const std::string memory = MemoryAt(path);
  EXPECT_EQ(StampRecord(path.c_str(), label, keystream, Placement::automatic, true).action,
            Action::replaced);
  EXPECT_EQ(StripRecord(path.c_str(), keystream, false, true).action, Action::removed);
  EXPECT_EQ(MemoryAt(path), memory);
}

TEST(StampMemorySettingTest, OnlyAnOffValueTurnsMemoriesOff) {
  const struct {
    const char* value;  // null: unset
    bool wanted;
  } cases[] = {{nullptr, true}, {"", true},     {"on", true},  {"1", true},    {"off", false},
               {"OFF", false},  {"0", false},   {"no", false}, {"false", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv(kMemoryVariable, c.value, 1);
    } else {
      ::unsetenv(kMemoryVariable);
    }
    EXPECT_EQ(MemoryWantedByEnvironment(), c.wanted);
  }
  ::unsetenv(kMemoryVariable);
}

}  // namespace
