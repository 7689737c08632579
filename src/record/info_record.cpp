/*
 * Converts between two texts and a fixed-size record of two zero-padded fields, and judges whether
 * a file's tail is such a record. Both directions run through TransformField, and each field
 * starts at the keystream's first byte. JudgeTail checks the shape of the raw bytes, then
 * deciphers them and puts both texts through CheckLabel.
 */
#include "info_record.h"

#include "label_text.h"
#include "lfsr_cipher.h"

namespace quillmark {
namespace {

// Combines the bytes of `in` before its first zero, at most `limit` of
// them, with the keystream, into `out`; returns how many. Enciphering and
// deciphering a field are this same step.
std::size_t TransformField(const unsigned char* in, std::size_t limit, const Keystream& keystream,
                           unsigned char* out) {
  std::size_t n = 0;
  // The limit is tested before the byte is read, so a full field without a zero is not read past
  // its end. Nothing is written from n on, not even a terminator.
  for (; n < limit && in[n] != 0; ++n) out[n] = cipher::Combine(in[n], keystream[n]);
  return n;
}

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

}  // namespace

Keystream KeystreamFor(const char* key) {
  Keystream keystream;
  KeystreamOf(key, keystream.data(), keystream.size());
  return keystream;
}

RecordBytes EncipherRecord(const char* shortText, const char* longText, const Keystream& keystream) {
  // Starts all zero because TransformField writes only the text's bytes; the rest is the padding
  // HasRecordShape requires. A text longer than its field is cut at the field size.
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
  // The long field may be empty, so its run is not tested.
  return shortField.run >= 1 && shortField.firstStray == kShortFieldSize &&
         longField.firstStray == kLongFieldSize;
}

TailKind JudgeTail(const RecordBytes& tail, std::uint64_t fileLength, const Keystream& keystream) {
  // A shorter file cannot hold a whole record, so its tail is not examined.
  if (fileLength < kRecordSize) return TailKind::too_short;
  if (!HasRecordShape(tail)) return TailKind::not_shaped;
  const RecordTexts texts = DecipherRecord(tail, keystream);
  const bool labels =
      CheckLabel(AsBytes(texts.shortText.data()), texts.shortLength, kShortFieldSize).ok() &&
      CheckLabel(AsBytes(texts.longText.data()), texts.longLength, kLongFieldSize).ok();
  return labels ? TailKind::record : TailKind::not_text;
}

}  // namespace quillmark
