// POSIX backend of CFile: positional reads and writes on a descriptor, so
// that a call costs open, lock, stat, one read, one write and close.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file.h"

static_assert(sizeof(off_t) == 8, "large files need a 64-bit off_t");

namespace {

CFileException::Cause CauseOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return CFileException::fileNotFound;
    case ENAMETOOLONG:
    case ELOOP:
      return CFileException::badPath;
    case EACCES:
    case EPERM:
      return CFileException::accessDenied;
    case EROFS:
    case ETXTBSY:
      return CFileException::readOnly;
    case EWOULDBLOCK:
      return CFileException::sharingViolation;
    case EISDIR:
    case ENXIO:
    case ENODEV:
      return CFileException::notRegularFile;
    case ENOSPC:
    case EDQUOT:
      return CFileException::diskFull;
    case EFBIG:
      return CFileException::fileTooLarge;
    case EIO:
      return CFileException::hardIO;
    default:
      return CFileException::generic;
  }
}

[[noreturn]] void Raise(int err) { throw CFileException(CauseOf(err), err); }

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

CFile::~CFile() { Abort(); }

bool CFile::Open(const char* path, CFileException* error) {
  auto fail = [&](CFileException::Cause cause, int err) {
    if (error != nullptr) *error = CFileException(cause, err);
    return false;
  };
  if (IsOpen()) return fail(CFileException::generic, EBUSY);
  if (path == nullptr || *path == '\0') return fail(CFileException::badPath, ENOENT);

  // O_NONBLOCK keeps a FIFO or device from blocking the open; O_NOCTTY keeps
  // a terminal from becoming the host's controlling one.
  int fd;
  do {
    fd = ::open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    // A file that can be read but not written is read-only, not forbidden.
    if (err == EACCES && ::access(path, R_OK) == 0) return fail(CFileException::readOnly, err);
    return fail(CauseOf(err), err);
  }

  // flock belongs to the open file description, so it also shuts out other
  // opens by threads of this process, which a POSIX record lock would not.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  struct stat st {};
  if (rc != 0 || ::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(CauseOf(err), err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(CFileException::notRegularFile, EINVAL);
  }

  m_handle = fd;
  m_position = 0;
  m_length = static_cast<std::uint64_t>(st.st_size);
  return true;
}

void CFile::Seek(std::uint64_t position) {
  if (position > static_cast<std::uint64_t>(INT64_MAX)) Raise(EINVAL);
  m_position = position;
}

unsigned CFile::Read(void* buffer, unsigned count) {
  ssize_t got;
  do {
    got = ::pread(Descriptor(m_handle), buffer, count, static_cast<off_t>(m_position));
  } while (got < 0 && errno == EINTR);
  if (got < 0) Raise(errno);
  m_position += static_cast<std::uint64_t>(got);
  return static_cast<unsigned>(got);
}

void CFile::Write(const void* buffer, unsigned count) {
  ssize_t put;
  do {
    put = ::pwrite(Descriptor(m_handle), buffer, count, static_cast<off_t>(m_position));
  } while (put < 0 && errno == EINTR);
  if (put >= 0) {
    m_position += static_cast<std::uint64_t>(put);
    if (m_position > m_length) m_length = m_position;
  }
  if (put < 0) Raise(errno);
  // A short write means the device ran out of room part-way.
  if (static_cast<unsigned>(put) != count) Raise(ENOSPC);
}

void CFile::SetLength(std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(INT64_MAX)) Raise(EINVAL);
  int rc;
  do {
    rc = ::ftruncate(Descriptor(m_handle), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) Raise(errno);
  m_length = length;
}

void CFile::Close() {
  if (!IsOpen()) return;
  const int fd = Descriptor(m_handle);
  m_handle = kNoHandle;
  // The descriptor is gone even when close reports an error; never retry.
  if (::close(fd) != 0 && errno != EINTR) Raise(errno);
}

void CFile::Abort() noexcept {
  if (!IsOpen()) return;
  ::close(Descriptor(m_handle));
  m_handle = kNoHandle;
}
