// Win32 backend of CFile: an exclusive (share mode 0) handle on an existing
// regular disk file, with 64-bit positioning, so files past 4 GiB work.
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "file.h"
#include "os_error.h"

namespace quillmark {
namespace {

// No other opener, in this process or any other, may have the file while
// this handle is open.
constexpr DWORD kNoSharing = 0;

// The codes a refusal is reported with: the counterparts of the POSIX
// backend's EISDIR and ENODEV. MinGW-w64's headers lack the first.
constexpr DWORD kDirectoryError = 336;            // ERROR_DIRECTORY_NOT_SUPPORTED
constexpr DWORD kNotRegularFileError = ERROR_BAD_DEVICE;

// Where a device-namespace path starts ("\\.\NUL", "\\.\PhysicalDrive0"):
// such a path names a device, never a file.
constexpr const char* kDeviceNamespace = "\\\\.\\";
// The Win32 path prefix that turns off name parsing ("\\?\C:\dir\file");
// followed by anything but a drive's root ("C:\") or "UNC\" it reaches
// devices and whole volumes ("\\?\C:").
constexpr const char* kVerbatimPrefix = "\\\\?\\";
constexpr std::size_t kPrefixLength = 4;

// Device names that the system opens as devices in any directory and with
// any extension: "C:\dir\nul.txt" is the null device.
constexpr const char* kReservedNames[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "CLOCK$",
    "COM1", "COM2", "COM3", "COM4", "COM5", "COM6",    "COM7",   "COM8", "COM9",
    "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",    "LPT7",   "LPT8", "LPT9",
};

bool IsSeparator(char ch) { return ch == '\\' || ch == '/'; }

char Upper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

bool StartsWithPrefix(const char* path, const char* prefix) {
  for (std::size_t i = 0; i < kPrefixLength; ++i) {
    const char want = prefix[i];
    if (IsSeparator(want) ? !IsSeparator(path[i]) : path[i] != want) return false;
  }
  return true;
}

bool IsDriveLetter(char ch) {
  const char up = Upper(ch);
  return up >= 'A' && up <= 'Z';
}

// Whether the last component of `path`, up to its first dot and with
// trailing spaces dropped, is one of the reserved device names.
bool EndsInReservedName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (IsSeparator(*p) || *p == ':') name = p + 1;
  }
  std::size_t length = 0;
  while (name[length] != '\0' && name[length] != '.') ++length;
  while (length > 0 && name[length - 1] == ' ') --length;
  for (const char* reserved : kReservedNames) {
    if (std::strlen(reserved) != length) continue;
    bool same = true;
    for (std::size_t i = 0; i < length && same; ++i) same = Upper(name[i]) == reserved[i];
    if (same) return true;
  }
  return false;
}

// Paths that would open a device rather than a file. They are refused
// before the open, since opening some devices (a serial port) already has
// an effect; the file-type check after the open catches the rest.
bool NamesADevice(const char* path) {
  if (StartsWithPrefix(path, kDeviceNamespace)) return true;
  if (StartsWithPrefix(path, kVerbatimPrefix)) {
    const char* rest = path + kPrefixLength;
    const bool drive = IsDriveLetter(rest[0]) && rest[1] == ':' && IsSeparator(rest[2]);
    const bool unc = Upper(rest[0]) == 'U' && Upper(rest[1]) == 'N' && Upper(rest[2]) == 'C' &&
                     IsSeparator(rest[3]);
    if (!drive && !unc) return true;
  }
  return EndsInReservedName(path);
}

Status StatusOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return Status::not_found;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
      return Status::bad_path;
    case ERROR_ACCESS_DENIED:
      return Status::permission_denied;
    case ERROR_WRITE_PROTECT:
      return Status::read_only;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Status::in_use;
    case kNotRegularFileError:
    case kDirectoryError:
      return Status::not_regular_file;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Status::no_space;
    case ERROR_FILE_TOO_LARGE:
      return Status::too_large;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Status::out_of_memory;
    default:
      return Status::io_error;
  }
}

[[noreturn]] void Raise(DWORD err) { throw CFileException(StatusOf(err), static_cast<int>(err)); }

[[noreturn]] void RaiseLastError() { Raise(GetLastError()); }

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Why an open refused with ERROR_ACCESS_DENIED: a directory, a file with
// the read-only attribute, or a plain lack of permission.
CFileException WhyDenied(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return CFileException(Status::not_regular_file, static_cast<int>(kDirectoryError));
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return CFileException(Status::read_only, ERROR_ACCESS_DENIED);
  }
  return CFileException(Status::permission_denied, ERROR_ACCESS_DENIED);
}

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

}  // namespace

CFile::~CFile() { Abort(); }

bool CFile::Open(const char* path, FileAccess access, CFileException* error) {
  auto fail = [&](Status status, DWORD err) {
    if (error != nullptr) *error = CFileException(status, static_cast<int>(err));
    return false;
  };
  if (IsOpen()) return fail(Status::io_error, ERROR_BUSY);
  // What CreateFile says of an empty path.
  if (path == nullptr || *path == '\0') return fail(Status::bad_path, ERROR_PATH_NOT_FOUND);
  if (NamesADevice(path)) return fail(Status::not_regular_file, kNotRegularFileError);

  // Exclusive: read and write, share mode 0. Shared: read only, beside
  // other readers, never beside a writer.
  const bool exclusive = access == FileAccess::exclusive;
  const DWORD desired = exclusive ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const DWORD sharing = exclusive ? kNoSharing : FILE_SHARE_READ;
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
  const HANDLE handle =
      CreateFileA(path, desired, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED) {
      const CFileException denied = WhyDenied(path);
      return fail(denied.m_status, static_cast<DWORD>(denied.m_osError));
    }
    return fail(StatusOf(err), err);
  }

  // Only a regular disk file: not the console, a pipe, a printer port.
  auto refuse = [&](Status status, DWORD err) {
    CloseHandle(handle);
    return fail(status, err);
  };
  if (GetFileType(handle) != FILE_TYPE_DISK) return refuse(Status::not_regular_file, kNotRegularFileError);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    const DWORD err = GetLastError();
    return refuse(StatusOf(err), err);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return refuse(Status::not_regular_file, kDirectoryError);
  }

  m_handle = reinterpret_cast<std::intptr_t>(handle);
  m_length = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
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

void CFile::SetLength(std::uint64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFileInformationByHandle(Handle(m_handle), FileEndOfFileInfo, &end, sizeof end)) {
    RaiseLastError();
  }
  m_length = length;
}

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

// ---- The error channel (os_error.h): the thread's last error

OsErrorState SaveOsError() noexcept {
  OsErrorState state;
  state.errnoValue = errno;
  state.lastError = GetLastError();
  return state;
}

void RestoreOsError(const OsErrorState& state) noexcept {
  errno = state.errnoValue;
  SetLastError(state.lastError);
}

int OsErrorCode(Status status, int osError) noexcept {
  if (osError != 0) return osError;
  switch (status) {
    case Status::ok: return ERROR_SUCCESS;
    case Status::invalid_argument: return ERROR_INVALID_PARAMETER;
    case Status::not_found: return ERROR_FILE_NOT_FOUND;
    case Status::bad_path: return ERROR_INVALID_NAME;
    case Status::permission_denied: return ERROR_ACCESS_DENIED;
    case Status::read_only: return ERROR_ACCESS_DENIED;
    case Status::in_use: return ERROR_SHARING_VIOLATION;
    case Status::not_regular_file: return static_cast<int>(kNotRegularFileError);
    case Status::no_space: return ERROR_DISK_FULL;
    case Status::too_large: return ERROR_FILE_TOO_LARGE;
    case Status::io_error: return ERROR_IO_DEVICE;
    case Status::out_of_memory: return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_IO_DEVICE;
}

void ReportOsError(Status status, int osError) noexcept {
  SetLastError(static_cast<DWORD>(OsErrorCode(status, osError)));
}

}  // namespace quillmark
