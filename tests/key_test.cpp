// The key module the library, the tool and the Python module share: the
// key setting read from the environment at the moment of the call, a key
// file's first line, and the keystream either gives.
#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "record/info_record.h"
#include "record/key.h"
#include "support/test_support.h"

using namespace quillmark;
using namespace quillmark::testing;

// Every block this program gives back can be searched, before it goes, for
// a text the test watches: the storage the key code frees must not hold
// the key any more. new and delete are malloc's, so that the size of each
// block is known (malloc_usable_size) and the sanitizers see matched pairs.
namespace {
std::atomic<const char*> g_watched{nullptr};
std::atomic<int> g_freedHolding{0};

void Watch(void* block) {
  const char* const watched = g_watched.load();
  if (watched == nullptr || block == nullptr) return;
  if (::memmem(block, ::malloc_usable_size(block), watched, std::strlen(watched)) != nullptr) ++g_freedHolding;
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  Watch(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  Watch(block);
  std::free(block);
}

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

// The key file's bytes and its first line pass through storage of their
// own, which is overwritten before it is given back: no block freed while
// the key is read holds it, whether the line is taken or refused.
TEST(KeyFile, LeavesTheKeyInNoStorageItGivesBack) {
  const ScratchDir dir;
  // Longer than a string holds in itself, so that every copy is a block.
  const std::string key = "Key-Text-Never-Left-Behind-0123456789";
  struct {
    const char* name;
    std::string content;
    bool taken;
  } cases[] = {
      {"taken", key + "\r\nsecond line " + std::string(600, 'x') + "\n", true},
      {"refused: too long", key + std::string(1100, 'y') + "\n", false},
      {"refused: a zero byte", key + std::string(1, '\0') + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("key");
    WriteAll(path, FromString(c.content));
    Keystream keystream{};
    KeyFileError error;
    g_freedHolding = 0;
    g_watched = key.c_str();
    const bool read = KeystreamFromKeyFile(path.c_str(), keystream, error);
    g_watched = nullptr;
    EXPECT_EQ(read, c.taken);
    EXPECT_EQ(g_freedHolding.load(), 0);
  }
}

}  // namespace
