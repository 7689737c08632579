// What a stamp leaves with the file so that the record it wrote is known
// again exactly: the record's 24 bytes, the file's length after the write
// and a check tied to the key, kept beside the file in a small value that
// the file system holds with it (CFile::ReadAttribute). A tail that
// matches its memory is the library's own record whatever its texts: a
// short label, an empty short text, binary texts. Every other tail is left
// to the presence rule (JudgeTail).
//
// The memory holds nothing that the file's last 24 bytes do not already
// show but its length and the check; a stale memory (the file appended to,
// cut, edited or restored from elsewhere), one of another size and one that
// fails its check are no memory at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "record/info_record.h"

namespace quillmark {

// The name of the value: "user.quillmark" as a Linux extended attribute,
// the stream "quillmark" on NTFS.
inline constexpr const char* kMemoryName = "quillmark";

// The memory's bytes: 4 of format, 8 of length (little-endian), the 24
// record bytes, 4 of check.
inline constexpr std::size_t kMemorySize = 40;
using MemoryBytes = std::array<unsigned char, kMemorySize>;

// The memory of `record`, the last 24 bytes of a file of `fileLength`
// bytes, written with `keystream`.
MemoryBytes MemoryOf(const RecordBytes& record, std::uint64_t fileLength, const Keystream& keystream);

// Whether the `size` bytes of `value` are the memory of exactly this tail
// of a file of `fileLength` bytes, written with `keystream`.
bool MemoryNames(const unsigned char* value, std::size_t size, const RecordBytes& tail,
                 std::uint64_t fileLength, const Keystream& keystream);

// Whether a stamp could have left `tail` and remembered it: each field a
// run of nonzero bytes then zeros, the short one empty too (as the exports
// allow), but not both. A record of two empty texts is 24 zero bytes, what
// countless zero-padded files end in; it carries nothing, is never
// remembered, and a stamp adds after it. Any other tail has no memory
// worth looking up, so a zero-padded file costs no look-up either.
bool CouldBeStamped(const RecordBytes& tail, std::uint64_t fileLength);

// Whether `record`, the end of a file of `fileLength` bytes, needs a memory
// to be found again: one a stamp remembers (CouldBeStamped) that the
// presence rule alone would not take as a record.
bool NeedsMemory(const RecordBytes& record, std::uint64_t fileLength, const Keystream& keystream);

// The setting that turns memories off: QUILLMARK_MEMORY=off (or 0, no,
// false) writes none. Memories already there are still read, and a strip
// still removes the one it acts on, so no memory outlives its record.
inline constexpr const char* kMemoryVariable = "QUILLMARK_MEMORY";

// Whether the environment, read now, leaves memories on.
bool MemoryWantedByEnvironment();

}  // namespace quillmark
