// The one-pass presence rule against the rule written plainly
// (tests/support/slow_judge.cpp): the same verdict on every tail. Each
// input is a tail of its own (its first 24 bytes) and the choices that
// make 64 more (tests/support/tail_maker.h: label-like texts enciphered,
// record-shaped noise, text ends), under keys the input picks or writes;
// and 16 texts whose check, stopping place and evidence must agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "record/info_record.h"
#include "record/label_text.h"
#include "support/slow_judge.h"
#include "support/tail_maker.h"

using namespace quillmark;
using namespace quillmark::testing;

namespace {

constexpr int kTailsPerInput = 64;
constexpr int kTextsPerInput = 16;

[[noreturn]] void Mismatch(const char* what, const unsigned char* bytes, std::size_t size) {
  std::fprintf(stderr, "the judges differ: %s on", what);
  for (std::size_t i = 0; i < size; ++i) std::fprintf(stderr, " %02x", bytes[i]);
  std::fprintf(stderr, "\n");
  std::abort();
}

void Compare(const RecordBytes& tail, std::uint64_t length, const Keystream& keystream) {
  if (JudgeTail(tail, length, keystream) != SlowJudgeTail(tail, length, keystream)) {
    Mismatch("verdict", tail.data(), tail.size());
  }
  if (IsTextFileEnd(tail) != SlowIsTextFileEnd(tail)) Mismatch("text end", tail.data(), tail.size());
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
  Choices choices(data, size, 0);
  const Keystream keystream = KeyOf(choices);
  RecordBytes own{};
  std::memcpy(own.data(), data, size < kRecordSize ? size : kRecordSize);
  Compare(own, 4096, keystream);
  for (int i = 0; i < kTailsPerInput; ++i) {
    const Keystream key = i % 16 == 0 ? KeyOf(choices) : keystream;
    Compare(MakeTail(choices, key), choices.Below(32) == 0 ? choices.Below(kRecordSize) : 4096, key);
  }
  for (int i = 0; i < kTextsPerInput; ++i) {
    const std::size_t fieldSize = choices.Below(2) == 0 ? kShortFieldSize : kLongFieldSize;
    const std::string text = LabelLikeText(choices, fieldSize);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t evidence = 0, slowEvidence = 0;
    const LabelCheck check = ReadLabel(bytes, text.size(), fieldSize, evidence);
    const LabelCheck slow = SlowReadLabelOf(bytes, text.size(), fieldSize, slowEvidence);
    if (check.fault != slow.fault || check.at != slow.at || evidence != slowEvidence) {
      Mismatch("label", bytes, text.size());
    }
  }
  return 0;
}
