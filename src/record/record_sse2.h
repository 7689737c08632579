// A record's 24 bytes sixteen at a time, with the SSE2 instructions that
// every x86-64 processor has: held in two registers, combined with the
// keystream at once, and one bit a byte taken out of a compare in one
// instruction (movemask), where the word code (record/byte_words.h) spends
// several operations on each kind of mark. The record code uses these
// where the build has SSE2, and the word code elsewhere (the 32-bit
// Windows DLL, other processors) and where QUILLMARK_PORTABLE_WORDS is
// defined (the static build), so that the tests hold both against the
// rule written plainly and against the cipher.
#pragma once

#if defined(__SSE2__) && !defined(QUILLMARK_PORTABLE_WORDS)
#define QUILLMARK_RECORD_ON_VECTORS 1

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "record/byte_words.h"
#include "record/label_text.h"

namespace quillmark::vectors {

// A tail's 24 bytes: 0-15 in `low`, 16-23 in the first half of `high`,
// zeros in its second half.
struct TailVectors {
  __m128i low, high;
};

inline TailVectors LoadTail(const unsigned char* bytes) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)),
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 16))};
}

// Byte i of marks (0xFF or 0) in bit i, of the 24 bytes.
inline unsigned Bits(__m128i low, __m128i high) {
  return static_cast<unsigned>(_mm_movemask_epi8(low)) |
         ((static_cast<unsigned>(_mm_movemask_epi8(high)) & 0xFFu) << 16);
}

inline __m128i Bytes(char value) { return _mm_set1_epi8(value); }

// The nonzero bytes: in a tail laid out as a record, those of its texts.
inline unsigned NonzeroBits(const TailVectors& v) {
  const __m128i zero = _mm_setzero_si128();
  return ~Bits(_mm_cmpeq_epi8(v.low, zero), _mm_cmpeq_epi8(v.high, zero)) & 0xFFFFFFu;
}

// Bytes of 0x01-0x1F other than tabs, line feeds and carriage returns,
// which no text holds. Bytes of 0x80 and above are below zero to the
// signed compares, so none of them is counted.
inline unsigned OtherControlBits(const TailVectors& v) {
  const auto of = [](__m128i x) {
    const __m128i below = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_setzero_si128()), _mm_cmplt_epi8(x, Bytes(0x20)));
    const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, Bytes('\t')), _mm_cmpeq_epi8(x, Bytes('\n'))),
                                      _mm_cmpeq_epi8(x, Bytes('\r')));
    return _mm_andnot_si128(ends, below);
  };
  return Bits(of(v.low), of(v.high));
}

// Both fields enciphered or deciphered at once, as words::CombineWord
// does it: each text byte combined with its keystream byte (the short
// field and the long one each from the keystream's start), a byte equal
// to its keystream byte left as it is, and the zeros after the texts left
// zero.
inline TailVectors Combine(const TailVectors& v, const unsigned char* keystream) {
  const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(keystream));
  const __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(keystream + 8));
  const auto combine = [](__m128i x, __m128i k) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i mixed = _mm_xor_si128(x, k);
    const __m128i combined = _mm_or_si128(mixed, _mm_and_si128(x, _mm_cmpeq_epi8(mixed, zero)));
    return _mm_andnot_si128(_mm_cmpeq_epi8(x, zero), combined);
  };
  return {combine(v.low, _mm_unpacklo_epi64(first, first)), combine(v.high, second)};
}

// A record's fields from its three words, as words::LoadWord reads them.
inline TailVectors FromWords(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2) {
  return {_mm_set_epi64x(static_cast<long long>(w1), static_cast<long long>(w0)),
          _mm_set_epi64x(0, static_cast<long long>(w2))};
}

inline void Store(const TailVectors& v, unsigned char* bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), v.low);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16), v.high);
}

// The words of a record's texts, as RecordWords holds them.
inline void StoreWords(const TailVectors& v, std::uint64_t (&out)[3]) {
  unsigned char bytes[24];
  Store(v, bytes);
  for (int i = 0; i < 3; ++i) out[i] = words::LoadWord(bytes + 8 * i);
}

// ReadPlainAsciiLabels (record/label_text.h) of deciphered texts held as
// vectors: the same verdict and evidence.
inline bool ReadPlainAsciiLabels(const TailVectors& texts, std::size_t& evidence) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = texts.low, high = texts.high;
  // Past each text every byte is zero, so a top bit set is a byte of a text.
  if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) return false;
  const auto controls = [&](__m128i x) {
    return _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(x, zero), _mm_cmplt_epi8(x, Bytes(0x20))),
                        _mm_cmpeq_epi8(x, Bytes(0x7F)));
  };
  if (_mm_movemask_epi8(_mm_or_si128(controls(low), controls(high))) != 0) return false;
  const auto letters = [](__m128i x) {
    const __m128i folded = _mm_or_si128(x, Bytes(0x20));
    return _mm_and_si128(_mm_cmpgt_epi8(folded, Bytes('a' - 1)), _mm_cmplt_epi8(folded, Bytes('z' + 1)));
  };
  const auto digits = [](__m128i x) {
    return _mm_and_si128(_mm_cmpgt_epi8(x, Bytes('0' - 1)), _mm_cmplt_epi8(x, Bytes('9' + 1)));
  };
  // A capital is a letter whose bit 5 is clear.
  const auto capitals = [&](__m128i x, __m128i letter) {
    return _mm_and_si128(letter, _mm_cmpeq_epi8(_mm_and_si128(x, Bytes(0x20)), zero));
  };
  // One bit a byte: the short field's in bits 0-7, the long field's in
  // 8-23, so the short field's last byte (bit 7) is the seam.
  const __m128i lettersLow = letters(low), lettersHigh = letters(high);
  AsciiMarks marks;
  marks.letters = Bits(lettersLow, lettersHigh);
  marks.digits = Bits(digits(low), digits(high));
  marks.upper = Bits(capitals(low, lettersLow), capitals(high, lettersHigh));
  return ReadPlainAsciiMarks(marks, 0x80u, evidence);
}

}  // namespace quillmark::vectors

#endif
