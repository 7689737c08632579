// Tails for comparing two judges of the presence rule: random bytes,
// random bytes laid out as a record, the ends of text files, and records
// of label-like texts (words in every case pattern, digits, punctuation,
// letters of many scripts in UTF-8, single-byte Latin letters and signs,
// characters cut by the field's end, control bytes), some with a byte
// changed. The choices come from a fuzzer's input while it lasts, then
// from a generator seeded by it, so one input makes many tails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "record/info_record.h"

namespace quillmark::testing {

class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size, std::uint64_t seed);
  explicit Choices(std::uint64_t seed) : Choices(nullptr, 0, seed) {}

  std::uint32_t Below(std::uint32_t bound);  // 0 to bound - 1
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Below(256)); }

 private:
  std::uint64_t Next();
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
  std::uint64_t m_state;
};

// A text of label-like pieces, `size` bytes at most, with no zero byte.
std::string LabelLikeText(Choices& choices, std::size_t size);

// One tail of any of the kinds above; records are enciphered with `keystream`.
RecordBytes MakeTail(Choices& choices, const Keystream& keystream);

}  // namespace quillmark::testing
