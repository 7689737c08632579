#include "record/info_record.h"

#include <algorithm>

#include "cipher/lfsr_cipher.h"
#include "record/byte_words.h"
#include "record/label_text.h"
#include "record/utf8.h"

namespace quillmark {
namespace {

using namespace words;

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// With size 6, the bytes 5 7 0 0 9 0 give run 2 and firstStray 4. When only zeros follow the run,
// or the run fills the field, firstStray equals size.
FieldShape ShapeOf(const unsigned char* field, std::size_t size) {
  FieldShape shape;
  while (shape.run < size && field[shape.run] != 0) ++shape.run;
  shape.firstStray = shape.run;
  while (shape.firstStray < size && field[shape.firstStray] == 0) ++shape.firstStray;
  return shape;
}

const unsigned char* AsBytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// A record's words with each text combined with the keystream, as
// cipher::Combine combines a byte: enciphering and deciphering alike.
RecordWords Combined(RecordWords words, const Keystream& keystream) {
  const std::uint64_t k0 = LoadWord(keystream.data()), k1 = LoadWord(keystream.data() + 8);
  for (int i = 0; i < 3; ++i) words.text[i] = CombineWord(words.text[i], i < 2 ? k0 : k1, words.inText[i]);
  return words;
}

// The words of texts cut to their fields (RecordWords).
RecordWords WordsOfTexts(const unsigned char* shortText, std::size_t shortLength, const unsigned char* longText,
                         std::size_t longLength) {
  const std::size_t longRest = longLength > 8 ? longLength - 8 : 0;
  return {{LoadPartialWord(shortText, shortLength), LoadPartialWord(longText, longLength < 8 ? longLength : 8),
           LoadPartialWord(longText + 8, longRest)},
          {FirstBytes(shortLength), FirstBytes(longLength), FirstBytes(longRest)}};
}

RecordBytes BytesOf(const RecordWords& words) {
  RecordBytes record;
  for (int i = 0; i < 3; ++i) StoreWord(words.text[i], record.data() + 8 * i);
  return record;
}

// A tail's three words and the marks of each field's text in them: the
// bytes before the field's first zero, where the long field's second word
// has none when its first has a zero; `shaped` when the tail is laid out
// as a record (a short text of at least one byte, only zeros after each).
struct TailWords {
  RecordWords raw;
  std::size_t shortLength, longLength;
  bool shaped;
};

TailWords WordsOf(const RecordBytes& tail) {
  TailWords t;
  std::uint64_t* w = t.raw.text;
  std::uint64_t* m = t.raw.inText;
  for (int i = 0; i < 3; ++i) w[i] = LoadWord(tail.data() + 8 * i);
  m[0] = BytesBeforeFirstZero(w[0]);
  m[1] = BytesBeforeFirstZero(w[1]);
  m[2] = m[1] != kAll ? 0 : BytesBeforeFirstZero(w[2]);
  t.shaped = (w[0] & 0xFFu) != 0 && ((w[0] & ~m[0]) | (w[1] & ~m[1]) | (w[2] & ~m[2])) == 0;
  t.shortLength = RunBefore(~m[0] & kTopBits, 8);
  t.longLength = m[1] != kAll ? RunBefore(~m[1] & kTopBits, 8) : 8 + RunBefore(~m[2] & kTopBits, 8);
  return t;
}

// Where the short text starts to count (RecordEvidence): past the bytes
// it starts with alike with the long text, when they are minSharedBytes
// or more.
std::size_t ShortCountedFrom(const RecordWords& texts, const PresenceTable& table) {
  const std::uint64_t alike = ZeroBytes(texts.text[0] ^ texts.text[1]) & texts.inText[0] & texts.inText[1];
  const std::size_t shared = RunBefore(~alike & kTopBits, 8);
  if (shared < table.minSharedBytes) return 0;
  unsigned char shortText[8];
  StoreWord(texts.text[0], shortText);
  return CountedFrom(shortText, RunBefore(~texts.inText[0] & kTopBits, 8), shared);
}

}  // namespace

Keystream KeystreamFor(const char* key) {
  Keystream keystream;
  KeystreamOf(key, keystream.data(), keystream.size());
  return keystream;
}

RecordBytes EncipherRecord(const char* shortText, const char* longText, const Keystream& keystream) {
  std::size_t shortLength = 0, longLength = 0;
  while (shortLength < kShortFieldSize && shortText[shortLength] != 0) ++shortLength;
  while (longLength < kLongFieldSize && longText[longLength] != 0) ++longLength;
  return BytesOf(Combined(WordsOfTexts(AsBytes(shortText), shortLength, AsBytes(longText), longLength), keystream));
}

RecordBytes EncipherRecord(const RecordTexts& texts, const Keystream& keystream) {
  // A deciphered text holds no zero byte, so its length bounds it exactly.
  return BytesOf(Combined(WordsOfTexts(AsBytes(texts.shortText.data()), texts.shortLength,
                                       AsBytes(texts.longText.data()), texts.longLength),
                          keystream));
}

RecordTexts DecipherRecord(const RecordBytes& record, const Keystream& keystream) {
  // Each text is its field's bytes before the first zero, combined.
  const TailWords t = WordsOf(record);
  const RecordBytes plain = BytesOf(Combined(t.raw, keystream));
  RecordTexts texts;
  texts.shortLength = t.shortLength;
  texts.longLength = t.longLength;
  std::copy_n(plain.begin(), kShortFieldSize, texts.shortText.begin());
  std::copy_n(plain.begin() + kLongFieldOffset, kLongFieldSize, texts.longText.begin());
  return texts;
}

FieldShape ShortFieldShape(const RecordBytes& tail) {
  return ShapeOf(tail.data() + kShortFieldOffset, kShortFieldSize);
}

FieldShape LongFieldShape(const RecordBytes& tail) {
  return ShapeOf(tail.data() + kLongFieldOffset, kLongFieldSize);
}

bool HasRecordShape(const RecordBytes& tail) { return WordsOf(tail).shaped; }

namespace {

// The tabs, line feeds and carriage returns of a word: 0x09 and 0x0D are
// the bytes that 0x04 added makes 0x0D.
constexpr std::uint64_t LineEnds(std::uint64_t word) {
  return ZeroBytes((word | Repeated(0x04)) ^ Repeated(0x0D)) | ZeroBytes(word ^ Repeated('\n'));
}

// Whether the texts hold a byte below 0x20 other than a tab or line end,
// which no text holds; word by word, since most cipher output holds one.
// (DEL, 0x7F, is refused by the readings that follow.)
bool HasOtherControls(const RecordWords& raw) {
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t controls = BytesBelowSpace(raw.text[i]) & raw.inText[i];
    if (controls != 0 && (controls & ~LineEnds(raw.text[i])) != 0) return true;
  }
  return false;
}

// The text-end test over a run of text bytes: printable ASCII, tabs and
// line ends, and bytes above 0x7F that form UTF-8 (a character cut at
// either end allowed) or are a few single-byte letters with a line end.
bool IsTextRun(const unsigned char* bytes, std::size_t size, const PresenceTable& table) {
  std::size_t high = 0, highLetters = 0;
  bool lineBreak = false;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char byte = bytes[i];
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return false;
    if (byte == 0x7F) return false;
    high += byte >= 0x80 ? 1 : 0;
    highLetters += byte >= 0xA0 ? 1 : 0;
    lineBreak = lineBreak || byte == '\n' || byte == '\r';
  }
  // UTF-8 may start with up to three bytes of a character begun before.
  std::size_t i = 0;
  while (i < size && i < 3 && (bytes[i] & 0xC0u) == 0x80u) ++i;
  bool utf8 = true;
  while (utf8 && i < size) {
    std::uint32_t codePoint = 0;
    const std::size_t n = bytes[i] < 0x80 ? 1 : Utf8SequenceAt(bytes + i, size - i, codePoint);
    // Only the start of a character may stand at the end.
    utf8 = n != 0 || Utf8CutShort(bytes + i, size - i);
    i = n != 0 ? i + n : size;
  }
  // Single-byte text asks for more: cipher output falls on 0xA0-0xFF as
  // often as on ASCII, so only a few such letters and a line end tell it.
  return utf8 || (lineBreak && highLetters == high && high <= table.maxSingleByteLettersInTextEnd);
}

// Whether the raw bytes hold words: minRawWordLetters bytes or more in
// runs of minRawWordRun or more, across the seam too, of ASCII letters and
// of two-byte UTF-8 characters (a lead of C2-DF before a continuation of
// 80-BF).
bool HasRawWords(const RecordWords& raw, const PresenceTable& table) {
  std::uint64_t marks[3], leads[3], continuations[3];
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t word = raw.text[i], low = word & kLowBits, high = word & kTopBits;
    leads[i] = AsciiInRange(low, 0x42, 0x5F) & high;
    continuations[i] = AsciiInRange(low, 0x00, 0x3F) & high;
    const std::uint64_t pairs = leads[i] & (continuations[i] >> 8);
    marks[i] = (AsciiInRange(low | Repeated(0x20), 'a', 'z') & ~high) | pairs | (pairs << 8);
  }
  for (int i = 0; i < 2; ++i) {
    if ((leads[i] >> 63) != 0 && (continuations[i + 1] & 0x80u) != 0) {
      marks[i] |= std::uint64_t{1} << 63;
      marks[i + 1] |= 0x80u;
    }
  }
  const unsigned bytes = Gather(marks[0]) | Gather(marks[1]) << 8 | Gather(marks[2]) << 16;
  // A word across the seam: the bytes of it from the short field's last
  // one down, and from the long field's first one up.
  if ((bytes & 0x180u) == 0x180u) {
    const unsigned up = bytes >> 8, down = ~bytes & 0xFFu;
    const std::size_t across = BitsIn(up & ~(up + 1)) + (down == 0 ? 8 : 7 - (31 - __builtin_clz(down)));
    if (across >= table.minSeamWordLetters) return true;
  }
  if (BitsIn(bytes) < table.minRawWordLetters) return false;
  unsigned starts = bytes;
  for (std::size_t i = 1; i < table.minRawWordRun; ++i) starts &= bytes >> i;
  unsigned inWords = starts;
  for (std::size_t i = 1; i < table.minRawWordRun; ++i) inWords |= starts << i;
  return BitsIn(inWords) >= table.minRawWordLetters;
}

// Whether a field's text repeats with a period of at most maxFillPeriod.
bool IsFillText(const unsigned char* text, std::size_t length, const PresenceTable& table) {
  if (length < table.minFillBytes) return false;
  for (std::size_t period = 1; period <= table.maxFillPeriod && 2 * period <= length; ++period) {
    std::size_t i = period;
    while (i < length && text[i] == text[i - period]) ++i;
    if (i == length) return true;
  }
  return false;
}

// Whether either field's text is a fill (IsFill). A fill's first byte
// comes again within maxFillPeriod bytes, which most texts' does not: that
// is looked at first, on the words.
bool HasFill(const RecordBytes& tail, const TailWords& t, const PresenceTable& table) {
  const std::uint64_t within = FirstBytes(table.maxFillPeriod + 1) & ~std::uint64_t{0xFF};
  const auto again = [within](std::uint64_t word) { return (ZeroBytes(word ^ Repeated(word & 0xFFu)) & within) != 0; };
  return (again(t.raw.text[0]) && IsFillText(tail.data(), t.shortLength, table)) ||
         (again(t.raw.text[1]) && IsFillText(tail.data() + 8, t.longLength, table));
}

// Text from the full short field into the long one: the whole run, or its
// first minSeamTextBytes of the long field.
bool IsTextAcrossTheSeam(const RecordBytes& tail, const TailWords& t, const PresenceTable& table) {
  return t.shortLength == 8 && t.longLength >= table.minSeamTextBytes &&
         (IsTextRun(tail.data(), 8 + t.longLength, table) || IsTextRun(tail.data(), 8 + table.minSeamTextBytes, table));
}

// The raw fields as the raw-text step reads them: tabs and line ends made
// spaces, and up to three continuation bytes (0x80-0xBF) a field starts
// with made spaces, where the tail may start inside a character of UTF-8
// text, or a full short field may cut one that the long field goes on with.
RecordWords SpacedOut(const RecordWords& raw) {
  RecordWords words = raw;
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t w = words.text[i];
    const std::uint64_t spaces = ((LineEnds(w) & words.inText[i]) >> 7) * 0xFF;
    words.text[i] = (w & ~spaces) | (Repeated(' ') & spaces);
  }
  for (int i = 0; i < (raw.inText[0] == kAll ? 2 : 1); ++i) {
    for (unsigned b = 0; b < 3 && ((words.text[i] >> (8 * b)) & 0xC0u) == 0x80u; ++b) {
      words.text[i] = (words.text[i] & ~(std::uint64_t{0xFF} << (8 * b))) | (std::uint64_t{' '} << (8 * b));
    }
  }
  return words;
}

// Whether fields without other controls read as labels, as they are, with
// the evidence raw text needs (IsZeroPaddedText).
bool IsRawText(const TailWords& t, const PresenceTable& table) {
  std::size_t evidence = 0;
  return ReadRecordLabels(SpacedOut(t.raw), 0, table, evidence) &&
         evidence >= (t.longLength == 0 ? table.minRawTextEvidenceShortAlone : table.minRawTextEvidence);
}

// The file's own bytes under every key, of a tail laid out as a record:
// words in its raw bytes, text across the seam, zero-padded text or a
// fill. Text never holds another control byte, and most cipher output does.
bool IsOwnBytes(const RecordBytes& tail, const TailWords& t, const PresenceTable& table) {
  return HasRawWords(t.raw, table) ||
         (!HasOtherControls(t.raw) && (IsTextAcrossTheSeam(tail, t, table) || IsRawText(t, table))) ||
         HasFill(tail, t, table);
}

bool IsEvidenceEnough(std::size_t evidence, bool shortTextAlone, const PresenceTable& table) {
  return evidence >= table.minEvidence || (shortTextAlone && evidence >= table.minEvidenceShortAlone);
}

}  // namespace

bool IsTextFileEnd(const RecordBytes& tail, const PresenceTable& table) {
  const TailWords t = WordsOf(tail);
  return t.shaped && !HasOtherControls(t.raw) && IsTextAcrossTheSeam(tail, t, table);
}

bool HasRawWords(const RecordBytes& tail, const PresenceTable& table) {
  const TailWords t = WordsOf(tail);
  return t.shaped && HasRawWords(t.raw, table);
}

bool IsFill(const RecordBytes& tail, const PresenceTable& table) {
  const TailWords t = WordsOf(tail);
  return t.shaped && HasFill(tail, t, table);
}

bool IsZeroPaddedText(const RecordBytes& tail, const PresenceTable& table) {
  const TailWords t = WordsOf(tail);
  return t.shaped && !HasOtherControls(t.raw) && IsRawText(t, table);
}

std::size_t RecordEvidence(const RecordTexts& texts, const PresenceTable& table) {
  const RecordWords words = WordsOfTexts(AsBytes(texts.shortText.data()), texts.shortLength,
                                         AsBytes(texts.longText.data()), texts.longLength);
  std::size_t evidence = 0;
  return ReadRecordLabels(words, ShortCountedFrom(words, table), table, evidence) ? evidence : 0;
}

bool HasEvidenceEnough(const RecordTexts& texts, const PresenceTable& table) {
  return IsEvidenceEnough(RecordEvidence(texts, table), texts.longLength == 0, table);
}

// The presence rule in one pass over the tail's three words: the layout
// first (its zero bytes found at once), then whether the bytes are the
// file's own under every key, then both fields deciphered at once and
// read; texts of printable ASCII are read on the words.
TailKind JudgeTail(const RecordBytes& tail, std::uint64_t fileLength, const Keystream& keystream,
                   const PresenceTable& table) {
  if (fileLength < kRecordSize) return TailKind::too_short;
  const TailWords t = WordsOf(tail);
  if (!t.shaped) return TailKind::not_shaped;
  if (IsOwnBytes(tail, t, table)) return TailKind::text_end;
  const RecordWords texts = Combined(t.raw, keystream);
  std::size_t evidence = 0;
  if (!ReadRecordLabels(texts, ShortCountedFrom(texts, table), table, evidence)) return TailKind::not_text;
  return IsEvidenceEnough(evidence, t.longLength == 0, table) ? TailKind::record : TailKind::weak;
}

bool TakenAsForced(const RecordBytes& tail, TailKind kind, const Keystream& keystream, const PresenceTable& table) {
  return kind == TailKind::weak && RecordEvidence(DecipherRecord(tail, keystream), table) >= table.minEvidenceForced;
}

}  // namespace quillmark
