// SPDX-License-Identifier: MIT
// What the per-call benchmarks share: the texts and files both sides
// work on, and the median they report.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillmark/quillmark.h"

// Texts of full field length, so the cipher does its most work.
inline constexpr const char* kShortText = "8 bytes!";
inline constexpr const char* kLongText = "sixteen bytes...";
// The small file: one page.
inline constexpr off_t kSmallSize = 4096;
// The large file: sparse, far past 4 GiB, so only its last block exists.
inline constexpr off_t kLargeSize = off_t{8} << 30;

// Makes a file of `size` bytes that ends in the record both sides write,
// so each call replaces it and the file never changes length.
inline bool MakeStampedFile(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  const bool sized = ::ftruncate(fd, size) == 0;
  ::close(fd);
  return sized && SetInfo(path.c_str(), kShortText, kLongText) == 1;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
