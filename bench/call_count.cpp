// A known number of SetInfo or GetInfo calls on one file that ends in the
// record they write, for bench/callgrind.sh: run with two counts, the
// difference of the instructions callgrind counts inside the calls,
// divided by the difference of the counts, is what one call costs, without
// the first call's one-time work (symbol binding, cold paths).
//
//   call_count set-ascii|set-cjk|set-latin1|get COUNT
//
// set-ascii stamps "Rev-B" / "Approved 2026-12", set-cjk "日本" / "東京都千代"
// (two and five CJK ideographs), set-latin1 "Größe" / "Qualität 2026" in
// Windows-1252 bytes, get reads the ASCII record back. It needs
// the library alone, so that the same counts can be taken of any commit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quillmark/quillmark.h"

namespace {

struct Texts {
  const char* shortText;
  const char* longText;
};

constexpr Texts kAscii{"Rev-B", "Approved 2026-12"};
constexpr Texts kLatin1{"Gr\xf6\xdf" "e", "Qualit\xe4t 2026"};
constexpr Texts kCjk{"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd\xe5\x8d\x83\xe4\xbb\xa3"};

// The file the calls work on: a page of zeros, then the record.
constexpr std::size_t kPlainSize = 4096;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: call_count set-ascii|set-cjk|set-latin1|get COUNT\n");
    return 2;
  }
  const std::string mode = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const Texts texts = mode == "set-cjk" ? kCjk : mode == "set-latin1" ? kLatin1 : kAscii;
  if (mode != "set-ascii" && mode != "set-cjk" && mode != "set-latin1" && mode != "get") {
    std::fprintf(stderr, "call_count: unknown mode %s\n", mode.c_str());
    return 2;
  }
  char path[] = "/tmp/quillmark-count-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0 || ::ftruncate(fd, kPlainSize) != 0 || ::close(fd) != 0) {
    std::perror("call_count: scratch file");
    return 1;
  }
  if (SetInfo(path, texts.shortText, texts.longText) != 1) {
    std::perror("call_count: first stamp");
    ::unlink(path);
    return 1;
  }
  char shortOut[9] = {};
  char longOut[17] = {};
  long failed = 0;
  for (long i = 0; i < count; ++i) {
    const int result = mode == "get" ? GetInfo(path, shortOut, longOut)
                                     : SetInfo(path, texts.shortText, texts.longText);
    failed += result == 1 ? 0 : 1;
  }
  struct stat st {};
  const bool sized = ::stat(path, &st) == 0 && st.st_size == static_cast<off_t>(kPlainSize + 24);
  ::unlink(path);
  if (failed != 0 || !sized) {
    std::fprintf(stderr, "call_count: %ld calls failed, or the file is not one record longer\n", failed);
    return 1;
  }
  return 0;
}
