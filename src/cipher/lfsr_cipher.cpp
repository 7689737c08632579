#include "lfsr_cipher.h"

#include "cipher_constants.h"

namespace cc = quillmark::cipher;

namespace {

// A key character as a signed 8-bit value widened with its sign, so that a
// character of 0x80 or above fills the more significant bytes with ones.
std::uint32_t LoadValue(char ch) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(ch)));
}

}  // namespace

CLfsrCipher::CLfsrCipher()
    : m_lfsrA(cc::kConstructionSeedA),
      m_lfsrB(cc::kConstructionSeedB),
      m_lfsrC(cc::kConstructionSeedC),
      m_maskA(cc::kFeedbackMaskA),
      m_maskB(cc::kFeedbackMaskB),
      m_maskC(cc::kFeedbackMaskC),
      m_clearA(cc::kClearMaskA),
      m_clearB(cc::kClearMaskB),
      m_clearC(cc::kClearMaskC),
      m_setA(cc::kSetMaskA),
      m_setB(cc::kSetMaskB),
      m_setC(cc::kSetMaskC) {}

CLfsrCipher::~CLfsrCipher() = default;

void CLfsrCipher::Transform(const char* key, CString& text) {
  SetKey(key);
  const int length = text.GetLength();
  for (int i = 0; i < length; ++i) {
    char ch = text.GetAt(i);
    TransformChar(ch);
    text.SetAt(i, ch);
  }
}

void CLfsrCipher::SetKey(const char* key) {
  m_key = key;
  CString working = m_key.IsEmpty() ? CString(cc::DefaultKey) : m_key;
  for (int i = 0; working.GetLength() < cc::kKeyLength; ++i) {
    working += working.GetAt(i);
  }

  // The registers are only touched once the working text is complete.
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  for (int j = 0; j < cc::kCharsPerRegister; ++j) {
    a = (a << 8) | LoadValue(working.GetAt(j));
    b = (b << 8) | LoadValue(working.GetAt(j + cc::kCharsPerRegister));
    c = (c << 8) | LoadValue(working.GetAt(j + 2 * cc::kCharsPerRegister));
  }
  m_lfsrA = a != 0 ? a : cc::kResetSeedA;
  m_lfsrB = b != 0 ? b : cc::kResetSeedB;
  m_lfsrC = c != 0 ? c : cc::kResetSeedC;
}

void CLfsrCipher::GetKey(CString& out) const { out = m_key; }

void CLfsrCipher::TransformChar(char& ch) {
  std::uint32_t outB = m_lfsrB & 1u;
  std::uint32_t outC = m_lfsrC & 1u;
  unsigned keystream = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (cc::StepRegister(m_lfsrA, m_maskA, m_clearA, m_setA) != 0) {
      outB = cc::StepRegister(m_lfsrB, m_maskB, m_clearB, m_setB);
    } else {
      outC = cc::StepRegister(m_lfsrC, m_maskC, m_clearC, m_setC);
    }
    keystream = ((keystream << 1) & 0xFFu) | (outB ^ outC);
  }
  const auto plain = static_cast<unsigned char>(ch);
  if ((plain ^ keystream) != 0) {
    ch = static_cast<char>(plain ^ keystream);
  }
}
