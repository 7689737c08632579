// Transform draws the default key's first keystream bytes from a table
// built at compile time, steps the registers for everything else, and the
// record code combines texts with the keystream KeystreamOf draws. All
// three must give the same text, and the first two leave the registers in
// the same state, for texts shorter than, as long as and longer than the
// table.
#include <gtest/gtest.h>

#include <string>

#include "cipher/cipher_constants.h"
#include "support/test_support.h"

namespace {

// Longest text tried: well past the table's 16 bytes.
constexpr int kLongestText = 40;

std::string TextOf(int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(i * 37 % 256);  // zeros too
  return text;
}

TEST(CipherPathsTest, TableStepsAndDrawnKeystreamGiveTheSameTextAndEndState) {
  const std::string defaultKey(quillmark::cipher::DefaultKey, quillmark::cipher::kKeyLength);
  const char* keys[] = {nullptr, "", defaultKey.c_str(), "another key!", "k", "\x80\xff high"};
  for (const char* key : keys) {
    for (int length = 0; length <= kLongestText; ++length) {
      SCOPED_TRACE(std::string(key == nullptr ? "<null>" : key) + " / " + std::to_string(length));
      EXPECT_EQ(quillmark::testing::CipherPathsDisagree(key, TextOf(length)), "");
    }
  }
}

}  // namespace
