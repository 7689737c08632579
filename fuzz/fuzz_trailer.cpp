// Arbitrary bytes as the whole content of a file: the shape test, the
// record search and deciphering on its last 24 bytes, then the same bytes
// on disk read back and stamped through the record store.
//
// Properties: a tail has a record's shape exactly when the search finds a
// record; deciphering hands out at most 8 and 16 nonzero bytes; enciphering
// those texts again gives the tail with each field cut at its first zero,
// so a record-shaped tail comes back byte for byte. On disk, the trailer
// read matches the bytes; a stamp replaces a found record or appends, and
// never changes a byte ahead of the record region.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "info_record.h"
#include "record_store.h"

using namespace quillmark;

namespace {

// Keys tried: the built-in one and one of the lengths SetKey repeats.
const char* const kKeys[] = {nullptr, "fuzz"};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

// Each field of `tail` up to its first zero byte, then zeros.
RecordBytes CutAtFirstZero(const RecordBytes& tail) {
  RecordBytes cut{};
  for (std::size_t i = 0; i < kShortFieldSize && tail[i] != 0; ++i) cut[i] = tail[i];
  for (std::size_t i = kLongFieldOffset; i < kRecordSize && tail[i] != 0; ++i) cut[i] = tail[i];
  return cut;
}

void CheckRecordCode(const std::uint8_t* data, std::size_t size) {
  RecordBytes tail{};
  if (size >= kRecordSize) std::memcpy(tail.data(), data + size - kRecordSize, kRecordSize);
  const bool shaped = HasRecordShape(tail);
  const auto found = FindRecord(tail, size);
  Check(found.has_value() == (shaped && size >= kRecordSize), "FindRecord agrees with the shape");
  if (found) Check(*found == size - kRecordSize, "a found record starts 24 bytes from the end");

  for (const char* key : kKeys) {
    const RecordTexts texts = DecipherRecord(tail, key);
    Check(texts.shortLength <= kShortFieldSize && texts.longLength <= kLongFieldSize,
          "deciphered texts fit their fields");
    const std::string shortText(texts.shortText.data(), texts.shortLength);
    const std::string longText(texts.longText.data(), texts.longLength);
    Check(shortText.find('\0') == std::string::npos && longText.find('\0') == std::string::npos,
          "deciphered texts hold no zero byte");
    const RecordBytes again = EncipherRecord(shortText.c_str(), longText.c_str(), key);
    Check(again == CutAtFirstZero(tail), "enciphering the deciphered texts gives the tail back");
    if (shaped) Check(again == tail, "a record-shaped tail round-trips byte for byte");
  }
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) Fail("cannot read the scratch file");
  std::uint8_t buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

const std::string& ScratchPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/quillmark-fuzz-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) Fail("cannot make a scratch file");
    ::close(fd);
    std::atexit([] { ::unlink(ScratchPath().c_str()); });
    return std::string(pattern);
  }();
  return path;
}

void CheckOnDisk(const std::uint8_t* data, std::size_t size) {
  const std::string& path = ScratchPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
    Fail("cannot write the scratch file");
  }

  Trailer trailer;
  Check(ReadTrailer(path.c_str(), trailer).ok(), "a readable file's trailer is read");
  Check(trailer.fileLength == size, "the trailer gives the file's length");
  RecordBytes expected{};
  if (size >= kRecordSize) std::memcpy(expected.data(), data + size - kRecordSize, kRecordSize);
  Check(trailer.tail == expected, "the trailer holds the last 24 bytes, or zeros");

  const RecordBytes record = EncipherRecord("fuzz", "fuzzed file", nullptr);
  const Outcome outcome = StampRecord(path.c_str(), record);
  Check(outcome.ok(), "a stamp on a writable file succeeds");
  const std::vector<std::uint8_t> now = ReadFile(path);
  const bool replace = FindRecord(expected, size).has_value();
  Check(outcome.action == (replace ? Action::replaced : Action::appended), "replace or append");
  const std::size_t kept = replace ? size - kRecordSize : size;
  Check(now.size() == kept + kRecordSize, "the file ends right after the record");
  Check(std::memcmp(now.data(), data, kept) == 0, "no byte ahead of the record changed");
  Check(std::memcmp(now.data() + kept, record.data(), kRecordSize) == 0, "the record is the tail");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckRecordCode(data, size);
  CheckOnDisk(data, size);
  return 0;
}
