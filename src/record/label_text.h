// Whether a record's deciphered text reads as a label that a person or a
// program wrote. A record has no signature, so this is what tells the
// record a host stamped from a file's own last bytes: those decipher to
// noise, which is almost never text. The figures behind the rule are in
// docs/reliability.md.
#pragma once

#include <cstddef>
#include <cstdint>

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


}  // namespace quillmark
