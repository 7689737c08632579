// The key module the library, the tool and the Python module share: the
// key setting read from the environment at the moment of the call, a key
// file's first line, and the keystream either gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "record/info_record.h"
#include "record/key.h"
#include "support/test_support.h"

using namespace quillmark;
using namespace quillmark::testing;

namespace {

// Sets QUILLMARK_KEY (null: unsets it) and puts it back as it was.
class KeyVariable {
 public:
  explicit KeyVariable(const char* value) {
    const char* before = std::getenv(kKeyVariable);
    m_had = before != nullptr;
    if (m_had) m_before = before;
    if (value != nullptr) {
      ::setenv(kKeyVariable, value, 1);
    } else {
      ::unsetenv(kKeyVariable);
    }
  }
  ~KeyVariable() {
    if (m_had) {
      ::setenv(kKeyVariable, m_before.c_str(), 1);
    } else {
      ::unsetenv(kKeyVariable);
    }
  }

 private:
  bool m_had = false;
  std::string m_before;
};

TEST(KeySetting, TheVariableWhenSetAndNotEmptyElseTheBuiltInKey) {
  const struct {
    const char* variable;
    const char* key;  // the key the setting must give; null: the built-in one
  } cases[] = {{nullptr, nullptr}, {"", nullptr}, {"Other-Key-77", "Other-Key-77"},
               {"\xc3\xa9t\xc3\xa9 key", "\xc3\xa9t\xc3\xa9 key"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable == nullptr ? "<unset>" : Hex(c.variable));
    const KeyVariable variable(c.variable);
    std::string key = "untouched";
    EXPECT_EQ(KeyFromEnvironment(key), c.key != nullptr);
    EXPECT_EQ(key, c.key != nullptr ? c.key : "untouched");
    EXPECT_EQ(KeystreamFromEnvironment(), KeystreamFor(c.key));
  }
}

TEST(KeySetting, IsReadAgainAtEachCall) {
  const KeyVariable first("first key");
  const Keystream before = KeystreamFromEnvironment();
  const KeyVariable second("second key");
  EXPECT_EQ(before, KeystreamFor("first key"));
  EXPECT_EQ(KeystreamFromEnvironment(), KeystreamFor("second key"));
}

TEST(KeyFile, GivesTheKeystreamOfItsFirstLineOrLeavesItAlone) {
  ScratchDir dir;
  const struct {
    const char* name;
    std::string content;
    const char* key;  // the first line's key; null: no key
    const char* reason;
  } cases[] = {
      {"crlf", "Other-Key-77\r\nsecond line\n", "Other-Key-77", ""},
      {"no line end", "Other-Key-77", "Other-Key-77", ""},
      {"empty line", "\nOther-Key-77\n", nullptr, "its first line is empty"},
      {"zero byte", std::string("Other\0Key\n", 10), nullptr, "its first line holds a zero byte"},
      {"too long", std::string(kMaxKeyLineLength + 1, 'k') + "\n", nullptr,
       "its first line is longer than 1024 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    WriteAll(path, FromString(c.content));
    const Keystream untouched = KeystreamFor("left as it was");
    Keystream keystream = untouched;
    KeyFileError error;
    EXPECT_EQ(KeystreamFromKeyFile(path.c_str(), keystream, error), c.key != nullptr);
    EXPECT_EQ(keystream, c.key != nullptr ? KeystreamFor(c.key) : untouched);
    if (c.key == nullptr) {
      EXPECT_EQ(error.status, Status::invalid_argument);
      EXPECT_EQ(error.osError, 0);
      EXPECT_EQ(error.reason, c.reason);
    }
  }

  Keystream keystream{};
  KeyFileError error;
  EXPECT_FALSE(KeystreamFromKeyFile(dir.File("missing").c_str(), keystream, error));
  EXPECT_EQ(error.status, Status::not_found);
  EXPECT_TRUE(error.reason.empty());
  EXPECT_FALSE(KeystreamFromKeyFile(dir.path().c_str(), keystream, error));
  EXPECT_EQ(error.status, Status::not_regular_file);
}

}  // namespace

// What the warnings about keys say of the cipher, held to it: of a key's
// first 12 bytes, the top bit of the 5th and the top three bits of the 9th
// never change the keystream, and every other bit of a key of printable
// characters does (KeyUse counts the bytes past the 12th and those a later
// byte of 0x80 or above hides; these bits are in every key).
TEST(KeyUse, OnlyTheTopBitOfThe5thByteAndTheTopThreeOfThe9thNeverCount) {
  std::uint32_t seed = 7;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int trial = 0; trial < 200; ++trial) {
    std::string key;
    for (int i = 0; i < 12; ++i) key.push_back(static_cast<char>(0x21 + (next() >> 8) % 94));
    const Keystream keystream = KeystreamFor(key.c_str());
    ASSERT_EQ(KeyUseOf(key).maskedBytes, 0u);
    for (std::size_t at = 0; at < 12; ++at) {
      for (unsigned bit = 0; bit < 8; ++bit) {
        std::string other = key;
        other[at] = static_cast<char>(other[at] ^ (1u << bit));
        if (other[at] == 0) continue;
        const bool counts = !(at == 4 && bit == 7) && !(at == 8 && bit >= 5);
        EXPECT_EQ(KeystreamFor(other.c_str()) != keystream, counts) << key << ", byte " << at + 1 << ", bit " << bit;
      }
    }
  }
}
