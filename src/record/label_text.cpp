#include "record/label_text.h"

#include <cstring>

#include "record/byte_words.h"
#include "record/presence_table.h"
#include "record/utf8.h"

namespace quillmark {
namespace {

using namespace words;

constexpr bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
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
// text may hold, accented letters and punctuation together (the table
// says how many and why).
std::size_t MaxOtherBytes(std::size_t length) {
  return length / kPresenceTable.otherBytesDivisor + kPresenceTable.otherBytesExtra;
}

// Lead bytes F1-F4 start code points of U+40000 and above: planes with no
// characters assigned or for private use only, which no label holds.
constexpr unsigned char kFirstHighPlaneLead = kPresenceTable.firstHighPlaneLead;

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
constexpr bool IsLabelSign(unsigned char byte) {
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
constexpr bool IsAsciiPunctuation(unsigned char byte) {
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
constexpr std::size_t kMaxOddWords = kPresenceTable.maxOddWords;

// Groups of letters and of digits that one token of evidence may hold:
// "Rev2" and "2026rc" are two, "a1b2" four.
constexpr std::size_t kMaxTokenGroups = kPresenceTable.maxTokenGroups;

bool IsUtf8Label(const unsigned char* text, std::size_t length, bool fillsField,
                 std::size_t& stop) {
  std::size_t i = 0;
  while (i < length) {
    if (text[i] < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t codePoint = 0;
    const std::size_t n = Utf8SequenceAt(text + i, length - i, codePoint);
    if (n == 0) {
      if (fillsField && text[i] < kFirstHighPlaneLead && Utf8CutShort(text + i, length - i)) {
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

// What a token of camel case counts, of the `evidence` its word would.
constexpr std::size_t CamelEvidence(std::size_t evidence) {
  return evidence - evidence / kPresenceTable.camelDiscount;
}

RunShape ShapeOfRun(std::size_t letters, std::size_t upper, bool firstUpper, bool lastUpper,
                    bool upperPair) {
  if (upper == 0 || upper == letters || (upper == 1 && firstUpper) ||
      (upper == 2 && letters >= kPresenceTable.minLettersCappedAtBothEnds && firstUpper && lastUpper)) {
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

constexpr Script ScriptInRanges(std::uint32_t codePoint) {
  for (const ScriptRange& range : kLetterRanges) {
    if (codePoint >= range.first && codePoint <= range.last) return range.script;
  }
  return Script::none;
}

// The script of every code point below U+0800 (the two-byte sequences),
// and of every block of 16 from there to U+FFFF, looked up: a stamp of a
// label in another script asks for the script of each of its letters. A
// block that a range starts or ends inside is marked mixed and its code
// points looked up in the ranges (only U+D7A0-U+D7AF, where hangul ends).
constexpr std::uint32_t kTwoByteEnd = 0x800;
constexpr std::uint32_t kBlockBits = 4;
constexpr std::size_t kBlocks = (0x10000 - kTwoByteEnd) >> kBlockBits;
constexpr unsigned char kMixedBlock = 0xFF;

struct ScriptTable {
  Script twoByte[kTwoByteEnd];
  unsigned char block[kBlocks];
  constexpr ScriptTable() : twoByte(), block() {
    for (std::uint32_t c = 0; c < kTwoByteEnd; ++c) twoByte[c] = ScriptInRanges(c);
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const std::uint32_t first = kTwoByteEnd + (static_cast<std::uint32_t>(b) << kBlockBits);
      const std::uint32_t last = first + (1u << kBlockBits) - 1;
      bool uniform = true;
      for (const ScriptRange& range : kLetterRanges) {
        if ((range.first > first && range.first <= last) || (range.last >= first && range.last < last)) {
          uniform = false;
        }
      }
      block[b] = uniform ? static_cast<unsigned char>(ScriptInRanges(first)) : kMixedBlock;
    }
  }
};
constexpr ScriptTable kScripts;

Script ScriptOf(std::uint32_t codePoint) {
  if (codePoint < kTwoByteEnd) return kScripts.twoByte[codePoint];
  if (codePoint < 0x10000) {
    const unsigned char block = kScripts.block[(codePoint - kTwoByteEnd) >> kBlockBits];
    if (block != kMixedBlock) return static_cast<Script>(block);
  }
  return ScriptInRanges(codePoint);
}

// What evidence and the single-byte rule need of a byte, looked up: a
// table because every stamp reads up to 24 of them.
enum CharClass : unsigned {
  kDigit = 1,
  kLetter = 2,
  kUpper = 4,
  kHighLetter = 8,   // a letter of 0x80 and above in single-byte text
  kAsciiLetter = 16,
  kControl = 32,     // 0x01-0x1F and 0x7F (and zero, which no text holds)
  kJoiner = 64,      // an apostrophe or hyphen, which joins letters
  kSpace = 128,      // ' ', which sets a word of its own apart
  kOther = 256,      // a sign or ASCII punctuation: single-byte text holds few
  kNotSingleByte = 512,  // above 0x7F and neither a letter nor a sign
};

constexpr std::uint16_t ClassOf(unsigned char byte) {
  unsigned c = 0;
  if (IsAsciiDigit(byte)) c |= kDigit;
  if (IsLetter(byte)) c |= kLetter | (byte < 0x80 ? kAsciiLetter : kHighLetter);
  if (IsUpper(byte)) c |= kUpper;
  if (IsControl(byte)) c |= kControl;
  if (byte == 0x92 || byte == '\'' || byte == '-') c |= kJoiner;
  if (byte == ' ') c |= kSpace;
  if ((byte >= 0x80 || IsAsciiPunctuation(byte)) && !IsLetter(byte)) c |= kOther;
  if (byte >= 0x80 && !IsLetter(byte) && !IsLabelSign(byte)) c |= kNotSingleByte;
  return static_cast<std::uint16_t>(c);
}

struct ByteClasses {
  std::uint16_t of[256];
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

  // What Add does with a letter of `bytes` bytes, without case (U+0100
  // and above), that follows a letter of the same script and without case:
  // only the run and the evidence grow.
  void AddLetterOfTheSameScript(std::size_t bytes) {
    runLastUpper_ = false;
    ++runLength_;
    evidence_ += bytes;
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
        total_ += latin && camel_ ? CamelEvidence(evidence_) : evidence_;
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

// ---- eight bytes at a time ------------------------------------------------
//
// A stamp judges the tail of every file it writes to, and most labels are
// printable ASCII: their check and evidence take a few operations on
// 64-bit words (record/byte_words.h) instead of a look at each byte.

// Letters, digits and capitals of a text of printable ASCII, one bit a byte.
// The bits set in a mask of up to 16 bits (a field's bytes), looked up:
// the targets are built for any x86-64, which may lack a popcount
// instruction, and the library routine costs more than the table.
struct BitCounts {
  unsigned char of[256];
  constexpr BitCounts() : of() {
    for (int i = 0; i < 256; ++i) of[i] = static_cast<unsigned char>((i & 1) + ((i >> 1) & 1) + ((i >> 2) & 1) + ((i >> 3) & 1) + ((i >> 4) & 1) + ((i >> 5) & 1) + ((i >> 6) & 1) + ((i >> 7) & 1));
  }
};
constexpr BitCounts kBitCounts;

std::size_t BitsIn(unsigned mask) { return std::size_t{kBitCounts.of[mask & 0xFF]} + kBitCounts.of[(mask >> 8) & 0xFF]; }

// The marks of a text of one or two words, from bit 0 on.
AsciiMarks MarksOf(const std::uint64_t* words, std::size_t count) {
  AsciiMarks marks;
  for (std::size_t i = 0; i < count; ++i) AddAsciiMarks(marks, words[i], static_cast<unsigned>(8 * i));
  return marks;
}

// The evidence of a text of printable ASCII from its marks, token by token
// (runs of letters and digits), as TokenCounter counts it, until it
// reaches `enough`: a token of at most two groups has one run of letters,
// so its shape is that of its letters together, and its capitals stand
// side by side where two of its marks do. Marks of up to 32 bytes; a
// token of at most 16.
std::size_t AsciiEvidence(const AsciiMarks& marks, std::size_t enough) {
  // Texts whose tokens are all words or all numbers, most labels, at once;
  // the loop counts the others ("GmbH", "Rev2", camel case) token by token.
  std::size_t total = 0;
  if (ReadPlainAsciiMarks(marks, 0, total)) return total;
  unsigned tokens = marks.letters | marks.digits;
  // Where a digit and a letter meet inside a token.
  const unsigned switches = (marks.digits ^ (marks.digits >> 1)) & tokens & (tokens >> 1);
  while (tokens != 0 && total < enough) {
    const unsigned token = tokens & ~(tokens + (tokens & (0u - tokens)));  // the lowest run
    tokens ^= token;
    const unsigned inside = switches & token;
    if ((inside & (inside - 1)) != 0) continue;  // more than two groups
    const unsigned letters = marks.letters & token;
    const unsigned upper = marks.upper & token;
    const unsigned start = static_cast<unsigned>(__builtin_ctz(token));
    const std::size_t length = 32u - static_cast<unsigned>(__builtin_clz(token)) - start;
    // The shapes most words have, told from the marks at once: ShapeOfRun's
    // first three (no capital, all capitals, one capital that starts them).
    if (upper == 0 || upper == letters || upper == (letters & (0u - letters))) {
      total += length;
      continue;
    }
    const unsigned last = 31u - static_cast<unsigned>(__builtin_clz(letters));
    switch (ShapeOfRun(BitsIn(letters >> start), BitsIn(upper >> start), (upper & letters & (0u - letters)) != 0,
                       ((upper >> last) & 1u) != 0, (upper & (upper >> 1)) != 0)) {
      case RunShape::word: total += length; break;
      case RunShape::camel: total += CamelEvidence(length); break;
      case RunShape::odd: break;
    }
  }
  return total;
}

// ---- texts with bytes above 0x7F --------------------------------------------

// The evidence of a single-byte text that passed IsSingleByteLabel, byte
// by byte.
std::size_t SingleByteEvidence(const unsigned char* text, std::size_t length) {
  TokenCounter counter;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned cls = kByteClasses.of[text[i]];
    counter.Add(cls, 1, (cls & kLetter) != 0 ? Script::latin : Script::none);
  }
  return counter.Total();
}

// The classes the single-byte rule reads of a byte, each as bit 0 of a
// 16-bit slot, so that the bytes of a field, each shifted to its place and
// or-ed together, give a mask of every class at once, one bit a byte.
struct SlotClasses {
  std::uint64_t letters[256];  // letter, capital, digit, ASCII letter
  std::uint64_t others[256];   // letter above 0x7F, sign or punctuation, joiner, space
  constexpr SlotClasses() : letters(), others() {
    const auto bit = [](unsigned cls, unsigned which, unsigned slot) {
      return (cls & which) != 0 ? std::uint64_t{1} << (16 * slot) : 0;
    };
    for (int byte = 0; byte < 256; ++byte) {
      const unsigned c = ClassOf(static_cast<unsigned char>(byte));
      letters[byte] = bit(c, kLetter, 0) | bit(c, kUpper, 1) | bit(c, kDigit, 2) | bit(c, kAsciiLetter, 3);
      others[byte] = bit(c, kHighLetter, 0) | bit(c, kOther, 1) | bit(c, kJoiner, 2) | bit(c, kSpace, 3);
    }
  }
};
constexpr SlotClasses kSlotClasses;

// IsSingleByteLabel and SingleByteEvidence of a field's text (at most 16
// bytes), told from masks of its bytes' classes: the same verdict and
// evidence, with a look at each byte once and the rest on masks. Every run
// of letters of such a text has a word's shape and every letter is Latin,
// so of TokenCounter's rules two are left to count by: a token of more
// than two groups of letters and digits counts nothing, and a letter above
// 0x7F counts only beside an ASCII letter. A byte's neighbours are one bit
// down and up; before the first byte and after the last, as beside a space.
bool ReadSingleByteField(const unsigned char* text, std::size_t length, std::size_t& evidence) {
  if (length == 0) {
    evidence = 0;
    return true;
  }
  std::uint64_t letterSlots = 0, otherSlots = 0;
  unsigned any = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = text[i];
    letterSlots |= kSlotClasses.letters[byte] << i;
    otherSlots |= kSlotClasses.others[byte] << i;
    any |= kByteClasses.of[byte];
  }
  if ((any & kNotSingleByte) != 0) return false;
  const auto slot = [](std::uint64_t slots, unsigned n) { return static_cast<unsigned>(slots >> (16 * n)) & 0xFFFFu; };
  const unsigned letter = slot(letterSlots, 0), upper = slot(letterSlots, 1), digit = slot(letterSlots, 2);
  const unsigned ascii = slot(letterSlots, 3);
  const unsigned high = slot(otherSlots, 0), other = slot(otherSlots, 1), joiner = slot(otherSlots, 2);
  const unsigned space = slot(otherSlots, 3);
  const unsigned letterBefore = letter << 1, letterAfter = letter >> 1;
  const unsigned spaceBefore = (space << 1) | 1u, spaceAfter = (space >> 1) | (1u << (length - 1));
  // Signs and punctuation but joiners between letters, and accented
  // letters, count against the text; an accented letter stands in a word
  // or is one; a digit does not stand between letters.
  if (BitsIn(other & ~(joiner & letterBefore & letterAfter)) + BitsIn(high) > MaxOtherBytes(length)) return false;
  if ((high & ~letterBefore & ~letterAfter & ~(spaceBefore & spaceAfter)) != 0) return false;
  if ((digit & letterBefore & letterAfter) != 0) return false;
  // Runs of letters of a word's shape. Where no small letter stands before
  // a capital and no two capitals before a small letter, every run is all
  // small, all capitals or one capital then small ones; a run that is not
  // is told by ShapeOfRun ("GmbH" is a word, "McKay" is not).
  const unsigned small = letter & ~upper;
  unsigned oddRuns = (small & (upper >> 1)) | (upper & (upper >> 1) & (small >> 2));
  std::size_t oddWords = 0;
  for (unsigned runs = letter; oddRuns != 0;) {
    const unsigned run = runs & ~(runs + (runs & (0u - runs)));  // the lowest run
    runs ^= run;
    if ((run & oddRuns) == 0) continue;
    oddRuns &= ~run;
    const unsigned capitals = upper & run;
    const unsigned last = 31u - static_cast<unsigned>(__builtin_clz(run));
    if (ShapeOfRun(BitsIn(run), BitsIn(capitals), (capitals & run & (0u - run)) != 0, ((capitals >> last) & 1u) != 0,
                   false) != RunShape::word &&
        ++oddWords > kMaxOddWords) {
      return false;
    }
  }
  // Evidence: each ASCII letter and digit of a token of at most two groups
  // of letters and digits, and each letter above 0x7F beside an ASCII
  // letter. Where no two places in the texts turn from letters to digits
  // or back, no token has more than two groups.
  unsigned tokens = letter | digit;
  const unsigned turns = (digit ^ (digit >> 1)) & tokens & (tokens >> 1);
  const unsigned counted = ascii | digit;
  const unsigned beside = high & ((ascii << 1) | (ascii >> 1));
  if ((turns & (turns - 1)) == 0) {
    evidence = BitsIn(counted) + BitsIn(beside);
    return true;
  }
  std::size_t total = 0;
  while (tokens != 0) {
    const unsigned token = tokens & ~(tokens + (tokens & (0u - tokens)));
    tokens ^= token;
    const unsigned inside = turns & token;
    if ((inside & (inside - 1)) == 0) total += BitsIn(counted & token) + BitsIn(beside & token);
  }
  evidence = total;
  return true;
}

// Whether a text is a UTF-8 label (see CheckLabel), and its evidence, in one
// pass: each character validated, classed and counted as it is read.
// Whether a text is three-byte letters of one script and nothing else,
// as most labels in scripts without spaces are: one token of letters
// without case, which counts all its bytes.
bool IsOneScriptOfThreeByteLetters(const unsigned char* text, std::size_t length) {
  if (length == 0 || length % 3 != 0) return false;
  Script first = Script::none;
  for (std::size_t i = 0; i < length; i += 3) {
    const unsigned lead = text[i];
    const unsigned second = text[i + 1] ^ 0x80u;
    const unsigned third = text[i + 2] ^ 0x80u;
    if (lead - 0xE1u > 0xEFu - 0xE1u || lead == 0xEDu || (second | third) >= 0x40u) return false;
    const Script script = ScriptOf(((lead & 0x0Fu) << 12) | (second << 6) | third);
    if (script == Script::none || (i > 0 && script != first)) return false;
    first = script;
  }
  return true;
}

bool ReadUtf8Label(const unsigned char* text, std::size_t length, bool fillsField,
                   std::size_t& evidence) {
  if (IsOneScriptOfThreeByteLetters(text, length)) {
    evidence = length;
    return true;
  }
  // Checked whole before any counting: a single-byte text fails at its
  // first byte above 0x7F, and counting the ASCII before it cost more than
  // the check.
  std::size_t stop = 0;
  if (!IsUtf8Label(text, length, fillsField, stop)) return false;
  TokenCounter counter;
  // The script of the character before when it was a letter without case.
  Script previous = Script::none;
  for (std::size_t i = 0; i < length;) {
    const unsigned char byte = text[i];
    if (byte < 0x80) {
      const unsigned cls = kByteClasses.of[byte];
      counter.Add(cls, 1, (cls & kLetter) != 0 ? Script::latin : Script::none);
      previous = Script::none;
      ++i;
      continue;
    }
    std::uint32_t codePoint = 0;
    std::size_t n = 0;
    // Three bytes whose lead takes any continuation (not E0 or ED), most
    // of the letters of labels in scripts other than Latin, decoded here.
    const unsigned second = i + 2 < length ? text[i + 1] ^ 0x80u : 0xFFu;
    const unsigned third = i + 2 < length ? text[i + 2] ^ 0x80u : 0xFFu;
    if (static_cast<unsigned>(byte - 0xE1) <= 0xEF - 0xE1 && byte != 0xED && (second | third) < 0x40u) {
      codePoint = (static_cast<std::uint32_t>(byte & 0x0Fu) << 12) | (second << 6) | third;
      n = 3;
    } else {
      n = Utf8SequenceAt(text + i, length - i, codePoint);
    }
    // A character cut by the field's end, the only sequence the check
    // lets through unread, counts nothing.
    if (n == 0) break;
    const Script script = ScriptOf(codePoint);
    const Script caseless = codePoint >= 0x100 ? script : Script::none;
    if (caseless != Script::none && caseless == previous) {
      counter.AddLetterOfTheSameScript(n);
    } else {
      unsigned cls = script != Script::none ? static_cast<unsigned>(kLetter) : 0u;
      if (codePoint < 0x100) cls |= kByteClasses.of[codePoint] & kUpper;
      counter.Add(cls, n, script);
    }
    previous = caseless;
    i += n;
  }
  evidence = counter.Total();
  return true;
}

// A text longer than any field (a caller's own text, before it is cut to
// its field), byte by byte: the same reading as a field's.
bool ReadLongText(const unsigned char* text, std::size_t length, std::size_t fieldSize,
                  std::size_t& evidence) {
  evidence = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (IsControl(text[i])) return false;
  }
  if (ReadUtf8Label(text, length, length == fieldSize, evidence)) return true;
  std::size_t stop = 0;
  if (!IsSingleByteLabel(text, length, stop)) return false;
  evidence = SingleByteEvidence(text, length);
  return true;
}

// A record's fields, as the presence rule reads them.
constexpr std::size_t kShortFieldBytes = 8;
constexpr std::size_t kLongFieldBytes = 16;

// Evidence counted to the end of the text.
constexpr std::size_t kNoLimit = ~std::size_t{0};

// The longest text read eight bytes at a time: a record's long field.
constexpr std::size_t kWordsAtMost = 2;

// Whether the text that a field's bytes start with reads as a label, and
// its evidence: `field` holds `words` * 8 bytes, the text's `length` bytes
// then zeros.
// ReadFieldWords of a text already known to hold no control byte.
bool ReadCheckedField(const unsigned char* field, std::size_t length, std::size_t words,
                      std::size_t fieldSize, std::size_t& evidence) {
  evidence = 0;
  std::uint64_t w[kWordsAtMost] = {};
  std::uint64_t high = 0;
  for (std::size_t i = 0; i < words; ++i) {
    w[i] = LoadWord(field + 8 * i);
    high |= w[i] & FirstBytes(length > 8 * i ? length - 8 * i : 0);
  }
  if ((high & kTopBits) == 0) {
    evidence = AsciiEvidence(MarksOf(w, words), kNoLimit);
    return true;
  }
  if (ReadUtf8Label(field, length, length == fieldSize, evidence)) return true;
  return ReadSingleByteField(field, length, evidence);
}

bool ReadFieldWords(const unsigned char* field, std::size_t length, std::size_t words,
                    std::size_t fieldSize, std::size_t& evidence) {
  evidence = 0;
  std::uint64_t control = 0;
  for (std::size_t i = 0; i < words; ++i) {
    control |= ControlBytes(LoadWord(field + 8 * i)) & FirstBytes(length > 8 * i ? length - 8 * i : 0);
  }
  return control == 0 && ReadCheckedField(field, length, words, fieldSize, evidence);
}

}  // namespace

namespace {

// Where the reading of a text that is no label stops, and why, for the
// message that names the byte: the reading that got further.
LabelCheck FaultOf(const unsigned char* text, std::size_t length, std::size_t fieldSize) {
  for (std::size_t at = 0; at < length; ++at) {
    if (IsControl(text[at])) return {LabelFault::control_byte, at};
  }
  std::size_t utf8Stop = 0;
  std::size_t singleByteStop = 0;
  IsUtf8Label(text, length, length == fieldSize, utf8Stop);
  IsSingleByteLabel(text, length, singleByteStop);
  return {LabelFault::not_text, utf8Stop > singleByteStop ? utf8Stop : singleByteStop};
}

}  // namespace

bool ReadRecordLabels(const RecordWords& record, std::size_t enough, std::size_t& evidence) {
  const std::uint64_t* w = record.text;
  const std::uint64_t* in = record.inText;
  // Printable ASCII in both texts, what most labels are.
  if (IsPrintableAscii(record)) {
    evidence = AsciiEvidence(RecordMarks(record.text), enough);
    return true;
  }
  if ((((ControlBytes(w[0]) & in[0]) | (ControlBytes(w[1]) & in[1]) | (ControlBytes(w[2]) & in[2])) & kTopBits) != 0) {
    return false;
  }
  unsigned char texts[kShortFieldBytes + kLongFieldBytes];
  StoreWord(w[0], texts);
  StoreWord(w[1], texts + 8);
  StoreWord(w[2], texts + 16);
  const std::size_t shortLength = RunBefore(~in[0] & kTopBits, 8);
  const std::size_t longLength = in[1] != ~std::uint64_t{0} ? RunBefore(~in[1] & kTopBits, 8)
                                                             : 8 + RunBefore(~in[2] & kTopBits, 8);
  std::size_t shortEvidence = 0;
  std::size_t longEvidence = 0;
  if (!ReadCheckedField(texts, shortLength, 1, kShortFieldBytes, shortEvidence) ||
      !ReadCheckedField(texts + 8, longLength, 2, kLongFieldBytes, longEvidence)) {
    return false;
  }
  evidence = shortEvidence + longEvidence;
  return true;
}

bool ReadFieldLabel(const unsigned char* field, std::size_t length, std::size_t fieldSize,
                    std::size_t& evidence) {
  return ReadFieldWords(field, length, fieldSize / 8, fieldSize, evidence);
}

LabelCheck ReadLabel(const unsigned char* text, std::size_t length, std::size_t fieldSize,
                     std::size_t& evidence) {
  // A copy of the text in whole words, zeros after it, for the word-wise
  // reading; a text longer than any field is read as a long field is.
  unsigned char words[8 * kWordsAtMost] = {};
  const std::size_t kept = length < sizeof words ? length : sizeof words;
  if (kept > 0) std::memcpy(words, text, kept);
  const bool label = length <= sizeof words
                         ? ReadFieldWords(words, length, (length + 7) / 8, fieldSize, evidence)
                         : ReadLongText(text, length, fieldSize, evidence);
  return label ? LabelCheck{} : FaultOf(text, length, fieldSize);
}

LabelCheck CheckLabel(const unsigned char* text, std::size_t length, std::size_t fieldSize) {
  std::size_t evidence = 0;
  return ReadLabel(text, length, fieldSize, evidence);
}

std::size_t LabelEvidence(const unsigned char* text, std::size_t length, std::size_t fieldSize) {
  std::size_t evidence = 0;
  ReadLabel(text, length, fieldSize, evidence);
  return evidence;
}

}  // namespace quillmark
