// Reading UTF-8: the one decoder of the core and the tool, for the
// presence rule's labels and for the tool's escaping of paths and texts,
// so that both call the same bytes text. Inline, since the presence rule
// runs it on every byte of a tail it judges.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmark {

namespace utf8_detail {

constexpr bool IsContinuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

// The range the byte after a lead byte must lie in, which rules out
// overlong forms, surrogates and code points past U+10FFFF.
struct SecondByteRange {
  unsigned char low, high;
};

constexpr SecondByteRange SecondByteRangeOf(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

// Bytes a sequence takes from its lead byte; 0 for a byte that leads none.
constexpr std::size_t SequenceLengthOf(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace utf8_detail

// Length (1 to 4) of the well-formed UTF-8 sequence at the start of
// `bytes`, with the code point it encodes; 0 when the first byte starts
// none (stray continuation byte, overlong form, surrogate, past U+10FFFF,
// or a sequence cut short).
inline std::size_t Utf8SequenceAt(const unsigned char* bytes, std::size_t size, std::uint32_t& codePoint) {
  using namespace utf8_detail;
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

// Whether `bytes` (`size` of them, at least one) is the start of a
// well-formed sequence that the end of the text cut short.
inline bool Utf8CutShort(const unsigned char* bytes, std::size_t size) {
  using namespace utf8_detail;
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

}  // namespace quillmark
