// The info record: the last 24 bytes of a stamped file, an enciphered short
// text of up to 8 bytes followed by an enciphered long text of up to 16,
// each filled up with zero bytes. It has no header, length or checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "record/presence_table.h"

namespace quillmark {

inline constexpr std::size_t kShortFieldSize = 8;
inline constexpr std::size_t kLongFieldSize = 16;
inline constexpr std::size_t kRecordSize = kShortFieldSize + kLongFieldSize;
inline constexpr std::size_t kShortFieldOffset = 0;
inline constexpr std::size_t kLongFieldOffset = kShortFieldSize;

using RecordBytes = std::array<unsigned char, kRecordSize>;

// The keystream bytes a key gives a field. Each field is enciphered by
// itself from the start of the keystream, so the short field uses the
// first 8 of these and the long field all 16: one draw serves a record.
using Keystream = std::array<unsigned char, kLongFieldSize>;

// The keystream of `key`; null or empty selects the default key.
Keystream KeystreamFor(const char* key);

// Deciphered texts of a record: the bytes before each field's first zero.
struct RecordTexts {
  std::array<char, kShortFieldSize> shortText{};
  std::size_t shortLength = 0;
  std::array<char, kLongFieldSize> longText{};
  std::size_t longLength = 0;
};

// Enciphers the first 8 bytes of `shortText` and the first 16 of `longText`
// (each up to its terminating zero) into a record.
RecordBytes EncipherRecord(const char* shortText, const char* longText, const Keystream& keystream);

// The record of texts already cut to their fields, as DecipherRecord gives
// them: the same bytes as enciphering them as C strings.
RecordBytes EncipherRecord(const RecordTexts& texts, const Keystream& keystream);

// Deciphers both fields of `record`, whatever its bytes are.
RecordTexts DecipherRecord(const RecordBytes& record, const Keystream& keystream);

// How one field of a tail lies against a record field's shape: the run of
// nonzero bytes it starts with, and where the first nonzero byte after
// that run stands (the field's size when only zeros follow the run).
struct FieldShape {
  std::size_t run = 0;
  std::size_t firstStray = 0;
};

FieldShape ShortFieldShape(const RecordBytes& tail);
FieldShape LongFieldShape(const RecordBytes& tail);

// Whether 24 bytes have the shape of every record that a stamp writes: a
// short field of 1 to 8 nonzero bytes then only zeros, and a long field of
// 0 to 16 nonzero bytes then only zeros.
bool HasRecordShape(const RecordBytes& tail);

// Whether 24 bytes laid out as a record are text running from a full short
// field into the long one: printable ASCII, tabs and line ends, with UTF-8,
// or with at most maxSingleByteLettersInTextEnd single-byte letters of 0xA0
// and above and a line end, in the whole run or in its first
// minSeamTextBytes bytes of the long field, and no other control byte
// after. That is the end of a text file, or of text followed by NULs or by
// a number, under every key. A stamp never writes it: a short text under 8
// bytes leaves zeros before the long field, and 11 cipher bytes are such
// text under few keys.
bool IsTextFileEnd(const RecordBytes& tail, const PresenceTable& table = kPresenceTable);

// Whether 24 bytes laid out as a record hold words in their raw bytes:
// minRawWordLetters bytes or more of ASCII letters and two-byte UTF-8
// characters in runs of minRawWordRun or more, whatever stands between
// them (the tags of a serialised document), or a run of
// minSeamWordLetters across the seam of the two fields.
bool HasRawWords(const RecordBytes& tail, const PresenceTable& table = kPresenceTable);

// Whether a field of 24 bytes laid out as a record is a fill: its text's
// raw bytes repeat with a period of at most maxFillPeriod bytes, over at
// least minFillBytes and two periods (data never written, padding). Such
// a field deciphers to the same text in every file that holds the fill,
// so a key that reads it as a label would take all of them.
bool IsFill(const RecordBytes& tail, const PresenceTable& table = kPresenceTable);

// Whether 24 bytes laid out as a record are a file's own zero-padded text:
// its fields, as they are, read as labels (tabs and line ends as spaces,
// and the rest of a character the tail or the long field starts inside of)
// with the evidence kPresenceTable asks of raw text. Fixed-width text
// records, names in fields of a set size, text followed by NUL bytes are
// that under every key; a record's bytes are cipher output, and one whose
// cipher bytes read so is not found by the rule (docs/reliability.md has
// how many, per class of keys).
bool IsZeroPaddedText(const RecordBytes& tail, const PresenceTable& table = kPresenceTable);

// The letters that vouch for a record's texts (LabelEvidence of both,
// and of the short text only what follows the bytes it starts with alike
// with the long one, when they are minSharedBytes or more: the same bytes
// in both fields decipher alike, and vouch once).
std::size_t RecordEvidence(const RecordTexts& texts, const PresenceTable& table = kPresenceTable);

// The least evidence on which a tail is taken as a record to act on in
// place, in both texts together and in a short text alone; the values and
// why in record/presence_table.h. Shorter labels are still read back;
// they are acted on in place only when asked.
inline constexpr std::size_t kMinEvidence = kPresenceTable.minEvidence;
inline constexpr std::size_t kMinEvidenceShortAlone = kPresenceTable.minEvidenceShortAlone;

// Whether texts that read as labels carry evidence enough to act on.
bool HasEvidenceEnough(const RecordTexts& texts, const PresenceTable& table = kPresenceTable);

// How the last 24 bytes of a file of `fileLength` bytes are judged: the
// presence rule that stamping and stripping share.
enum class TailKind {
  too_short,   // the file is shorter than a record
  not_shaped,  // the bytes are not laid out as a record's fields
  text_end,    // laid out as a record, but the file's own bytes under every
               // key: words in its raw bytes (HasRawWords), the end of a
               // text file (IsTextFileEnd), zero-padded text
               // (IsZeroPaddedText), or a fill (IsFill)
  not_text,    // laid out as a record, but a deciphered text is not a label
               // (a file's own data, or a record with binary texts)
  weak,        // texts that read as labels but too short to tell from
               // noise: read back, never acted on in place unless asked
  record,      // a record: its shape, labels, and evidence enough
};

TailKind JudgeTail(const RecordBytes& tail, std::uint64_t fileLength, const Keystream& keystream,
                   const PresenceTable& table = kPresenceTable);

// Whether a tail of `kind` reads as a record's texts: a record, or labels
// too short to act on. get shows the texts of such a tail.
constexpr bool ReadsAsLabels(TailKind kind) {
  return kind == TailKind::record || kind == TailKind::weak;
}

// Whether a tail of `kind` is taken as a record to act on: one that passes
// the presence rule, or with `force` also labels too short for it that
// carry minEvidenceForced letters or digits (how a short label is
// stripped or replaced on purpose where no memory of it was kept). Never a
// tail whose texts are no labels, nor the file's own bytes: no flag turns
// such bytes into a record. TakenAsForced is the part for a tail the rule
// alone does not take, out of the common path.
bool TakenAsForced(const RecordBytes& tail, TailKind kind, const Keystream& keystream,
                   const PresenceTable& table = kPresenceTable);
inline bool TakenAsRecord(const RecordBytes& tail, TailKind kind, bool force, const Keystream& keystream) {
  return kind == TailKind::record || (force && TakenAsForced(tail, kind, keystream));
}

// Whether two records are the same 24 bytes: three compares of words, where
// the library's memcmp costs a call.
inline bool SameRecord(const RecordBytes& a, const RecordBytes& b) {
  std::uint64_t x[3], y[3];
  std::memcpy(x, a.data(), sizeof x);
  std::memcpy(y, b.data(), sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2])) == 0;
}

}  // namespace quillmark
