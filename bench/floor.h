// The floor a call is measured against: the system calls that one SetInfo
// or GetInfo makes on a file that ends in a record, and nothing else.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "record/info_record.h"

// Take the name (O_PATH) and stat it, open the file through that
// descriptor's /proc/thread-self name (so that nothing but the regular file found is
// ever opened), close the name, lock, stat, read the tail, write `record`
// over it (`write` true, as SetInfo does), close.
inline bool FloorCall(const char* path, const unsigned char* record, bool write) {
  constexpr auto kSize = static_cast<ssize_t>(quillmark::kRecordSize);
  const int named = ::open(path, O_PATH | O_CLOEXEC);
  if (named < 0) return false;
  struct stat found {};
  char self[32];
  std::snprintf(self, sizeof self, "/proc/thread-self/fd/%d", named);
  const int fd = ::fstat(named, &found) == 0 ? ::open(self, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
  ::close(named);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char tail[quillmark::kRecordSize];
  bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 &&
            ::pread(fd, tail, quillmark::kRecordSize, st.st_size - kSize) == kSize;
  if (ok && write) ok = ::pwrite(fd, record, quillmark::kRecordSize, st.st_size - kSize) == kSize;
  return ::close(fd) == 0 && ok;
}
