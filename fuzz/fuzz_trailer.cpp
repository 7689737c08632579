// Arbitrary bytes as the whole content of a file: the presence rule and
// deciphering on its last 24 bytes, then the same bytes on disk read back
// and stamped through the record store.
//
// Properties: a tail judged a record has a record's shape and texts that
// read as labels; texts that read as labels, enciphered, are judged a
// record unless their cipher bytes read as zero-padded text; deciphering hands out at most 8 and 16 nonzero bytes;
// enciphering those texts again gives the tail with each field cut at its
// first zero, so a record-shaped tail comes back byte for byte. On disk,
// the trailer read matches the bytes; a stamp replaces exactly a tail
// judged a record, else appends, and never changes a byte ahead of the
// record region.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "record/info_record.h"
#include "record/label_text.h"
#include "record/record_store.h"
#include "support/test_support.h"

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

// Whether both texts read as labels, each judged against its field.
bool BothLabels(const std::string& shortText, const std::string& longText) {
  const auto* shortBytes = reinterpret_cast<const unsigned char*>(shortText.data());
  const auto* longBytes = reinterpret_cast<const unsigned char*>(longText.data());
  return CheckLabel(shortBytes, shortText.size(), kShortFieldSize).ok() &&
         CheckLabel(longBytes, longText.size(), kLongFieldSize).ok();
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

  for (const char* key : kKeys) {
    const Keystream keystream = KeystreamFor(key);
    const RecordTexts texts = DecipherRecord(tail, keystream);
    Check(texts.shortLength <= kShortFieldSize && texts.longLength <= kLongFieldSize,
          "deciphered texts fit their fields");
    const std::string shortText(texts.shortText.data(), texts.shortLength);
    const std::string longText(texts.longText.data(), texts.longLength);
    Check(shortText.find('\0') == std::string::npos && longText.find('\0') == std::string::npos,
          "deciphered texts hold no zero byte");
    const RecordBytes again = EncipherRecord(shortText.c_str(), longText.c_str(), keystream);
    Check(again == CutAtFirstZero(tail), "enciphering the deciphered texts gives the tail back");
    if (shaped) Check(again == tail, "a record-shaped tail round-trips byte for byte");

    const bool labels = BothLabels(shortText, longText);
    const TailKind kind = JudgeTail(tail, size, keystream);
    if (size < kRecordSize) {
      Check(kind == TailKind::too_short, "a short file has no record");
    } else if (!shaped) {
      Check(kind == TailKind::not_shaped, "a tail without a record's shape is no record");
    } else if (HasRawWords(tail) || IsTextFileEnd(tail) || IsZeroPaddedText(tail) || IsFill(tail)) {
      Check(kind == TailKind::text_end, "a tail of the file's own bytes under every key is judged so");
    } else if (!labels) {
      Check(kind == TailKind::not_text, "a shaped tail whose texts are no labels is no record");
    } else {
      Check(kind == (HasEvidenceEnough(texts) ? TailKind::record : TailKind::weak),
            "labels are a record exactly when they carry evidence enough");
    }
    // Whatever the rule's details, a few nonzero bytes are never acted on.
    std::size_t nonzero = 0;
    for (const unsigned char byte : tail) nonzero += byte != 0 ? 1 : 0;
    if (nonzero < kMinEvidenceShortAlone) {
      Check(kind != TailKind::record, "a tail of fewer nonzero bytes than letters needed is no record");
    }
  }
}

// The start of the input taken as the two texts a host would stamp: when
// both read as labels and the short one is not empty, the record they make
// is judged a record under the same key when they carry evidence enough,
// so a second stamp replaces it, and a weak record otherwise.
void CheckLabelsAreFound(const std::uint8_t* data, std::size_t size) {
  std::string texts(reinterpret_cast<const char*>(data), size);
  const std::string shortText = texts.substr(0, ::strnlen(texts.c_str(), kShortFieldSize));
  const std::string rest = size > shortText.size() + 1 ? texts.substr(shortText.size() + 1) : "";
  const std::string longText = rest.substr(0, ::strnlen(rest.c_str(), kLongFieldSize));
  if (shortText.empty() || !BothLabels(shortText, longText)) return;
  for (const char* key : kKeys) {
    const Keystream keystream = KeystreamFor(key);
    const RecordBytes record = EncipherRecord(shortText.c_str(), longText.c_str(), keystream);
    const TailKind expected = HasRawWords(record) || IsTextFileEnd(record) || IsZeroPaddedText(record) || IsFill(record)
                                  ? TailKind::text_end
                              : HasEvidenceEnough(DecipherRecord(record, keystream)) ? TailKind::record
                                                                                    : TailKind::weak;
    Check(JudgeTail(record, kRecordSize, keystream) == expected,
          "a record of label texts is found again under its key when it carries evidence enough");
  }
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
  Check(ReadTrailer(path.c_str(), FileAccess::shared, trailer).ok(), "a readable file's trailer is read");
  Check(trailer.fileLength == size, "the trailer gives the file's length");
  RecordBytes expected{};
  if (size >= kRecordSize) std::memcpy(expected.data(), data + size - kRecordSize, kRecordSize);
  Check(trailer.tail == expected, "the trailer holds the last 24 bytes, or zeros");

  const Keystream keystream = KeystreamFor(nullptr);
  const RecordBytes record = EncipherRecord("fuzz", "fuzzed file", keystream);
  const Outcome outcome = StampRecord(path.c_str(), record, keystream);
  Check(outcome.ok(), "a stamp on a writable file succeeds");
  const testing::Bytes now = testing::ReadAll(path);
  const bool replace = JudgeTail(expected, size, keystream) == TailKind::record;
  Check(outcome.action == (replace ? Action::replaced : Action::appended), "replace or append");
  const std::size_t kept = replace ? size - kRecordSize : size;
  Check(now.size() == kept + kRecordSize, "the file ends right after the record");
  Check(std::memcmp(now.data(), data, kept) == 0, "no byte ahead of the record changed");
  Check(std::memcmp(now.data() + kept, record.data(), kRecordSize) == 0, "the record is the tail");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckRecordCode(data, size);
  CheckLabelsAreFound(data, size);
  CheckOnDisk(data, size);
  return 0;
}
