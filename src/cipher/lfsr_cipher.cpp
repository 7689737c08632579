#include "cipher/lfsr_cipher.h"

#include <cstring>

#include "cipher/cipher_constants.h"

namespace quillmark {

namespace cc = cipher;

namespace {

struct Registers {
  std::uint32_t a, b, c;
};

// Feedback, clear and set masks of one register.
struct Masks {
  std::uint32_t feedback, clear, set;
};

constexpr Masks kMasksA{cc::kFeedbackMaskA, cc::kClearMaskA, cc::kSetMaskA};
constexpr Masks kMasksB{cc::kFeedbackMaskB, cc::kClearMaskB, cc::kSetMaskB};
constexpr Masks kMasksC{cc::kFeedbackMaskC, cc::kClearMaskC, cc::kSetMaskC};

// A key character as a signed 8-bit value widened with its sign, so that a
// character of 0x80 or above fills the more significant bytes with ones.
constexpr std::uint32_t LoadValue(char ch) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(ch)));
}

// The registers that 12 working key characters load; a register left zero
// takes its reset seed.
constexpr Registers LoadRegisters(const char* working) {
  Registers r{0, 0, 0};
  for (int j = 0; j < cc::kCharsPerRegister; ++j) {
    r.a = (r.a << 8) | LoadValue(working[j]);
    r.b = (r.b << 8) | LoadValue(working[j + cc::kCharsPerRegister]);
    r.c = (r.c << 8) | LoadValue(working[j + 2 * cc::kCharsPerRegister]);
  }
  if (r.a == 0) r.a = cc::kResetSeedA;
  if (r.b == 0) r.b = cc::kResetSeedB;
  if (r.c == 0) r.c = cc::kResetSeedC;
  return r;
}

// Steps the registers for one keystream byte and returns it. Works on a
// copy of the registers: the character being transformed may alias any
// byte of the cipher object, and stores to it would force reloads.
constexpr unsigned DrawKeystreamByte(Registers& r, const Masks& ma, const Masks& mb,
                                     const Masks& mc) {
  std::uint32_t outB = r.b & 1u;
  std::uint32_t outC = r.c & 1u;
  unsigned keystream = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (cc::StepRegister(r.a, ma.feedback, ma.clear, ma.set) != 0) {
      outB = cc::StepRegister(r.b, mb.feedback, mb.clear, mb.set);
    } else {
      outC = cc::StepRegister(r.c, mc.feedback, mc.clear, mc.set);
    }
    keystream = ((keystream << 1) & 0xFFu) | (outB ^ outC);
  }
  return keystream;
}

// Combines a character of a text in place.
inline void Combine(char& ch, unsigned keystream) {
  ch = static_cast<char>(cc::Combine(static_cast<unsigned char>(ch), static_cast<unsigned char>(keystream)));
}

// Keystream bytes known at build time: the default key's first ones, as
// many as the longer field of a record holds, found by the same steps as
// TransformChar. Stepping the registers bit by bit costs more than all the
// rest of a record call's own work; copying the bytes costs almost nothing.
constexpr int kTabledBytes = 16;

struct DefaultKeystream {
  unsigned char bytes[kTabledBytes]{};
};

constexpr DefaultKeystream MakeDefaultKeystream() {
  DefaultKeystream table;
  Registers r = LoadRegisters(cc::DefaultKey);
  for (int i = 0; i < kTabledBytes; ++i) {
    table.bytes[i] = static_cast<unsigned char>(DrawKeystreamByte(r, kMasksA, kMasksB, kMasksC));
  }
  return table;
}

constexpr DefaultKeystream kDefaultKeystream = MakeDefaultKeystream();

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

// The key's text goes with the cipher, overwritten.
CLfsrCipher::~CLfsrCipher() { m_key.Wipe(); }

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
  m_key.Wipe();  // a longer key would move the old one's storage away unwiped
  m_key = key;
  CString working = m_key.IsEmpty() ? CString(cc::DefaultKey) : m_key;
  for (int i = 0; working.GetLength() < cc::kKeyLength; ++i) {
    working += working.GetAt(i);
  }

  // The registers are only touched once the working text is complete.
  const Registers r = LoadRegisters(working.GetString());
  working.Wipe();
  m_lfsrA = r.a;
  m_lfsrB = r.b;
  m_lfsrC = r.c;
}

void CLfsrCipher::GetKey(CString& out) const { out = m_key; }

void CLfsrCipher::TransformChar(char& ch) {
  Registers r{m_lfsrA, m_lfsrB, m_lfsrC};
  const unsigned keystream = DrawKeystreamByte(r, {m_maskA, m_clearA, m_setA},
                                               {m_maskB, m_clearB, m_setB},
                                               {m_maskC, m_clearC, m_setC});
  m_lfsrA = r.a;
  m_lfsrB = r.b;
  m_lfsrC = r.c;
  Combine(ch, keystream);
}

void KeystreamOf(const char* key, unsigned char* out, std::size_t count) {
  const bool defaultKey = key == nullptr || *key == '\0';
  if (defaultKey && count <= static_cast<std::size_t>(kTabledBytes)) {
    std::memcpy(out, kDefaultKeystream.bytes, count);
    return;
  }
  // A zero character becomes its keystream byte, so drawing for zeros
  // gives the keystream itself.
  CLfsrCipher cipher;
  cipher.SetKey(key);
  for (std::size_t i = 0; i < count; ++i) {
    char ch = 0;
    cipher.TransformChar(ch);
    out[i] = static_cast<unsigned char>(ch);
  }
}

}  // namespace quillmark
