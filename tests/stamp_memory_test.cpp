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

// Both settings take the documented words only; anything else is said to
// be no setting, and the library then takes the reading that loses no
// byte: memories on, no guessing.
TEST(StampMemorySettingTest, SettingsAreReadStrictlyAndAnUnknownValueIsTheSafeOne) {
  const struct {
    const char* value;  // null: unset
    Switch read;
  } cases[] = {{nullptr, Switch::unset}, {"", Switch::unset},      {"on", Switch::on},
               {"1", Switch::on},        {"TRUE", Switch::on},     {"yes", Switch::on},
               {"off", Switch::off},     {"OFF", Switch::off},     {"0", Switch::off},
               {"no", Switch::off},      {"false", Switch::off},   {" off", Switch::invalid},
               {"off ", Switch::invalid}, {"none", Switch::invalid}, {"disabled", Switch::invalid},
               {"n", Switch::invalid}};
  for (const char* variable : {kMemoryVariable, kGuessVariable}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(variable) + "=" + (c.value ? c.value : "(unset)"));
      if (c.value) {
        ::setenv(variable, c.value, 1);
      } else {
        ::unsetenv(variable);
      }
      EXPECT_EQ(ReadSwitch(variable), c.read);
      if (variable == kMemoryVariable) {
        EXPECT_EQ(MemoryWantedByEnvironment(), c.read != Switch::off);
      } else {
        EXPECT_EQ(GuessWantedByEnvironment(), c.read == Switch::unset || c.read == Switch::on);
      }
    }
    ::unsetenv(variable);
  }
}

FileHandling NoGuess() {
  FileHandling handling;
  handling.guess = false;
  return handling;
}

// With guessing off, a file's own tail is never taken for a record, even
// one that reads as a strong label under the key, and every stamp is
// remembered, so that a second stamp of any label replaces the first.
TEST_F(StampMemoryTest, WithGuessingOffOnlyARememberedTailIsReplacedOrCut) {
  const FileHandling noGuess = NoGuess();
  const std::vector<RealisticLabel> labels = RealisticLabels();
  const std::string path = dir.File("data");
  for (const std::string& key : {std::string(), std::string("site key 2026")}) {
    const Keystream keystream = KeystreamFor(key.c_str());
    // A never-stamped file whose own last 24 bytes are a strong label's
    // record under this key, as an unlucky file's are.
    Bytes unlucky = PlainBytes(200);
    const RecordBytes strong = EncipherRecord("INV-0042", "Acme Ltd", keystream);
    unlucky.insert(unlucky.end(), strong.begin(), strong.end());
    ASSERT_EQ(JudgeTail(strong, unlucky.size(), keystream), TailKind::record);
    ::unlink(path.c_str());
    WriteAll(path, unlucky);
    EXPECT_EQ(StripRecord(path.c_str(), keystream, false, false, noGuess).action, Action::none);
    EXPECT_EQ(RekeyRecord(path.c_str(), keystream, KeystreamFor("other key"), false, false, noGuess).action,
              Action::none);
    EXPECT_EQ(ReadAll(path), unlucky);
    RecordTexts texts;
    EXPECT_FALSE(ReadRecord(path.c_str(), keystream, false, texts, noGuess).remembered);
    const Outcome stamped = StampRecord(path.c_str(), strong, keystream, Placement::automatic, false, noGuess);
    EXPECT_EQ(stamped.action, Action::appended);
    EXPECT_TRUE(stamped.memoryNeeded);
    EXPECT_EQ(stamped.memory, MemoryKept::kept);
    const Bytes after = ReadAll(path);
    ASSERT_EQ(after.size(), unlucky.size() + kRecordSize);
    EXPECT_TRUE(std::equal(unlucky.begin(), unlucky.end(), after.begin()));
    EXPECT_EQ(StripRecord(path.c_str(), keystream, false, false, noGuess).action, Action::removed);
    EXPECT_EQ(ReadAll(path), unlucky);

    std::size_t stacked = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const RealisticLabel& first = labels[i];
      const RealisticLabel& second = labels[(i + 17) % labels.size()];
      SCOPED_TRACE("\"" + first.shortText + "\"/\"" + first.longText + "\" then \"" + second.shortText + "\"");
      ::unlink(path.c_str());
      WriteAll(path, PlainBytes(300));
      const RecordBytes a = EncipherRecord(first.shortText.c_str(), first.longText.c_str(), keystream);
      const RecordBytes b = EncipherRecord(second.shortText.c_str(), second.longText.c_str(), keystream);
      if (!CouldBeStamped(a, kRecordSize) || !CouldBeStamped(b, kRecordSize)) continue;
      ASSERT_EQ(StampRecord(path.c_str(), a, keystream, Placement::automatic, false, noGuess).action,
                Action::appended);
      if (StampRecord(path.c_str(), b, keystream, Placement::automatic, false, noGuess).action != Action::replaced) {
        ++stacked;
      }
      ASSERT_EQ(StripRecord(path.c_str(), keystream, false, false, noGuess).action, Action::removed);
      ASSERT_EQ(ReadAll(path), PlainBytes(300));
      EXPECT_EQ(MemoryAt(path), "");
    }
    EXPECT_EQ(stacked, 0u);
  }
}

// Records added one after another are remembered as a stack: each strip
// takes off one, the memory always naming the records the file holds.
TEST_F(StampMemoryTest, AStackIsStrippedOneRecordAtATime) {
  const Keystream keystream = KeystreamFor(nullptr);
  const std::string path = dir.File("data");
  for (const bool guess : {true, false}) {
    SCOPED_TRACE(guess ? "guessing on" : "guessing off");
    FileHandling handling;
    handling.guess = guess;
    ::unlink(path.c_str());
    const Bytes original = PlainBytes(100);
    WriteAll(path, original);
    std::vector<Bytes> states{original};
    for (const auto& [s, l] : {std::pair{"v1", ""}, {"v2", ""}, {"Rev-B", "Approved 2026-12"}, {"", "draft"}}) {
      const RecordBytes record = EncipherRecord(s, l, keystream);
      ASSERT_EQ(StampRecord(path.c_str(), record, keystream, Placement::append, false, handling).action,
                Action::appended);
      states.push_back(ReadAll(path));
    }
    for (std::size_t i = states.size() - 1; i > 0; --i) {
      SCOPED_TRACE("strip " + std::to_string(states.size() - i));
      ASSERT_EQ(StripRecord(path.c_str(), keystream, false, false, handling).action, Action::removed);
      ASSERT_EQ(ReadAll(path), states[i - 1]);
    }
    EXPECT_EQ(StripRecord(path.c_str(), keystream, false, false, handling).action, Action::none);
    EXPECT_EQ(MemoryAt(path), "");
  }
}

// A process killed between the record's write and the memory's leaves a
// memory of two entries for one length, the record replaced and the one
// replacing it: whichever the file holds is named.
TEST_F(StampMemoryTest, AMemoryOfTheRecordBeingReplacedNamesEitherState) {
  const Keystream keystream = KeystreamFor(nullptr);
  const std::string path = dir.File("data");
  const RecordBytes v2 = EncipherRecord("v2", "", keystream);
  const RecordBytes v3 = EncipherRecord("v3", "", keystream);
  const Bytes original = PlainBytes(100);
  const std::uint64_t length = original.size() + kRecordSize;
  StampMemory both;
  both.Add(v2, length, keystream);
  both.Add(v3, length, keystream);
  for (const RecordBytes* holds : {&v2, &v3}) {
    ::unlink(path.c_str());
    Bytes file = original;
    file.insert(file.end(), holds->begin(), holds->end());
    WriteAll(path, file);
    PutMemory(path, std::string(reinterpret_cast<const char*>(both.data()), both.size()));
    const RecordBytes v4 = EncipherRecord("v4", "", keystream);
    ASSERT_EQ(StampRecord(path.c_str(), v4, keystream).action, Action::replaced);
    EXPECT_EQ(MemoryAt(path), [&] {
      const StampMemory one = MemoryOf(v4, length, keystream);
      return std::string(reinterpret_cast<const char*>(one.data()), one.size());
    }());
    ASSERT_EQ(StripRecord(path.c_str(), keystream).action, Action::removed);
    EXPECT_EQ(ReadAll(path), original);
  }
}

// After any change, whatever forced it, no memory names a record that the
// file no longer holds.
TEST_F(StampMemoryTest, NoMemoryOutlivesItsRecord) {
  const Keystream keystream = KeystreamFor(nullptr);
  const Keystream other = KeystreamFor("other key");
  const std::string path = dir.File("data");
  const RecordBytes v2 = EncipherRecord("v2", "", keystream);
  const RecordBytes strong = EncipherRecord("Rev-C", "Approved 2026-12", keystream);
  const struct {
    const char* name;
    std::function<Outcome()> change;
  } cases[] = {
      {"strip --force", [&] { return StripRecord(path.c_str(), keystream, true); }},
      {"set --replace with a strong label",
       [&] { return StampRecord(path.c_str(), strong, keystream, Placement::replace_weak); }},
      {"set of a strong label", [&] { return StampRecord(path.c_str(), strong, keystream); }},
      {"rekey --force", [&] { return RekeyRecord(path.c_str(), keystream, other, true); }},
      {"restore onto the dumped state",
       [&] { return RestoreRecord(path.c_str(), strong, 100 + kRecordSize, keystream); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    WriteAll(path, PlainBytes(100));
    ASSERT_EQ(StampRecord(path.c_str(), v2, keystream).action, Action::appended);
    ASSERT_FALSE(MemoryAt(path).empty());
    ASSERT_TRUE(c.change().ok());
    const Bytes now = ReadAll(path);
    RecordBytes tail{};
    std::copy(now.end() - kRecordSize, now.end(), tail.begin());
    const std::string value = MemoryAt(path);
    const StampMemory memory =
        StampMemory::FromValue(reinterpret_cast<const unsigned char*>(value.data()), value.size());
    EXPECT_EQ(memory.size(), value.size()) << "a value of no memory's shape was left";
    for (std::size_t i = 0; i < memory.entries(); ++i) {
      EXPECT_TRUE(memory.LengthAt(i) == now.size() && memory.RecordAt(i) == tail)
          << "entry " << i << " names a record the file does not end in";
    }
  }
}

// A restore puts back the state a dump found: a file in it is left as it
// is, one that lost its record gets it back once, with its memory, and
// any other is left alone.
TEST_F(StampMemoryTest, ARestorePutsBackExactlyTheDumpedState) {
  const Keystream keystream = KeystreamFor(nullptr);
  const std::string path = dir.File("data");
  const RecordBytes v2 = EncipherRecord("v2", "", keystream);
  const Bytes original = PlainBytes(100);
  Bytes stamped = original;
  stamped.insert(stamped.end(), v2.begin(), v2.end());
  const std::uint64_t dumped = stamped.size();
  Bytes otherLabel = original;
  const RecordBytes v3 = EncipherRecord("v3", "", keystream);
  otherLabel.insert(otherLabel.end(), v3.begin(), v3.end());
  Bytes appendedTo = stamped;
  appendedTo.insert(appendedTo.end(), {'m', 'o', 'r', 'e', '\n'});
  const struct {
    const char* name;
    Bytes file;
    bool withMemory;
    Action action;
    Bytes after;
  } cases[] = {
      {"the dumped tree", stamped, true, Action::none, stamped},
      {"a copy without attributes", stamped, false, Action::none, stamped},
      {"a stripped copy", original, false, Action::appended, stamped},
      {"restamped since", otherLabel, false, Action::differs, otherLabel},
      {"appended to since", appendedTo, false, Action::differs, appendedTo},
  };
  for (const FileHandling& handling : {FileHandling{}, NoGuess()}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (handling.guess ? "" : ", guessing off"));
      ::unlink(path.c_str());
      WriteAll(path, c.file);
      if (c.withMemory) {
        const StampMemory memory = MemoryOf(v2, dumped, keystream);
        PutMemory(path, std::string(reinterpret_cast<const char*>(memory.data()), memory.size()));
      }
      const std::string memoryBefore = MemoryAt(path);
      const Outcome restored = RestoreRecord(path.c_str(), v2, dumped, keystream, false, handling);
      ASSERT_TRUE(restored.ok());
      EXPECT_EQ(restored.action, c.action);
      EXPECT_EQ(ReadAll(path), c.after);
      if (c.withMemory) {
        EXPECT_EQ(MemoryAt(path), memoryBefore) << "a restored file was written";
      }
      if (c.action != Action::differs) {
        // Restored, the record is known again: the next strip takes it off.
        EXPECT_EQ(StripRecord(path.c_str(), keystream, false, false, handling).action, Action::removed);
        EXPECT_EQ(ReadAll(path), original);
      }
    }
  }
}

// A label the user names is taken off whatever the rule or the memory make
// of it, and nothing else is.
TEST_F(StampMemoryTest, StripOfNamedTextsCutsOnlyTheirRecord) {
  const Keystream keystream = KeystreamFor(nullptr);
  const std::string path = dir.File("data");
  const RecordBytes v2 = EncipherRecord("v2", "", keystream);
  const Bytes original = PlainBytes(100);
  Bytes stacked = original;  // a copy that lost its memory, stamped again
  stacked.insert(stacked.end(), v2.begin(), v2.end());
  stacked.insert(stacked.end(), v2.begin(), v2.end());
  WriteAll(path, stacked);
  for (const FileHandling& handling : {FileHandling{}, NoGuess()}) {
    WriteAll(path, stacked);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(StripRecord(path.c_str(), keystream, false, false, handling, &v2).action, Action::removed);
    }
    EXPECT_EQ(ReadAll(path), original);
    const Outcome left = StripRecord(path.c_str(), keystream, false, false, handling, &v2);
    EXPECT_EQ(left.action, Action::other);
    EXPECT_EQ(ReadAll(path), original);
  }
  // A tail of another label, or of other texts that share the short one.
  for (const auto& [s, l] : {std::pair{"v3", ""}, {"v2", "x"}}) {
    Bytes other = original;
    const RecordBytes record = EncipherRecord(s, l, keystream);
    other.insert(other.end(), record.begin(), record.end());
    WriteAll(path, other);
    EXPECT_EQ(StripRecord(path.c_str(), keystream, false, false, {}, &v2).action, Action::other);
    EXPECT_EQ(ReadAll(path), other);
  }
}

}  // namespace
