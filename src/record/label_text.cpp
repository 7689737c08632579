#include "label_text.h"

namespace quillmark {
namespace {

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
bool IsContinuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }
bool IsC1Control(std::uint32_t codePoint) { return codePoint >= 0x80 && codePoint <= 0x9F; }

// Single-byte text: the largest share of bytes of 0xA0-0xFF, as a fraction
// kHighShareNumerator / kHighShareDenominator of the text's length. Words of
// Latin-script languages stay well below it ("Qualität" 1 of 8, "Größe" 2 of
// 5), while bytes that decipher from a file's own data land on 0x80-0xFF
// about half of the time.
constexpr std::size_t kHighShareNumerator = 1;
constexpr std::size_t kHighShareDenominator = 2;

// The range the byte after a lead byte must lie in, which rules out
// overlong forms, surrogates and code points past U+10FFFF.
struct SecondByteRange {
  unsigned char low, high;
};

SecondByteRange SecondByteRangeOf(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

// Bytes a sequence takes from its lead byte; 0 for a byte that leads none.
std::size_t SequenceLengthOf(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `bytes` is the start of a well-formed sequence that the end of
// the text cut short.
bool IsCutSequence(const unsigned char* bytes, std::size_t size) {
  const std::size_t length = SequenceLengthOf(bytes[0]);
  if (length < 2 || size >= length) return false;
  if (size >= 2) {
    const SecondByteRange range = SecondByteRangeOf(bytes[0]);
    if (bytes[1] < range.low || bytes[1] > range.high) return false;
  }
  for (std::size_t i = 2; i < size; ++i) {
    if (!IsContinuation(bytes[i])) return false;
  }
  return true;
}

bool IsUtf8Label(const unsigned char* text, std::size_t length, bool fillsField,
                 std::size_t& stop) {
  std::size_t i = 0;
  while (i < length) {
    std::uint32_t codePoint = 0;
    const std::size_t n = Utf8SequenceAt(text + i, length - i, codePoint);
    if (n == 0) {
      if (fillsField && IsCutSequence(text + i, length - i)) return true;
      stop = i;
      return false;
    }
    if (IsC1Control(codePoint)) {
      stop = i;
      return false;
    }
    i += n;
  }
  return true;
}

bool IsSingleByteLabel(const unsigned char* text, std::size_t length, std::size_t& stop) {
  std::size_t high = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < 0x80) continue;
    ++high;
    if (text[i] < 0xA0 || high * kHighShareDenominator > length * kHighShareNumerator) {
      stop = i;
      return false;
    }
  }
  return true;
}

}  // namespace

std::size_t Utf8SequenceAt(const unsigned char* bytes, std::size_t size, std::uint32_t& codePoint) {
  if (size == 0) return 0;
  const unsigned char lead = bytes[0];
  const std::size_t length = SequenceLengthOf(lead);
  if (length == 0 || size < length) return 0;
  if (length == 1) {
    codePoint = lead;
    return 1;
  }
  const SecondByteRange range = SecondByteRangeOf(lead);
  if (bytes[1] < range.low || bytes[1] > range.high) return 0;
  std::uint32_t value = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(bytes[i])) return 0;
    value = (value << 6) | (bytes[i] & 0x3Fu);
  }
  codePoint = value;
  return length;
}

LabelCheck CheckLabel(const unsigned char* text, std::size_t length, std::size_t fieldSize) {
  for (std::size_t i = 0; i < length; ++i) {
    if (IsControl(text[i])) return {LabelFault::control_byte, i};
  }
  std::size_t utf8Stop = 0;
  if (IsUtf8Label(text, length, length == fieldSize, utf8Stop)) return {};
  std::size_t singleByteStop = 0;
  if (IsSingleByteLabel(text, length, singleByteStop)) return {};
  // Name the byte that the reading which got further stopped at.
  return {LabelFault::not_text, utf8Stop > singleByteStop ? utf8Stop : singleByteStop};
}

}  // namespace quillmark
