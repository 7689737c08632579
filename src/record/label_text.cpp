#include "label_text.h"

namespace quillmark {
namespace {

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
bool IsContinuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }
bool IsC1Control(std::uint32_t codePoint) { return codePoint >= 0x80 && codePoint <= 0x9F; }

// The single-byte rule was picked by measuring tails of real files (text,
// man pages, .mo, .a, .pyc, fonts, PDFs, images, libraries) deciphered under
// 2,010 keys: bytes deciphered from a file's own data fall on 0x80-0xFF
// about half of the time, on any of them alike, and with no regard for
// letter case, while Latin-script words have few accented letters, little
// punctuation and capitals only at word starts. docs/reliability.md has the
// figures and scripts/measure-presence.sh reproduces them.
//
// Accented letters a text may hold: a third of its length, plus one, so
// that "été" and "Größe" pass.
std::size_t MaxHighLetters(std::size_t length) { return length / 3 + 1; }
// ASCII punctuation a single-byte text may hold.
std::size_t MaxPunctuation(std::size_t length) { return length / 3; }

// Lead bytes F1-F4 start code points of U+40000 and above: planes with no
// characters assigned or for private use only, which no label holds.
constexpr unsigned char kFirstHighPlaneLead = 0xF1;

bool IsLatin1Letter(unsigned char byte) { return byte >= 0xC0 && byte != 0xD7 && byte != 0xF7; }
bool IsLower(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7);
}
bool IsUpper(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7);
}
bool IsAsciiPunctuation(unsigned char byte) {
  return (byte >= 0x21 && byte <= 0x2F) || (byte >= 0x3A && byte <= 0x40) ||
         (byte >= 0x5B && byte <= 0x60) || (byte >= 0x7B && byte <= 0x7E);
}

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
      if (fillsField && text[i] < kFirstHighPlaneLead && IsCutSequence(text + i, length - i)) {
        return true;
      }
      stop = i;
      return false;
    }
    if (IsC1Control(codePoint) || text[i] >= kFirstHighPlaneLead) {
      stop = i;
      return false;
    }
    i += n;
  }
  return true;
}

bool IsSingleByteLabel(const unsigned char* text, std::size_t length, std::size_t& stop) {
  std::size_t letters = 0;
  std::size_t punctuation = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = text[i];
    const bool high = byte >= 0x80;
    if (high && !IsLatin1Letter(byte)) break;
    if (high && ++letters > MaxHighLetters(length)) break;
    if (IsAsciiPunctuation(byte) && ++punctuation > MaxPunctuation(length)) break;
    if (i > 0 && IsLower(text[i - 1]) && IsUpper(byte)) break;
    stop = i + 1;
  }
  return stop == length;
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
  unsigned bits = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (IsControl(text[i])) return {LabelFault::control_byte, i};
    bits |= text[i];
  }
  // Printable ASCII, what most labels are, needs no further look.
  if ((bits & 0x80u) == 0) return {};
  std::size_t utf8Stop = 0;
  if (IsUtf8Label(text, length, length == fieldSize, utf8Stop)) return {};
  std::size_t singleByteStop = 0;
  if (IsSingleByteLabel(text, length, singleByteStop)) return {};
  // Name the byte that the reading which got further stopped at.
  return {LabelFault::not_text, utf8Stop > singleByteStop ? utf8Stop : singleByteStop};
}

}  // namespace quillmark
