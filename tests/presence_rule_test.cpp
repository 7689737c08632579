// The presence rule: a stamped record is found again, so stamping twice
// replaces it, whatever labels people write; tails whose texts are not
// such labels are not records, so a stamp appends after them.
#include <gtest/gtest.h>

#include <string>

#include "info_record.h"
#include "label_text.h"
#include "record_store.h"
#include "test_support.h"

using namespace quillmark;
using namespace quillmark::testing;

namespace {

// Keys the rule is tried with: the built-in key and a key of the user's.
const char* const kKeys[] = {nullptr, "site key 2026"};

// Labels as hosts write them, each stamped as both texts.
const std::string kLabels[] = {
    // ASCII: codes, versions, dates, full fields
    "Rev-B", "v1.2.3", "1.0.0.1", "v2.0.1-rc1", "2026-12-23", "23.12.2026", "12/23/26", "#42",
    "Approved 2026-12", "ID:1234567890ABC", "A", "x", "OK", "exactly8", "exactly sixteen!",
    "MyProject", "a && b || c; d!",
    // UTF-8 in several scripts, cut mid-character by the field where longer
    "Größe", "Qualität", "Éditeur", "café", "naïve", "Ñandú", "Señor", "Ελληνικά", "Привет мир",
    "日本語テキスト", "中文", "한국어", "Grüße aus Köln", "Ærøskøbing", "Größenänderung",
    // Windows-1252: German, French, Spanish, Nordic
    "Gr\xf6\xdf" "e", "Qualit\xe4t", "\xc9" "diteur", "caf\xe9", "\xe9t\xe9", "Fran\xe7" "ais",
    "Cr\xe8me br\xfbl\xe9" "e", "\xd1" "and\xfa", "Se\xf1or", "Espa\xf1" "a", "Ni\xf1o", "M\xfcnchen",
    "Stra\xdf" "e 12", "\xc6r\xf8", "\xd6l", "Gr\xf6\xdf" "enangabe",
};

const unsigned char* AsBytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

TEST(PresenceRuleTest, LabelsPeopleWriteAreReplacedInPlaceWhenStampedAgain) {
  ScratchDir dir;
  for (const char* key : kKeys) {
    const Keystream keystream = KeystreamFor(key);
    for (const std::string& label : kLabels) {
      SCOPED_TRACE(label + (key == nullptr ? " / built-in key" : " / site key"));
      const std::string path = dir.File("labelled");
      WriteAll(path, PlainBytes(100));
      const RecordBytes record = EncipherRecord(label.c_str(), label.c_str(), keystream);
      ASSERT_EQ(StampRecord(path.c_str(), record, keystream).action, Action::appended);
      const Outcome again = StampRecord(path.c_str(), record, keystream);
      EXPECT_EQ(again.action, Action::replaced);
      EXPECT_EQ(FileSize(path), 100 + kRecordSize);
      // Either text alone, with the other empty or a plain ASCII one.
      EXPECT_EQ(JudgeTail(EncipherRecord(label.c_str(), "", keystream), kRecordSize, keystream),
                TailKind::record);
      EXPECT_EQ(JudgeTail(EncipherRecord("Rev-B", label.c_str(), keystream), kRecordSize, keystream),
                TailKind::record);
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
      {"a single byte of 0x80-0x9F", "Gr\x9a" "e", kLongFieldSize, LabelFault::not_text, 2},
      {"a sign, not a letter", "20\xb0" "C", kLongFieldSize, LabelFault::not_text, 2},
      {"more accented letters than a third plus one", "\xe9\xe8\xea" "ab\xe0", kShortFieldSize,
       LabelFault::not_text, 5},
      {"an accented text in camel case", "m\xfcller" "Gmbh", kLongFieldSize, LabelFault::not_text, 6},
      {"accents and much punctuation", "\xe9]}{a", kShortFieldSize, LabelFault::not_text, 2},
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

TEST(PresenceRuleTest, ARecordWithBinaryTextsIsAppendedToUnlessAskedToReplace) {
  ScratchDir dir;
  const Keystream keystream = KeystreamFor(nullptr);
  const std::string path = dir.File("binary");
  WriteAll(path, PlainBytes(100));
  const RecordBytes binary = EncipherRecord("\x01\x02\x03", "\xff\xfe", keystream);
  ASSERT_EQ(StampRecord(path.c_str(), binary, keystream).action, Action::appended);
  EXPECT_EQ(JudgeTail(binary, kRecordSize, keystream), TailKind::not_text);

  // Stamped again, the record is kept and a new one follows it.
  EXPECT_EQ(StampRecord(path.c_str(), binary, keystream).action, Action::appended);
  EXPECT_EQ(FileSize(path), 100 + 2 * kRecordSize);
  // Strip leaves it unless forced.
  EXPECT_EQ(StripRecord(path.c_str(), keystream).action, Action::none);
  EXPECT_EQ(FileSize(path), 100 + 2 * kRecordSize);
  EXPECT_EQ(StripRecord(path.c_str(), keystream, true).action, Action::removed);
  EXPECT_EQ(FileSize(path), 100 + kRecordSize);
  // Asked to, a stamp replaces a tail laid out as a record.
  EXPECT_EQ(StampRecord(path.c_str(), binary, keystream, Placement::replace_shaped).action,
            Action::replaced);
  EXPECT_EQ(FileSize(path), 100 + kRecordSize);
  // The tail of a file that has no record's layout is never replaced.
  WriteAll(path, PlainBytes(100));
  EXPECT_EQ(StampRecord(path.c_str(), binary, keystream, Placement::replace_shaped).action,
            Action::appended);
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

}  // namespace
