// A known number of SetInfo or GetInfo calls on one file that ends in the
// record they write, for bench/callgrind.sh: run with two counts, the
// difference of the instructions callgrind counts inside the calls,
// divided by the difference of the counts, is what one call costs, without
// the first call's one-time work (symbol binding, cold paths).
//
//   call_count set-ascii|set-cjk|get COUNT
//
// set-ascii stamps "Rev-B" / "Approved 2026-12", set-cjk "日本" / "東京都千代"
// (two and five CJK ideographs), get reads the ASCII record back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quillmark/quillmark.h"
#include "support/test_support.h"

namespace {

struct Texts {
  const char* shortText;
  const char* longText;
};

constexpr Texts kAscii{"Rev-B", "Approved 2026-12"};
constexpr Texts kCjk{"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd\xe5\x8d\x83\xe4\xbb\xa3"};

// The file the calls work on: a page of zeros, then the record.
constexpr std::size_t kPlainSize = 4096;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: call_count set-ascii|set-cjk|get COUNT\n");
    return 2;
  }
  const std::string mode = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const Texts texts = mode == "set-cjk" ? kCjk : kAscii;
  if (mode != "set-ascii" && mode != "set-cjk" && mode != "get") {
    std::fprintf(stderr, "call_count: unknown mode %s\n", mode.c_str());
    return 2;
  }
  const quillmark::testing::ScratchDir dir;
  const std::string path = dir.File("counted");
  quillmark::testing::WriteAll(path, quillmark::testing::Bytes(kPlainSize, 0));
  if (SetInfo(path.c_str(), texts.shortText, texts.longText) != 1) {
    std::perror("call_count: first stamp");
    return 1;
  }
  char shortOut[9] = {};
  char longOut[17] = {};
  long failed = 0;
  for (long i = 0; i < count; ++i) {
    const int result = mode == "get" ? GetInfo(path.c_str(), shortOut, longOut)
                                     : SetInfo(path.c_str(), texts.shortText, texts.longText);
    failed += result == 1 ? 0 : 1;
  }
  const auto size = quillmark::testing::FileSize(path);
  if (failed != 0 || size != kPlainSize + 24) {
    std::fprintf(stderr, "call_count: %ld calls failed, file of %llu bytes\n", failed,
                 static_cast<unsigned long long>(size));
    return 1;
  }
  return 0;
}
