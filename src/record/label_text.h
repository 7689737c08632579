// Whether a record's deciphered text reads as a label that a person or a
// program wrote, and how much it says so. A record has no signature, so
// this is what tells the record a host stamped from a file's own last
// bytes: those decipher to noise, which is almost never text. The figures
// behind the rule are in docs/reliability.md, its numbers in
// record/presence_table.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record/presence_table.h"

namespace quillmark {

enum class LabelFault {
  none,
  control_byte,  // a byte of 0x01-0x1F or 0x7F
  not_text,      // neither UTF-8 nor single-byte text (see ReadLabel)
};

struct LabelCheck {
  LabelFault fault = LabelFault::none;
  std::size_t at = 0;  // index of the first byte the rule stops at

  bool ok() const { return fault == LabelFault::none; }
};

// Judges a deciphered text of `length` nonzero bytes that came from a field
// of `fieldSize` bytes, and counts its evidence. It reads as a label when it
// holds no control byte and is either
//  - UTF-8: well-formed, without C1 controls (U+0080-U+009F) and below
//    U+40000 (lead bytes F1-F4 start only unassigned and private planes);
//    a character cut short by the field's end is allowed when the text
//    fills the field, as a longer text cut to the field is; or
//  - single-byte Latin text (Windows-1252, ISO 8859-1) as in "Größe",
//    "Qualität", "Señor" or "“Œuvre” – Nº 5": every byte of 0x80 and above
//    a letter (0xC0-0xFF but the signs 0xD7 and 0xF7; Š š Œ œ Ž ž Ÿ ª º)
//    or one of the few signs that labels hold (’ ‘ “ ” – — … « » ¿ ¡ and
//    the no-break space), at most a third of the bytes plus one such bytes
//    or punctuation, an accented letter only in a word or as one, no digit
//    between letters, and every word of a word's shape; of at most 32
//    bytes (a field holds 16).
// Its evidence is what it says that a person or a program wrote it,
// counted in letters and digits: those of its tokens (runs of letters and
// digits) that are written as words and numbers are, each ASCII letter or
// digit 1 and each multi-byte UTF-8 letter as many as its bytes (noise
// forms such a letter about as rarely as that many ASCII letters). A token
// counts nothing when it mixes scripts, interleaves letters and digits
// ("a1b2"), or has letters in no word's shape ("xQzW"; camel case counts
// three quarters); a single-byte letter above 0x7F counts only beside an
// ASCII letter. Spaces, punctuation, signs and symbols count nothing:
// noise makes them as easily as a person does; the tokens of a text's
// first 32 characters are counted. 0 for a text that is no label. An
// empty text passes, with none.
LabelCheck ReadLabel(const unsigned char* text, std::size_t length, std::size_t fieldSize,
                     std::size_t& evidence, const PresenceTable& table = kPresenceTable);

// ReadLabel's verdict alone, and its evidence alone.
LabelCheck CheckLabel(const unsigned char* text, std::size_t length, std::size_t fieldSize);
std::size_t LabelEvidence(const unsigned char* text, std::size_t length, std::size_t fieldSize);

// Both texts of a record as the presence rule holds them: the short field
// in one 64-bit word, the long field in two, byte i of a field in bits 8i
// to 8i+7, each text's nonzero bytes and zeros after them; and in `inText`
// 0xFF at each byte of a text.
struct RecordWords {
  std::uint64_t text[3];
  std::uint64_t inText[3];
};

// Whether both texts read as labels (ReadLabel), and their evidence
// together, the short text's counted only from byte `shortCountedFrom` on.
// Printable ASCII, what most labels are, is read on the words; other texts
// byte by byte.
bool ReadRecordLabels(const RecordWords& record, std::size_t shortCountedFrom, const PresenceTable& table,
                      std::size_t& evidence);

// Where the short text starts to count when it begins with the same
// `shared` bytes as the long one: past them, and past the token they end
// inside of (a run of ASCII letters and digits and bytes above 0x7F).
std::size_t CountedFrom(const unsigned char* shortText, std::size_t length, std::size_t shared);

}  // namespace quillmark
