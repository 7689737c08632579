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

// ReadRecordLabels of the texts most labels are, told on the words alone:
// printable ASCII whose tokens are words or numbers of the plainest shapes
// (no digit beside a letter; every run of letters all small, all capitals,
// or one capital then small ones). Their evidence is every letter and digit
// they hold. False, with `evidence` untouched, for any other texts: those
// are for ReadRecordLabels, which gives these the same verdict and count.
// Inline, because every stamp judges a tail: out of line, the calls and the
// words passed through memory cost more than the tests themselves.
inline bool ReadPlainAsciiLabels(const RecordWords& record, std::size_t& evidence) {
  using namespace words;
  const std::uint64_t t0 = record.text[0], t1 = record.text[1], t2 = record.text[2];
  // Past each text every byte is zero, so a top bit set is a byte of a text.
  if (((t0 | t1 | t2) & kTopBits) != 0) return false;
  // Of bytes below 0x80: one below 0x20 plus 0x60 stays below 0x80, and
  // DEL plus one reaches it; neither sum carries into the next byte.
  const auto controls = [](std::uint64_t w) { return ~(w + Repeated(0x60)) | (w + kOnes); };
  if ((((controls(t0) & record.inText[0]) | (controls(t1) & record.inText[1]) |
        (controls(t2) & record.inText[2])) & kTopBits) != 0) {
    return false;
  }
  const auto letters = [](std::uint64_t w) { return AsciiInRange(w | Repeated(0x20), 'a', 'z'); };
  const auto digits = [](std::uint64_t w) { return AsciiInRange(w, '0', '9'); };
  // Where a token is not of those shapes, told of each byte from the marks
  // of the byte, of the next one, and of the one after that (`n` and
  // `nn`): a letter and a digit side by side, a small letter before a
  // capital, or two capitals before a small letter. A letter's case is its
  // bit 5, moved up to the mark's place.
  struct Marks {
    std::uint64_t letters, digits, upper, small;
  };
  const auto marksOf = [&](std::uint64_t w) {
    const std::uint64_t l = letters(w);
    const std::uint64_t upper = l & ~(w << 2);
    return Marks{l, digits(w), upper, l ^ upper};
  };
  const auto odd = [](const Marks& m, std::uint64_t nLetters, std::uint64_t nDigits, std::uint64_t nUpper,
                      std::uint64_t nnSmall) {
    return (m.letters & nDigits) | (m.digits & nLetters) | (nUpper & (m.small | (m.upper & nnSmall)));
  };
  // The short field, a text of its own.
  const Marks a = marksOf(t0);
  if (odd(a, a.letters >> 8, a.digits >> 8, a.upper >> 8, a.small >> 16) != 0) return false;
  // The long field, one text over two words.
  const Marks b = marksOf(t1), c = marksOf(t2);
  if ((odd(b, (b.letters >> 8) | (c.letters << 56), (b.digits >> 8) | (c.digits << 56),
           (b.upper >> 8) | (c.upper << 56), (b.small >> 16) | (c.small << 48)) |
       odd(c, c.letters >> 8, c.digits >> 8, c.upper >> 8, c.small >> 16)) != 0) {
    return false;
  }
  const std::uint64_t k0 = a.letters | a.digits, k1 = b.letters | b.digits, k2 = c.letters | c.digits;
  // At most three marks a byte place, so their sum counts in one multiply.
  evidence = static_cast<std::size_t>((((k0 >> 7) + (k1 >> 7) + (k2 >> 7)) * kOnes) >> 56);
  return true;
}


}  // namespace quillmark
