// Win32 backend of CFile: an exclusive (share mode 0) handle on an existing
// regular disk file, with 64-bit positioning, so files past 4 GiB work.
//
// Paths are ANSI strings, as for CreateFileA, but are opened with the wide
// API: converted with the code page the file APIs use, resolved the way
// Windows resolves them, and opened with the "\\?\" prefix, so that they
// may be of any length. The name is judged as resolved (path_win32.cpp):
// only a file path on a drive letter or a UNC share is opened, never a
// device. An entry of a directory the tool's walk holds is opened as the
// directory lists it, never through a link (directory_win32.cpp).
//
// A file is first looked at, opened without access to its bytes, and
// opened for them (again through that handle) only when it is a regular
// file on a disk: a directory, a FIFO, a device or a console is refused
// before any byte is read or written.
#include <windows.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "classlib/directory_win32.h"
#include "classlib/file.h"
#include "classlib/os_codes_win32.h"
#include "classlib/path_win32.h"

namespace quillmark {
namespace {

// No other opener, in this process or any other, may have the file while
// this handle is open.
constexpr DWORD kNoSharing = 0;

// A look at a file asks for none of its bytes and keeps no one out; a
// directory opens too (FILE_FLAG_BACKUP_SEMANTICS) and is refused as one.
constexpr DWORD kLookAccess = FILE_READ_ATTRIBUTES;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The code a failed open is reported with: the system's own, except for
// one that Wine gives what the library reports as something else. Wine
// fails the open of a Unix socket, or of a terminal it cannot attach
// (Z:\dev\tty), with ERROR_NO_SUCH_DEVICE: to a host, a file that is not a
// regular file, as a device or a pipe is.
DWORD OpenErrorCode(DWORD err) { return err == kNoSuchDeviceError ? kNotRegularFileError : err; }

[[noreturn]] void Raise(DWORD err) { throw CFileException(StatusOf(err), static_cast<int>(err)); }

[[noreturn]] void RaiseLastError() { Raise(GetLastError()); }

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// What an open goes on with: the path to open, or the status and system
// code the open is refused with (a name JudgeAnsiPath refuses, or what
// WhyDenied makes of a denied open).
struct Resolved {
  Status status = Status::ok;
  DWORD error = 0;
  std::wstring openPath;  // the "\\?\" path to open, when status is ok
};

Resolved Refused(Status status, DWORD error) {
  Resolved resolved;
  resolved.status = status;
  resolved.error = error;
  return resolved;
}

// Why an open refused with ERROR_ACCESS_DENIED, from the file's
// attributes: a directory, a file with the read-only attribute, or a plain
// lack of permission.
Resolved WhyDenied(DWORD attributes) {
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Refused(Status::not_regular_file, kDirectoryError);
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Refused(Status::read_only, ERROR_ACCESS_DENIED);
  }
  return Refused(Status::permission_denied, ERROR_ACCESS_DENIED);
}

Resolved WhyDenied(const std::wstring& openPath) { return WhyDenied(GetFileAttributesW(openPath.c_str())); }

// An OVERLAPPED naming an absolute offset: on a handle opened for
// synchronous I/O, ReadFile and WriteFile then work at that offset without
// a separate seek, and 64-bit offsets work in 32-bit builds too.
OVERLAPPED At(std::uint64_t position) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  return at;
}

// Both offset halves all ones: the write goes to the file's current end.
constexpr std::uint64_t kEndOfFile = ~std::uint64_t{0};

// Writes all of `count` bytes at `position` (or at the end), or raises.
void WriteAll(HANDLE handle, std::uint64_t position, const void* buffer, unsigned count) {
  OVERLAPPED at = At(position);
  DWORD put = 0;
  if (!WriteFile(handle, buffer, count, &put, &at)) {
    const DWORD err = GetLastError();
    Raise(err);
  }
  // A short write means the device ran out of room part-way.
  if (put != count) Raise(ERROR_HANDLE_DISK_FULL);
}

// The name a caller gave, in the ANSI code page, as the "\\?\" path to
// open, or why it may not be opened. Every open goes through here, so a
// device is refused by its name and never opened: some act on an open.
Resolved ResolveAnsiPath(const char* path) noexcept {
  JudgedPath judged = JudgeAnsiPath(path);
  switch (judged.kind) {
    case PathKind::file:
      break;
    case PathKind::empty:
      return Refused(Status::bad_path, ERROR_PATH_NOT_FOUND);  // what CreateFile says of it
    case PathKind::device:
      return Refused(Status::not_regular_file, kNotRegularFileError);
    case PathKind::malformed:
      return Refused(Status::bad_path, ERROR_BAD_PATHNAME);
    case PathKind::system_error:
      return Refused(StatusOf(judged.error), judged.error);
  }
  Resolved resolved;
  resolved.openPath = std::move(judged.openPath);
  return resolved;
}

Failure Fail(Status status, DWORD err) { return Failure{status, static_cast<int>(err)}; }

// A denied open, as WhyDenied explains it. With `readOnlyDenies` (an open
// to change the file) a file with the read-only attribute is read-only;
// without (an open to read it) that is a plain lack of permission.
Failure Denied(const Resolved& denied, bool readOnlyDenies) {
  const bool readOnly = denied.status == Status::read_only;
  return Fail(readOnly && !readOnlyDenies ? Status::permission_denied : denied.status, denied.error);
}

Failure Closing(HANDLE handle, Status status, DWORD err) {
  CloseHandle(handle);
  return Fail(status, err);
}

// The file an open found is not the one it was to find: something took
// its name, or that of a directory on its path, since it was found.
Failure NotTheFileFound(HANDLE handle) {
  return Closing(handle, StatusOf(ERROR_FILE_INVALID), ERROR_FILE_INVALID);
}

// A file opened for its bytes, and what the system said of it then.
struct Opened {
  HANDLE handle = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info{};
  std::wstring path;  // the "\\?\" path it was opened by
};

// Looks at the file at `path` without access to its bytes, following
// links as CreateFile does: a name a host gives is taken where it leads.
// Ok with `look` open on a regular disk file, which `seen` describes.
Failure LookAtName(const char* path, bool readOnlyDenies, HANDLE& look, BY_HANDLE_FILE_INFORMATION& seen,
                   std::wstring& openPath) {
  Resolved resolved = ResolveAnsiPath(path);
  if (resolved.status != Status::ok) return Fail(resolved.status, resolved.error);
  look = CreateFileW(resolved.openPath.c_str(), kLookAccess, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (look == INVALID_HANDLE_VALUE) {
    const DWORD err = OpenErrorCode(GetLastError());
    if (err == ERROR_ACCESS_DENIED) return Denied(WhyDenied(resolved.openPath), readOnlyDenies);
    return Fail(StatusOf(err), err);
  }
  // Only a regular disk file: not the console, a pipe, a FIFO, a printer port.
  if (GetFileType(look) != FILE_TYPE_DISK) {
    return Closing(look, Status::not_regular_file, kNotRegularFileError);
  }
  if (!GetFileInformationByHandle(look, &seen)) {
    const DWORD err = GetLastError();
    return Closing(look, StatusOf(err), err);
  }
  if ((seen.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Closing(look, Status::not_regular_file, kDirectoryError);
  }
  openPath = std::move(resolved.openPath);
  return Failure{};
}

// Looks at the entry `name` of the directory `below` holds: as the
// directory lists it, never through a link, and only while it is the file
// `below` names.
Failure LookAtEntry(const char* name, const OpenBelow& below, HANDLE& look, BY_HANDLE_FILE_INFORMATION& seen,
                    std::wstring& openPath) {
  const auto& directory = *reinterpret_cast<const HeldDirectory*>(below.directory);
  std::wstring wide;
  if (!ToWidePath(name, wide)) {
    const DWORD err = GetLastError();
    return Fail(StatusOf(err), err);
  }
  if (!IsEntryName(wide)) return Fail(Status::bad_path, ERROR_INVALID_NAME);
  DWORD err = 0;
  switch (directory.LookAt(wide, look, seen, err)) {
    case Found::ok:
      break;
    case Found::failed:
      err = OpenErrorCode(err);
      return Fail(StatusOf(err), err);
    case Found::not_disk:
      return Fail(Status::not_regular_file, kNotRegularFileError);
    case Found::elsewhere:
      return Fail(StatusOf(ERROR_FILE_INVALID), ERROR_FILE_INVALID);
  }
  if (IdOf(seen) != FileId{below.device, below.inode}) return NotTheFileFound(look);
  openPath = directory.EntryPath(wide);
  return Failure{};
}

// Opens the file at `path` (with `below` given, that directory's entry)
// with `desired` access beside openers `sharing` allows, once a look at
// it found a regular disk file: the look's handle is opened again, so the
// bytes are those of the file looked at. `readOnlyDenies` as for Denied.
Failure OpenForBytes(const char* path, const OpenBelow& below, DWORD desired, DWORD sharing,
                     bool readOnlyDenies, Opened& opened) {
  HANDLE look = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION seen{};
  const Failure looked = below.given() ? LookAtEntry(path, below, look, seen, opened.path)
                                       : LookAtName(path, readOnlyDenies, look, seen, opened.path);
  if (!looked.ok()) return looked;
  const HANDLE handle = ReOpenFile(look, desired, sharing, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = OpenErrorCode(GetLastError());
    CloseHandle(look);
    if (err == ERROR_ACCESS_DENIED) return Denied(WhyDenied(seen.dwFileAttributes), readOnlyDenies);
    return Fail(StatusOf(err), err);
  }
  CloseHandle(look);
  // Windows opens the same file object again; Wine opens the path it
  // found once more, so the file it gives is checked to be the one seen.
  if (!GetFileInformationByHandle(handle, &opened.info)) {
    const DWORD err = GetLastError();
    return Closing(handle, StatusOf(err), err);
  }
  if (IdOf(opened.info) != IdOf(seen)) return NotTheFileFound(handle);
  opened.handle = handle;
  return Failure{};
}

}  // namespace

// Windows has no file-size limit of the process and no SIGXFSZ.
void LookUpSizeLimitOnlyNow() noexcept {}

// The exclusive open shares the file with no other opener (share mode 0),
// so no one can append while it is cut: there is no lease to take.
void CutUnderWriteLease() noexcept {}

int NotTheFileFoundError() noexcept { return ERROR_FILE_INVALID; }

void NamesInUtf8() noexcept { UsePathsInUtf8(); }

CFile::~CFile() { Abort(); }

Failure CFile::Open(const char* path, FileAccess access, const OpenBelow& below) {
  if (IsOpen()) return Fail(Status::io_error, ERROR_BUSY);
  // An entry is only ever the one name of the directory held.
  if (below.beneath) return Fail(Status::invalid_argument, ERROR_INVALID_PARAMETER);

  // Exclusive: read and write, share mode 0. Shared: read only, beside
  // other readers, never beside a writer.
  const bool exclusive = access == FileAccess::exclusive;
  const bool rehearsal = access == FileAccess::rehearsal;
  const DWORD desired = exclusive ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const DWORD sharing = exclusive ? kNoSharing : FILE_SHARE_READ;
  Opened opened;
  const Failure failure = OpenForBytes(path, below, desired, sharing, true, opened);
  if (!failure.ok()) return failure;
  const HANDLE handle = opened.handle;
  const BY_HANDLE_FILE_INFORMATION& info = opened.info;

  // The system lets a privileged opener (Wine run as root, for one) write
  // a file that has the read-only attribute; the attribute still means
  // that the file is not to be changed. A dry run of a change meets it too,
  // and a read-only volume, as the change itself would.
  if ((exclusive || rehearsal) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Closing(handle, Status::read_only, ERROR_ACCESS_DENIED);
  }
  DWORD volumeFlags = 0;
  if (rehearsal && GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &volumeFlags,
                                                 nullptr, 0) &&
      (volumeFlags & FILE_READ_ONLY_VOLUME) != 0) {
    return Closing(handle, Status::read_only, ERROR_WRITE_PROTECT);
  }

  m_handle = reinterpret_cast<std::intptr_t>(handle);
  m_openPath = std::move(opened.path);
  m_length = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  m_accessTime[0] = info.ftLastAccessTime.dwLowDateTime;
  m_accessTime[1] = info.ftLastAccessTime.dwHighDateTime;
  m_modifyTime[0] = info.ftLastWriteTime.dwLowDateTime;
  m_modifyTime[1] = info.ftLastWriteTime.dwHighDateTime;
  return Failure{};
}

unsigned CFile::ReadAt(std::uint64_t position, void* buffer, unsigned count) {
  OVERLAPPED at = At(position);
  DWORD got = 0;
  if (!ReadFile(Handle(m_handle), buffer, count, &got, &at)) {
    const DWORD err = GetLastError();
    if (err != ERROR_HANDLE_EOF) Raise(err);  // reading at or past the end gives 0 bytes
  }
  return got;
}

void CFile::WriteAt(std::uint64_t position, const void* buffer, unsigned count) {
  if (position >= kEndOfFile - count) Raise(ERROR_FILE_TOO_LARGE);
  WriteAll(Handle(m_handle), position, buffer, count);
}

void CFile::Append(const void* buffer, unsigned count) {
  // Share mode 0 keeps every other writer out, so the end is where the open
  // found it; a partial write is cut off again.
  try {
    WriteAll(Handle(m_handle), kEndOfFile, buffer, count);
  } catch (const CFileException&) {
    try {
      SetLength(m_length);
    } catch (const CFileException&) {
      // The original error is the one to report.
    }
    throw;
  }
}

// The handle shares nothing: no other opener can write the bytes that a
// cut or a replace would check, so `cut` and `old` need no second look.
void CFile::SetLength(std::uint64_t length, const unsigned char* /*cut*/) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFileInformationByHandle(Handle(m_handle), FileEndOfFileInfo, &end, sizeof end)) {
    RaiseLastError();
  }
  m_length = length;
}

void CFile::ReplaceEnd(const void* buffer, const unsigned char* /*old*/, unsigned count) {
  if (count > m_length) Raise(ERROR_INVALID_PARAMETER);
  WriteAt(m_length - count, buffer, count);
}

int CFile::RestoreTimes() noexcept {
  if (!IsOpen()) return ERROR_INVALID_HANDLE;
  FILETIME accessed{static_cast<DWORD>(m_accessTime[0]), static_cast<DWORD>(m_accessTime[1])};
  FILETIME modified{static_cast<DWORD>(m_modifyTime[0]), static_cast<DWORD>(m_modifyTime[1])};
  // Times set on the handle also stay when it is closed: the system does
  // not stamp the write time again at the close of a handle that set it.
  if (SetFileTime(Handle(m_handle), nullptr, &accessed, &modified)) return 0;
  const DWORD err = GetLastError();
  return err != 0 ? static_cast<int>(err) : ERROR_ACCESS_DENIED;
}

// The exclusive open asks for write access, which lets SetFileTime work;
// what would refuse it (the read-only attribute, a read-only volume) also
// refuses the rehearsal's open.
int CFile::WhyTimesCannotBeRestored() const noexcept { return IsOpen() ? 0 : ERROR_INVALID_HANDLE; }

void CFile::Close() {
  if (!IsOpen()) return;
  const HANDLE handle = Handle(m_handle);
  m_handle = kNoHandle;
  // The handle is gone even when CloseHandle reports an error; never retry.
  if (!CloseHandle(handle)) RaiseLastError();
}

void CFile::Abort() noexcept {
  if (!IsOpen()) return;
  CloseHandle(Handle(m_handle));
  m_handle = kNoHandle;
}

namespace {

// The path of the named stream `name` (ASCII) of the file at `openPath`,
// or empty when the file's volume keeps no named streams. Wine reports
// none for the Unix file systems it maps (an NTFS name with flags that
// lack FILE_NAMED_STREAMS), and it would create a file called
// "NAME:stream" beside the file if asked for one, so the flag is asked
// first.
std::wstring StreamPath(HANDLE handle, const std::wstring& openPath, const char* name) {
  DWORD volumeFlags = 0;
  if (openPath.empty() ||
      !GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0) ||
      (volumeFlags & FILE_NAMED_STREAMS) == 0) {
    return {};
  }
  std::wstring path = openPath + L":";
  for (const char* c = name; *c != '\0'; ++c) path += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  return path;
}

}  // namespace

std::size_t CFile::ReadAttribute(const char* name, void* buffer, std::size_t size) noexcept {
  if (!IsOpen() || size == 0 || size > MAXDWORD - 1) return 0;
  try {
    const std::wstring path = StreamPath(Handle(m_handle), m_openPath, name);
    if (path.empty()) return 0;
    const HANDLE stream = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (stream == INVALID_HANDLE_VALUE) return 0;
    // One byte more than the buffer holds tells a larger value from one
    // that fits.
    std::string value(size + 1, '\0');
    DWORD got = 0;
    const BOOL read = ReadFile(stream, value.data(), static_cast<DWORD>(value.size()), &got, nullptr);
    CloseHandle(stream);
    if (!read || got == 0 || got > size) return 0;
    std::memcpy(buffer, value.data(), got);
    return got;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int CFile::WriteAttribute(const char* name, const void* value, std::size_t size) noexcept {
  if (!IsOpen()) return ERROR_INVALID_HANDLE;
  if (size > MAXDWORD) return ERROR_INVALID_PARAMETER;
  try {
    const std::wstring path = StreamPath(Handle(m_handle), m_openPath, name);
    if (path.empty()) return ERROR_NOT_SUPPORTED;  // a volume without named streams
    const HANDLE stream =
        CreateFileW(path.c_str(), GENERIC_WRITE, kNoSharing, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (stream == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    DWORD put = 0;
    const BOOL written = WriteFile(stream, value, static_cast<DWORD>(size), &put, nullptr);
    DWORD err = written ? 0 : GetLastError();
    const BOOL closed = CloseHandle(stream);
    if (err == 0 && !closed) err = GetLastError();
    if (err == 0 && put != size) err = ERROR_HANDLE_DISK_FULL;
    if (err == 0) return 0;
    DeleteFileW(path.c_str());  // a value cut short is no value
    return static_cast<int>(err);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

int CFile::RemoveAttribute(const char* name) noexcept {
  if (!IsOpen()) return ERROR_INVALID_HANDLE;
  try {
    const std::wstring path = StreamPath(Handle(m_handle), m_openPath, name);
    if (path.empty() || DeleteFileW(path.c_str())) return 0;
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? 0 : static_cast<int>(err);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

Failure ReadFileStart(const char* path, std::size_t limit, std::string& bytes) {
  // Beside readers and writers alike, as an editor that has the file open
  // does not keep it from being read.
  Opened opened;
  const Failure failure = OpenForBytes(path, OpenBelow{}, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       false, opened);
  if (!failure.ok()) return failure;
  const HANDLE handle = opened.handle;
  DWORD err = ERROR_SUCCESS;
  try {
    bytes.clear();
    char buffer[4096];
    while (err == ERROR_SUCCESS && bytes.size() < limit) {
      const DWORD want =
          static_cast<DWORD>(limit - bytes.size() < sizeof buffer ? limit - bytes.size() : sizeof buffer);
      DWORD got = 0;
      if (!ReadFile(handle, buffer, want, &got, nullptr)) {
        err = GetLastError();
      } else if (got == 0) {
        break;
      } else {
        bytes.append(buffer, got);
      }
    }
  } catch (const std::bad_alloc&) {
    err = ERROR_NOT_ENOUGH_MEMORY;
  }
  CloseHandle(handle);
  return err == ERROR_SUCCESS ? Failure{} : Fail(StatusOf(err), err);
}

}  // namespace quillmark
