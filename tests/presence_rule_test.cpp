// The presence rule: a stamped record whose texts carry nine letters or
// more (eight in a short text alone) is found again, so stamping twice replaces it, whatever labels
// people write; shorter labels read back but are not acted on in place;
// tails whose texts are not such labels, and the ends of text files, are
// not records, so a stamp appends after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "record/info_record.h"
#include "record/label_text.h"
#include "record/record_store.h"
#include "support/generated_files.h"
#include "support/slow_judge.h"
#include "support/tail_maker.h"
#include "support/test_support.h"

using namespace quillmark;
using namespace quillmark::testing;

namespace {

std::vector<TableLabel> LabelTable() { return ReadLabelTable(QUILLMARK_VECTORS_DIR "/labels.tsv"); }

// The built-in key and keys of users: lengths 1 to 40, ASCII and not.
std::vector<std::string> TrialKeys() {
  std::vector<std::string> keys{"", "site key 2026", "x", "k3y", "\xff\xfeLatin\xe9"};
  for (int i = 0; i < 60; ++i) keys.push_back("key " + std::to_string(i * 7919));
  return keys;
}

const Keystream& KeystreamOfKey(const std::string& key) {
  static std::map<std::string, Keystream> cache;
  auto found = cache.find(key);
  if (found == cache.end()) found = cache.emplace(key, KeystreamFor(key.c_str())).first;
  return found->second;
}

// Under a few keys the cipher bytes of a label read as zero-padded text as
// they are, and the rule leaves them as a file's own (what the library
// remembers of its records finds those): 7.7 in 10,000 trials over 10,000
// random keys (docs/reliability.md). The test holds it below 5 in 1,000.
constexpr double kMostLabelsTakenForText = 0.005;

TEST(PresenceRuleTest, EveryLabelWithEnoughLettersIsReplacedInPlaceUnderEveryKey) {
  const std::vector<TableLabel> labels = LabelTable();
  ASSERT_GE(labels.size(), 300u);
  std::size_t strong = 0;
  std::size_t takenForText = 0;
  for (const TableLabel& label : labels) {
    for (const std::string& key : TrialKeys()) {
      SCOPED_TRACE(label.encoding + " \"" + label.shortText + "\" / \"" + label.longText +
                   "\" under key \"" + key + "\"");
      const Keystream& keystream = KeystreamOfKey(key);
      const RecordBytes record = EncipherRecord(label.shortText.c_str(), label.longText.c_str(), keystream);
      const TailKind kind = JudgeTail(record, kRecordSize, keystream);
      if (label.letters >= kMinEvidence ||
          (label.longText.empty() && label.letters >= kMinEvidenceShortAlone)) {
        if (IsZeroPaddedText(record)) {
          EXPECT_EQ(kind, TailKind::text_end);
          ++takenForText;
        } else {
          EXPECT_EQ(kind, TailKind::record);
        }
        ++strong;
      }
      // Short or not, a label reads back as one.
      const auto* s = reinterpret_cast<const unsigned char*>(label.shortText.data());
      const auto* l = reinterpret_cast<const unsigned char*>(label.longText.data());
      if (CheckLabel(s, label.shortText.size(), kShortFieldSize).ok() &&
          CheckLabel(l, label.longText.size(), kLongFieldSize).ok()) {
        EXPECT_TRUE(ReadsAsLabels(kind) || IsZeroPaddedText(record));
      }
    }
  }
  EXPECT_GT(strong, 0u);
  EXPECT_LE(static_cast<double>(takenForText), kMostLabelsTakenForText * static_cast<double>(strong));
}

// Where no memory of a stamp is kept, the rule decides alone.
FileHandling RuleAlone() {
  FileHandling handling;
  handling.remember = false;
  return handling;
}

// The same on real files, with no memory kept: stamped twice, a label of
// nine letters or more (eight in a short text alone) is replaced; a shorter
// one is read back, and a second stamp follows it.
TEST(PresenceRuleTest, StampedTwiceALongLabelIsReplacedAndAShortOneFollowed) {
  ScratchDir dir;
  const FileHandling rule = RuleAlone();
  const std::string path = dir.File("labelled");
  const struct {
    const char* shortText;
    const char* longText;
    Action second;
  } cases[] = {
      {"Rev-B", "Approved 2026-12", Action::replaced}, {"exactly8", "", Action::replaced},
      {"Gr\xc3\xb6\xc3\x9f" "en", "", Action::replaced},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x9d\xb1\xe4\xba\xac", Action::replaced},
      {"Qualit\xe4t", "", Action::replaced}, {"Rev-B", "Draft", Action::replaced},
      {"A", "", Action::appended}, {"v2", "ok", Action::appended}, {"Rev-B", "", Action::appended},
      {"Build-7", "", Action::appended}, {"Rev-B", "v1.2", Action::appended},
  };
  for (const char* key : {static_cast<const char*>(nullptr), "site key 2026"}) {
    const Keystream keystream = KeystreamFor(key);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.shortText) + " / " + c.longText);
      WriteAll(path, PlainBytes(100));
      const RecordBytes record = EncipherRecord(c.shortText, c.longText, keystream);
      ASSERT_EQ(StampRecord(path.c_str(), record, keystream, Placement::automatic, false, rule).action,
                Action::appended);
      EXPECT_EQ(StampRecord(path.c_str(), record, keystream, Placement::automatic, false, rule).action,
                c.second);
      const std::size_t records = c.second == Action::replaced ? 1 : 2;
      EXPECT_EQ(FileSize(path), 100 + records * kRecordSize);
      RecordTexts texts;
      const Outcome read = ReadRecord(path.c_str(), keystream, false, texts);
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(std::string(texts.shortText.data(), texts.shortLength), c.shortText);
      EXPECT_EQ(std::string(texts.longText.data(), texts.longLength), c.longText);
      // Asked to, a stamp replaces a short one too, but never one of fewer
      // than 4 letters or digits (only "A" here): numeric files end so.
      const bool forcible = c.second == Action::replaced || std::string(c.shortText) != "A";
      EXPECT_EQ(StampRecord(path.c_str(), record, keystream, Placement::replace_weak, false, rule).action,
                forcible ? Action::replaced : Action::appended);
      EXPECT_EQ(FileSize(path), 100 + (records + (forcible ? 0 : 1)) * kRecordSize);
    }
  }
}

// Tails of one to three nonzero bytes then zeros are what zero-padded and
// numeric files end in; whatever they decipher to, they carry too few
// letters to be acted on, under any key, and no flag changes that.
TEST(PresenceRuleTest, TailsOfOneToThreeNonzeroBytesAreNeverActedOnInPlace) {
  for (const std::string& key : TrialKeys()) {
    const Keystream& keystream = KeystreamOfKey(key);
    for (unsigned value = 1; value < 256; ++value) {
      for (std::size_t n = 1; n <= 3; ++n) {
        for (std::size_t split = 1; split <= n; ++split) {
          // n bytes: the first `split` in the short field, the rest in the long one.
          RecordBytes tail{};
          for (std::size_t i = 0; i < n; ++i) {
            const auto byte = static_cast<unsigned char>((value + 37 * i) % 255 + 1);
            tail[i < split ? i : kLongFieldOffset + (i - split)] = byte;
          }
          const TailKind kind = JudgeTail(tail, 1000, keystream);
          for (const bool force : {false, true}) {
            ASSERT_FALSE(TakenAsRecord(tail, kind, force, keystream))
                << "value " << value << ", " << n << " bytes" << (force ? ", forced" : "");
          }
        }
      }
    }
  }
}

// The last 24 bytes of a text file are laid out like a record whose texts
// fill both fields; under no key are they taken for one.
TEST(PresenceRuleTest, TheEndOfATextFileIsNeverARecord) {
  const std::string ends[] = {
      "  return 0;\n}\n// the end\n}\n", "<path d=\"M0 0h24\"/></svg>\n",
      "#endif /* QUILLMARK_H */\n", "AAAAQUAAAAEAAQBAAAAAAA==\n", "-----END CERTIFICATE-----\n",
      "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, Ende.\r\n", "fin de la lettre. Amiti\xe9s\n",
      "no line break at the end but text",
  };
  for (const std::string& end : ends) {
    ASSERT_GE(end.size(), kRecordSize) << end;
    RecordBytes tail{};
    std::copy_n(end.end() - kRecordSize, kRecordSize, tail.begin());
    SCOPED_TRACE(end);
    EXPECT_TRUE(IsTextFileEnd(tail));
    for (const std::string& key : TrialKeys()) {
      EXPECT_EQ(JudgeTail(tail, 5000, KeystreamOfKey(key)), TailKind::text_end);
    }
  }
}

const unsigned char* AsBytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

TEST(PresenceRuleTest, TextsThatNoOneWritesAreNotLabels) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t fieldSize;
    LabelFault fault;
    std::size_t at;
  } cases[] = {
      {"a control byte", "ab\x01" "cd", kLongFieldSize, LabelFault::control_byte, 2},
      {"a tab", "a\tb", kLongFieldSize, LabelFault::control_byte, 1},
      {"DEL", "abc\x7f", kLongFieldSize, LabelFault::control_byte, 3},
      {"a C1 control in UTF-8", "ab\xc2\x85", kLongFieldSize, LabelFault::not_text, 2},
      {"a stray continuation byte", "ab\x80xyz", kLongFieldSize, LabelFault::not_text, 2},
      {"a single byte of 0x80-0x9F that is no letter", "Gr\x81" "e", kLongFieldSize,
       LabelFault::not_text, 2},
      {"a sign, not a letter", "20\xb0" "C", kLongFieldSize, LabelFault::not_text, 2},
      {"more accented letters than a third plus one", "\xe9\xe8\xea" "ab\xe0", kShortFieldSize,
       LabelFault::not_text, 5},
      {"an accented text in camel case", "m\xfcller" "Gmbh", kLongFieldSize, LabelFault::not_text, 9},
      {"an accented letter outside a word", "\xe9]}{a", kShortFieldSize, LabelFault::not_text, 0},
      {"accents and much punctuation", "a\xe9]}{a", kShortFieldSize, LabelFault::not_text, 4},
      {"a digit between letters in single-byte text", "Gr\xf6\xdf" "3e", kLongFieldSize,
       LabelFault::not_text, 4},
      {"letters of mixed case", "B\xfchNe", kLongFieldSize, LabelFault::not_text, 4},
      {"a plane of no characters", "ab\xf1\x80\x80\x80", kLongFieldSize, LabelFault::not_text, 3},
      {"UTF-8 cut short in a text that does not fill its field", "caf\xc3", kShortFieldSize,
       LabelFault::not_text, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LabelCheck check = CheckLabel(AsBytes(c.text), c.text.size(), c.fieldSize);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.at, c.at);
  }
  // The same cut character at the very end of a full field is a longer
  // label cut to the field.
  const std::string cut = "caf\xc3";
  EXPECT_TRUE(CheckLabel(AsBytes(cut), cut.size(), cut.size()).ok());
}

// Without a memory, texts that are no labels are no record to the rule, and
// no flag makes them one: they may as well be the file's own bytes.
TEST(PresenceRuleTest, WithoutAMemoryARecordWithBinaryTextsIsNeverActedOn) {
  ScratchDir dir;
  const FileHandling rule = RuleAlone();
  const Keystream keystream = KeystreamFor(nullptr);
  const std::string path = dir.File("binary");
  WriteAll(path, PlainBytes(100));
  const RecordBytes binary = EncipherRecord("\x01\x02\x03", "\xff\xfe", keystream);
  ASSERT_EQ(StampRecord(path.c_str(), binary, keystream, Placement::automatic, false, rule).action,
            Action::appended);
  EXPECT_EQ(JudgeTail(binary, kRecordSize, keystream), TailKind::not_text);
  for (const Placement placement : {Placement::automatic, Placement::replace_weak}) {
    const Bytes before = ReadAll(path);
    EXPECT_EQ(StampRecord(path.c_str(), binary, keystream, placement, false, rule).action,
              Action::appended);
    EXPECT_EQ(FileSize(path), before.size() + kRecordSize);
  }
  for (const bool force : {false, true}) {
    const Bytes before = ReadAll(path);
    EXPECT_EQ(StripRecord(path.c_str(), keystream, force, false, rule).action, Action::none);
    EXPECT_EQ(ReadAll(path), before);
  }
}

TEST(PresenceRuleTest, StripOnAFileWithoutARecordCutsNothingRunAfterRun) {
  // A short note: its last 24 bytes are laid out like a record, but they
  // decipher to noise.
  ScratchDir dir;
  const std::string path = dir.File("note.txt");
  const quillmark::testing::Bytes note = FromString("Remember to water the plants on Friday.\n");
  WriteAll(path, note);
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(StripRecord(path.c_str(), KeystreamFor(nullptr)).action, Action::none);
  }
  EXPECT_EQ(ReadAll(path), note);
}

// The one-pass judge against the rule written plainly (support/slow_judge):
// the same verdict on every tail, and the same check, stopping place and
// evidence for every field's text. fuzz/fuzz_judge compares the two on
// millions more in the proof stage.
TEST(PresenceRuleTest, TheJudgeGivesTheVerdictsOfTheRuleWrittenPlainly) {
  constexpr int kTails = 200000;
  const std::vector<std::string> keys = TrialKeys();
  Choices choices(20270102);
  std::map<TailKind, int> seen;
  for (int i = 0; i < kTails; ++i) {
    const Keystream& keystream = KeystreamOfKey(keys[choices.Below(static_cast<std::uint32_t>(keys.size()))]);
    const RecordBytes tail = MakeTail(choices, keystream);
    const std::uint64_t length = choices.Below(40) == 0 ? choices.Below(kRecordSize) : 4096;
    const TailKind kind = JudgeTail(tail, length, keystream);
    ++seen[kind];
    ASSERT_EQ(kind, SlowJudgeTail(tail, length, keystream)) << "tail " << Hex(std::string(tail.begin(), tail.end()));
    ASSERT_EQ(IsTextFileEnd(tail), SlowIsTextFileEnd(tail)) << "tail " << Hex(std::string(tail.begin(), tail.end()));
  }
  // Every verdict was given, so each path of the judge was compared.
  for (const TailKind kind : {TailKind::too_short, TailKind::not_shaped, TailKind::text_end,
                              TailKind::not_text, TailKind::weak, TailKind::record}) {
    EXPECT_GT(seen[kind], 100) << static_cast<int>(kind);
  }
}

// The judge's fast tests mark bytes by class (letter, capital, digit,
// control, line end, single-byte letter and sign) and look at neighbours,
// across the seam of the two fields too. Texts made of the bytes on either side of each class's
// bounds, in words of every case pattern, enciphered and as they are
// (zero-padded), are judged as the rule written plainly judges them.
TEST(PresenceRuleTest, TheJudgeAgreesWithThePlainRuleAtEveryBoundOfItsClasses) {
  static const char kLetters[] = "ABYZabyz";
  static const char kDigits[] = "0189";
  // Of single-byte text too: signs, letters and neither of 0x80-0xFF.
  static const char kOthers[] = "/:@[`{ -.'\t\r\n\x0b\x1f\x7f\x80\x85\x8a\x92\x9f\xa0\xbf\xc0\xd7\xdf\xe9\xf7\xff";
  const std::vector<std::string> keys = TrialKeys();
  Choices choices(4096);
  std::map<TailKind, int> seen;
  auto textOf = [&](std::size_t length) {
    std::string text;
    while (text.size() < length) {
      const std::uint32_t kind = choices.Below(10);
      if (kind < 6) {
        text += kLetters[choices.Below(sizeof kLetters - 1)];
      } else if (kind < 8) {
        text += kDigits[choices.Below(sizeof kDigits - 1)];
      } else {
        text += kOthers[choices.Below(sizeof kOthers - 1)];
      }
    }
    return text;
  };
  for (int i = 0; i < 300000; ++i) {
    const Keystream& keystream = KeystreamOfKey(keys[choices.Below(static_cast<std::uint32_t>(keys.size()))]);
    const std::string shortText = textOf(1 + choices.Below(kShortFieldSize));
    const std::string longText = textOf(choices.Below(kLongFieldSize + 1));
    RecordBytes tail{};
    if (choices.Below(2) == 0) {
      tail = EncipherRecord(shortText.c_str(), longText.c_str(), keystream);
    } else {
      std::copy(shortText.begin(), shortText.end(), tail.begin() + kShortFieldOffset);
      std::copy(longText.begin(), longText.end(), tail.begin() + kLongFieldOffset);
    }
    const TailKind kind = JudgeTail(tail, 4096, keystream);
    ++seen[kind];
    ASSERT_EQ(kind, SlowJudgeTail(tail, 4096, keystream)) << "tail " << Hex(std::string(tail.begin(), tail.end()));
  }
  // Each verdict was given often, so each bound was tried on either side.
  for (const TailKind kind : {TailKind::text_end, TailKind::not_text, TailKind::weak, TailKind::record}) {
    EXPECT_GT(seen[kind], 500) << static_cast<int>(kind);
  }
}

TEST(PresenceRuleTest, LabelsAreCheckedAndCountedAsTheRuleWrittenPlainlyDoes) {
  Choices choices(7);
  for (int i = 0; i < 200000; ++i) {
    const std::size_t fieldSize = choices.Below(2) == 0 ? kShortFieldSize : kLongFieldSize;
    // Texts up to twice a field, as a caller may pass before they are cut.
    const std::string text = LabelLikeText(choices, choices.Below(8) == 0 ? 2 * fieldSize : fieldSize);
    std::size_t evidence = 0, slowEvidence = 0;
    const LabelCheck check = ReadLabel(AsBytes(text), text.size(), fieldSize, evidence);
    const LabelCheck slow = SlowReadLabelOf(AsBytes(text), text.size(), fieldSize, slowEvidence);
    SCOPED_TRACE(Hex(text) + " in a field of " + std::to_string(fieldSize));
    ASSERT_EQ(check.fault, slow.fault);
    ASSERT_EQ(check.at, slow.at);
    ASSERT_EQ(evidence, slowEvidence);
    ASSERT_EQ(LabelEvidence(AsBytes(text), text.size(), fieldSize), slowEvidence);
  }
}

// The false replaces the rule is held to, beside the labels it must find:
// files that end in zero-padded text (fixed-width text records, text then
// NUL bytes, a word then zeros; support/generated_files) are never taken
// for a record, under the built-in key, 100 random keys, one-character
// keys and keys that share a prefix. bench/presence_corpus measures the
// same kinds under thousands of keys (docs/reliability.md).
TEST(PresenceRuleTest, FilesEndingInZeroPaddedTextAreNeverOverwritten) {
  constexpr std::size_t kFilesPerKind = 300;
  std::vector<Keystream> keys{KeystreamFor(nullptr)};
  Choices keyChoices(2027);
  for (int i = 0; i < 100; ++i) {
    std::string key;
    for (std::uint32_t n = 1 + keyChoices.Below(20); n > 0; --n) {
      key.push_back(static_cast<char>(i % 2 == 0 ? 0x21 + keyChoices.Below(94) : 1 + keyChoices.Below(255)));
    }
    keys.push_back(KeystreamFor(key.c_str()));
  }
  for (int byte = 0x21; byte < 0x7F; byte += 3) keys.push_back(KeystreamFor(std::string(1, static_cast<char>(byte)).c_str()));
  for (int i = 0; i < 10; ++i) keys.push_back(KeystreamFor(("New-Key-" + std::to_string(i)).c_str()));

  const std::vector<std::string>& kinds = GeneratedKinds();
  std::size_t shaped = 0;
  for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
    SCOPED_TRACE(kinds[kind]);
    Choices choices(77 + kind);
    std::size_t overwritten = 0;
    for (std::size_t i = 0; i < kFilesPerKind; ++i) {
      const Bytes file = GeneratedFile(kind, choices);
      RecordBytes tail{};
      std::copy(file.end() - kRecordSize, file.end(), tail.begin());
      shaped += HasRecordShape(tail) ? 1 : 0;
      for (const Keystream& keystream : keys) {
        if (JudgeTail(tail, file.size(), keystream) == TailKind::record) {
          ++overwritten;
          ADD_FAILURE() << "taken for a record: " << Hex(std::string(tail.begin(), tail.end()));
        }
      }
    }
    EXPECT_EQ(overwritten, 0u) << " of " << kFilesPerKind * keys.size() << " trials";
  }
  // Most of the files end laid out as a record, so the rule is what keeps them.
  EXPECT_GT(shaped, kinds.size() * kFilesPerKind / 2);
}

}  // namespace
