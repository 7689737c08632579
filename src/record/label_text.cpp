#include "record/label_text.h"

#include "record/byte_words.h"
#include "record/utf8.h"

namespace quillmark {
namespace {

using namespace words;

// ---- what a byte is ---------------------------------------------------------
//
// The single-byte rule was picked by measuring tails of real files (text,
// man pages, .mo, .a, .pyc, fonts, PDFs, images, libraries) deciphered under
// 2,010 keys: bytes deciphered from a file's own data fall on 0x80-0xFF
// about half of the time, on any of them alike, and with no regard for
// letter case, while Latin-script words have few accented letters, little
// punctuation and capitals only at word starts (docs/reliability.md).

// What the readers need of a byte, looked up: a table, because every stamp
// reads up to 24 of them. Bytes of 0x80 and above are classed as
// single-byte text (Windows-1252, ISO 8859-1) has them; the UTF-8 reader
// classes code points itself.
constexpr unsigned kDigit = 1, kLetter = 2, kUpper = 4, kAsciiLetter = 8;
constexpr unsigned kHighLetter = 16;     // a letter of 0x80 and above
constexpr unsigned kControl = 32;        // 0x00-0x1F and 0x7F
constexpr unsigned kJoiner = 64;         // an apostrophe or hyphen, which joins letters
constexpr unsigned kOther = 128;         // a sign or ASCII punctuation: single-byte text holds few
constexpr unsigned kNotSingleByte = 256; // above 0x7F and neither a letter nor a sign
constexpr unsigned kSpace = 512;         // ' ', which sets a word of its own apart

constexpr bool IsIn(const char* set, unsigned char byte) {
  for (; *set != 0; ++set) {
    if (static_cast<unsigned char>(*set) == byte) return true;
  }
  return false;
}

constexpr unsigned ClassOf(unsigned char byte) {
  // Letters above 0x7F: Latin-1's but the signs × and ÷, Windows-1252's
  // Š Œ Ž š œ ž Ÿ and the ordinal indicators ª º; capitals among them.
  const bool high = byte >= 0x80;
  const bool letter = (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z' && !high ? true
                      : (byte >= 0xC0 && byte != 0xD7 && byte != 0xF7) || IsIn("\x8a\x8c\x8e\x9a\x9c\x9e\x9f\xaa\xba", byte);
  const bool upper = letter && ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE) || IsIn("\x8a\x8c\x8e\x9f", byte));
  // The signs of Windows-1252 that labels are written with: typographic
  // quotes and dashes, the ellipsis, guillemets, inverted marks and the
  // no-break space. Degree, copyright, currency and the like are left out:
  // each sign let in lets noise through more often.
  const bool sign = IsIn("\x85\x91\x92\x93\x94\x96\x97\xa0\xa1\xab\xbb\xbf", byte);
  const bool digit = byte >= '0' && byte <= '9';
  unsigned c = (digit ? kDigit : 0) | (upper ? kUpper : 0) | (byte == ' ' ? kSpace : 0);
  if (letter) c |= kLetter | (high ? kHighLetter : kAsciiLetter);
  if (byte < 0x20 || byte == 0x7F) c |= kControl;
  if (IsIn("\x92'-", byte)) c |= kJoiner;
  if (!letter && (high || (byte > 0x20 && byte < 0x7F && !digit))) c |= kOther;
  if (high && !letter && !sign) c |= kNotSingleByte;
  return c;
}

struct ByteClasses {
  std::uint16_t of[256];
  constexpr ByteClasses() : of() {
    for (int byte = 0; byte < 256; ++byte) of[byte] = static_cast<std::uint16_t>(ClassOf(static_cast<unsigned char>(byte)));
  }
};
constexpr ByteClasses kClasses;

// ---- scripts ------------------------------------------------------------------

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

// The script of every code point below U+0800, and of every block of 16
// from there to U+FFFF, looked up: a label in another script asks for the
// script of each of its letters. A block that a range starts or ends
// inside is looked up in the ranges (only U+D7A0-U+D7AF, where hangul ends).
constexpr std::uint32_t kTwoByteEnd = 0x800;
constexpr std::size_t kBlocks = (0x10000 - kTwoByteEnd) >> 4;
constexpr unsigned char kMixedBlock = 0xFF;

struct ScriptTable {
  Script twoByte[kTwoByteEnd];
  unsigned char block[kBlocks];
  constexpr ScriptTable() : twoByte(), block() {
    for (std::uint32_t c = 0; c < kTwoByteEnd; ++c) twoByte[c] = ScriptInRanges(c);
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const std::uint32_t first = kTwoByteEnd + (static_cast<std::uint32_t>(b) << 4), last = first + 15;
      bool uniform = true;
      for (const ScriptRange& range : kLetterRanges) {
        uniform = uniform && !(range.first > first && range.first <= last) && !(range.last >= first && range.last < last);
      }
      block[b] = uniform ? static_cast<unsigned char>(ScriptInRanges(first)) : kMixedBlock;
    }
  }
};
constexpr ScriptTable kScripts;

Script ScriptOf(std::uint32_t codePoint) {
  if (codePoint < kTwoByteEnd) return kScripts.twoByte[codePoint];
  if (codePoint < 0x10000) {
    const unsigned char block = kScripts.block[(codePoint - kTwoByteEnd) >> 4];
    if (block != kMixedBlock) return static_cast<Script>(block);
  }
  return ScriptInRanges(codePoint);
}

// ---- evidence -----------------------------------------------------------------
//
// Each reader marks what it reads of a text, one bit a character; one
// count turns the marks into evidence, the same for every kind of text.
// Evidence counts the letters and digits of a text's tokens (runs of
// letters and digits) that are written as words and numbers are. Noise
// deciphered from a file's own bytes makes letters and digits too, about
// one byte in four, but it mixes cases, digits and scripts at random.

// Up to 32 characters, one bit each; where two texts are read at once, a
// clear bit parts them.
struct Marks {
  unsigned letters = 0, digits = 0, upper = 0;
  unsigned asciiLetters = 0;
  unsigned highLetters = 0;  // single-byte letters above 0x7F
  unsigned nonLatin = 0;     // letters of a script other than Latin
  unsigned newScript = 0;    // letters of another script than the letter before them in their token
  unsigned wide[3] = {};     // characters of at least 2, 3 and 4 bytes
};

// The lowest run of set bits of a nonzero mask, and the highest bit's place.
constexpr unsigned LowestRun(unsigned mask) { return mask & ~(mask + (mask & (0u - mask))); }
unsigned TopBit(unsigned mask) { return 31u - static_cast<unsigned>(__builtin_clz(mask)); }

// A run of letters (one bit each, with `capitals` among them) is of a
// word's shape: all lower case, all upper case, one capital then lower
// case, or a capital at each end of minLettersCappedAtBothEnds letters or
// more ("GmbH"); or camel case ("MyProj", "iPhone": each capital followed
// by a small letter); or neither. Letters of scripts without case are
// lower case.
enum class RunShape { word, camel, odd };

RunShape ShapeOfRun(unsigned run, unsigned capitals, const PresenceTable& table) {
  const std::size_t letters = BitsIn(run), upper = BitsIn(capitals);
  const bool firstUpper = (capitals & run & (0u - run)) != 0, lastUpper = ((capitals >> TopBit(run)) & 1u) != 0;
  if (upper == 0 || upper == letters || (upper == 1 && firstUpper) ||
      (upper == 2 && letters >= table.minLettersCappedAtBothEnds && firstUpper && lastUpper)) {
    return RunShape::word;
  }
  return (capitals & (capitals >> 1)) == 0 && !lastUpper ? RunShape::camel : RunShape::odd;
}

// The bytes of the characters in `chars` (Marks::wide).
std::size_t BytesOf(const Marks& m, unsigned chars) {
  if (m.wide[0] == 0) return BitsIn(chars);
  return BitsIn(chars) + BitsIn(chars & m.wide[0]) + BitsIn(chars & m.wide[1]) + BitsIn(chars & m.wide[2]);
}

// Evidence token by token, where the marks do not let Evidence count
// every token whole.
std::size_t CountTokens(const Marks& m, const PresenceTable& table, unsigned counted, unsigned turns) {
  std::size_t total = 0;
  for (unsigned tokens = m.letters | m.digits; tokens != 0;) {
    const unsigned token = LowestRun(tokens);
    tokens ^= token;
    if ((token & m.newScript) != 0) continue;
    const std::size_t count = BytesOf(m, counted & token);
    if ((token & m.nonLatin) != 0) {
      total += count;
      continue;
    }
    if (BitsIn(turns & token) + 1 > table.maxTokenGroups) continue;
    bool camel = false, odd = false;
    for (unsigned runs = m.letters & token; runs != 0;) {
      const unsigned run = LowestRun(runs);
      runs ^= run;
      const RunShape shape = ShapeOfRun(run, m.upper & run, table);
      camel = camel || shape == RunShape::camel;
      odd = odd || shape == RunShape::odd;
    }
    if (!odd) total += camel ? count - count / table.camelDiscount : count;
  }
  return total;
}

// The evidence of marked texts. A token counts nothing when its letters
// are of two scripts; when they are Latin (or it has none), also when its
// letters and digits stand in more than maxTokenGroups groups ("a1b2"),
// or when a run of its letters is of no word's shape ("xQzW"); camel case
// counts all but one in camelDiscount. Each letter or digit counts a byte
// of its UTF-8, but a single-byte letter above 0x7F counts 1 only beside
// an ASCII letter ("Küche", "Ærø"): noise makes such letters as often as
// ASCII ones. Where no letter meets a digit, no small letter stands before
// a capital, no two capitals before a small letter and no token changes
// script, every token counts whole: such texts, most labels, are counted
// at once.
std::size_t Evidence(const Marks& m, const PresenceTable& table) {
  const unsigned letters = m.letters, upper = m.upper, small = letters & ~upper;
  const unsigned tokens = letters | m.digits;
  const unsigned turns = (m.digits ^ (m.digits >> 1)) & tokens & (tokens >> 1);
  const unsigned oddCases = (small & (upper >> 1)) | (upper & (upper >> 1) & (small >> 2));
  const unsigned counted = tokens & ~(m.highLetters & ~((m.asciiLetters << 1) | (m.asciiLetters >> 1)));
  if ((turns | oddCases | m.newScript) == 0 && table.maxTokenGroups >= 1) return BytesOf(m, counted);
  return CountTokens(m, table, counted, turns);
}

// ---- the three readers ------------------------------------------------------------
//
// Each reads a text known to hold no control byte and marks its characters
// from byte `countedFrom` on (those before it read, but marked as spaces
// are); `stop` is where a text that is no label fails. Marks are kept of a
// text's first 32 characters: a field holds at most 16.

// The ASCII reader: the marks of a word of printable ASCII, from bit
// `shift` on, on the word at once.
void MarkAscii(Marks& m, std::uint64_t word, unsigned shift) {
  const std::uint64_t letterBytes = AsciiInRange(word | Repeated(0x20), 'a', 'z');
  const unsigned letters = Gather(letterBytes) << shift;
  m.letters |= letters;
  m.asciiLetters |= letters;
  // A letter's case is its bit 5, moved up to the mark's place.
  m.upper |= Gather(letterBytes & ~(word << 2)) << shift;
  m.digits |= Gather(AsciiInRange(word, '0', '9')) << shift;
}

// Marks nothing of the characters below `bits`, as of spaces.
void Unmark(Marks& m, unsigned bits) {
  m.letters &= ~bits;
  m.digits &= ~bits;
  m.upper &= ~bits;
  m.asciiLetters &= ~bits;
}

// Adds the marks of `from` to `to`. The readers mark into marks of their
// own, which the compiler keeps in registers, where the text's bytes
// might otherwise alias them.
void Merge(Marks& to, const Marks& from) {
  to.letters |= from.letters;
  to.digits |= from.digits;
  to.upper |= from.upper;
  to.asciiLetters |= from.asciiLetters;
  to.highLetters |= from.highLetters;
  to.nonLatin |= from.nonLatin;
  to.newScript |= from.newScript;
  for (int i = 0; i < 3; ++i) to.wide[i] |= from.wide[i];
}

// The UTF-8 reader, in one pass: each character checked and marked as it
// is read. A character cut by the field's end, allowed when the text fills
// it, is marked as nothing.
bool ReadUtf8(const unsigned char* text, std::size_t length, bool fillsField, std::size_t countedFrom,
              const PresenceTable& table, Marks& marks, unsigned shift, std::size_t& stop) {
  Marks m;
  Script last = Script::none;  // of the last letter of the token under way
  unsigned bit = 1u << shift;
  for (std::size_t i = 0; i < length; bit <<= 1) {
    const unsigned char byte = text[i];
    std::uint32_t codePoint = byte;
    std::size_t n = 1;
    if (byte >= 0xE1 && byte <= 0xEF && byte != 0xED && i + 2 < length && (text[i + 1] & 0xC0u) == 0x80u &&
        (text[i + 2] & 0xC0u) == 0x80u) {
      // Three bytes whose lead takes any continuation: most letters of
      // scripts other than Latin, decoded at once.
      codePoint = ((byte & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
      n = 3;
    } else if (byte >= 0x80) {
      n = Utf8SequenceAt(text + i, length - i, codePoint);
      if (n == 0 && fillsField && byte < table.firstHighPlaneLead && Utf8CutShort(text + i, length - i)) break;
      if (n == 0 || codePoint <= 0x9F || byte >= table.firstHighPlaneLead) {
        stop = i;
        return false;
      }
    }
    // ASCII by its class, any other character by its script: letters of
    // 0x80 and above have one, and none is a digit.
    const unsigned cls = kClasses.of[codePoint & 0xFF];
    const bool digit = codePoint < 0x80 && (cls & kDigit) != 0;
    const Script script = codePoint >= 0x80 ? ScriptOf(codePoint) : (cls & kLetter) != 0 ? Script::latin : Script::none;
    if (i < countedFrom || (script == Script::none && !digit)) {
      last = Script::none;
    } else if (digit) {
      m.digits |= bit;
    } else {
      m.letters |= bit;
      m.asciiLetters |= codePoint < 0x80 ? bit : 0;
      m.upper |= codePoint < 0x100 && (cls & kUpper) != 0 ? bit : 0;
      m.nonLatin |= script != Script::latin ? bit : 0;
      m.newScript |= last != Script::none && script != last ? bit : 0;
      last = script;
      m.wide[0] |= n >= 2 ? bit : 0;
      m.wide[1] |= n >= 3 ? bit : 0;
      m.wide[2] |= n >= 4 ? bit : 0;
    }
    i += n;
  }
  Merge(marks, m);
  return true;
}

// The classes of a byte for the single-byte reader, in pairs of 32-bit
// slots, so that a text's bytes, each shifted to its place and or-ed
// together, give a mask of each class at once, one bit a byte.
struct SlotClasses {
  std::uint64_t of[3][256];
  constexpr SlotClasses() : of() {
    constexpr unsigned kPairs[3][2] = {{kLetter, kUpper}, {kDigit, kAsciiLetter}, {kHighLetter, kOther}};
    for (int byte = 0; byte < 256; ++byte) {
      const unsigned c = ClassOf(static_cast<unsigned char>(byte));
      for (int i = 0; i < 3; ++i) {
        of[i][byte] = ((c & kPairs[i][0]) != 0 ? 1u : 0u) | (std::uint64_t{(c & kPairs[i][1]) != 0 ? 1u : 0u} << 32);
      }
    }
  }
};
constexpr SlotClasses kSlots;

// The place of the n-th (from 0) set bit of a mask, which has more.
unsigned NthBit(unsigned mask, std::size_t n) {
  for (; n > 0; --n) mask &= mask - 1;
  return static_cast<unsigned>(__builtin_ctz(mask));
}

// The single-byte reader, on masks of its bytes' classes: every byte above
// 0x7F a letter or a sign; signs, punctuation (but an apostrophe or hyphen
// inside a word, "l’été", "Jean-Luc") and accented letters together at
// most length / otherBytesDivisor + otherBytesExtra; an accented letter
// inside a word or a word of its own ("à la"); no digit between letters;
// at most maxOddWords words of no word's shape. A text that is none stops
// at the first byte that breaks one, as a reading byte by byte would.
// Texts of up to 32 bytes (a field holds 16).
bool ReadSingleByte(const unsigned char* text, std::size_t length, std::size_t countedFrom,
                    const PresenceTable& table, Marks& marks, unsigned shift, std::size_t& stop) {
  if (length > 32) {
    stop = 32;
    return false;
  }
  std::uint64_t slots[3] = {};
  unsigned joiners = 0, spaces = 0, notText = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = text[i];
    for (int k = 0; k < 3; ++k) slots[k] |= kSlots.of[k][byte] << i;
    const unsigned cls = kClasses.of[byte];
    joiners |= ((cls & kJoiner) != 0 ? 1u : 0u) << i;
    spaces |= ((cls & kSpace) != 0 ? 1u : 0u) << i;
    notText |= ((cls & kNotSingleByte) != 0 ? 1u : 0u) << i;
  }
  const auto low = [](std::uint64_t slot) { return static_cast<unsigned>(slot); };
  const auto high = [](std::uint64_t slot) { return static_cast<unsigned>(slot >> 32); };
  const unsigned letters = low(slots[0]), upper = high(slots[0]), digits = low(slots[1]);
  const unsigned asciiLetters = high(slots[1]), highLetters = low(slots[2]), others = high(slots[2]);
  const unsigned end = length == 0 ? 0 : 1u << (length - 1);
  const unsigned letterBefore = letters << 1, letterAfter = letters >> 1;
  const unsigned spaceBefore = (spaces << 1) | 1u, spaceAfter = (spaces >> 1) | end;
  // Each rule's first broken byte; the text stops at the first of them.
  unsigned broken = notText | (highLetters & ~letterBefore & ~letterAfter & ~(spaceBefore & spaceAfter)) |
                    (digits & letterBefore & letterAfter);
  const unsigned counted = (others & ~(joiners & letterBefore & letterAfter)) | highLetters;
  const std::size_t maxOthers = length / table.otherBytesDivisor + table.otherBytesExtra;
  if (BitsIn(counted) > maxOthers) broken |= 1u << NthBit(counted, maxOthers);
  std::size_t oddWords = 0;
  for (unsigned words = letters; words != 0;) {
    const unsigned word = LowestRun(words);
    words ^= word;
    if (ShapeOfRun(word, upper & word, table) != RunShape::word && ++oddWords > table.maxOddWords) {
      broken |= 1u << (31 - __builtin_clz(word));
      break;
    }
  }
  if (broken != 0) {
    stop = static_cast<unsigned>(__builtin_ctz(broken));
    return false;
  }
  const unsigned keep = ~((1u << countedFrom) - 1);
  marks.letters |= (letters & keep) << shift;
  marks.digits |= (digits & keep) << shift;
  marks.upper |= (upper & keep) << shift;
  marks.asciiLetters |= (asciiLetters & keep) << shift;
  marks.highLetters |= (highLetters & keep) << shift;
  return true;
}

// Marks one text without control bytes, from bit `shift` on: ASCII of up
// to a long field on words, anything else as UTF-8 or else as single-byte
// text; `stop` is where the reading that got further fails.
bool MarkText(const unsigned char* text, std::size_t length, std::size_t fieldSize, std::size_t countedFrom,
              const PresenceTable& table, Marks& marks, unsigned shift, std::size_t& stop) {
  if (length <= 16) {
    const std::uint64_t w0 = LoadPartialWord(text, length < 8 ? length : 8);
    const std::uint64_t w1 = length > 8 ? LoadPartialWord(text + 8, length - 8) : 0;
    if (((w0 | w1) & kTopBits) == 0) {
      MarkAscii(marks, w0, shift);
      MarkAscii(marks, w1, shift + 8);
      Unmark(marks, ((1u << countedFrom) - 1) << shift);
      return true;
    }
  }
  std::size_t utf8Stop = 0, singleByteStop = 0;
  if (ReadUtf8(text, length, length == fieldSize, countedFrom, table, marks, shift, utf8Stop) ||
      ReadSingleByte(text, length, countedFrom, table, marks, shift, singleByteStop)) {
    return true;
  }
  stop = utf8Stop > singleByteStop ? utf8Stop : singleByteStop;
  return false;
}

}  // namespace

LabelCheck ReadLabel(const unsigned char* text, std::size_t length, std::size_t fieldSize, std::size_t& evidence,
                     const PresenceTable& table) {
  evidence = 0;
  for (std::size_t at = 0; at < length; ++at) {
    if ((kClasses.of[text[at]] & kControl) != 0) return {LabelFault::control_byte, at};
  }
  std::size_t stop = 0;
  Marks marks;
  if (!MarkText(text, length, fieldSize, 0, table, marks, 0, stop)) return {LabelFault::not_text, stop};
  evidence = Evidence(marks, table);
  return {};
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

bool ReadRecordLabels(const RecordWords& record, std::size_t shortCountedFrom, const PresenceTable& table,
                      std::size_t& evidence) {
  const std::uint64_t* w = record.text;
  const std::uint64_t* in = record.inText;
  // Past each text every byte is zero, so a top bit set is a byte of a
  // text. Of bytes below 0x80, one below 0x20 plus 0x60 stays below 0x80,
  // and DEL plus one reaches it; neither sum carries into the next byte.
  if (((w[0] | w[1] | w[2]) & kTopBits) == 0) {
    const auto controls = [](std::uint64_t word) { return ~(word + Repeated(0x60)) | (word + kOnes); };
    if ((((controls(w[0]) & in[0]) | (controls(w[1]) & in[1]) | (controls(w[2]) & in[2])) & kTopBits) != 0) return false;
    // The short text's marks in bits 0-7, the long text's from bit 9 on,
    // so that bit 8 parts their tokens.
    Marks marks;
    MarkAscii(marks, w[0], 0);
    Unmark(marks, (1u << shortCountedFrom) - 1);
    MarkAscii(marks, w[1], 9);
    MarkAscii(marks, w[2], 17);
    evidence = Evidence(marks, table);
    return true;
  }
  if ((((ControlBytes(w[0]) & in[0]) | (ControlBytes(w[1]) & in[1]) | (ControlBytes(w[2]) & in[2])) & kTopBits) != 0) {
    return false;
  }
  unsigned char bytes[24];
  StoreWord(w[0], bytes);
  StoreWord(w[1], bytes + 8);
  StoreWord(w[2], bytes + 16);
  const std::size_t shortLength = RunBefore(~in[0] & kTopBits, 8);
  const std::size_t longLength = in[1] != ~std::uint64_t{0} ? RunBefore(~in[1] & kTopBits, 8)
                                                             : 8 + RunBefore(~in[2] & kTopBits, 8);
  // As on the words: the short text's marks in bits 0-7, the long one's
  // from bit 9 on.
  Marks marks;
  std::size_t stop = 0;
  if (!MarkText(bytes, shortLength, 8, shortCountedFrom, table, marks, 0, stop) ||
      !MarkText(bytes + 8, longLength, 16, 0, table, marks, 9, stop)) {
    return false;
  }
  evidence = Evidence(marks, table);
  return true;
}

std::size_t CountedFrom(const unsigned char* shortText, std::size_t length, std::size_t shared) {
  const auto inToken = [](unsigned char byte) { return byte >= 0x80 || (kClasses.of[byte] & (kLetter | kDigit)) != 0; };
  std::size_t from = shared;
  if (from > 0 && inToken(shortText[from - 1])) {
    while (from < length && inToken(shortText[from])) ++from;
  }
  return from;
}

}  // namespace quillmark
