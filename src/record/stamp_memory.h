// What a stamp leaves with the file so that the records it wrote are known
// again exactly: for each, the file's length with it at its end, its 24
// bytes and a check tied to the key, kept beside the file in a small value
// that the file system holds with it (CFile::ReadAttribute). A tail that an
// entry names (that length, those bytes, that key) is the library's own
// record whatever its texts: a short label, an empty short text, binary
// texts. Every other tail is left to the presence rule (JudgeTail), or,
// with guessing off, to nothing: it is the file's own.
//
// A memory holds the records of the stack a file ends in, oldest first:
// a record added after another (set --append) is a new entry above it,
// and a strip that cuts the top entry's record leaves the ones below
// named. While a record is being written the value can hold two entries
// of one length, the record being replaced and the one replacing it, so
// that a process killed between the write of the bytes and that of the
// memory leaves a file whose tail is named whichever of the two it holds.
//
// The memory says nothing that the file's bytes do not already show but
// the lengths and the checks; an entry whose length or bytes do not match
// the file (it was appended to, cut, edited or restored from elsewhere) and
// one that fails its check under the key in use name nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "record/info_record.h"

namespace quillmark {

// The name of the value: "user.quillmark" as a Linux extended attribute,
// the stream "quillmark" on NTFS.
inline constexpr const char* kMemoryName = "quillmark";

// The value's bytes: 4 of format, then entries of 8 bytes of length
// (little-endian), the 24 record bytes and 4 of check. A memory of one
// entry is 40 bytes, the form every earlier memory has.
inline constexpr std::size_t kMemoryHeaderSize = 4;
inline constexpr std::size_t kMemoryEntrySize = 36;
inline constexpr std::size_t kMemorySize = kMemoryHeaderSize + kMemoryEntrySize;
// Records of one stack remembered at most; a deeper stack forgets its
// lowest. Eight entries keep the value at 292 bytes, well inside the
// smallest attribute space ext4 gives a file (a 4 KiB block shared with the
// file's other attributes).
inline constexpr std::size_t kMaxMemoryEntries = 8;
inline constexpr std::size_t kMaxMemorySize = kMemoryHeaderSize + kMaxMemoryEntries * kMemoryEntrySize;

// A memory as read from a file or being built for one.
class StampMemory {
 public:
  // The value read: `size` bytes of `value`. A value of no memory's shape
  // (another size, another format) is an empty memory.
  static StampMemory FromValue(const unsigned char* value, std::size_t size);

  bool empty() const { return m_entries == 0; }
  std::size_t entries() const { return m_entries; }
  // The value to write: the format and the entries; only when not empty.
  const unsigned char* data() const { return m_bytes.data(); }
  std::size_t size() const { return empty() ? 0 : kMemoryHeaderSize + m_entries * kMemoryEntrySize; }

  // Whether an entry names `tail` as the end of a file of `fileLength`
  // bytes, written with `keystream`.
  bool Names(const RecordBytes& tail, std::uint64_t fileLength, const Keystream& keystream) const;
  // The length and bytes of entry `index`, oldest first, whatever its key.
  std::uint64_t LengthAt(std::size_t index) const;
  RecordBytes RecordAt(std::size_t index) const;

  // Keeps only the entries of records that end before `fileLength`: those
  // below a record that is replaced or cut.
  void KeepBelow(std::uint64_t fileLength);
  // Keeps only the entries of records that end at or before `fileLength`.
  void KeepUpTo(std::uint64_t fileLength) { KeepBelow(fileLength + 1); }
  // Adds an entry for `record`, the end of a file of `fileLength` bytes,
  // written with `keystream`; when full, the oldest entry goes.
  void Add(const RecordBytes& record, std::uint64_t fileLength, const Keystream& keystream);
  // Adds entry `index` of `other` as it is (its key unknown here).
  void AddEntryOf(const StampMemory& other, std::size_t index);

  friend bool operator==(const StampMemory& a, const StampMemory& b);
  friend bool operator!=(const StampMemory& a, const StampMemory& b) { return !(a == b); }

 private:
  unsigned char* Entry(std::size_t index) { return m_bytes.data() + kMemoryHeaderSize + index * kMemoryEntrySize; }
  const unsigned char* Entry(std::size_t index) const {
    return m_bytes.data() + kMemoryHeaderSize + index * kMemoryEntrySize;
  }
  void PushEntry(const unsigned char* entry);

  std::array<unsigned char, kMaxMemorySize> m_bytes{};
  std::size_t m_entries = 0;
};

// The one-entry memory of `record`, the last 24 bytes of a file of
// `fileLength` bytes, written with `keystream`.
StampMemory MemoryOf(const RecordBytes& record, std::uint64_t fileLength, const Keystream& keystream);

// Whether a stamp could have left `tail` and remembered it: each field a
// run of nonzero bytes then zeros, the short one empty too (as the exports
// allow), but not both. A record of two empty texts is 24 zero bytes, what
// countless zero-padded files end in; it carries nothing, is never
// remembered, and a stamp adds after it. Any other tail has no memory
// worth looking up, so a zero-padded file costs no look-up either.
bool CouldBeStamped(const RecordBytes& tail, std::uint64_t fileLength);

// Whether `record`, the end of a file of `fileLength` bytes, needs a memory
// to be found again: one a stamp remembers (CouldBeStamped) that the
// presence rule alone would not take as a record, or, with `guess` off,
// any one a stamp remembers.
bool NeedsMemory(const RecordBytes& record, std::uint64_t fileLength, const Keystream& keystream,
                 bool guess = true);

// The two settings read from the environment, each "on" or "off" (also
// 1/0, yes/no, true/false, in any case); unset or empty is the default.
// QUILLMARK_MEMORY=off writes no memory (memories already there are still
// read, and kept true: a strip still removes the entry it acts on).
// QUILLMARK_GUESS=off takes no tail for a record that no memory names.
inline constexpr const char* kMemoryVariable = "QUILLMARK_MEMORY";
inline constexpr const char* kGuessVariable = "QUILLMARK_GUESS";

enum class Switch { unset, on, off, invalid };

// The setting `variable` as the environment holds it now.
Switch ReadSwitch(const char* variable);

// Whether the environment, read now, leaves memories on: unless
// QUILLMARK_MEMORY is off. A value that is neither is taken as on, the
// reading that loses no record.
bool MemoryWantedByEnvironment();

// Whether the environment, read now, lets the presence rule decide tails
// no memory names: only when QUILLMARK_GUESS is unset or on. A value that
// is neither is taken as off, the reading that overwrites nothing.
bool GuessWantedByEnvironment();

}  // namespace quillmark
