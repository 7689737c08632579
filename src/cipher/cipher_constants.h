// The stream cipher's constants. Records are readable only by a build with
// the same key and the same nine masks, so none of these may ever change.
#pragma once

#include <cstdint>

#include "quillmark_key.h"  // generated from the QUILLMARK_DEFAULT_KEY setting

namespace quillmark::cipher {

// Characters of key text that load the three registers, four each.
inline constexpr int kKeyLength = 12;
inline constexpr int kCharsPerRegister = 4;

// The key used when a call passes none. Its value is a build setting, not
// source text, so a deployment can pick its own without touching the code.
inline constexpr char DefaultKey[kKeyLength + 1] = QUILLMARK_DEFAULT_KEY_INITIALIZER;

// Register widths. Each register is a Galois LFSR of this many bits whose
// period is 2^width - 1; the widths are pairwise coprime so the three
// periods are too, as the alternating-step generator needs for its full
// period and linear complexity.
inline constexpr int kWidthA = 32;
inline constexpr int kWidthB = 31;
inline constexpr int kWidthC = 29;

// Feedback masks: bit i is the coefficient of x^i of a primitive polynomial
// of the register's width (the x^width term is implied by the set mask).
//   A: x^32 + x^19 + x^18 + x^15 + x^3 + x + 1
//   B: x^31 + x^30 + x^27 + x^26 + x^20 + x^3 + 1
//   C: x^29 + x^25 + x^22 + x^21 + x^18 + x^9 + 1
inline constexpr std::uint32_t kFeedbackMaskA = 0x000C800Bu;
inline constexpr std::uint32_t kFeedbackMaskB = 0x4C100009u;
inline constexpr std::uint32_t kFeedbackMaskC = 0x02640201u;

// Clear masks: the low width-1 bits. Bit width-1 is where the output bit
// re-enters the register, so everything from there up is driven by the
// matching set mask.
inline constexpr std::uint32_t kClearMaskA = (std::uint32_t{1} << (kWidthA - 1)) - 1u;
inline constexpr std::uint32_t kClearMaskB = (std::uint32_t{1} << (kWidthB - 1)) - 1u;
inline constexpr std::uint32_t kClearMaskC = (std::uint32_t{1} << (kWidthC - 1)) - 1u;

// Set masks: exactly the top bits that the clear masks remove.
inline constexpr std::uint32_t kSetMaskA = ~kClearMaskA;
inline constexpr std::uint32_t kSetMaskB = ~kClearMaskB;
inline constexpr std::uint32_t kSetMaskC = ~kClearMaskC;

// Register contents of a newly built cipher, before any key is loaded.
// They never influence Transform, which always keys first.
inline constexpr std::uint32_t kConstructionSeedA = 0x510E527Fu;
inline constexpr std::uint32_t kConstructionSeedB = 0x9B05688Cu;
inline constexpr std::uint32_t kConstructionSeedC = 0x1F83D9ABu;

// Values for a register that loading left at zero, which would otherwise
// put out zeros for ever. A key text cannot cause this: its characters are
// nonzero and each register's last character becomes its lowest byte.
inline constexpr std::uint32_t kResetSeedA = 0x6A09E667u;
inline constexpr std::uint32_t kResetSeedB = 0xBB67AE85u;
inline constexpr std::uint32_t kResetSeedC = 0x3C6EF372u;

constexpr bool IsKeyText(const char (&key)[kKeyLength + 1]) {
  for (int i = 0; i < kKeyLength; ++i) {
    if (key[i] == '\0') return false;
  }
  return key[kKeyLength] == '\0';
}
static_assert(IsKeyText(DefaultKey), "the default key is 12 nonzero characters");
static_assert((kClearMaskA & 0x80000000u) == 0 && (kClearMaskB & 0x80000000u) == 0 &&
                  (kClearMaskC & 0x80000000u) == 0,
              "bit 31 is always driven by the set mask");
static_assert(kConstructionSeedA != 0 && kConstructionSeedB != 0 && kConstructionSeedC != 0 &&
                  kResetSeedA != 0 && kResetSeedB != 0 && kResetSeedC != 0,
              "a zero register would stay zero");
static_assert(kConstructionSeedA != kResetSeedA && kConstructionSeedB != kResetSeedB &&
                  kConstructionSeedC != kResetSeedC,
              "construction and reset seeds differ");

}  // namespace quillmark::cipher
