/*
 * Stateless comparisons that return a verdict and leave failing to the calling test, plus a
 * printer for result lines.
 */
#include "reliability_support.h"

#include <cstdio>
#include <cstring>

namespace quillmark::reliability {

bool KeepsPrefix(const Bytes& now, const Bytes& before, std::size_t length) {
  return now.size() >= length && before.size() >= length &&
         std::memcmp(now.data(), before.data(), length) == 0;
}

bool EndsInOneOf(const Bytes& file, const std::vector<TextPair>& pairs) {
  // Without this, the tail's start would fall before the buffer.
  if (file.size() < kRecordSize) return false;
  for (const auto& pair : pairs) {
    const Bytes record = RecordOf(pair.shortText, pair.longText);
    if (std::memcmp(file.data() + file.size() - kRecordSize, record.data(), kRecordSize) == 0) {
      return true;
    }
  }
  return false;
}

bool HoldsOneOf(const char* shortOut, const char* longOut, const std::vector<TextPair>& pairs) {
  for (const auto& pair : pairs) {
    // Both texts must match within one pair; halves of two different pairs count as foreign.
    if (pair.shortText == shortOut && pair.longText == longOut) return true;
  }
  return false;
}

void ReportFigure(const std::string& line) {
  std::printf("[ figures  ] %s\n", line.c_str());
  // Flushed now, so a later crash cannot lose the line.
  std::fflush(stdout);
}

}  // namespace quillmark::reliability
