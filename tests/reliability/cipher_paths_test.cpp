// Transform draws the default key's first keystream bytes from a table
// built at compile time, and steps the registers for everything else. Both
// ways must give the same text and leave the registers in the same state,
// for texts shorter than, as long as and longer than the table.
#include <gtest/gtest.h>

#include <string>

#include "cipher_constants.h"
#include "lfsr_cipher.h"

using quillmark::CLfsrCipher;
using quillmark::CString;

namespace {

// Overrides nothing, but is not CLfsrCipher itself, so Transform takes the
// steps for every character.
class SteppedCipher : public CLfsrCipher {};

// Longest text tried: well past the table's 16 bytes.
constexpr int kLongestText = 40;
// Characters drawn after the Transform to compare the registers' states.
constexpr int kFollowOnChars = 12;

CString TextOf(int length) {
  CString text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(i * 37 % 256);  // zeros too
  return text;
}

std::string Bytes(const CString& text) {
  return std::string(text.GetString(), static_cast<std::size_t>(text.GetLength()));
}

TEST(CipherPathsTest, TableAndStepsGiveTheSameTextAndEndState) {
  const std::string defaultKey(quillmark::cipher::DefaultKey, quillmark::cipher::kKeyLength);
  const char* keys[] = {nullptr, "", defaultKey.c_str(), "another key!", "k"};
  for (const char* key : keys) {
    for (int length = 0; length <= kLongestText; ++length) {
      SCOPED_TRACE(std::string(key == nullptr ? "<null>" : key) + " / " + std::to_string(length));
      CLfsrCipher tabled;
      SteppedCipher stepped;
      CString a = TextOf(length);
      CString b = TextOf(length);
      tabled.Transform(key, a);
      stepped.Transform(key, b);
      ASSERT_EQ(Bytes(a), Bytes(b));
      for (int i = 0; i < kFollowOnChars; ++i) {
        char x = static_cast<char>(i);
        char y = static_cast<char>(i);
        tabled.TransformChar(x);
        stepped.TransformChar(y);
        ASSERT_EQ(x, y) << "registers differ after the Transform";
      }
    }
  }
}

}  // namespace
