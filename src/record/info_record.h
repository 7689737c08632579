// The info record: the last 24 bytes of a stamped file, an enciphered short
// text of up to 8 bytes followed by an enciphered long text of up to 16,
// each filled up with zero bytes. It has no header, length or checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillmark {

inline constexpr std::size_t kShortFieldSize = 8;
inline constexpr std::size_t kLongFieldSize = 16;
inline constexpr std::size_t kRecordSize = kShortFieldSize + kLongFieldSize;
inline constexpr std::size_t kShortFieldOffset = 0;
inline constexpr std::size_t kLongFieldOffset = kShortFieldSize;

using RecordBytes = std::array<unsigned char, kRecordSize>;

// Deciphered texts of a record: the bytes before each field's first zero.
struct RecordTexts {
  std::array<char, kShortFieldSize> shortText{};
  std::size_t shortLength = 0;
  std::array<char, kLongFieldSize> longText{};
  std::size_t longLength = 0;
};

// Enciphers the first 8 bytes of `shortText` and the first 16 of `longText`
// (each up to its terminating zero) into a record. A null key selects the
// default key.
RecordBytes EncipherRecord(const char* shortText, const char* longText, const char* key);

// Deciphers both fields of `record`, whatever its bytes are.
RecordTexts DecipherRecord(const RecordBytes& record, const char* key);

// How one field of a tail lies against a record field's shape: the run of
// nonzero bytes it starts with, and where the first nonzero byte after
// that run stands (the field's size when only zeros follow the run).
struct FieldShape {
  std::size_t run = 0;
  std::size_t firstStray = 0;
};

// The shapes of the short and the long field of `tail`.
FieldShape ShortFieldShape(const RecordBytes& tail);
FieldShape LongFieldShape(const RecordBytes& tail);

// Whether 24 bytes have the shape of every record that a stamp writes: a
// short field of 1 to 8 nonzero bytes then only zeros, and a long field of
// 0 to 16 nonzero bytes then only zeros. A plain "first byte nonzero" would
// take the tail of most files for a record and overwrite it.
bool HasRecordShape(const RecordBytes& tail);

// Where the record that ends a file of `fileLength` bytes starts, given its
// last 24 bytes (`tail`); none when the file does not end in one.
std::optional<std::uint64_t> FindRecord(const RecordBytes& tail, std::uint64_t fileLength);

}  // namespace quillmark
