// What the tool's tests share: a scratch directory with fixture files made
// without the tool, and small helpers to build expected output.
#pragma once

#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmark/quillmark.h"
#include "record/info_record.h"
#include "record/record_store.h"
#include "support/gtest_support.h"
#include "tool_runner.h"

namespace quillmark::testing {

// A key other than the built-in one, to show which key a record was made with.
inline const char* const kOtherKey = "Other-Key-77";
// A text file of 49 bytes: its last 24 bytes have a record's layout (no
// zero byte), but decipher to no label.
inline const char* const kNote = "This is a note of forty-nine bytes in a text fil\n";

inline std::string Joined(const std::vector<std::string>& names, char separator) {
  std::string out;
  for (const std::string& name : names) out += name + separator;
  return out;
}

inline Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The memory a stamp leaves beside a file where the presence rule alone
// would not find its record again.
inline const char* const kMemoryAttribute = "user.quillmark";

// Whether the file at `path` carries a stamp's memory.
inline bool HasMemory(const std::string& path) {
  return ::getxattr(path.c_str(), kMemoryAttribute, nullptr, 0) >= 0;
}

// The tool as it runs with QUILLMARK_MEMORY=off: it writes no memory, so
// what it stamps is left to the presence rule alone.
inline ToolRunOptions MemoryOff(ToolRunOptions options = {}) {
  options.env.push_back({"QUILLMARK_MEMORY", std::string("off")});
  return options;
}

class ToolTest : public FileTest {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    WriteAll(dir.File(name), bytes);
    return dir.File(name);
  }
  // A new file `name` holding `bytes`, with no memory: a file rewritten in
  // place keeps the attributes it had, so the old one is unlinked first.
  // Record bytes written this way are left to the presence rule alone.
  std::string Fresh(const std::string& name, const Bytes& bytes) {
    ::unlink(dir.File(name).c_str());
    return Write(name, bytes);
  }
  // What SetInfo does in a host whose QUILLMARK_KEY was `key` (null:
  // unset) when it loaded the library.
  int SetInfoWithKey(const std::string& path, const char* shortText, const char* longText,
                     const char* key) {
    if (key == nullptr) return SetInfo(path.c_str(), shortText, longText);
#ifdef QUILLMARK_LIBRARY_PATH
    const LibraryWithKey library(QUILLMARK_LIBRARY_PATH, dir.path(), key);
    return library.SetInfo(path.c_str(), shortText, longText);
#else
    // A static library is the core's code; nothing else can load it again.
    const Keystream keystream = KeystreamFor(key);
    return StampRecord(path.c_str(), EncipherRecord(shortText, longText, keystream), keystream).ok()
               ? 1
               : 0;
#endif
  }
  // A plain file stamped by the library itself.
  std::string Stamped(const std::string& name, const char* shortText, const char* longText,
                      const char* key = nullptr) {
    const std::string path = Plain(name);
    EXPECT_EQ(SetInfoWithKey(path, shortText, longText, key), 1);
    return path;
  }
  // `count` plain files in the scratch directory, named f0, f1, ..., of
  // different sizes.
  std::vector<std::string> Files(std::size_t count, const std::string& prefix = "f") {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
      names.push_back(Plain(prefix + std::to_string(i), 30 + i % 200));
    }
    return names;
  }
};

}  // namespace quillmark::testing
