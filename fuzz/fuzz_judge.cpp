// The presence rule on the tails a fuzzer finds, held to the independent
// model (tests/vectors/presence_model.py). Each input is a tail of its own
// (its first 24 bytes) and the choices that make 64 more
// (tests/support/tail_maker.h: label-like texts enciphered, record-shaped
// noise, text ends), under keys the input picks or writes, and 16 texts
// read as labels. With QUILLMARK_JUDGE_LOG set, every verdict is written
// to that file in the model's format; the proof stage runs the corpus
// again so and has the model check each line. While fuzzing, the rule's
// own promises are checked: a tail the rule takes is shaped and reads as
// labels with evidence enough, and no flag takes the file's own bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "record/info_record.h"
#include "record/label_text.h"
#include "support/tail_maker.h"

using namespace quillmark;
using namespace quillmark::testing;

namespace {

constexpr int kTailsPerInput = 64;
constexpr int kTextsPerInput = 16;

[[noreturn]] void Broken(const char* what, const unsigned char* bytes, std::size_t size) {
  std::fprintf(stderr, "the judge breaks its rule: %s on", what);
  for (std::size_t i = 0; i < size; ++i) std::fprintf(stderr, " %02x", bytes[i]);
  std::fprintf(stderr, "\n");
  std::abort();
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 15]);
  }
  return hex.empty() ? "-" : hex;
}

const char* const kKindNames[] = {"too_short", "not_shaped", "text_end", "not_text", "weak", "record"};
const char* const kFaultNames[] = {"none", "control", "text"};

void Judge(const RecordBytes& tail, std::uint64_t length, const Keystream& keystream, std::FILE* log) {
  const TailKind kind = JudgeTail(tail, length, keystream);
  const std::size_t evidence = RecordEvidence(DecipherRecord(tail, keystream));
  if (kind == TailKind::record && (!HasRecordShape(tail) || length < kRecordSize || evidence < kMinEvidenceShortAlone)) {
    Broken("a record without a record's shape or evidence", tail.data(), tail.size());
  }
  if (kind == TailKind::text_end && TakenAsRecord(tail, kind, true, keystream)) {
    Broken("the file's own bytes taken when forced", tail.data(), tail.size());
  }
  if (log != nullptr) {
    std::fprintf(log, "tail keystream=%s %s %llu %s %zu\n", Hex(keystream.data(), keystream.size()).c_str(),
                 Hex(tail.data(), tail.size()).c_str(), static_cast<unsigned long long>(length),
                 kKindNames[static_cast<int>(kind)], evidence);
  }
}

Keystream KeyOf(Choices& choices) {
  static const Keystream kBuiltIn = KeystreamFor(nullptr);
  static const Keystream kSite = KeystreamFor("site key 2026");
  switch (choices.Below(4)) {
    case 0: return kBuiltIn;
    case 1: return kSite;
    default: {
      // A key of the input's own, 1 to 12 bytes.
      std::string key;
      for (std::uint32_t n = 1 + choices.Below(12); n > 0; --n) key.push_back(static_cast<char>(1 + choices.Below(255)));
      return KeystreamFor(key.c_str());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* logName = std::getenv("QUILLMARK_JUDGE_LOG");
  std::FILE* log = logName != nullptr ? std::fopen(logName, "a") : nullptr;
  Choices choices(data, size, 0);
  const Keystream keystream = KeyOf(choices);
  RecordBytes own{};
  std::memcpy(own.data(), data, size < kRecordSize ? size : kRecordSize);
  Judge(own, 4096, keystream, log);
  for (int i = 0; i < kTailsPerInput; ++i) {
    const Keystream key = i % 16 == 0 ? KeyOf(choices) : keystream;
    Judge(MakeTail(choices, key), choices.Below(32) == 0 ? choices.Below(kRecordSize) : 4096, key, log);
  }
  for (int i = 0; i < kTextsPerInput; ++i) {
    const std::size_t fieldSize = choices.Below(2) == 0 ? kShortFieldSize : kLongFieldSize;
    const std::string text = LabelLikeText(choices, fieldSize);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t evidence = 0;
    const LabelCheck check = ReadLabel(bytes, text.size(), fieldSize, evidence);
    if (!check.ok() && evidence != 0) Broken("evidence of a text that is no label", bytes, text.size());
    if (log != nullptr) {
      std::fprintf(log, "label %zu %s %s %zu %zu\n", fieldSize, Hex(bytes, text.size()).c_str(),
                   kFaultNames[static_cast<int>(check.fault)], check.at, evidence);
    }
  }
  if (log != nullptr) std::fclose(log);
  return 0;
}
