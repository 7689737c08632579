// The Windows path and device-name rules of the Win32 file backend (see
// path_win32.h): a name in the ANSI code page converted as CreateFileA
// converts it, resolved as CreateFile resolves it, and judged as resolved.
#include "classlib/path_win32.h"

#include <atomic>
#include <new>
#include <string>

namespace quillmark {
namespace {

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

// Whether UsePathsInUtf8 was called.
std::atomic<bool> g_pathsInUtf8{false};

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

JudgedPath Judged(PathKind kind, DWORD error = ERROR_SUCCESS) {
  JudgedPath judged;
  judged.kind = kind;
  judged.error = error;
  return judged;
}

// Resolves `wide` and judges the result. Refused before any open: the
// device namespace ("\\.\X", "//./X"), a verbatim or NT path ("\\?\",
// "\??\") to anything but a drive-letter path or a UNC file share (a
// volume, "GLOBALROOT", a pipe), a UNC path to a pipe or mailslot share,
// and a last component that is a device name, in every form. Opening some
// devices has an effect of its own (a serial port's lines, a pipe
// server's connection), so no device may be opened even to be told apart.
JudgedPath Resolve(const std::wstring& wide) {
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
      return Judged(PathKind::device);
    }
  } else if (IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == L'.' || path[2] == L'?') &&
             (IsSeparator(path[3]) || path[3] == L'\0')) {
    return Judged(PathKind::device);
  } else if (!FullPath(wide, full)) {
    return Judged(PathKind::system_error, GetLastError());
  }

  // `full` is now a drive-letter path, a UNC path, or (a DOS device name
  // resolved) a path in the device namespace.
  JudgedPath judged;
  const wchar_t* const resolvedPath = full.c_str();
  if (IsDrivePath(resolvedPath)) {
    judged.openPath.assign(kVerbatimPrefix).append(full);
  } else if (resolvedPath[0] == L'\\' && resolvedPath[1] == L'\\') {
    switch (JudgeUnc(resolvedPath + 2)) {
      case UncKind::file_share:
        judged.openPath.assign(kVerbatimUncPrefix).append(resolvedPath + 2);
        break;
      case UncKind::device:
        return Judged(PathKind::device);
      case UncKind::malformed:
        return Judged(PathKind::malformed);
    }
  } else {
    return Judged(PathKind::malformed);
  }
  if (EndsInDeviceName(full)) return Judged(PathKind::device);
  return judged;
}

}  // namespace

// As CreateFileA converts: with the ANSI code page, or the OEM one after
// SetFileApisToOEM; from UTF-8 once UsePathsInUtf8 was called.
bool ToWidePath(const char* path, std::wstring& wide) {
  const bool utf8 = g_pathsInUtf8.load(std::memory_order_acquire);
  const UINT codePage = utf8 ? CP_UTF8 : AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const DWORD flags = utf8 ? MB_ERR_INVALID_CHARS : 0;
  const int length = MultiByteToWideChar(codePage, flags, path, -1, nullptr, 0);
  if (length <= 0) return false;
  wide.assign(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(codePage, flags, path, -1, &wide[0], length) != length) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);  // not the length it gave a moment ago
    return false;
  }
  wide.resize(static_cast<std::size_t>(length) - 1);
  return true;
}

void UsePathsInUtf8() noexcept { g_pathsInUtf8.store(true, std::memory_order_release); }

JudgedPath JudgeAnsiPath(const char* path) noexcept {
  if (path == nullptr || *path == '\0') return Judged(PathKind::empty);
  try {
    std::wstring wide;
    if (!ToWidePath(path, wide)) return Judged(PathKind::system_error, GetLastError());
    return Resolve(wide);
  } catch (const std::bad_alloc&) {
    return Judged(PathKind::system_error, ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace quillmark
