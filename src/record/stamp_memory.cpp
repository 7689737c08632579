#include "record/stamp_memory.h"

#include <cstring>
#include <string>

#include "classlib/environment.h"

namespace quillmark {
namespace {

// The first 4 bytes: a name and a format number, so that a later format,
// or a value another program left under the same name, is told apart.
constexpr unsigned char kFormat[4] = {'Q', 'm', 'k', 1};
constexpr std::size_t kLengthOffset = 4;
constexpr std::size_t kRecordOffset = 12;
constexpr std::size_t kCheckOffset = kRecordOffset + kRecordSize;
static_assert(kCheckOffset + 4 == kMemorySize, "the memory's fields fill it");

// A 64-bit mix of the keystream and the memory's first 36 bytes (FNV-1a,
// then a murmur3 finaliser so that every input bit reaches the 32 bits
// kept). Not a secret: it ties a memory to the key it was written with,
// so that a record read under another key is not taken for this key's,
// and makes a value that was not written whole fail. Its 32 bits say less
// of the keystream than the record's own bytes do.
std::uint32_t CheckOf(const unsigned char* memory, const Keystream& keystream) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&hash](const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      hash ^= bytes[i];
      hash *= 0x100000001b3ull;
    }
  };
  mix(keystream.data(), keystream.size());
  mix(memory, kCheckOffset);
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  return static_cast<std::uint32_t>(hash);
}

void PutLittleEndian(unsigned char* out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

bool FieldIsRunThenZeros(const FieldShape& shape, std::size_t size) { return shape.firstStray == size; }

}  // namespace

MemoryBytes MemoryOf(const RecordBytes& record, std::uint64_t fileLength, const Keystream& keystream) {
  MemoryBytes memory{};
  std::memcpy(memory.data(), kFormat, sizeof kFormat);
  PutLittleEndian(memory.data() + kLengthOffset, fileLength, 8);
  std::memcpy(memory.data() + kRecordOffset, record.data(), kRecordSize);
  PutLittleEndian(memory.data() + kCheckOffset, CheckOf(memory.data(), keystream), 4);
  return memory;
}

bool MemoryNames(const unsigned char* value, std::size_t size, const RecordBytes& tail,
                 std::uint64_t fileLength, const Keystream& keystream) {
  if (size != kMemorySize || fileLength < kRecordSize) return false;
  const MemoryBytes expected = MemoryOf(tail, fileLength, keystream);
  return std::memcmp(value, expected.data(), kMemorySize) == 0;
}

bool CouldBeStamped(const RecordBytes& tail, std::uint64_t fileLength) {
  const FieldShape shortField = ShortFieldShape(tail);
  const FieldShape longField = LongFieldShape(tail);
  return fileLength >= kRecordSize && FieldIsRunThenZeros(shortField, kShortFieldSize) &&
         FieldIsRunThenZeros(longField, kLongFieldSize) && (shortField.run != 0 || longField.run != 0);
}

bool NeedsMemory(const RecordBytes& record, std::uint64_t fileLength, const Keystream& keystream) {
  return CouldBeStamped(record, fileLength) && JudgeTail(record, fileLength, keystream) != TailKind::record;
}

bool MemoryWantedByEnvironment() {
  std::string value;
  if (!ReadEnvironmentVariable(kMemoryVariable, value)) return true;
  for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return !(value == "off" || value == "0" || value == "no" || value == "false");
}

}  // namespace quillmark
