// Keyed keystream generator of three shift registers in an alternating-step
// arrangement: A is stepped once per keystream bit and its output selects
// whether B or C steps; the keystream bit is the XOR of B's and C's last
// outputs. Enciphering and deciphering are the same operation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "classlib/cstring.h"

namespace quillmark::cipher {

// One step of a register. Returns the output bit (bit 0 before the step);
// afterwards every bit covered by `set` equals that output bit.
constexpr std::uint32_t StepRegister(std::uint32_t& reg, std::uint32_t feedback,
                                     std::uint32_t clear, std::uint32_t set) {
  const std::uint32_t out = reg & 1u;
  reg = out != 0 ? ((reg ^ feedback) >> 1) | set : (reg >> 1) & clear;
  return out;
}

// Combines a character with a keystream byte. A character equal to the
// byte stays as it is, so a nonzero character never becomes zero, and
// combining twice with the same byte gives every nonzero character back.
constexpr unsigned char Combine(unsigned char ch, unsigned char keystream) {
  return (ch ^ keystream) != 0 ? static_cast<unsigned char>(ch ^ keystream) : ch;
}

}  // namespace quillmark::cipher

namespace quillmark {

class CLfsrCipher {
 public:
  CLfsrCipher();

  // Keys the registers from `key` (null or empty: the default key), then
  // transforms every character of `text` in place, index 0 first.
  virtual void Transform(const char* key, CString& text);
  // Stores the key text and loads the registers from it, repeated to 12
  // characters, or from the default key when it is empty.
  virtual void SetKey(const char* key);
  // The key text as last given to SetKey; never the default key.
  virtual void GetKey(CString& out) const;
  // Draws the next keystream byte and combines `ch` with it. A nonzero
  // character never becomes zero.
  virtual void TransformChar(char& ch);
  virtual ~CLfsrCipher();

  CLfsrCipher(const CLfsrCipher&) = default;
  CLfsrCipher& operator=(const CLfsrCipher&) = default;

 protected:
  CString m_key;
  std::uint32_t m_lfsrA;
  std::uint32_t m_lfsrB;
  std::uint32_t m_lfsrC;
  std::uint32_t m_maskA, m_maskB, m_maskC;
  std::uint32_t m_clearA, m_clearB, m_clearC;
  std::uint32_t m_setA, m_setB, m_setC;
};

// The first `count` keystream bytes that Transform combines a text with
// under `key` (null or empty: the default key): character i of a text is
// combined with byte i. The same for every text, so a caller that
// transforms several texts with one key can draw them once.
void KeystreamOf(const char* key, unsigned char* out, std::size_t count);

}  // namespace quillmark
