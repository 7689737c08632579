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
// Bytes other than ASCII letters, digits and spaces that a single-byte
// text may hold, accented letters and punctuation together: a third of its
// length, plus one, so that "été", "Größe" and "Nº 5" pass.
std::size_t MaxOtherBytes(std::size_t length) { return length / 3 + 1; }

// Lead bytes F1-F4 start code points of U+40000 and above: planes with no
// characters assigned or for private use only, which no label holds.
constexpr unsigned char kFirstHighPlaneLead = 0xF1;

// Windows-1252's letters in 0x80-0x9F and the two ordinal indicators.
bool IsCodePageLetter(unsigned char byte) {
  switch (byte) {
    case 0x8A: case 0x8C: case 0x8E:  // Š Œ Ž
    case 0x9A: case 0x9C: case 0x9E: case 0x9F:  // š œ ž Ÿ
    case 0xAA: case 0xBA:  // ª º
      return true;
    default: return false;
  }
}
bool IsLatin1Letter(unsigned char byte) {
  return (byte >= 0xC0 && byte != 0xD7 && byte != 0xF7) || IsCodePageLetter(byte);
}
// The signs of Windows-1252 that labels are written with: typographic
// quotes and dashes, the ellipsis, guillemets, inverted marks and the
// no-break space. Degree, copyright, currency and the like are left out:
// each sign let in lets noise through more often (docs/reliability.md).
bool IsLabelSign(unsigned char byte) {
  switch (byte) {
    case 0x85:                                   // …
    case 0x91: case 0x92: case 0x93: case 0x94:  // ‘ ’ “ ”
    case 0x96: case 0x97:                        // – —
    case 0xA0: case 0xA1: case 0xAB: case 0xBB: case 0xBF:  // NBSP ¡ « » ¿
      return true;
    default: return false;
  }
}
bool IsUpper(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7) ||
         byte == 0x8A || byte == 0x8C || byte == 0x8E || byte == 0x9F;
}
bool IsAsciiPunctuation(unsigned char byte) {
  return (byte >= 0x21 && byte <= 0x2F) || (byte >= 0x3A && byte <= 0x40) ||
         (byte >= 0x5B && byte <= 0x60) || (byte >= 0x7B && byte <= 0x7E);
}
bool IsAsciiDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }
bool IsLetter(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || IsLatin1Letter(byte);
}
bool IsAsciiLetterOrDigit(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// Words of another shape than IsWordShape's that a single-byte text may
// hold: none; "GmbH" is of a shape that counts. Noise mixes the cases of its letters at random, and letting
// one such word through ("iPhone", "McKay") tripled the tails of real
// files taken for records (docs/reliability.md).
constexpr std::size_t kMaxOddWords = 0;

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

// Whether the letters from `start` to `end` have a shape words are written
// in: all lower case, all upper case, one capital then lower case, or a
// capital at each end ("GmbH").
bool IsWordShape(const unsigned char* text, std::size_t start, std::size_t end) {
  std::size_t upper = 0;
  for (std::size_t i = start; i < end; ++i) upper += IsUpper(text[i]) ? 1 : 0;
  const std::size_t size = end - start;
  if (upper == 0 || upper == size || (upper == 1 && IsUpper(text[start]))) return true;
  // A company form or a name with a capital inside: "GmbH", "McKay".
  return upper == 2 && size >= 3 && IsUpper(text[start]) && IsUpper(text[end - 1]);
}

bool IsSingleByteLabel(const unsigned char* text, std::size_t length, std::size_t& stop) {
  std::size_t others = 0;
  std::size_t oddWords = 0;
  std::size_t wordStart = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = text[i];
    if (byte >= 0x80 && !IsLabelSign(byte) && !IsLatin1Letter(byte)) break;
    const bool letter = IsLetter(byte);
    const bool letterBefore = i > 0 && IsLetter(text[i - 1]);
    const bool letterAfter = i + 1 < length && IsLetter(text[i + 1]);
    // An apostrophe or hyphen inside a word ("l’été", "Jean-Luc") is part
    // of it; other punctuation, signs and accented letters are counted.
    const bool joiner = (byte == 0x92 || byte == '\'' || byte == '-') && letterBefore && letterAfter;
    if ((byte >= 0x80 || IsAsciiPunctuation(byte)) && !letter && !joiner &&
        ++others > MaxOtherBytes(length)) {
      break;
    }
    if (IsLatin1Letter(byte) && ++others > MaxOtherBytes(length)) break;
    // An accented letter stands in a word or is one ("à la", "für Ä"), and
    // a digit not between letters.
    const bool wordOfItsOwn = (i == 0 || text[i - 1] == ' ') && (i + 1 == length || text[i + 1] == ' ');
    if (IsLatin1Letter(byte) && !letterBefore && !letterAfter && !wordOfItsOwn) break;
    if (IsAsciiDigit(byte) && letterBefore && letterAfter) break;
    if (letter && !letterBefore) wordStart = i;
    if (letter && !letterAfter && !IsWordShape(text, wordStart, i + 1) && ++oddWords > kMaxOddWords) {
      break;
    }
    stop = i + 1;
  }
  return stop == length;
}

// Evidence of a text read as UTF-8 (CheckLabel has passed it so).
std::size_t Utf8Evidence(const unsigned char* text, std::size_t length) {
  std::size_t evidence = 0;
  std::size_t i = 0;
  while (i < length) {
    std::uint32_t codePoint = 0;
    const std::size_t n = Utf8SequenceAt(text + i, length - i, codePoint);
    if (n == 0) break;  // the character cut by the field's end: no evidence
    evidence += n > 1 ? n : (IsAsciiLetterOrDigit(text[i]) ? 1 : 0);
    i += n;
  }
  return evidence;
}

std::size_t SingleByteEvidence(const unsigned char* text, std::size_t length) {
  std::size_t evidence = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (IsAsciiLetterOrDigit(text[i]) || IsLatin1Letter(text[i])) ++evidence;
  }
  return evidence;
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

namespace {

enum class Reading { none, ascii, utf8, single_byte };

// Which reading a text passes in, or why it passes none.
Reading ReadingOf(const unsigned char* text, std::size_t length, std::size_t fieldSize,
                  LabelCheck& check) {
  unsigned bits = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (IsControl(text[i])) {
      check = {LabelFault::control_byte, i};
      return Reading::none;
    }
    bits |= text[i];
  }
  // Printable ASCII, what most labels are, needs no further look.
  if ((bits & 0x80u) == 0) return Reading::ascii;
  std::size_t utf8Stop = 0;
  if (IsUtf8Label(text, length, length == fieldSize, utf8Stop)) return Reading::utf8;
  std::size_t singleByteStop = 0;
  if (IsSingleByteLabel(text, length, singleByteStop)) return Reading::single_byte;
  // Name the byte that the reading which got further stopped at.
  check = {LabelFault::not_text, utf8Stop > singleByteStop ? utf8Stop : singleByteStop};
  return Reading::none;
}

}  // namespace

LabelCheck CheckLabel(const unsigned char* text, std::size_t length, std::size_t fieldSize) {
  LabelCheck check;
  ReadingOf(text, length, fieldSize, check);
  return check;
}

std::size_t LabelEvidence(const unsigned char* text, std::size_t length, std::size_t fieldSize) {
  LabelCheck check;
  switch (ReadingOf(text, length, fieldSize, check)) {
    case Reading::none: return 0;
    case Reading::ascii: return SingleByteEvidence(text, length);
    case Reading::utf8: return Utf8Evidence(text, length);
    case Reading::single_byte: return SingleByteEvidence(text, length);
  }
  return 0;
}

}  // namespace quillmark
