#include "record/info_record.h"

#include "cipher/lfsr_cipher.h"
#include "record/label_text.h"
#include "record/utf8.h"

namespace quillmark {
namespace {

// Combines the bytes of `in` before its first zero, at most `limit` of
// them, with the keystream, into `out`; returns how many. Enciphering and
// deciphering a field are this same step.
std::size_t TransformField(const unsigned char* in, std::size_t limit, const Keystream& keystream,
                           unsigned char* out) {
  std::size_t n = 0;
  for (; n < limit && in[n] != 0; ++n) out[n] = cipher::Combine(in[n], keystream[n]);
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
  RecordBytes record{};
  TransformField(AsBytes(shortText), kShortFieldSize, keystream, record.data() + kShortFieldOffset);
  TransformField(AsBytes(longText), kLongFieldSize, keystream, record.data() + kLongFieldOffset);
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
  RecordTexts texts;
  texts.shortLength = TransformField(record.data() + kShortFieldOffset, kShortFieldSize, keystream,
                                     reinterpret_cast<unsigned char*>(texts.shortText.data()));
  texts.longLength = TransformField(record.data() + kLongFieldOffset, kLongFieldSize, keystream,
                                    reinterpret_cast<unsigned char*>(texts.longText.data()));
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

// Letters of 0xA0-0xFF that the end of a single-byte text file may hold:
// with more, 24 bytes of cipher output would pass for one about once in
// 5,000 records whose texts fill both fields; with 4, once in millions.
constexpr std::size_t kMaxSingleByteLettersInTextEnd = 4;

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

TailKind JudgeTail(const RecordBytes& tail, std::uint64_t fileLength, const Keystream& keystream) {
  if (fileLength < kRecordSize) return TailKind::too_short;
  if (!HasRecordShape(tail)) return TailKind::not_shaped;
  if (IsTextFileEnd(tail)) return TailKind::text_end;
  const RecordTexts texts = DecipherRecord(tail, keystream);
  std::size_t shortEvidence = 0;
  std::size_t longEvidence = 0;
  if (!ReadLabel(AsBytes(texts.shortText.data()), texts.shortLength, kShortFieldSize, shortEvidence).ok() ||
      !ReadLabel(AsBytes(texts.longText.data()), texts.longLength, kLongFieldSize, longEvidence).ok()) {
    return TailKind::not_text;
  }
  return IsEvidenceEnough(shortEvidence + longEvidence, texts.longLength == 0) ? TailKind::record
                                                                             : TailKind::weak;
}

bool TakenAsRecord(const RecordBytes& tail, TailKind kind, bool force, const Keystream& keystream) {
  if (kind == TailKind::record) return true;
  return force && kind == TailKind::weak &&
         RecordEvidence(DecipherRecord(tail, keystream)) >= kMinEvidenceForced;
}

}  // namespace quillmark
