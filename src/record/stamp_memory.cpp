#include "record/stamp_memory.h"

#include <cstring>
#include <string>

#include "classlib/environment.h"

namespace quillmark {
namespace {

// The first 4 bytes: a name and a format number, so that a later format,
// or a value another program left under the same name, is told apart.
constexpr unsigned char kFormat[4] = {'Q', 'm', 'k', 1};
static_assert(sizeof kFormat == kMemoryHeaderSize, "the format fills the header");
// Within an entry.
constexpr std::size_t kLengthOffset = 0;
constexpr std::size_t kRecordOffset = 8;
constexpr std::size_t kCheckOffset = kRecordOffset + kRecordSize;
static_assert(kCheckOffset + 4 == kMemoryEntrySize, "an entry's fields fill it");

// A 64-bit mix of the keystream, the format and an entry's length and
// record (FNV-1a, then a murmur3 finaliser so that every input bit reaches
// the 32 bits kept). Not a secret: it ties an entry to the key it was
// written with, so that a record read under another key is not taken for
// this key's, and makes a value that was not written whole fail. Its 32
// bits say less of the keystream than the record's own bytes do. For one
// entry this is the check of the 40-byte memory's first 36 bytes.
std::uint32_t CheckOf(const unsigned char* entry, const Keystream& keystream) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&hash](const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      hash ^= bytes[i];
      hash *= 0x100000001b3ull;
    }
  };
  mix(keystream.data(), keystream.size());
  mix(kFormat, sizeof kFormat);
  mix(entry, kCheckOffset);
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

std::uint64_t GetLittleEndian(const unsigned char* in, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return value;
}

bool FieldIsRunThenZeros(const FieldShape& shape, std::size_t size) { return shape.firstStray == size; }

}  // namespace

StampMemory StampMemory::FromValue(const unsigned char* value, std::size_t size) {
  StampMemory memory;
  if (value == nullptr || size < kMemorySize || size > kMaxMemorySize ||
      (size - kMemoryHeaderSize) % kMemoryEntrySize != 0 || std::memcmp(value, kFormat, sizeof kFormat) != 0) {
    return memory;
  }
  std::memcpy(memory.m_bytes.data(), value, size);
  memory.m_entries = (size - kMemoryHeaderSize) / kMemoryEntrySize;
  return memory;
}

bool StampMemory::Names(const RecordBytes& tail, std::uint64_t fileLength, const Keystream& keystream) const {
  if (fileLength < kRecordSize) return false;
  for (std::size_t i = 0; i < m_entries; ++i) {
    const unsigned char* entry = Entry(i);
    if (GetLittleEndian(entry + kLengthOffset, 8) == fileLength &&
        std::memcmp(entry + kRecordOffset, tail.data(), kRecordSize) == 0 &&
        GetLittleEndian(entry + kCheckOffset, 4) == CheckOf(entry, keystream)) {
      return true;
    }
  }
  return false;
}

std::uint64_t StampMemory::LengthAt(std::size_t index) const { return GetLittleEndian(Entry(index) + kLengthOffset, 8); }

RecordBytes StampMemory::RecordAt(std::size_t index) const {
  RecordBytes record{};
  std::memcpy(record.data(), Entry(index) + kRecordOffset, kRecordSize);
  return record;
}

void StampMemory::KeepBelow(std::uint64_t fileLength) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_entries; ++i) {
    if (LengthAt(i) >= fileLength) continue;
    if (kept != i) std::memmove(Entry(kept), Entry(i), kMemoryEntrySize);
    ++kept;
  }
  m_entries = kept;
}

void StampMemory::PushEntry(const unsigned char* entry) {
  std::memcpy(m_bytes.data(), kFormat, sizeof kFormat);
  if (m_entries == kMaxMemoryEntries) {
    std::memmove(Entry(0), Entry(1), (kMaxMemoryEntries - 1) * kMemoryEntrySize);
    --m_entries;
  }
  std::memcpy(Entry(m_entries), entry, kMemoryEntrySize);
  ++m_entries;
}

void StampMemory::Add(const RecordBytes& record, std::uint64_t fileLength, const Keystream& keystream) {
  unsigned char entry[kMemoryEntrySize];
  PutLittleEndian(entry + kLengthOffset, fileLength, 8);
  std::memcpy(entry + kRecordOffset, record.data(), kRecordSize);
  PutLittleEndian(entry + kCheckOffset, CheckOf(entry, keystream), 4);
  PushEntry(entry);
}

void StampMemory::AddEntryOf(const StampMemory& other, std::size_t index) { PushEntry(other.Entry(index)); }

bool operator==(const StampMemory& a, const StampMemory& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

StampMemory MemoryOf(const RecordBytes& record, std::uint64_t fileLength, const Keystream& keystream) {
  StampMemory memory;
  memory.Add(record, fileLength, keystream);
  return memory;
}

bool CouldBeStamped(const RecordBytes& tail, std::uint64_t fileLength) {
  const FieldShape shortField = ShortFieldShape(tail);
  const FieldShape longField = LongFieldShape(tail);
  return fileLength >= kRecordSize && FieldIsRunThenZeros(shortField, kShortFieldSize) &&
         FieldIsRunThenZeros(longField, kLongFieldSize) && (shortField.run != 0 || longField.run != 0);
}

bool NeedsMemory(const RecordBytes& record, std::uint64_t fileLength, const Keystream& keystream, bool guess) {
  if (!CouldBeStamped(record, fileLength)) return false;
  return !guess || JudgeTail(record, fileLength, keystream) != TailKind::record;
}

Switch ReadSwitch(const char* variable) {
  std::string value;
  if (!ReadEnvironmentVariable(variable, value)) return Switch::unset;
  for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (value == "on" || value == "1" || value == "yes" || value == "true") return Switch::on;
  if (value == "off" || value == "0" || value == "no" || value == "false") return Switch::off;
  return Switch::invalid;
}

bool MemoryWantedByEnvironment() { return ReadSwitch(kMemoryVariable) != Switch::off; }

bool GuessWantedByEnvironment() {
  const Switch guess = ReadSwitch(kGuessVariable);
  return guess == Switch::unset || guess == Switch::on;
}

}  // namespace quillmark
