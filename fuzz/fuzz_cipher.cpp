// The cipher on arbitrary keys and texts. The input is a key up to its
// first zero byte, then the text, zero bytes and all.
//
// Properties, from what Transform promises: the text keeps its length; a
// nonzero character never becomes zero; transforming again with the same
// key, on the same object or a new one, gives back every nonzero
// character; and the keystream table of the built-in key gives exactly
// what stepping the registers gives, text and end state alike.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cstring.h"
#include "lfsr_cipher.h"

using quillmark::CLfsrCipher;
using quillmark::CString;

namespace {

// Overrides nothing, but is not CLfsrCipher itself, so Transform steps the
// registers for every character instead of using the built-in key's table.
class SteppedCipher : public CLfsrCipher {};

// Characters drawn after a Transform to compare two ciphers' end states.
constexpr int kFollowOnChars = 8;

void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

CString ToCString(const std::string& bytes) {
  CString text;
  for (char ch : bytes) text += ch;
  return text;
}

std::string FromCString(const CString& text) {
  return std::string(text.GetString(), static_cast<std::size_t>(text.GetLength()));
}

void CheckWithKey(const char* key, const std::string& plain) {
  CLfsrCipher cipher;
  CString text = ToCString(plain);
  cipher.Transform(key, text);
  const std::string once = FromCString(text);
  Check(once.size() == plain.size(), "the text keeps its length");
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] != '\0') Check(once[i] != '\0', "a nonzero character stays nonzero");
  }

  cipher.Transform(key, text);  // same object
  const std::string twiceSame = FromCString(text);
  CLfsrCipher fresh;
  CString again = ToCString(once);
  fresh.Transform(key, again);  // new object
  const std::string twiceFresh = FromCString(again);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == '\0') continue;
    Check(twiceSame[i] == plain[i], "a second Transform on the same object restores the text");
    Check(twiceFresh[i] == plain[i], "a second Transform on a new object restores the text");
  }

  CLfsrCipher tabled;
  SteppedCipher stepped;
  CString a = ToCString(plain);
  CString b = ToCString(plain);
  tabled.Transform(key, a);
  stepped.Transform(key, b);
  Check(FromCString(a) == FromCString(b), "table and steps give the same text");
  for (int i = 0; i < kFollowOnChars; ++i) {
    char x = static_cast<char>(i);
    char y = static_cast<char>(i);
    tabled.TransformChar(x);
    stepped.TransformChar(y);
    Check(x == y, "table and steps leave the registers alike");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::size_t keyLength = ::strnlen(bytes, size);
  const std::string key(bytes, keyLength);
  const std::string plain =
      keyLength < size ? std::string(bytes + keyLength + 1, size - keyLength - 1) : std::string();
  CheckWithKey(key.c_str(), plain);
  CheckWithKey(nullptr, plain);
  return 0;
}
