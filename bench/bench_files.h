// SPDX-License-Identifier: MIT
// What the per-call benchmarks share: the texts and files both sides
// work on, and the median they report.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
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

// A call on a file that nothing else opens can still be refused as in use
// (EWOULDBLOCK): the lock of the call before outlives its close while
// another process holds a reference to that open file for a moment, as
// readers of /proc/PID/fd and /proc/PID/fdinfo (lsof, monitoring agents)
// do; the lock goes with the last reference. Both sides meet it alike, and
// it is not the work measured, so such a call is tried again, 100 us
// later, up to 50 times, and counted.
inline int& InUseRetries() {
  static int retries = 0;
  return retries;
}

template <typename Call>
bool CallPastLingeringLock(const Call& call) {
  constexpr int kTries = 50;
  for (int attempt = 1;; ++attempt) {
    errno = 0;
    if (call()) return true;
    if ((errno != EWOULDBLOCK && errno != EAGAIN) || attempt == kTries) return false;
    ++InUseRetries();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// Says how many calls were tried again, if any: their blocks or
// iterations took that much longer.
inline void ReportInUseRetries() {
  if (InUseRetries() == 0) return;
  std::fprintf(stderr,
               "%d calls were refused as in use by a lock that outlived its close (another process "
               "looked at this one's open files) and were tried again\n",
               InUseRetries());
}
