// Whether a record's deciphered text reads as a label that a person or a
// program wrote. A record has no signature, so this is what tells the
// record a host stamped from a file's own last bytes: those decipher to
// noise, which is almost never text. The figures behind the rule are in
// docs/reliability.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record/byte_words.h"

namespace quillmark {

enum class LabelFault {
  none,
  control_byte,  // a byte of 0x01-0x1F or 0x7F
  not_text,      // neither UTF-8 nor single-byte text (see CheckLabel)
};

struct LabelCheck {
  LabelFault fault = LabelFault::none;
  std::size_t at = 0;  // index of the first byte the rule stops at

  bool ok() const { return fault == LabelFault::none; }
};

// Judges a deciphered text of `length` nonzero bytes that came from a field
// of `fieldSize` bytes. It reads as a label when it holds no control byte
// and is either
//  - UTF-8: well-formed, without C1 controls (U+0080-U+009F) and below
//    U+40000 (lead bytes F1-F4 start only unassigned and private planes);
//    a character cut short by the field's end is allowed when the text
//    fills the field, as a longer text cut to the field is; or
//  - single-byte Latin text (Windows-1252, ISO 8859-1) as in "Größe",
//    "Qualität", "Señor" or "“Œuvre” – Nº 5": every byte of 0x80 and above
//    a letter (0xC0-0xFF but the signs 0xD7 and 0xF7; Š š Œ œ Ž ž Ÿ ª º)
//    or one of the few signs that labels hold (’ ‘ “ ” – — … « » ¿ ¡ and
//    the no-break space), at most a third of the bytes plus one such bytes,
//    at most a third punctuation (ASCII and those signs), and at most one
//    upper-case letter right after a lower-case one ("Müller GmbH").
// An empty text passes.
LabelCheck CheckLabel(const unsigned char* text, std::size_t length, std::size_t fieldSize);

// How much a text that passes CheckLabel says that a person or a program
// wrote it, counted in letters and digits: those of its tokens (runs of
// letters and digits) that are written as words and numbers are, each ASCII
// letter or digit 1 and each multi-byte UTF-8 letter as many as its bytes
// (noise forms such a letter about as rarely as that many ASCII letters).
// A token counts nothing when it mixes scripts, interleaves letters and
// digits ("a1b2"), or has letters in no word's shape ("xQzW"; camel case
// counts three quarters); a single-byte letter above 0x7F counts only
// beside an ASCII letter. Spaces, punctuation, signs and symbols count
// nothing: noise makes them as easily as a person does. 0 for a text that
// fails CheckLabel.
std::size_t LabelEvidence(const unsigned char* text, std::size_t length, std::size_t fieldSize);

// CheckLabel and LabelEvidence in one look at the text.
LabelCheck ReadLabel(const unsigned char* text, std::size_t length, std::size_t fieldSize,
                     std::size_t& evidence);

// ReadLabel of a field as the presence rule has it: `field` holds all
// `fieldSize` bytes (8 or 16) of a deciphered field, the text's `length`
// bytes and zeros after them. The same verdict and evidence, read eight
// bytes at a time where the text is ASCII, in one pass where it is not.
bool ReadFieldLabel(const unsigned char* field, std::size_t length, std::size_t fieldSize,
                    std::size_t& evidence);

// Both texts of a deciphered record as JudgeTail holds them: the short
// field in one 64-bit word, the long field in two, byte i of a field in
// bits 8i to 8i+7, each text's nonzero bytes and zeros after them; and in
// `inText` 0xFF at each byte of a text.
struct RecordWords {
  std::uint64_t text[3];
  std::uint64_t inText[3];
};

// Whether both texts read as labels (ReadLabel), and their evidence
// together, counted until it reaches `enough` at least.
bool ReadRecordLabels(const RecordWords& record, std::size_t enough, std::size_t& evidence);

// Letters, digits and capitals of texts of printable ASCII, one bit a byte.
struct AsciiMarks {
  unsigned letters = 0, digits = 0, upper = 0;
};

// Adds the marks of a word of printable ASCII, from bit `shift` on.
inline void AddAsciiMarks(AsciiMarks& marks, std::uint64_t word, unsigned shift) {
  using namespace words;
  const std::uint64_t letters = AsciiInRange(word | Repeated(0x20), 'a', 'z');
  marks.letters |= Gather(letters) << shift;
  // A letter's case is its bit 5, moved up to the mark's place.
  marks.upper |= Gather(letters & ~(word << 2)) << shift;
  marks.digits |= Gather(AsciiInRange(word, '0', '9')) << shift;
}

// The marks of a record's two texts: the short field's in bits 0-7, the
// long field's from bit 9 on, so that bit 8 parts their tokens.
inline AsciiMarks RecordMarks(const std::uint64_t (&text)[3]) {
  AsciiMarks marks;
  AddAsciiMarks(marks, text[0], 0);
  AddAsciiMarks(marks, text[1], 9);
  AddAsciiMarks(marks, text[2], 17);
  return marks;
}

// The evidence of texts of printable ASCII from their marks when every
// token is a word or a number of the plainest shapes (no digit beside a
// letter; every run of letters all small, all capitals, or one capital
// then small ones): every letter and digit they hold. False when a token
// is of another shape. A byte's neighbours are one and two bits up; where
// two texts' marks adjoin, `seam` is the bit of the first one's last byte,
// whose neighbours are not of its text (0 where a clear bit parts them).
inline bool ReadPlainAsciiMarks(const AsciiMarks& marks, unsigned seam, std::size_t& evidence) {
  const unsigned letter = marks.letters, digit = marks.digits, upper = marks.upper;
  const unsigned small = letter & ~upper;
  const unsigned noNext = ~seam, noAfterNext = ~(seam | (seam >> 1));
  const unsigned nextLetter = (letter >> 1) & noNext, nextDigit = (digit >> 1) & noNext;
  const unsigned nextUpper = (upper >> 1) & noNext, smallAfterNext = (small >> 2) & noAfterNext;
  // A letter and a digit side by side, a small letter before a capital, or
  // two capitals before a small letter: a token of no plain shape.
  if (((letter & nextDigit) | (digit & nextLetter) | (nextUpper & (small | (upper & smallAfterNext)))) != 0) {
    return false;
  }
  unsigned tokens = letter | digit;
  tokens = tokens - ((tokens >> 1) & 0x55555555u);
  tokens = (tokens & 0x33333333u) + ((tokens >> 2) & 0x33333333u);
  tokens = (tokens + (tokens >> 4)) & 0x0F0F0F0Fu;
  evidence = (tokens * 0x01010101u) >> 24;
  return true;
}

// Whether both texts are printable ASCII: no control byte and no byte
// above 0x7F, so both read as labels, counted on words.
inline bool IsPrintableAscii(const RecordWords& record) {
  using namespace words;
  const std::uint64_t* w = record.text;
  const std::uint64_t* in = record.inText;
  // Past each text every byte is zero, so a top bit set is a byte of a text.
  if (((w[0] | w[1] | w[2]) & kTopBits) != 0) return false;
  // Of bytes below 0x80: one below 0x20 plus 0x60 stays below 0x80, and
  // DEL plus one reaches it; neither sum carries into the next byte.
  const auto controls = [](std::uint64_t word) { return ~(word + Repeated(0x60)) | (word + kOnes); };
  return (((controls(w[0]) & in[0]) | (controls(w[1]) & in[1]) | (controls(w[2]) & in[2])) & kTopBits) == 0;
}

// ReadRecordLabels of the texts most labels are, told on the words alone:
// printable ASCII whose tokens are words or numbers of the plainest shapes
// (ReadPlainAsciiMarks). False, with `evidence` untouched, for any other
// texts: those are for ReadRecordLabels, which gives these the same verdict
// and count. Inline, because every stamp judges a tail: out of line, the
// calls and the words passed through memory cost more than the tests.
inline bool ReadPlainAsciiLabels(const RecordWords& record, std::size_t& evidence) {
  return IsPrintableAscii(record) && ReadPlainAsciiMarks(RecordMarks(record.text), 0, evidence);
}

}  // namespace quillmark
