// Win32 backend of CFile: an exclusive (share mode 0) handle on an existing
// regular disk file, with 64-bit positioning, so files past 4 GiB work.
#include <windows.h>

#include <cstring>

#include "file.h"

namespace {

// No other opener, in this process or any other, may have the file while
// this handle is open.
constexpr DWORD kNoSharing = 0;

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

CFileException::Cause CauseOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return CFileException::fileNotFound;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
      return CFileException::badPath;
    case ERROR_ACCESS_DENIED:
      return CFileException::accessDenied;
    case ERROR_WRITE_PROTECT:
      return CFileException::readOnly;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return CFileException::sharingViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return CFileException::diskFull;
    case ERROR_FILE_TOO_LARGE:
      return CFileException::fileTooLarge;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return CFileException::hardIO;
    case ERROR_HANDLE_EOF:
      return CFileException::endOfFile;
    default:
      return CFileException::generic;
  }
}

[[noreturn]] void Raise(DWORD err) {
  throw CFileException(CauseOf(err), static_cast<int>(err));
}

[[noreturn]] void RaiseLastError() { Raise(GetLastError()); }

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Why an open refused with ERROR_ACCESS_DENIED: a directory, a file with
// the read-only attribute, or a plain lack of permission.
CFileException::Cause CauseOfDeniedOpen(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return CFileException::accessDenied;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return CFileException::notRegularFile;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return CFileException::readOnly;
  return CFileException::accessDenied;
}

void MoveTo(HANDLE handle, std::uint64_t position) {
  if (position > static_cast<std::uint64_t>(INT64_MAX)) Raise(ERROR_NEGATIVE_SEEK);
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(position);
  if (!SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN)) RaiseLastError();
}

}  // namespace

CFile::~CFile() { Abort(); }

bool CFile::Open(const char* path, CFileException* error) {
  auto fail = [&](CFileException::Cause cause, DWORD err) {
    if (error != nullptr) *error = CFileException(cause, static_cast<int>(err));
    return false;
  };
  if (IsOpen()) return fail(CFileException::generic, ERROR_BUSY);
  if (path == nullptr || *path == '\0') return fail(CFileException::badPath, ERROR_INVALID_NAME);
  if (NamesADevice(path)) return fail(CFileException::notRegularFile, ERROR_INVALID_PARAMETER);

  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
  const HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kNoSharing, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED) return fail(CauseOfDeniedOpen(path), err);
    return fail(CauseOf(err), err);
  }

  // Only a regular disk file: not the console, a pipe, a printer port.
  auto refuse = [&](CFileException::Cause cause, DWORD err) {
    CloseHandle(handle);
    return fail(cause, err);
  };
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    return refuse(CFileException::notRegularFile, ERROR_INVALID_PARAMETER);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    const DWORD err = GetLastError();
    return refuse(CauseOf(err), err);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return refuse(CFileException::notRegularFile, ERROR_DIRECTORY);
  }

  m_handle = reinterpret_cast<std::intptr_t>(handle);
  m_position = 0;
  m_length = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

void CFile::Seek(std::uint64_t position) {
  MoveTo(Handle(m_handle), position);
  m_position = position;
}

unsigned CFile::Read(void* buffer, unsigned count) {
  DWORD got = 0;
  if (!ReadFile(Handle(m_handle), buffer, count, &got, nullptr)) RaiseLastError();
  m_position += got;
  return got;
}

void CFile::Write(const void* buffer, unsigned count) {
  DWORD put = 0;
  const BOOL ok = WriteFile(Handle(m_handle), buffer, count, &put, nullptr);
  const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  m_position += put;
  if (m_position > m_length) m_length = m_position;
  if (!ok) Raise(err);
  // A short write means the device ran out of room part-way.
  if (put != count) Raise(ERROR_HANDLE_DISK_FULL);
}

void CFile::SetLength(std::uint64_t length) {
  const HANDLE handle = Handle(m_handle);
  MoveTo(handle, length);
  if (!SetEndOfFile(handle)) {
    const DWORD err = GetLastError();
    try {
      MoveTo(handle, m_position);
    } catch (const CFileException&) {
    }
    Raise(err);
  }
  m_length = length;
  // The position stays where it was, as with the other backend.
  MoveTo(handle, m_position);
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
