// How a host sees a call of the exports refused: 0, errno set to the
// reason, and not a byte of GetInfo's buffers written. For the programs
// that link the exports (library quillmark_export_calls).
#pragma once

#include <cerrno>
#include <functional>
#include <string>

namespace quillmark::testing {

// Left in errno before each call: no call has a reason to give it, so
// finding it after a 0 means the call set nothing.
constexpr int kHostErrno = EXDEV;
// What GetInfo's buffers hold before a call, so that every byte it writes shows.
constexpr char kUntouched = '#';

// GetInfo's two buffers as a careful host passes them, of 9 and 17 bytes,
// every byte kUntouched.
struct OutBuffers {
  OutBuffers();
  // Whether they hold the two texts, each followed by untouched bytes only.
  bool Hold(const std::string& shortText, const std::string& longText) const;
  bool Untouched() const { return Hold("", ""); }

  char shortOut[9];
  char longOut[17];
};

// `call` (named `what`) run with kHostErrno in errno: empty when it gave 0
// and left `expected` in errno, else what it did, in words.
std::string RefusedWith(const std::string& what, int expected, const std::function<int()>& call);

// SetInfo and GetInfo on `path`: empty when both gave 0 with `expected` in
// errno and GetInfo wrote nothing to its buffers, else what differed.
std::string RefusalProblems(const std::string& path, int expected);

}  // namespace quillmark::testing
