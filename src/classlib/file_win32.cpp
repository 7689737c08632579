// Win32 backend of CFile: an exclusive (share mode 0) handle on an existing
// regular disk file, with 64-bit positioning, so files past 4 GiB work.
//
// Paths are ANSI strings, as for CreateFileA, but are opened with the wide
// API: converted with the code page the file APIs use, resolved the way
// Windows resolves them, and opened with the "\\?\" prefix, so that they
// may be of any length. The name is judged as resolved: only a file path
// on a drive letter or a UNC share is opened, never a device.
#include <windows.h>

#include <new>
#include <string>

#include "classlib/file.h"
#include "classlib/os_codes_win32.h"

namespace quillmark {
namespace {

// No other opener, in this process or any other, may have the file while
// this handle is open.
constexpr DWORD kNoSharing = 0;

// The Win32 prefix that hands the rest of a path to the system as it is,
// unparsed ("\\?\C:\dir\file", "\\?\UNC\server\share\file"), and the NT
// one that CreateFile passes on the same way ("\??\C:\dir\file").
constexpr wchar_t kVerbatimPrefix[] = L"\\\\?\\";
constexpr wchar_t kNtPrefix[] = L"\\??\\";
constexpr wchar_t kVerbatimUncPrefix[] = L"\\\\?\\UNC\\";
constexpr std::size_t kPrefixLength = 4;

// Names that the system takes for devices in any directory, with any
// extension, and followed by a colon, dots or spaces ("C:\dir\nul.txt",
// "COM5:", "con .log"). COM and LPT take the digits 0 to 9 and the
// superscripts 1 to 3 (U+00B9, U+00B2, U+00B3).
constexpr const wchar_t* kDeviceNames[] = {
    L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$",
};
constexpr const wchar_t* kNumberedDevices[] = {L"COM", L"LPT"};
constexpr wchar_t kDeviceDigits[] = L"0123456789\u00B9\u00B2\u00B3";

// UNC shares that are not file shares: "\\server\pipe\NAME" opens a named
// pipe, "\\server\mailslot\NAME" a mailslot.
constexpr const wchar_t* kNonFileShares[] = {L"PIPE", L"MAILSLOT"};

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

wchar_t Upper(wchar_t ch) { return (ch >= L'a' && ch <= L'z') ? static_cast<wchar_t>(ch - L'a' + L'A') : ch; }

bool IsDriveLetter(wchar_t ch) {
  const wchar_t up = Upper(ch);
  return up >= L'A' && up <= L'Z';
}

// Whether `text` starts with `prefix`, exactly as written.
bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
  for (; *prefix != L'\0'; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

// Whether the `length` characters at `text` are `name`, letters in either case.
bool SameName(const wchar_t* text, std::size_t length, const wchar_t* name) {
  std::size_t i = 0;
  for (; i < length && name[i] != L'\0'; ++i) {
    if (Upper(text[i]) != name[i]) return false;
  }
  return i == length && name[i] == L'\0';
}

bool IsDeviceName(const wchar_t* name, std::size_t length) {
  for (const wchar_t* device : kDeviceNames) {
    if (SameName(name, length, device)) return true;
  }
  if (length != 4) return false;
  for (const wchar_t* prefix : kNumberedDevices) {
    if (!SameName(name, 3, prefix)) continue;
    for (const wchar_t* digit = kDeviceDigits; *digit != L'\0'; ++digit) {
      if (name[3] == *digit) return true;
    }
  }
  return false;
}

// Whether the last component of `path` (separators: backslashes only, as
// in a resolved or verbatim path) names a device: its part before the
// first dot or colon, trailing spaces dropped, is a device name.
bool EndsInDeviceName(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'\\');
  const wchar_t* name = path.c_str() + (slash == std::wstring::npos ? 0 : slash + 1);
  std::size_t length = 0;
  while (name[length] != L'\0' && name[length] != L'.' && name[length] != L':') ++length;
  while (length > 0 && name[length - 1] == L' ') --length;
  return IsDeviceName(name, length);
}

// What the part of a UNC path after its two leading backslashes names.
enum class UncKind {
  file_share,  // "server\share\...": a file, or the share itself
  device,      // a device namespace ("." or "?" as the server), a pipe or mailslot share
  malformed,   // no server, or no share
};

UncKind JudgeUnc(const wchar_t* rest) {
  std::size_t server = 0;
  while (rest[server] != L'\0' && rest[server] != L'\\') ++server;
  if (server == 1 && (rest[0] == L'.' || rest[0] == L'?')) return UncKind::device;
  if (server == 0 || rest[server] == L'\0') return UncKind::malformed;
  const wchar_t* share = rest + server + 1;
  std::size_t length = 0;
  while (share[length] != L'\0' && share[length] != L'\\') ++length;
  if (length == 0) return UncKind::malformed;
  for (const wchar_t* other : kNonFileShares) {
    if (SameName(share, length, other)) return UncKind::device;
  }
  return UncKind::file_share;
}

// A drive-letter path with its root: "C:\...".
bool IsDrivePath(const wchar_t* path) {
  return IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\';
}

// The code a failed open is reported with: the system's own, except for
// one that Wine gives what the library reports as something else. Wine
// fails the open of a Unix socket, or of a terminal it cannot attach
// (Z:\dev\tty), with ERROR_NO_SUCH_DEVICE: to a host, a file that is not a
// regular file, as a device or a pipe is.
DWORD OpenErrorCode(DWORD err) { return err == kNoSuchDeviceError ? kNotRegularFileError : err; }

[[noreturn]] void Raise(DWORD err) { throw CFileException(StatusOf(err), static_cast<int>(err)); }

[[noreturn]] void RaiseLastError() { Raise(GetLastError()); }

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// `path` in UTF-16, converted as CreateFileA converts it: with the ANSI
// code page, or the OEM one after SetFileApisToOEM. False on failure, with
// the last error set.
bool ToWide(const char* path, std::wstring& wide) {
  const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length = MultiByteToWideChar(codePage, 0, path, -1, nullptr, 0);
  if (length <= 0) return false;
  wide.assign(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(codePage, 0, path, -1, &wide[0], length) != length) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);  // not the length it gave a moment ago
    return false;
  }
  wide.resize(static_cast<std::size_t>(length) - 1);
  return true;
}

// The full path of `path` as CreateFile would resolve it: against the
// current directory (of its drive), with "." and ".." applied, forward
// slashes turned into backslashes and a last component's trailing dots
// and spaces dropped. A DOS device name comes back in the device namespace
// ("\\.\COM5"). False on failure, with the last error set.
bool FullPath(const std::wstring& path, std::wstring& full) {
  DWORD capacity = MAX_PATH;
  for (;;) {
    full.assign(capacity, L'\0');
    // A path of nothing but spaces resolves to nothing, and the call fails
    // without setting an error, which would leave the host's own: such a
    // name gets what CreateFile says of it, and of an empty one.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetFullPathNameW(path.c_str(), capacity, &full[0], nullptr);
    if (length == 0) {
      if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    if (length < capacity) {
      full.resize(length);
      return true;
    }
    capacity = length;  // too small, or the directory changed in between
  }
}

// How a path was judged.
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

// Resolves `wide` and judges the result. Refused before any open: the
// device namespace ("\\.\X", "//./X"), a verbatim or NT path ("\\?\",
// "\??\") to anything but a drive-letter path or a UNC file share (a
// volume, "GLOBALROOT", a pipe), a UNC path to a pipe or mailslot share,
// and a last component that is a device name, in every form. Opening some
// devices has an effect of its own (a serial port's lines, a pipe
// server's connection), so no device may be opened even to be told apart.
Resolved Resolve(const std::wstring& wide) {
  const wchar_t* const path = wide.c_str();
  std::wstring full;
  if (StartsWith(path, kVerbatimPrefix) || StartsWith(path, kNtPrefix)) {
    // Taken by the system as written, from the fifth character on.
    const wchar_t* const rest = path + kPrefixLength;
    if (IsDrivePath(rest)) {
      full.assign(rest);
    } else if (Upper(rest[0]) == L'U' && Upper(rest[1]) == L'N' && Upper(rest[2]) == L'C' &&
               rest[3] == L'\\') {
      full.assign(L"\\\\").append(rest + 4);
    } else {
      return Refused(Status::not_regular_file, kNotRegularFileError);
    }
  } else if (IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == L'.' || path[2] == L'?') &&
             (IsSeparator(path[3]) || path[3] == L'\0')) {
    return Refused(Status::not_regular_file, kNotRegularFileError);
  } else if (!FullPath(wide, full)) {
    const DWORD err = GetLastError();
    return Refused(StatusOf(err), err);
  }

  // `full` is now a drive-letter path, a UNC path, or (a DOS device name
  // resolved) a path in the device namespace.
  Resolved resolved;
  const wchar_t* const resolvedPath = full.c_str();
  if (IsDrivePath(resolvedPath)) {
    resolved.openPath.assign(kVerbatimPrefix).append(full);
  } else if (resolvedPath[0] == L'\\' && resolvedPath[1] == L'\\') {
    switch (JudgeUnc(resolvedPath + 2)) {
      case UncKind::file_share:
        resolved.openPath.assign(kVerbatimUncPrefix).append(resolvedPath + 2);
        break;
      case UncKind::device:
        return Refused(Status::not_regular_file, kNotRegularFileError);
      case UncKind::malformed:
        return Refused(Status::bad_path, ERROR_BAD_PATHNAME);
    }
  } else {
    return Refused(Status::bad_path, ERROR_BAD_PATHNAME);
  }
  if (EndsInDeviceName(full)) return Refused(Status::not_regular_file, kNotRegularFileError);
  return resolved;
}

// Why an open refused with ERROR_ACCESS_DENIED: a directory, a file with
// the read-only attribute, or a plain lack of permission.
Resolved WhyDenied(const std::wstring& openPath) {
  const DWORD attributes = GetFileAttributesW(openPath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Refused(Status::not_regular_file, kDirectoryError);
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Refused(Status::read_only, ERROR_ACCESS_DENIED);
  }
  return Refused(Status::permission_denied, ERROR_ACCESS_DENIED);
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

// The name a caller gave, in the ANSI code page, as the "\\?\" path to
// open, or why it may not be opened. Every open goes through here, so a
// device is refused by its name and never opened: some act on an open.
Resolved ResolveAnsiPath(const char* path) noexcept {
  // What CreateFile says of an empty path.
  if (path == nullptr || *path == '\0') return Refused(Status::bad_path, ERROR_PATH_NOT_FOUND);
  try {
    std::wstring wide;
    if (!ToWide(path, wide)) {
      const DWORD err = GetLastError();
      return Refused(StatusOf(err), err);
    }
    return Resolve(wide);
  } catch (const std::bad_alloc&) {
    return Refused(Status::out_of_memory, ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace

// Windows has no file-size limit of the process and no SIGXFSZ.
void LookUpSizeLimitOnlyNow() noexcept {}

CFile::~CFile() { Abort(); }

Failure CFile::Open(const char* path, FileAccess access) {
  auto fail = [](Status status, DWORD err) { return Failure{status, static_cast<int>(err)}; };
  if (IsOpen()) return fail(Status::io_error, ERROR_BUSY);
  const Resolved resolved = ResolveAnsiPath(path);
  if (resolved.status != Status::ok) return fail(resolved.status, resolved.error);

  // Exclusive: read and write, share mode 0. Shared: read only, beside
  // other readers, never beside a writer.
  const bool exclusive = access == FileAccess::exclusive;
  const DWORD desired = exclusive ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const DWORD sharing = exclusive ? kNoSharing : FILE_SHARE_READ;
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
  const HANDLE handle = CreateFileW(resolved.openPath.c_str(), desired, sharing, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = OpenErrorCode(GetLastError());
    if (err == ERROR_ACCESS_DENIED) {
      const Resolved denied = WhyDenied(resolved.openPath);
      return fail(denied.status, denied.error);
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
  // The system lets a privileged opener (Wine run as root, for one) write
  // a file that has the read-only attribute; the attribute still means
  // that the file is not to be changed. A dry run of a change meets it too,
  // and a read-only volume, as the change itself would.
  const bool rehearsal = access == FileAccess::rehearsal;
  if ((exclusive || rehearsal) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return refuse(Status::read_only, ERROR_ACCESS_DENIED);
  }
  DWORD volumeFlags = 0;
  if (rehearsal && GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &volumeFlags,
                                                 nullptr, 0) &&
      (volumeFlags & FILE_READ_ONLY_VOLUME) != 0) {
    return refuse(Status::read_only, ERROR_WRITE_PROTECT);
  }

  m_handle = reinterpret_cast<std::intptr_t>(handle);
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

void CFile::SetLength(std::uint64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFileInformationByHandle(Handle(m_handle), FileEndOfFileInfo, &end, sizeof end)) {
    RaiseLastError();
  }
  m_length = length;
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

Failure ReadFileStart(const char* path, std::size_t limit, std::string& bytes) {
  auto fail = [](Status status, DWORD err) { return Failure{status, static_cast<int>(err)}; };
  const Resolved resolved = ResolveAnsiPath(path);
  if (resolved.status != Status::ok) return fail(resolved.status, resolved.error);

  // Beside readers and writers alike, as an editor that has the file open
  // does not keep it from being read.
  const HANDLE handle = CreateFileW(resolved.openPath.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = OpenErrorCode(GetLastError());
    if (err == ERROR_ACCESS_DENIED) {
      const Resolved denied = WhyDenied(resolved.openPath);
      return fail(denied.status == Status::read_only ? Status::permission_denied : denied.status,
                  denied.error);
    }
    return fail(StatusOf(err), err);
  }
  DWORD err = GetFileType(handle) == FILE_TYPE_DISK ? ERROR_SUCCESS : kNotRegularFileError;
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
  return err == ERROR_SUCCESS ? Failure{} : fail(StatusOf(err), err);
}

}  // namespace quillmark
