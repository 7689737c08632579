// The presence rule as it was first built, kept apart from the core as an
// independent slow judge: the core's one-pass JudgeTail must give the same
// verdict on every tail (tests/presence_rule_test.cpp, fuzz/fuzz_judge.cpp).
// Written for clarity, not speed: each step a pass of its own over the
// bytes, every text deciphered into temporaries. It shares no code with the
// core but the record layout and the cipher's Combine.
#include "support/slow_judge.h"

#include <string>

#include "cipher/lfsr_cipher.h"

namespace quillmark::testing {
namespace {


constexpr bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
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
constexpr bool IsCodePageLetter(unsigned char byte) {
  switch (byte) {
    case 0x8A: case 0x8C: case 0x8E:  // Š Œ Ž
    case 0x9A: case 0x9C: case 0x9E: case 0x9F:  // š œ ž Ÿ
    case 0xAA: case 0xBA:  // ª º
      return true;
    default: return false;
  }
}
constexpr bool IsLatin1Letter(unsigned char byte) {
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
constexpr bool IsUpper(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7) ||
         byte == 0x8A || byte == 0x8C || byte == 0x8E || byte == 0x9F;
}
bool IsAsciiPunctuation(unsigned char byte) {
  return (byte >= 0x21 && byte <= 0x2F) || (byte >= 0x3A && byte <= 0x40) ||
         (byte >= 0x5B && byte <= 0x60) || (byte >= 0x7B && byte <= 0x7E);
}
constexpr bool IsAsciiDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }
constexpr bool IsLetter(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || IsLatin1Letter(byte);
}

// Words of another shape than IsWordShape's that a single-byte text may
// hold: none ("GmbH" is of a shape that counts). Noise mixes the cases of
// its letters at random, and letting one such word through ("iPhone",
// "McKay") tripled the tails of real files taken for records
// (docs/reliability.md).
constexpr std::size_t kMaxOddWords = 0;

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

std::size_t SlowUtf8SequenceAt(const unsigned char* bytes, std::size_t size, std::uint32_t& codePoint) {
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
    const std::size_t n = SlowUtf8SequenceAt(text + i, length - i, codePoint);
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

// How a run of letters counts as evidence: a word's shape (all lower case,
// all upper case, one capital then lower case, or a capital at each end of
// four letters or more, "GmbH"), camel case ("MyProj", "iPhone": each
// capital followed by a small letter), or neither. Letters of scripts
// without case are lower case.
enum class RunShape { word, camel, odd };

RunShape ShapeOfRun(std::size_t letters, std::size_t upper, bool firstUpper, bool lastUpper,
                    bool upperPair) {
  if (upper == 0 || upper == letters || (upper == 1 && firstUpper) ||
      (upper == 2 && letters >= 4 && firstUpper && lastUpper)) {
    return RunShape::word;
  }
  return !upperPair && !lastUpper ? RunShape::camel : RunShape::odd;
}

// Whether the letters from `start` to `end` have a word's shape.
bool IsWordShape(const unsigned char* text, std::size_t start, std::size_t end) {
  std::size_t upper = 0;
  bool upperPair = false;
  for (std::size_t i = start; i < end; ++i) {
    upperPair = upperPair || (i > start && IsUpper(text[i - 1]) && IsUpper(text[i]));
    upper += IsUpper(text[i]) ? 1 : 0;
  }
  return ShapeOfRun(end - start, upper, IsUpper(text[start]), IsUpper(text[end - 1]), upperPair) ==
         RunShape::word;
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

// What evidence needs of a single byte, looked up: a table because every
// stamp counts the letters of up to 24 of them.
enum CharClass : unsigned {
  kDigit = 1,
  kLetter = 2,
  kUpper = 4,
  kHighLetter = 8,   // a letter of 0x80 and above in single-byte text
  kAsciiLetter = 16,
  kControl = 32,     // 0x01-0x1F and 0x7F (and zero, which no text holds)
};

constexpr unsigned char ClassOf(unsigned char byte) {
  unsigned c = 0;
  if (IsAsciiDigit(byte)) c |= kDigit;
  if (IsLetter(byte)) c |= kLetter | (byte < 0x80 ? kAsciiLetter : kHighLetter);
  if (IsUpper(byte)) c |= kUpper;
  if (IsControl(byte)) c |= kControl;
  return static_cast<unsigned char>(c);
}

struct ByteClasses {
  unsigned char of[256];
  constexpr ByteClasses() : of() {
    for (int byte = 0; byte < 256; ++byte) of[byte] = ClassOf(static_cast<unsigned char>(byte));
  }
};
constexpr ByteClasses kByteClasses;

// The evidence of the tokens of a text, counted in one pass. A token counts
// nothing when its letters are of two scripts; when they are Latin (or it
// has none), also when its letters and digits stand in more than two
// groups ("a1b2"; "Rev2", "2026rc" and "MD5" are two), or when a run of its
// letters has no word's shape: all lower case, all upper case, one capital
// then lower case, or a capital at each end of four letters or more
// ("GmbH"); letters of scripts without case are lower. Camel case
// ("MyProj", "iPhone": each capital followed by a small letter) counts three
// quarters: random cases make it often, though not as often as any cases.
class TokenCounter {
 public:
  std::size_t Total() {
    EndToken();
    return total_;
  }

  // One character of `bytes` bytes, of the classes `cls`, of `script` when
  // it is a letter; a character of neither class ends the token.
  void Add(unsigned cls, std::size_t bytes, Script script) {
    if ((cls & (kDigit | kLetter)) == 0) {
      EndToken();
      return;
    }
    const bool digit = (cls & kDigit) != 0;
    if (!active_ || digit != lastDigit_) ++groups_;
    if (digit) {
      EndRun();
    } else {
      AddLetter((cls & kUpper) != 0, script);
    }
    // A single-byte letter above 0x7F counts only beside an ASCII letter
    // ("Küche", "Ærø"): noise makes such letters as often as ASCII ones.
    const bool asciiLetter = (cls & kAsciiLetter) != 0;
    if (pendingHigh_ && asciiLetter) ++evidence_;
    pendingHigh_ = false;
    if ((cls & kHighLetter) != 0) {
      if (prevAsciiLetter_) {
        ++evidence_;
      } else {
        pendingHigh_ = true;
      }
    } else {
      evidence_ += bytes;
    }
    prevAsciiLetter_ = asciiLetter;
    lastDigit_ = digit;
    active_ = true;
  }

 private:
  void AddLetter(bool upper, Script script) {
    if (script_ != Script::none && script != script_) mixedScripts_ = true;
    script_ = script;
    if (runLength_ > 0 && runLastUpper_ && upper) runUpperPair_ = true;
    if (runLength_ == 0) runFirstUpper_ = upper;
    runUpper_ += upper ? 1 : 0;
    runLastUpper_ = upper;
    ++runLength_;
  }

  void EndRun() {
    if (runLength_ == 0) return;
    const RunShape shape = ShapeOfRun(runLength_, runUpper_, runFirstUpper_, runLastUpper_, runUpperPair_);
    camel_ = camel_ || shape == RunShape::camel;
    oddRun_ = oddRun_ || shape == RunShape::odd;
    runLength_ = runUpper_ = 0;
    runFirstUpper_ = runLastUpper_ = runUpperPair_ = false;
  }

  void EndToken() {
    EndRun();
    if (active_) {
      const bool latin = script_ == Script::latin || script_ == Script::none;
      if (!mixedScripts_ && !(latin && (groups_ > kMaxTokenGroups || oddRun_))) {
        total_ += latin && camel_ ? evidence_ - evidence_ / 4 : evidence_;
      }
    }
    active_ = mixedScripts_ = oddRun_ = camel_ = pendingHigh_ = prevAsciiLetter_ = lastDigit_ = false;
    script_ = Script::none;
    groups_ = evidence_ = 0;
  }

  std::size_t total_ = 0;
  // The token under way.
  bool active_ = false, lastDigit_ = false, mixedScripts_ = false, oddRun_ = false, camel_ = false;
  bool pendingHigh_ = false, prevAsciiLetter_ = false;
  Script script_ = Script::none;
  std::size_t groups_ = 0, evidence_ = 0;
  // Its run of letters under way.
  std::size_t runLength_ = 0, runUpper_ = 0;
  bool runFirstUpper_ = false, runLastUpper_ = false, runUpperPair_ = false;
};

// The evidence of the token of ASCII letters and digits that `text`
// starts with, the common case, as TokenCounter counts it, in one pass;
// `end` is where the token ends. A token of at most two groups has at most
// one run of letters, so its shape is that of its letters together.
std::size_t AsciiTokenEvidence(const unsigned char* text, std::size_t length, std::size_t& end) {
  std::size_t transitions = 0, letters = 0, upper = 0;
  bool upperPair = false, firstUpper = false, lastUpper = false;
  bool previousDigit = (kByteClasses.of[text[0]] & kDigit) != 0;
  for (end = 0; end < length; ++end) {
    const unsigned cls = kByteClasses.of[text[end]];
    if ((cls & (kDigit | kLetter)) == 0) break;
    const bool digit = (cls & kDigit) != 0;
    transitions += digit != previousDigit ? 1 : 0;
    previousDigit = digit;
    if (digit) continue;
    const bool isUpper = (cls & kUpper) != 0;
    if (letters == 0) firstUpper = isUpper;
    upperPair = upperPair || (letters > 0 && lastUpper && isUpper);
    lastUpper = isUpper;
    upper += isUpper ? 1 : 0;
    ++letters;
  }
  if (transitions + 1 > kMaxTokenGroups) return 0;
  if (letters == 0) return end;
  switch (ShapeOfRun(letters, upper, firstUpper, lastUpper, upperPair)) {
    case RunShape::word: return end;
    case RunShape::camel: return end - end / 4;
    case RunShape::odd: break;
  }
  return 0;
}

std::size_t TokenEvidence(const unsigned char* text, std::size_t length, bool utf8) {
  unsigned bits = 0;
  for (std::size_t i = 0; i < length; ++i) bits |= text[i];
  if ((bits & 0x80u) == 0) {
    std::size_t end = 0;
    return AsciiTokenEvidence(text, length, end);
  }
  TokenCounter counter;
  for (std::size_t i = 0; i < length;) {
    const unsigned char byte = text[i];
    unsigned cls = kByteClasses.of[byte];
    std::size_t bytes = 1;
    Script script = (cls & kLetter) != 0 ? Script::latin : Script::none;
    if (byte >= 0x80 && utf8) {
      std::uint32_t codePoint = 0;
      bytes = SlowUtf8SequenceAt(text + i, length - i, codePoint);
      if (bytes == 0) break;  // the character cut by the field's end: no evidence
      script = ScriptOf(codePoint);
      cls = script != Script::none ? static_cast<unsigned>(kLetter) : 0u;
      if (codePoint < 0x100) cls |= kByteClasses.of[codePoint] & kUpper;
    }
    counter.Add(cls, bytes, script);
    i += bytes;
  }
  return counter.Total();
}

// The evidence of a text of printable ASCII, what most labels are, token
// by token without a second look at each: the case of every stamp that
// finds a record of ASCII texts.
std::size_t AsciiEvidence(const unsigned char* text, std::size_t length) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < length;) {
    if ((kByteClasses.of[text[i]] & (kDigit | kLetter)) == 0) {
      ++i;
      continue;
    }
    std::size_t size = 0;
    total += AsciiTokenEvidence(text + i, length - i, size);
    i += size;
  }
  return total;
}

// Whether the character at `text` is part of a token: a letter or a digit.
// In UTF-8 text every byte of 0x80 and above is taken as part of one, and
// TokenEvidence tells the letters among them from the rest.
bool InToken(unsigned char byte, bool utf8) {
  return (kByteClasses.of[byte] & (kDigit | kLetter)) != 0 || (utf8 && byte >= 0x80);
}

std::size_t TextEvidence(const unsigned char* text, std::size_t length, bool utf8) {
  std::size_t evidence = 0;
  std::size_t i = 0;
  while (i < length) {
    while (i < length && !InToken(text[i], utf8)) ++i;
    std::size_t end = i;
    while (end < length && InToken(text[end], utf8)) ++end;
    if (end > i) evidence += TokenEvidence(text + i, end - i, utf8);
    i = end;
  }
  return evidence;
}

enum class Reading { none, ascii, utf8, single_byte };

// Which reading a text passes in, or why it passes none.
Reading ReadingOf(const unsigned char* text, std::size_t length, std::size_t fieldSize,
                  LabelCheck& check) {
  unsigned bits = 0;
  unsigned classes = 0;
  for (std::size_t i = 0; i < length; ++i) {
    classes |= kByteClasses.of[text[i]];
    bits |= text[i];
  }
  if ((classes & kControl) != 0) {
    std::size_t at = 0;
    while (!IsControl(text[at])) ++at;
    check = {LabelFault::control_byte, at};
    return Reading::none;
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

LabelCheck SlowReadLabel(const unsigned char* text, std::size_t length, std::size_t fieldSize,
                     std::size_t& evidence) {
  LabelCheck check;
  const Reading reading = ReadingOf(text, length, fieldSize, check);
  evidence = reading == Reading::none    ? 0
             : reading == Reading::ascii ? AsciiEvidence(text, length)
                                         : TextEvidence(text, length, reading == Reading::utf8);
  return check;
}

struct Shape {
  std::size_t run = 0;
  std::size_t firstStray = 0;
};

Shape ShapeOf(const unsigned char* field, std::size_t size) {
  Shape shape;
  while (shape.run < size && field[shape.run] != 0) ++shape.run;
  shape.firstStray = shape.run;
  while (shape.firstStray < size && field[shape.firstStray] == 0) ++shape.firstStray;
  return shape;
}

bool SlowHasRecordShape(const RecordBytes& tail) {
  const Shape shortField = ShapeOf(tail.data() + kShortFieldOffset, kShortFieldSize);
  const Shape longField = ShapeOf(tail.data() + kLongFieldOffset, kLongFieldSize);
  return shortField.run >= 1 && shortField.firstStray == kShortFieldSize &&
         longField.firstStray == kLongFieldSize;
}

constexpr std::size_t kMaxSingleByteLettersInTextEnd = 4;

bool IsTextByte(unsigned char byte) {
  return byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte < 0x7F);
}

bool HighBytesAreUtf8(const unsigned char* bytes, std::size_t size) {
  std::size_t i = 0;
  while (i < size && i < 3 && (bytes[i] & 0xC0u) == 0x80u) ++i;
  while (i < size) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t codePoint = 0;
    const std::size_t n = SlowUtf8SequenceAt(bytes + i, size - i, codePoint);
    if (n == 0) {
      std::size_t j = i + 1;
      while (j < size && (bytes[j] & 0xC0u) == 0x80u) ++j;
      return j == size && bytes[i] >= 0xC2 && bytes[i] <= 0xF4 && size - i < 4;
    }
    i += n;
  }
  return true;
}

// The texts before each field's first zero, combined with the keystream.
std::string DecipherField(const unsigned char* field, std::size_t size, const Keystream& keystream) {
  std::string text;
  for (std::size_t i = 0; i < size && field[i] != 0; ++i) {
    text.push_back(static_cast<char>(cipher::Combine(field[i], keystream[i])));
  }
  return text;
}

// A field's bytes before its first zero, tabs and line ends made spaces.
std::string RawField(const unsigned char* field, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size && field[i] != 0; ++i) {
    const char byte = static_cast<char>(field[i]);
    text.push_back(byte == '\t' || byte == '\n' || byte == '\r' ? ' ' : byte);
  }
  return text;
}

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

LabelCheck SlowCheckLabel(const unsigned char* text, std::size_t length, std::size_t fieldSize) {
  LabelCheck check;
  ReadingOf(text, length, fieldSize, check);
  return check;
}

LabelCheck SlowReadLabelOf(const unsigned char* text, std::size_t length, std::size_t fieldSize,
                           std::size_t& evidence) {
  return SlowReadLabel(text, length, fieldSize, evidence);
}

bool SlowIsTextFileEnd(const RecordBytes& tail) {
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
  return lineBreak && highLatin1 == high && high <= kMaxSingleByteLettersInTextEnd;
}

TailKind SlowJudgeTail(const RecordBytes& tail, std::uint64_t fileLength, const Keystream& keystream) {
  if (fileLength < kRecordSize) return TailKind::too_short;
  if (!SlowHasRecordShape(tail)) return TailKind::not_shaped;
  if (SlowIsTextFileEnd(tail)) return TailKind::text_end;
  // Zero-padded text: the fields as they are read as labels with evidence
  // enough, tabs and line ends as spaces.
  std::string rawShort = RawField(tail.data() + kShortFieldOffset, kShortFieldSize);
  // The tail may start inside a character: up to three continuation bytes.
  for (std::size_t i = 0; i < 3 && i < rawShort.size() && (rawShort[i] & 0xC0) == 0x80; ++i) rawShort[i] = ' ';
  // And the long field, when a full short field cut a character.
  std::string rawLongText = RawField(tail.data() + kLongFieldOffset, kLongFieldSize);
  if (rawShort.size() == kShortFieldSize) {
    for (std::size_t i = 0; i < 3 && i < rawLongText.size() && (rawLongText[i] & 0xC0) == 0x80; ++i) {
      rawLongText[i] = ' ';
    }
  }
  std::size_t rawShortEvidence = 0;
  std::size_t rawLongEvidence = 0;
  if (SlowReadLabel(Bytes(rawShort), rawShort.size(), kShortFieldSize, rawShortEvidence).ok() &&
      SlowReadLabel(Bytes(rawLongText), rawLongText.size(), kLongFieldSize, rawLongEvidence).ok()) {
    const std::size_t rawEvidence = rawShortEvidence + rawLongEvidence;
    if (rawEvidence >= (rawLongText.empty() ? kPresenceTable.minRawTextEvidenceShortAlone
                                         : kPresenceTable.minRawTextEvidence)) {
      return TailKind::text_end;
    }
  }
  const std::string shortText = DecipherField(tail.data() + kShortFieldOffset, kShortFieldSize, keystream);
  const std::string longText = DecipherField(tail.data() + kLongFieldOffset, kLongFieldSize, keystream);
  std::size_t shortEvidence = 0;
  std::size_t longEvidence = 0;
  if (!SlowReadLabel(Bytes(shortText), shortText.size(), kShortFieldSize, shortEvidence).ok() ||
      !SlowReadLabel(Bytes(longText), longText.size(), kLongFieldSize, longEvidence).ok()) {
    return TailKind::not_text;
  }
  const std::size_t evidence = shortEvidence + longEvidence;
  return evidence >= (longText.empty() ? kPresenceTable.minEvidenceShortAlone : kPresenceTable.minEvidence)
             ? TailKind::record
             : TailKind::weak;
}

}  // namespace quillmark::testing
