// Helpers of the reliability tests: the records that SetInfo writes for
// known texts, checks that a file kept every byte ahead of its record, and
// the figures the reliability document quotes. Calls in a child process
// under a time limit come from the test support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/info_record.h"
#include "support/test_support.h"

namespace quillmark::reliability {

using quillmark::kRecordSize;
using quillmark::testing::Bytes;
using quillmark::testing::ChildEnd;
using quillmark::testing::PlainBytes;
using quillmark::testing::ReadAll;
using quillmark::testing::RecordOf;
using quillmark::testing::RunInChild;
using quillmark::testing::RunInChildTelling;
using quillmark::testing::ScratchDir;
using quillmark::testing::WaitForChild;
using quillmark::testing::WriteAll;

// A pair of texts given to one SetInfo call.
struct TextPair {
  std::string shortText;
  std::string longText;
};

// Whether `now` begins with the first `length` bytes of `before`.
bool KeepsPrefix(const Bytes& now, const Bytes& before, std::size_t length);

// Whether the last 24 bytes of `file` are the record of one of `pairs`.
bool EndsInOneOf(const Bytes& file, const std::vector<TextPair>& pairs);

// Whether the zero-filled output buffers of GetInfo hold one of `pairs`.
bool HoldsOneOf(const char* shortOut, const char* longOut, const std::vector<TextPair>& pairs);

// Prints one line of figures that the reliability document quotes.
void ReportFigure(const std::string& line);

}  // namespace quillmark::reliability
