// The presence rule: a stamped record whose texts carry nine letters or
// more (eight in a short text alone) is found again, so stamping twice replaces it, whatever labels
// people write; shorter labels read back but are not acted on in place;
// tails whose texts are not such labels, and the ends of text files, are
// not records, so a stamp appends after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "record/info_record.h"
#include "record/label_text.h"
#include "record/record_store.h"
#include "support/generated_files.h"
#include "support/tail_maker.h"
#include "support/test_support.h"

using namespace quillmark;
using namespace quillmark::testing;

namespace {

std::vector<TableLabel> LabelTable() { return ReadLabelTable(QUILLMARK_VECTORS_DIR "/labels.tsv"); }

const unsigned char* AsBytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

RecordBytes TailOf(const std::string& bytes) {
  RecordBytes tail{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), kRecordSize), tail.begin());
  return tail;
}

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

// Under a few keys the cipher bytes of a label hold words, or read as
// zero-padded text or as text across the seam, as they are, and the rule
// leaves them as a file's own (what the library remembers of its records
// finds those): 6.1 in 1,000 trials over 10,000 random keys
// (docs/reliability.md). The test holds it below 1 in 100.
constexpr double kMostLabelsTakenForText = 0.01;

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
      const bool ownBytes = HasRawWords(record) || IsZeroPaddedText(record) || IsTextFileEnd(record) || IsFill(record);
      EXPECT_EQ(kind == TailKind::text_end, ownBytes);
      if (label.letters >= kMinEvidence ||
          (label.longText.empty() && label.letters >= kMinEvidenceShortAlone)) {
        if (!ownBytes) {
          EXPECT_EQ(kind, TailKind::record);
        }
        takenForText += ownBytes ? 1 : 0;
        ++strong;
      }
      // Short or not, a label reads back as one.
      const auto* s = reinterpret_cast<const unsigned char*>(label.shortText.data());
      const auto* l = reinterpret_cast<const unsigned char*>(label.longText.data());
      if (CheckLabel(s, label.shortText.size(), kShortFieldSize).ok() &&
          CheckLabel(l, label.longText.size(), kLongFieldSize).ok()) {
        EXPECT_TRUE(ReadsAsLabels(kind) || ownBytes);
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

// The judge against the rule as tests/vectors/presence_model.py writes it,
// apart from this code: the verdict and evidence of every tail, and the
// check, stopping place and evidence of every text, of the vectors it
// made. fuzz/fuzz_judge holds the judge to the model on the tails it finds
// in the proof stage.
TEST(PresenceRuleTest, TheJudgeGivesTheVerdictsOfTheIndependentModel) {
  std::ifstream vectors(QUILLMARK_VECTORS_DIR "/presence_vectors.txt");
  ASSERT_TRUE(vectors) << "tests/vectors/presence_vectors.txt";
  const std::map<std::string, TailKind> kinds{
      {"too_short", TailKind::too_short}, {"not_shaped", TailKind::not_shaped}, {"text_end", TailKind::text_end},
      {"not_text", TailKind::not_text},   {"weak", TailKind::weak},             {"record", TailKind::record}};
  const std::map<std::string, LabelFault> faults{
      {"none", LabelFault::none}, {"control", LabelFault::control_byte}, {"text", LabelFault::not_text}};
  std::map<std::string, int> seen;
  std::string line;
  while (std::getline(vectors, line)) {
    std::istringstream fields(line);
    std::string what;
    fields >> what;
    SCOPED_TRACE(line);
    if (what == "tail") {
      std::string key, tailHex, verdict;
      std::uint64_t length = 0;
      std::size_t evidence = 0;
      fields >> key >> tailHex >> length >> verdict >> evidence;
      ASSERT_EQ(key.rfind("key=", 0), 0u);
      const Keystream keystream = KeystreamFor(Unhex(key.substr(4)).c_str());
      const std::string bytes = Unhex(tailHex);
      ASSERT_EQ(bytes.size(), kRecordSize);
      RecordBytes tail;
      std::copy(bytes.begin(), bytes.end(), tail.begin());
      ASSERT_EQ(kinds.count(verdict), 1u);
      EXPECT_EQ(JudgeTail(tail, length, keystream), kinds.at(verdict));
      EXPECT_EQ(RecordEvidence(DecipherRecord(tail, keystream)), evidence);
      ++seen[verdict];
    } else if (what == "label") {
      std::size_t fieldSize = 0, at = 0, evidence = 0;
      std::string textHex, fault;
      fields >> fieldSize >> textHex >> fault >> at >> evidence;
      const std::string text = textHex == "-" ? std::string() : Unhex(textHex);
      std::size_t got = 0;
      const LabelCheck check = ReadLabel(AsBytes(text), text.size(), fieldSize, got);
      ASSERT_EQ(faults.count(fault), 1u);
      EXPECT_EQ(check.fault, faults.at(fault));
      EXPECT_EQ(check.at, at);
      EXPECT_EQ(got, evidence);
      ++seen["label " + fault];
    }
  }
  // Every verdict and every fault was among them.
  for (const char* name : {"too_short", "not_shaped", "text_end", "not_text", "weak", "record", "label none",
                           "label control", "label text"}) {
    EXPECT_GT(seen[name], 50) << name;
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


// Bytes that are a file's own under every key, whatever a key would make
// of them: each of these shapes took files under some keys before the
// rule knew it. Each is judged the file's own, under every trial key,
// while a record written over the same file is still found.
TEST(PresenceRuleTest, FillsTextAcrossTheSeamAndTextEndsAreTheFilesOwnUnderEveryKey) {
  const struct {
    const char* name;
    std::string tail;
  } cases[] = {
      {"a netCDF variable never written, 0x81", std::string(24, '\x81')},
      {"0xFF with zeros after", std::string(20, '\xff') + std::string(4, '\0')},
      {"numpy.save(np.zeros(1)): spaces, a line end, a zero", std::string(15, ' ') + "\n" + std::string(8, '\0')},
      {"a short field of one byte alone", std::string(6, '\xcc') + std::string(18, '\0')},
      {"0xDEADBEEF, a period of four", std::string("\xde\xad\xbe\xef\xde\xad\xbe\xef\xde\xad\xbe\xef\xde\xad\xbe\xef\xde\xad", 18) +
                                          std::string(6, '\0')},
      {"a fill in the long field after other data", std::string("\x12\x9a\x33\xf0\x07\x88\x41\x5c", 8) +
                                                      std::string(16, '\x80')},
      {"a string table's mangled name across the seam", std::string("ZN5Smith8maxCountEPc", 20) + std::string(4, '\0')},
      {"hex digits across the seam", std::string("3f9a2c1b07d4e5", 14) + std::string(10, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordBytes tail = TailOf(c.tail);
    ASSERT_TRUE(HasRecordShape(tail));
    for (const std::string& key : TrialKeys()) {
      const Keystream& keystream = KeystreamOfKey(key);
      EXPECT_EQ(JudgeTail(tail, 4096, keystream), TailKind::text_end) << "key " << key;
      EXPECT_FALSE(TakenAsRecord(tail, JudgeTail(tail, 4096, keystream), true, keystream));
    }
  }
  // A short text under 8 bytes leaves zeros before the long field, so its
  // raw bytes never run across the seam: the same text in two fields is no
  // text end.
  EXPECT_FALSE(IsTextFileEnd(TailOf(std::string("ZN5Smit\0" "8maxCountEPc", 19))));
  // A field shorter than four bytes, or repeating only once, is no fill.
  EXPECT_FALSE(IsFill(TailOf(std::string("\x81\x81\x81", 3))));
  EXPECT_FALSE(IsFill(TailOf(std::string("\xde\xad\xbe\xef\xde\xad\xbe", 7))));
}

// The fields are enciphered from the same keystream, so the same bytes at
// the start of both decipher alike: the short text counts only past them
// (and past the token they end inside of), so they vouch once.
TEST(PresenceRuleTest, TheSameBytesInBothFieldsVouchOnce) {
  const struct {
    std::string shortText, longText;
    std::size_t evidence;
  } cases[] = {
      {"Invoice", "Invoice 2026/118", 14},   // the short text all shared: counted in the long one only
      {"Rev-B", "Rev-C approved", 13},       // "Rev-" shared: the short text's "B" still counts
      {"Report1", "Report2 final", 12},      // the shared bytes end inside a token: all of it goes
      {"Rev", "Review 2026", 13},            // three bytes alike: below minSharedBytes, both count
      {"v2.0", "build 4711", 12},            // nothing alike
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortText + " / " + c.longText);
    RecordTexts texts;
    std::copy(c.shortText.begin(), c.shortText.end(), texts.shortText.begin());
    texts.shortLength = c.shortText.size();
    std::copy(c.longText.begin(), c.longText.end(), texts.longText.begin());
    texts.longLength = c.longText.size();
    EXPECT_EQ(RecordEvidence(texts), c.evidence);
    // The judge counts as RecordEvidence does, under any key.
    for (const char* key : {static_cast<const char*>(nullptr), "site key 2026"}) {
      const Keystream keystream = KeystreamFor(key);
      const RecordBytes record = EncipherRecord(c.shortText.c_str(), c.longText.c_str(), keystream);
      if (!IsZeroPaddedText(record) && !IsTextFileEnd(record)) {
        EXPECT_EQ(JudgeTail(record, kRecordSize, keystream), c.evidence >= kMinEvidence ? TailKind::record : TailKind::weak);
      }
    }
  }
}

// Every number of the rule is a field of the table it is given, and each
// reader follows each field that bears on it: a case per field and reader
// whose verdict or evidence the field decides, judged under kPresenceTable
// and under a copy with that one field changed.
TEST(PresenceRuleTest, EveryReaderFollowsEachFieldOfTheTableItIsGiven) {
  using Measure = std::function<std::size_t(const PresenceTable&)>;
  const auto evidenceOf = [](std::string text, std::size_t fieldSize) -> Measure {
    return [text, fieldSize](const PresenceTable& table) {
      std::size_t evidence = 0;
      const LabelCheck check = ReadLabel(AsBytes(text), text.size(), fieldSize, evidence, table);
      return check.ok() ? evidence : 100 + check.at;  // a text that fails says where
    };
  };
  const auto kindOf = [](std::string shortText, std::string longText) -> Measure {
    return [shortText, longText](const PresenceTable& table) {
      const Keystream keystream = KeystreamFor(nullptr);
      const RecordBytes record = EncipherRecord(shortText.c_str(), longText.c_str(), keystream);
      return static_cast<std::size_t>(JudgeTail(record, kRecordSize, keystream, table));
    };
  };
  const auto forcedOf = [](std::string shortText) -> Measure {
    return [shortText](const PresenceTable& table) {
      const Keystream keystream = KeystreamFor(nullptr);
      const RecordBytes record = EncipherRecord(shortText.c_str(), "", keystream);
      return static_cast<std::size_t>(TakenAsForced(record, JudgeTail(record, kRecordSize, keystream, table), keystream, table));
    };
  };
  using Test = bool (*)(const RecordBytes&, const PresenceTable&);
  const auto tailIs = [](Test test, std::string bytes) -> Measure {
    return [test, bytes](const PresenceTable& table) { return static_cast<std::size_t>(test(TailOf(bytes), table)); };
  };
  const auto evidenceOfRecord = [](std::string shortText, std::string longText) -> Measure {
    return [shortText, longText](const PresenceTable& table) {
      RecordTexts texts;
      std::copy(shortText.begin(), shortText.end(), texts.shortText.begin());
      texts.shortLength = shortText.size();
      std::copy(longText.begin(), longText.end(), texts.longText.begin());
      texts.longLength = longText.size();
      return RecordEvidence(texts, table);
    };
  };
  const std::size_t record = static_cast<std::size_t>(TailKind::record), weak = static_cast<std::size_t>(TailKind::weak);
  const struct {
    const char* field;
    const char* reader;
    std::function<void(PresenceTable&)> change;
    Measure measure;
    std::size_t before, after;
  } cases[] = {
      {"minEvidence", "judge", [](PresenceTable& t) { t.minEvidence = 10; }, kindOf("Rev-B", "Draft"), record, weak},
      {"minEvidenceShortAlone", "judge", [](PresenceTable& t) { t.minEvidenceShortAlone = 9; }, kindOf("exactly8", ""),
       record, weak},
      {"minEvidenceForced", "judge", [](PresenceTable& t) { t.minEvidenceForced = 3; }, forcedOf("Rev"), 0, 1},
      {"minRawTextEvidence", "judge", [](PresenceTable& t) { t.minRawTextEvidence = 7; },
       tailIs(IsZeroPaddedText, std::string("abc\0\0\0\0\0def", 11)), 1, 0},
      {"minRawTextEvidenceShortAlone", "judge", [](PresenceTable& t) { t.minRawTextEvidenceShortAlone = 6; },
       tailIs(IsZeroPaddedText, "abcde"), 1, 0},
      {"maxSingleByteLettersInTextEnd", "judge", [](PresenceTable& t) { t.maxSingleByteLettersInTextEnd = 3; },
       tailIs(IsTextFileEnd, "\xe9t\xe9 \xe0 \xe8 fin du texte.\n"), 1, 0},
      {"minSeamTextBytes", "judge", [](PresenceTable& t) { t.minSeamTextBytes = 13; },
       tailIs(IsTextFileEnd, "ZN5Smith8maxCountEPc"), 1, 0},
      {"minRawWordRun", "judge", [](PresenceTable& t) { t.minRawWordRun = 6; },
       tailIs(HasRawWords, std::string("\xa7history\x90\xa5smith\xcb", 16)), 1, 0},
      {"minRawWordLetters", "judge", [](PresenceTable& t) { t.minRawWordLetters = 13; },
       tailIs(HasRawWords, std::string("\xa7history\x90\xa5smith\xcb", 16)), 1, 0},
      {"minSeamWordLetters", "judge", [](PresenceTable& t) { t.minSeamWordLetters = 6; },
       tailIs(HasRawWords, std::string("\x05\x08\x17\x07\x18" "Bravo?\xf8", 12)), 1, 0},
      {"maxFillPeriod", "judge", [](PresenceTable& t) { t.maxFillPeriod = 3; },
       tailIs(IsFill, "\xde\xad\xbe\xef\xde\xad\xbe\xef"), 1, 0},
      {"minFillBytes", "judge", [](PresenceTable& t) { t.minFillBytes = 5; }, tailIs(IsFill, "\x81\x81\x81\x81"), 1, 0},
      {"minSharedBytes", "judge", [](PresenceTable& t) { t.minSharedBytes = 5; },
       evidenceOfRecord("Rev-B", "Rev-C approved"), 13, 16},
      {"otherBytesDivisor", "single-byte", [](PresenceTable& t) { t.otherBytesDivisor = 4; },
       evidenceOf("caf\xe9 \xe0 l\xe0!", 16), 6, 109},
      {"otherBytesExtra", "single-byte", [](PresenceTable& t) { t.otherBytesExtra = 0; },
       evidenceOf("caf\xe9 \xe0 l\xe0!", 16), 6, 109},
      {"maxOddWords", "single-byte", [](PresenceTable& t) { t.maxOddWords = 1; }, evidenceOf("iPhone \xe9t\xe9", 16),
       107, 8},
      {"maxTokenGroups", "ASCII", [](PresenceTable& t) { t.maxTokenGroups = 3; }, evidenceOf("Rev2a", 16), 0, 5},
      {"maxTokenGroups", "UTF-8", [](PresenceTable& t) { t.maxTokenGroups = 3; }, evidenceOf("Rev2a\xc3\xa9", 16), 0, 7},
      {"maxTokenGroups", "single-byte", [](PresenceTable& t) { t.maxTokenGroups = 3; },
       evidenceOf("12ab34 \xe9t\xe9", 16), 3, 9},
      {"camelDiscount", "ASCII", [](PresenceTable& t) { t.camelDiscount = 2; }, evidenceOf("MyProj", 16), 5, 3},
      {"camelDiscount", "UTF-8", [](PresenceTable& t) { t.camelDiscount = 2; }, evidenceOf("MyProj\xc3\xa9", 16), 6, 4},
      // (where a word of camel case is let through at all)
      {"camelDiscount", "single-byte", [](PresenceTable& t) { t.maxOddWords = 1; t.camelDiscount = 2; },
       evidenceOf("MyProj\xe9", 16), 106, 4},
      {"minLettersCappedAtBothEnds", "ASCII", [](PresenceTable& t) { t.minLettersCappedAtBothEnds = 5; },
       evidenceOf("GmbH", 16), 4, 0},
      {"minLettersCappedAtBothEnds", "UTF-8", [](PresenceTable& t) { t.minLettersCappedAtBothEnds = 5; },
       evidenceOf("\xc3\x89mbH", 16), 5, 0},
      {"minLettersCappedAtBothEnds", "single-byte", [](PresenceTable& t) { t.minLettersCappedAtBothEnds = 5; },
       evidenceOf("\xc9mbH", 16), 4, 103},
      {"firstHighPlaneLead", "UTF-8", [](PresenceTable& t) { t.firstHighPlaneLead = 0xF2; },
       evidenceOf("ab\xf1\x80\x80\x80", 16), 103, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + ", " + c.reader);
    PresenceTable changed = kPresenceTable;
    c.change(changed);
    EXPECT_EQ(c.measure(kPresenceTable), c.before);
    EXPECT_EQ(c.measure(changed), c.after);
  }
}

}  // namespace
