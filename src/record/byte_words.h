// Bytes eight at a time: tests on a 64-bit word that mark each byte they
// hold for with its top bit (0x80), for the record code and the presence
// rule, which judges the 24 bytes of every tail a stamp finds. Exact
// unless said otherwise: no carry or borrow reaches a neighbouring byte.
// Words are read little-endian, byte i of a field in bits 8i to 8i+7, on
// every host, and the same code runs on every processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillmark::words {

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kTopBits = 0x8080808080808080u;
constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Fu;

constexpr std::uint64_t Repeated(unsigned char byte) { return kOnes * byte; }

// The bytes that are zero, exactly (no borrow reaches a neighbour).
constexpr std::uint64_t ZeroBytes(std::uint64_t word) {
  return ~(((word & kLowBits) + kLowBits) | word | kLowBits);
}

// The bytes below 0x20, of any bytes.
constexpr std::uint64_t BytesBelowSpace(std::uint64_t word) {
  return ~(word | ((word & kLowBits) + Repeated(0x60))) & kTopBits;
}

// The control bytes, 0x00-0x1F and 0x7F, of any bytes.
constexpr std::uint64_t ControlBytes(std::uint64_t word) {
  return BytesBelowSpace(word) | ZeroBytes(word ^ Repeated(0x7F));
}

// The bytes from `low` to `high` of a word of bytes below 0x80.
constexpr std::uint64_t AsciiInRange(std::uint64_t word, unsigned char low, unsigned char high) {
  return (word + Repeated(static_cast<unsigned char>(0x80 - low))) &
         ~(word + Repeated(static_cast<unsigned char>(0x7F - high))) & kTopBits;
}

// One bit a byte, byte i in bit i.
constexpr unsigned Gather(std::uint64_t marks) {
  return static_cast<unsigned>(((marks >> 7) * 0x0102040810204080u) >> 56);
}

// The bits set in a mask, looked up: the targets are built for any
// x86-64, which may lack a popcount instruction, and the library routine
// costs more than the table.
struct BitCounts {
  unsigned char of[256];
  constexpr BitCounts() : of() {
    for (int i = 1; i < 256; ++i) of[i] = static_cast<unsigned char>(of[i >> 1] + (i & 1));
  }
};
inline constexpr BitCounts kBitCounts;

inline std::size_t BitsIn(unsigned mask) {
  return std::size_t{kBitCounts.of[mask & 0xFF]} + kBitCounts.of[(mask >> 8) & 0xFF] +
         kBitCounts.of[(mask >> 16) & 0xFF] + kBitCounts.of[mask >> 24];
}

// The marks of the first `length` bytes of a word.
constexpr std::uint64_t FirstBytes(std::size_t length) {
  return length >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * length)) - 1;
}

inline std::uint64_t LoadWord(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The first `length` bytes (at most 8) at `bytes` as a word, zeros after
// them, reading no byte past them: two loads that may overlap, where a copy
// of a length known only at run time would call the library.
inline std::uint64_t LoadPartialWord(const unsigned char* bytes, std::size_t length) {
  if (length >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, bytes, sizeof low);
    std::memcpy(&high, bytes + length - 4, sizeof high);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    low = __builtin_bswap32(low);
    high = __builtin_bswap32(high);
#endif
    return std::uint64_t{low} | (std::uint64_t{high} << (8 * (length - 4)));
  }
  if (length == 0) return 0;
  // One to three bytes: the first, the middle and the last cover them.
  return std::uint64_t{bytes[0]} | (std::uint64_t{bytes[length / 2]} << (8 * (length / 2))) |
         (std::uint64_t{bytes[length - 1]} << (8 * (length - 1)));
}

inline void StoreWord(std::uint64_t word, unsigned char* bytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  std::memcpy(bytes, &word, sizeof word);
}

// The bytes before the first zero byte of a word, given its ZeroBytes: all
// of them when it has none.
constexpr std::uint64_t BytesBefore(std::uint64_t zeros) { return ((zeros & (0 - zeros)) >> 7) - 1; }

// The bytes before the first zero byte of a word, all of them when it has
// none: BytesBefore(ZeroBytes(word)) in fewer operations. The cheaper test
// can also mark a byte of 0x01 above a zero byte (a borrow), but never one
// before the first zero, and the first zero always.
constexpr std::uint64_t BytesBeforeFirstZero(std::uint64_t word) {
  return BytesBefore((word - kOnes) & ~word & kTopBits);
}

// How many bytes stand before the first zero byte, given ZeroBytes, or
// `size` when there is none.
inline std::size_t RunBefore(std::uint64_t zeros, std::size_t size) {
  return zeros != 0 ? static_cast<std::size_t>(__builtin_ctzll(zeros)) / 8 : size;
}

// Eight bytes combined with eight of the keystream at once, as
// cipher::Combine combines one: the exclusive or, but a byte equal to its
// keystream byte stays as it is; then only the bytes of `keep`, which
// marks the first bytes of the word (FirstBytes, BytesBefore). A byte
// equals its keystream byte about once in 256; the cheap test of
// BytesBeforeFirstZero finds the first such byte, so where it finds none
// among the kept bytes there is none.
constexpr std::uint64_t CombineWord(std::uint64_t word, std::uint64_t keystream, std::uint64_t keep) {
  const std::uint64_t mixed = word ^ keystream;
  if (((mixed - kOnes) & ~mixed & kTopBits & keep) == 0) return mixed & keep;
  return (mixed | (word & ((ZeroBytes(mixed) >> 7) * 0xFF))) & keep;
}

}  // namespace quillmark::words
