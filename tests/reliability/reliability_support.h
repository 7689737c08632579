// Helpers of the reliability tests: calls run in a child process under a
// time limit, the records that SetInfo writes for known texts, and checks
// that a file kept every byte ahead of its record.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "record/info_record.h"
#include "support/test_support.h"

namespace quillmark::reliability {

using quillmark::testing::Bytes;
using quillmark::testing::PlainBytes;

// A pair of texts given to one SetInfo call.
struct TextPair {
  std::string shortText;
  std::string longText;
};

// The 24 bytes SetInfo writes for `pair` with the built-in key.
RecordBytes RecordOf(const TextPair& pair);

// How a child process ended.
struct ChildEnd {
  bool exited = false;    // returned from its body
  int code = -1;          // the body's result, when it exited
  int signal = 0;         // the signal that ended it, if any
  bool timedOut = false;  // still running at the deadline, then killed
  std::string Describe() const;
};

// Runs `body` in a forked child that exits with its result (0 to 255), and
// kills the child once `limit` has passed.
ChildEnd RunInChild(const std::function<int()>& body, std::chrono::milliseconds limit);

// Waits for `pid` up to `limit`, then kills it.
ChildEnd WaitForChild(int pid, std::chrono::milliseconds limit);

// Whether `now` begins with the first `length` bytes of `before`.
bool KeepsPrefix(const Bytes& now, const Bytes& before, std::size_t length);

// Whether the last 24 bytes of `file` are the record of one of `pairs`.
bool EndsInOneOf(const Bytes& file, const std::vector<TextPair>& pairs);

// Whether the zero-filled output buffers of GetInfo hold one of `pairs`.
bool HoldsOneOf(const char* shortOut, const char* longOut, const std::vector<TextPair>& pairs);

// Prints one line of figures that the reliability document quotes.
void ReportFigure(const std::string& line);

}  // namespace quillmark::reliability
