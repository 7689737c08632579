// The presence rule written plainly, step after step, apart from the core:
// the judge the core's one-pass JudgeTail is compared with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record/info_record.h"
#include "record/label_text.h"

namespace quillmark::testing {

// The verdict JudgeTail must give the same tail.
TailKind SlowJudgeTail(const RecordBytes& tail, std::uint64_t fileLength, const Keystream& keystream);

// CheckLabel's result, fault and stopping place, for the same text.
LabelCheck SlowCheckLabel(const unsigned char* text, std::size_t length, std::size_t fieldSize);

// ReadLabel's result and evidence.
LabelCheck SlowReadLabelOf(const unsigned char* text, std::size_t length, std::size_t fieldSize,
                           std::size_t& evidence);

// IsTextFileEnd's.
bool SlowIsTextFileEnd(const RecordBytes& tail);

}  // namespace quillmark::testing
