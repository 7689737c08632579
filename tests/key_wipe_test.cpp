// That reading a key leaves it in no storage given back. A program of its
// own, since it replaces new and delete: every block it gives back can be
// searched, before it goes, for a text the test watches. new and delete are
// malloc's, so that the size of each block is known (malloc_usable_size)
// and ASan sees matched pairs; valgrind, which puts its own new in place
// and not this delete, does not run it.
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
