#include "info_record.h"

#include <algorithm>
#include <cstring>

#include "cstring.h"
#include "lfsr_cipher.h"

namespace quillmark {
namespace {

// Copies at most `limit` bytes of a zero-terminated text.
std::size_t BoundedLength(const char* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

FieldShape ShapeOf(const unsigned char* field, std::size_t size) {
  FieldShape shape;
  while (shape.run < size && field[shape.run] != 0) ++shape.run;
  shape.firstStray = shape.run;
  while (shape.firstStray < size && field[shape.firstStray] == 0) ++shape.firstStray;
  return shape;
}

}  // namespace

RecordBytes EncipherRecord(const char* shortText, const char* longText, const char* key) {
  // Terminated working copies: the 9th and 17th bytes always stay zero.
  char shortBuffer[kShortFieldSize + 1] = {};
  char longBuffer[kLongFieldSize + 1] = {};
  std::memcpy(shortBuffer, shortText, BoundedLength(shortText, kShortFieldSize));
  std::memcpy(longBuffer, longText, BoundedLength(longText, kLongFieldSize));

  CLfsrCipher cipher;
  CString shortString(shortBuffer);
  CString longString(longBuffer);
  cipher.Transform(key, shortString);
  cipher.Transform(key, longString);

  RecordBytes record{};
  std::memcpy(record.data() + kShortFieldOffset, shortString.GetString(),
              std::min<std::size_t>(static_cast<std::size_t>(shortString.GetLength()), kShortFieldSize));
  std::memcpy(record.data() + kLongFieldOffset, longString.GetString(),
              std::min<std::size_t>(static_cast<std::size_t>(longString.GetLength()), kLongFieldSize));
  return record;
}

RecordTexts DecipherRecord(const RecordBytes& record, const char* key) {
  char shortBuffer[kShortFieldSize + 1] = {};
  char longBuffer[kLongFieldSize + 1] = {};
  std::memcpy(shortBuffer, record.data() + kShortFieldOffset, kShortFieldSize);
  std::memcpy(longBuffer, record.data() + kLongFieldOffset, kLongFieldSize);

  CLfsrCipher cipher;
  CString shortString(shortBuffer);
  CString longString(longBuffer);
  cipher.Transform(key, shortString);
  cipher.Transform(key, longString);

  RecordTexts texts;
  texts.shortLength = std::min<std::size_t>(static_cast<std::size_t>(shortString.GetLength()), kShortFieldSize);
  texts.longLength = std::min<std::size_t>(static_cast<std::size_t>(longString.GetLength()), kLongFieldSize);
  std::memcpy(texts.shortText.data(), shortString.GetString(), texts.shortLength);
  std::memcpy(texts.longText.data(), longString.GetString(), texts.longLength);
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

std::optional<std::uint64_t> FindRecord(const RecordBytes& tail, std::uint64_t fileLength) {
  if (fileLength < kRecordSize || !HasRecordShape(tail)) return std::nullopt;
  return fileLength - kRecordSize;
}

}  // namespace quillmark
