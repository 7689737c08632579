#include "record/info_record.h"

#include <cstring>

#include "cipher/lfsr_cipher.h"
#include "record/byte_words.h"
#include "record/record_sse2.h"
#include "record/label_text.h"
#include "record/utf8.h"

namespace quillmark {
namespace {

using namespace words;

// Combines the bytes of `in` before its first zero, at most `limit` of
// them, with the keystream, into `out`; returns how many. Enciphering and
// deciphering a field are this same step.
std::size_t TransformField(const unsigned char* in, std::size_t limit, const Keystream& keystream,
                           unsigned char* out) {
  std::size_t n = 0;
  for (; n < limit && in[n] != 0; ++n) out[n] = cipher::Combine(in[n], keystream[n]);
  return n;
}

// The nonzero bytes a field's first word starts with, up to `limit`.
std::size_t TextLength(const char* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

FieldShape ShapeOf(const unsigned char* field, std::size_t size) {
  FieldShape shape;
  while (shape.run < size && field[shape.run] != 0) ++shape.run;
  shape.firstStray = shape.run;
  while (shape.firstStray < size && field[shape.firstStray] == 0) ++shape.firstStray;
  return shape;
}

const unsigned char* AsBytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

}  // namespace

Keystream KeystreamFor(const char* key) {
  Keystream keystream;
  KeystreamOf(key, keystream.data(), keystream.size());
  return keystream;
}

RecordBytes EncipherRecord(const char* shortText, const char* longText, const Keystream& keystream) {
  const std::size_t shortLength = TextLength(shortText, kShortFieldSize);
  const std::size_t longLength = TextLength(longText, kLongFieldSize);
  const unsigned char* s = AsBytes(shortText);
  const unsigned char* l = AsBytes(longText);
  const std::uint64_t t0 = LoadPartialWord(s, shortLength);
  const std::uint64_t t1 = longLength >= 8 ? LoadWord(l) : LoadPartialWord(l, longLength);
  const std::uint64_t t2 = longLength > 8 ? LoadPartialWord(l + 8, longLength - 8) : 0;
  RecordBytes record;
  unsigned char* r = record.data();
#if QUILLMARK_RECORD_ON_VECTORS
  // The texts hold no zero byte and are followed by zeros, as a tail's
  // fields are, so they combine as a tail deciphers.
  vectors::Store(vectors::Combine(vectors::FromWords(t0, t1, t2), keystream.data()), r);
#else
  const std::uint64_t k0 = LoadWord(keystream.data());
  const std::uint64_t k1 = LoadWord(keystream.data() + 8);
  StoreWord(CombineWord(t0, k0, FirstBytes(shortLength)), r);
  StoreWord(CombineWord(t1, k0, FirstBytes(longLength)), r + 8);
  StoreWord(CombineWord(t2, k1, FirstBytes(longLength > 8 ? longLength - 8 : 0)), r + 16);
#endif
  return record;
}

RecordBytes EncipherRecord(const RecordTexts& texts, const Keystream& keystream) {
  // A deciphered text holds no zero byte, so its length bounds it exactly.
  RecordBytes record{};
  TransformField(AsBytes(texts.shortText.data()), texts.shortLength, keystream,
                 record.data() + kShortFieldOffset);
  TransformField(AsBytes(texts.longText.data()), texts.longLength, keystream,
                 record.data() + kLongFieldOffset);
  return record;
}

RecordTexts DecipherRecord(const RecordBytes& record, const Keystream& keystream) {
  // Each text is its field's bytes before the first zero, combined.
  const unsigned char* r = record.data();
  const std::uint64_t w0 = LoadWord(r), w1 = LoadWord(r + 8), w2 = LoadWord(r + 16);
  const std::uint64_t z1 = ZeroBytes(w1);
  RecordTexts texts;
  texts.shortLength = RunBefore(ZeroBytes(w0), 8);
  texts.longLength = z1 != 0 ? RunBefore(z1, 8) : 8 + RunBefore(ZeroBytes(w2), 8);
  const std::uint64_t k0 = LoadWord(keystream.data());
  const std::uint64_t k1 = LoadWord(keystream.data() + 8);
  auto* shortOut = reinterpret_cast<unsigned char*>(texts.shortText.data());
  auto* longOut = reinterpret_cast<unsigned char*>(texts.longText.data());
  StoreWord(CombineWord(w0, k0, FirstBytes(texts.shortLength)), shortOut);
  StoreWord(CombineWord(w1, k0, FirstBytes(texts.longLength)), longOut);
  StoreWord(CombineWord(w2, k1, FirstBytes(texts.longLength > 8 ? texts.longLength - 8 : 0)), longOut + 8);
  return texts;
}

FieldShape ShortFieldShape(const RecordBytes& tail) {
  return ShapeOf(tail.data() + kShortFieldOffset, kShortFieldSize);
}

FieldShape LongFieldShape(const RecordBytes& tail) {
  return ShapeOf(tail.data() + kLongFieldOffset, kLongFieldSize);
}

bool HasRecordShape(const RecordBytes& tail) {
  // A record's short text is never empty; each field is its run, then zeros.
  const FieldShape shortField = ShortFieldShape(tail);
  const FieldShape longField = LongFieldShape(tail);
  return shortField.run >= 1 && shortField.firstStray == kShortFieldSize &&
         longField.firstStray == kLongFieldSize;
}

namespace {

// Letters of 0xA0-0xFF that the end of a single-byte text file may hold
// (record/presence_table.h says why).
constexpr std::size_t kMaxSingleByteLettersInTextEnd = kPresenceTable.maxSingleByteLettersInTextEnd;

bool IsTextByte(unsigned char byte) {
  return byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte < 0x7F);
}

// Whether the bytes above 0x7F in `bytes` form UTF-8, allowing a character
// cut at either end (the tail starts and may end inside one).
bool HighBytesAreUtf8(const unsigned char* bytes, std::size_t size) {
  std::size_t i = 0;
  while (i < size && i < 3 && (bytes[i] & 0xC0u) == 0x80u) ++i;
  while (i < size) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t codePoint = 0;
    const std::size_t n = Utf8SequenceAt(bytes + i, size - i, codePoint);
    if (n == 0) {
      // Only a lead byte and its continuation bytes may stand at the end.
      std::size_t j = i + 1;
      while (j < size && (bytes[j] & 0xC0u) == 0x80u) ++j;
      return j == size && bytes[i] >= 0xC2 && bytes[i] <= 0xF4 && size - i < 4;
    }
    i += n;
  }
  return true;
}

}  // namespace

bool IsTextFileEnd(const RecordBytes& tail) {
  std::size_t high = 0;
  std::size_t highLatin1 = 0;
  bool lineBreak = false;
  for (const unsigned char byte : tail) {
    if (byte >= 0x80) {
      ++high;
      if (byte >= 0xA0) ++highLatin1;
    } else if (!IsTextByte(byte)) {
      return false;
    }
    lineBreak = lineBreak || byte == '\n' || byte == '\r';
  }
  if (high == 0 || HighBytesAreUtf8(tail.data(), tail.size())) return true;
  // Single-byte text asks for more: cipher output falls on 0xA0-0xFF as
  // often as on ASCII, so only a few such letters and a line end tell it.
  return lineBreak && highLatin1 == high && high <= kMaxSingleByteLettersInTextEnd;
}

std::size_t RecordEvidence(const RecordTexts& texts) {
  return LabelEvidence(AsBytes(texts.shortText.data()), texts.shortLength, kShortFieldSize) +
         LabelEvidence(AsBytes(texts.longText.data()), texts.longLength, kLongFieldSize);
}

namespace {

bool IsEvidenceEnough(std::size_t evidence, bool shortTextAlone) {
  return evidence >= kMinEvidence || (shortTextAlone && evidence >= kMinEvidenceShortAlone);
}

}  // namespace

bool HasEvidenceEnough(const RecordTexts& texts) {
  return IsEvidenceEnough(RecordEvidence(texts), texts.longLength == 0);
}

namespace {

// Whether fields laid out as a record's are a file's own zero-padded text:
// as they are, before any key deciphers them, they read as labels with
// evidence `enough`, tabs and line ends read as spaces, and so the rest of
// a character the tail or its long field starts inside of. Then they are text
// under every key (fixed-width text records, names in fields of a set
// size, text followed by NUL bytes): a record's bytes are cipher output,
// and one whose cipher bytes read so is found by what the library keeps
// of the records it wrote, not by this rule.
// The tabs, line feeds and carriage returns of a word: 0x09 and 0x0D are
// the bytes that 0x04 added makes 0x0D.
constexpr std::uint64_t LineEnds(std::uint64_t word) {
  return ZeroBytes((word | Repeated(0x04)) ^ Repeated(0x0D)) | ZeroBytes(word ^ Repeated('\n'));
}

// Whether a word's bytes of `inText` hold a byte below 0x20 other than a
// tab or line end; if not, those made spaces. (DEL, 0x7F, is refused by
// the reading that follows.)
bool HasOtherControls(std::uint64_t& word, std::uint64_t inText) {
  const std::uint64_t controls = BytesBelowSpace(word) & inText;
  if (controls == 0) return false;
  const std::uint64_t ends = LineEnds(word);
  if ((controls & ~ends) != 0) return true;
  const std::uint64_t spaces = (ends >> 7) * 0xFF & inText;
  word = (word & ~spaces) | (Repeated(' ') & spaces);
  return false;
}

// Up to three continuation bytes (0x80-0xBF) a word starts with made
// spaces: the tail may start inside a character of UTF-8 text.
std::uint64_t CutCharacterSpaced(std::uint64_t word) {
  for (unsigned i = 0; i < 3 && ((word >> (8 * i)) & 0xC0u) == 0x80u; ++i) {
    word = (word & ~(std::uint64_t{0xFF} << (8 * i))) | (std::uint64_t{' '} << (8 * i));
  }
  return word;
}

bool IsRawText(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, std::uint64_t m0, std::uint64_t m1,
               std::uint64_t m2, std::size_t enough) {
  // Most cipher output holds a control byte: the quick refusal first.
  if (HasOtherControls(w0, m0) || HasOtherControls(w1, m1) || HasOtherControls(w2, m2)) return false;
  w0 = CutCharacterSpaced(w0);
  // A full short field may cut a character that the long field goes on with.
  if (m0 == ~std::uint64_t{0}) w1 = CutCharacterSpaced(w1);
  const RecordWords words{{w0, w1, w2}, {m0, m1, m2}};
  std::size_t evidence = 0;
  if (ReadPlainAsciiLabels(words, evidence)) return evidence >= enough;
  return ReadRecordLabels(words, enough, evidence) && evidence >= enough;
}

// A tail's three words and the marks of each field's text in them: the
// bytes before the field's first zero, where the long field's second word
// has none when its first has a zero; `shaped` when the tail is laid out
// as a record (a short text of at least one byte, only zeros after each).
struct TailWords {
  std::uint64_t w0, w1, w2, m0, m1, m2;
  bool shaped;
};

TailWords WordsOf(const RecordBytes& tail) {
  const unsigned char* t = tail.data();
  TailWords words;
  words.w0 = LoadWord(t);
  words.w1 = LoadWord(t + 8);
  words.w2 = LoadWord(t + 16);
  words.m0 = BytesBeforeFirstZero(words.w0);
  words.m1 = BytesBeforeFirstZero(words.w1);
  words.m2 = words.m1 != ~std::uint64_t{0} ? 0 : BytesBeforeFirstZero(words.w2);
  words.shaped = (words.w0 & 0xFFu) != 0 &&
                 ((words.w0 & ~words.m0) | (words.w1 & ~words.m1) | (words.w2 & ~words.m2)) == 0;
  return words;
}

// The evidence raw text needs, in both fields or in a short field alone.
std::size_t RawTextEnough(bool shortAlone) {
  return shortAlone ? kPresenceTable.minRawTextEvidenceShortAlone : kPresenceTable.minRawTextEvidence;
}

}  // namespace

bool IsZeroPaddedText(const RecordBytes& tail) {
  const TailWords t = WordsOf(tail);
  return t.shaped && IsRawText(t.w0, t.w1, t.w2, t.m0, t.m1, t.m2, RawTextEnough((t.w1 & 0xFFu) == 0));
}

// The presence rule in one pass over the tail: the layout first (its
// zero bytes found at once), the text-end test only for a tail without a
// zero byte, the fields as they are for zero-padded text, then both
// fields deciphered at once and read; texts of plain ASCII are checked and
// counted without a look at any byte. On sixteen bytes at a time where the
// build has SSE2 (record/record_sse2.h), on 64-bit words elsewhere; the
// same verdict either way.
TailKind JudgeTail(const RecordBytes& tail, std::uint64_t fileLength, const Keystream& keystream) {
  if (fileLength < kRecordSize) return TailKind::too_short;
#if QUILLMARK_RECORD_ON_VECTORS
  const unsigned char* t = tail.data();
  const vectors::TailVectors v = vectors::LoadTail(t);
  const unsigned filled = vectors::NonzeroBits(v);
  const unsigned shortFilled = filled & 0xFFu, longFilled = filled >> 8;
  // A short text of at least one byte, and only zeros after each text: the
  // nonzero bytes of each field are a run from its start.
  if ((shortFilled & 1u) == 0 || (shortFilled & (shortFilled + 1)) != 0 || (longFilled & (longFilled + 1)) != 0) {
    return TailKind::not_shaped;
  }
  if (filled == 0xFFFFFFu && IsTextFileEnd(tail)) return TailKind::text_end;
  const bool shortAlone = (longFilled & 1u) == 0;
  const std::size_t enough = shortAlone ? kMinEvidenceShortAlone : kMinEvidence;
  // The texts' bytes as the word code marks them, for the tails it reads.
  const auto inText = [&](std::uint64_t (&m)[3]) {
    const auto longLength = static_cast<std::size_t>(__builtin_ctz(longFilled + 1));
    m[0] = FirstBytes(static_cast<std::size_t>(__builtin_ctz(shortFilled + 1)));
    m[1] = FirstBytes(longLength);
    m[2] = FirstBytes(longLength > 8 ? longLength - 8 : 0);
  };
  // Cipher output almost always holds a control byte; raw text never does.
  if (vectors::OtherControlBits(v) == 0) {
    std::uint64_t m[3];
    inText(m);
    if (IsRawText(LoadWord(t), LoadWord(t + 8), LoadWord(t + 16), m[0], m[1], m[2], RawTextEnough(shortAlone))) {
      return TailKind::text_end;
    }
  }
  const vectors::TailVectors texts = vectors::Combine(v, keystream.data());
  std::size_t evidence = 0;
  if (!vectors::ReadPlainAsciiLabels(texts, evidence)) {
    RecordWords words;
    vectors::StoreWords(texts, words.text);
    inText(words.inText);
    if (!ReadRecordLabels(words, enough, evidence)) return TailKind::not_text;
  }
  return evidence >= enough ? TailKind::record : TailKind::weak;
#else
  const TailWords words = WordsOf(tail);
  if (!words.shaped) return TailKind::not_shaped;
  const std::uint64_t w0 = words.w0, w1 = words.w1, w2 = words.w2;
  const std::uint64_t m0 = words.m0, m1 = words.m1, m2 = words.m2;
  if ((m0 & m1 & m2) == ~std::uint64_t{0} && IsTextFileEnd(tail)) return TailKind::text_end;

  const bool shortAlone = (w1 & 0xFFu) == 0;
  const std::size_t enough = shortAlone ? kMinEvidenceShortAlone : kMinEvidence;
  if (IsRawText(w0, w1, w2, m0, m1, m2, RawTextEnough(shortAlone))) return TailKind::text_end;

  const std::uint64_t k0 = LoadWord(keystream.data());
  const std::uint64_t k1 = LoadWord(keystream.data() + 8);
  const RecordWords texts{{CombineWord(w0, k0, m0), CombineWord(w1, k0, m1), CombineWord(w2, k1, m2)},
                          {m0, m1, m2}};
  std::size_t evidence = 0;
  if (!ReadPlainAsciiLabels(texts, evidence) && !ReadRecordLabels(texts, enough, evidence)) {
    return TailKind::not_text;
  }
  return evidence >= enough ? TailKind::record : TailKind::weak;
#endif
}

bool TakenAsForced(const RecordBytes& tail, TailKind kind, const Keystream& keystream) {
  return kind == TailKind::weak &&
         RecordEvidence(DecipherRecord(tail, keystream)) >= kMinEvidenceForced;
}

}  // namespace quillmark
