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

// Words of another shape than IsWordShape's that a single-byte text may
// hold: none; "GmbH" is of a shape that counts. Noise mixes the cases of its letters at random, and letting
// one such word through ("iPhone", "McKay") tripled the tails of real
// files taken for records (docs/reliability.md).
constexpr std::size_t kMaxOddWords = 0;

// The longest text evidence is counted in: a long field.
constexpr std::size_t kLongestField = 16;

// Groups of letters and of digits that one token of evidence may hold:
// "Rev2" and "2026rc" are two, "a1b2" four.
constexpr std::size_t kMaxTokenGroups = 2;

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
  // A company form with a capital at each end: "GmbH".
  return upper == 2 && size >= 4 && IsUpper(text[start]) && IsUpper(text[end - 1]);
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

// ---- evidence ---------------------------------------------------------------
//
// Evidence counts the letters and digits of a text's tokens (runs of
// letters and digits) that are written as words and numbers are. Noise
// deciphered from a file's own bytes makes letters and digits too, about
// one byte in four, but it mixes cases, digits and scripts at random; a
// token of such a mix counts nothing. Spaces, punctuation, signs and
// symbols separate tokens and count nothing.

// The scripts whose letters a token may be made of; a token of letters of
// two scripts (but for digits) is noise. Block by block, not letter by
// letter: enough to tell a word of one script from a random mix.
enum class Script : unsigned char { none, latin, greek, cyrillic, armenian, hebrew, arabic,
                                    indic, thai, georgian, east_asian };

struct ScriptRange {
  std::uint32_t first, last;
  Script script;
};

// Letters of the scripts labels are written in; Japanese and Korean mix
// kana, hangul and CJK ideographs within a word, so they share a script.
constexpr ScriptRange kLetterRanges[] = {
    {0x00C0, 0x00D6, Script::latin},      {0x00D8, 0x00F6, Script::latin},
    {0x00F8, 0x024F, Script::latin},      {0x0370, 0x03FF, Script::greek},
    {0x0400, 0x0481, Script::cyrillic},   {0x048A, 0x052F, Script::cyrillic},
    {0x0531, 0x0587, Script::armenian},   {0x05D0, 0x05EA, Script::hebrew},
    {0x0620, 0x064A, Script::arabic},     {0x066E, 0x06D3, Script::arabic},
    {0x0900, 0x0DFF, Script::indic},      {0x0E00, 0x0EFF, Script::thai},
    {0x10A0, 0x10FF, Script::georgian},   {0x1100, 0x11FF, Script::east_asian},
    {0x1E00, 0x1EFF, Script::latin},      {0x1F00, 0x1FFF, Script::greek},
    {0x3040, 0x30FF, Script::east_asian}, {0x3130, 0x318F, Script::east_asian},
    {0x3400, 0x4DBF, Script::east_asian}, {0x4E00, 0x9FFF, Script::east_asian},
    {0xAC00, 0xD7A3, Script::east_asian}, {0x20000, 0x2FFFF, Script::east_asian},
};

Script ScriptOf(std::uint32_t codePoint) {
  for (const ScriptRange& range : kLetterRanges) {
    if (codePoint >= range.first && codePoint <= range.last) return range.script;
  }
  return Script::none;
}

// One character of a text, as evidence sees it.
struct Char {
  std::size_t bytes = 1;
  bool digit = false;
  Script script = Script::none;  // none: not a letter
  bool upper = false;
  bool highSingleByte = false;  // a letter of 0x80 and above in single-byte text

  bool Token() const { return digit || script != Script::none; }
};

Char CharAt(const unsigned char* text, std::size_t size, bool utf8) {
  Char c;
  const unsigned char byte = text[0];
  if (byte < 0x80 || !utf8) {
    c.digit = IsAsciiDigit(byte);
    if (IsLetter(byte)) c.script = Script::latin;
    c.upper = IsUpper(byte);
    c.highSingleByte = byte >= 0x80 && c.script == Script::latin;
    return c;
  }
  std::uint32_t codePoint = 0;
  c.bytes = Utf8SequenceAt(text, size, codePoint);
  if (c.bytes == 0) {
    c.bytes = size;  // the character cut by the field's end: no evidence
    return c;
  }
  c.script = ScriptOf(codePoint);
  c.upper = codePoint < 0x100 && IsUpper(static_cast<unsigned char>(codePoint));
  return c;
}

// Whether letters of these cases have a word's shape: all lower case, all
// upper case, one capital then lower case, or a capital at each end of
// four letters or more ("GmbH"). Letters of scripts without case are lower.
bool IsWordShapeOf(const Char* chars, std::size_t count) {
  std::size_t upper = 0;
  for (std::size_t i = 0; i < count; ++i) upper += chars[i].upper ? 1 : 0;
  if (upper == 0 || upper == count || (upper == 1 && chars[0].upper)) return true;
  return upper == 2 && count >= 4 && chars[0].upper && chars[count - 1].upper;
}

// Whether letters are in camel case: each capital followed by a small
// letter ("MyProj", "iPhone", "McDonald").
bool IsCamelCase(const Char* chars, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (chars[i].upper && (i + 1 == count || chars[i + 1].upper)) return false;
  }
  return true;
}

// The evidence of one token of `count` characters.
std::size_t TokenEvidence(const Char* chars, std::size_t count) {
  Script script = Script::none;
  std::size_t groups = 0;
  bool camel = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == 0 || chars[i].digit != chars[i - 1].digit) ++groups;
    if (chars[i].digit) continue;
    if (script != Script::none && chars[i].script != script) return 0;  // two scripts
    script = chars[i].script;
  }
  if (script == Script::latin || script == Script::none) {
    // Letters and digits in at most two groups ("Rev2", "2026rc", "MD5"),
    // never interleaved ("a1b2"); each run of letters shaped as a word.
    if (groups > kMaxTokenGroups) return 0;
    for (std::size_t i = 0; i < count;) {
      std::size_t end = i;
      while (end < count && !chars[end].digit) ++end;
      if (end > i && !IsWordShapeOf(chars + i, end - i)) {
        // Camel case ("MyProj") counts three quarters: random cases make it
        // often, though not as often as a word of any cases.
        if (!IsCamelCase(chars + i, end - i)) return 0;
        camel = true;
      }
      i = end + 1;
    }
  }
  std::size_t evidence = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!chars[i].highSingleByte) {
      evidence += chars[i].bytes;
      continue;
    }
    // A single-byte letter above 0x7F counts only beside an ASCII letter
    // ("Küche", "Ærø"): noise makes such letters as often as ASCII ones, and
    // alone or among digits and other such letters it is noise's mark.
    const auto ascii = [](const Char& c) { return !c.digit && !c.highSingleByte; };
    if ((i > 0 && ascii(chars[i - 1])) || (i + 1 < count && ascii(chars[i + 1]))) ++evidence;
  }
  return camel ? evidence - evidence / 4 : evidence;
}

std::size_t TextEvidence(const unsigned char* text, std::size_t length, bool utf8) {
  // A field holds at most 16 bytes, so at most 16 characters.
  Char chars[kLongestField];
  std::size_t count = 0;
  for (std::size_t i = 0; i < length && count < kLongestField; i += chars[count - 1].bytes) {
    chars[count++] = CharAt(text + i, length - i, utf8);
  }
  std::size_t evidence = 0;
  for (std::size_t i = 0; i < count;) {
    std::size_t end = i;
    while (end < count && chars[end].Token()) ++end;
    if (end > i) evidence += TokenEvidence(chars + i, end - i);
    i = end + 1;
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
    case Reading::ascii: return TextEvidence(text, length, false);
    case Reading::utf8: return TextEvidence(text, length, true);
    case Reading::single_byte: return TextEvidence(text, length, false);
  }
  return 0;
}

}  // namespace quillmark
