// The cipher on arbitrary keys and texts. The input is a key up to its
// first zero byte, then the text, zero bytes and all.
//
// Properties, from what Transform promises: the text keeps its length; a
// nonzero character never becomes zero; transforming again with the same
// key, on the same object or a new one, gives back every nonzero
// character; and the keystream table of the built-in key, stepping the
// registers and the drawn keystream the record code uses all give the same
// text, and the first two the same end state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "classlib/cstring.h"
#include "cipher/lfsr_cipher.h"
#include "support/test_support.h"

using quillmark::CLfsrCipher;
using quillmark::CString;
using quillmark::testing::FromCString;
using quillmark::testing::ToCString;

namespace {

void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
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

  const std::string disagreement = quillmark::testing::CipherPathsDisagree(key, plain);
  Check(disagreement.empty(), disagreement.c_str());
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
