// Directories held open and the entries looked at below them (see
// directory_win32.h).
#include "classlib/directory_win32.h"

#include <utility>

namespace quillmark {
namespace {

// A held directory is listed through its handle and shares everything but
// its deletion (a rename is one): no other opener can move it while its
// entries are worked on.
constexpr DWORD kHoldAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr DWORD kHoldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A look at an entry asks for none of its bytes and keeps no one out.
constexpr DWORD kLookAccess = FILE_READ_ATTRIBUTES;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The entry itself, never what a reparse point leads to; a directory opens
// too (to be told from a file, or to be held).
constexpr DWORD kEntryFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

bool IsPathSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

// `path` joined with `name`, one backslash between them.
std::wstring Joined(const std::wstring& path, const std::wstring& name) {
  if (!path.empty() && path.back() == L'\\') return path + name;
  return path + L"\\" + name;
}

// Where the system says `handle` is: the path it was opened by, after
// every reparse, below the volume's device name (which every volume has,
// where a drive letter may be missing). Under Wine this is the file's real
// Unix path, after every link.
bool FinalPathOf(HANDLE handle, std::wstring& path) {
  DWORD capacity = MAX_PATH;
  for (;;) {
    path.assign(capacity, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(handle, &path[0], capacity, FILE_NAME_OPENED | VOLUME_NAME_NT);
    if (length == 0) return false;
    if (length < capacity) {
      path.resize(length);
      return true;
    }
    capacity = length;  // the size it needs, terminator included
  }
}

// `name` as Wine writes it in the paths it gives back: without trailing
// dots and spaces, which it drops from every name there (its listing and
// its opens keep them).
std::wstring WithoutTrailingDotsAndSpaces(const std::wstring& name) {
  std::size_t length = name.size();
  while (length > 0 && (name[length - 1] == L'.' || name[length - 1] == L' ')) --length;
  return name.substr(0, length);
}

}  // namespace

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileId id;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return id;
}

bool IsEntryName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (const wchar_t ch : name) {
    if (IsPathSeparator(ch) || ch == L':' || ch == L'\0') return false;
  }
  return true;
}

HeldDirectory::~HeldDirectory() { Close(); }

HeldDirectory::HeldDirectory(HeldDirectory&& other) noexcept
    : m_handle(std::exchange(other.m_handle, INVALID_HANDLE_VALUE)),
      m_path(std::move(other.m_path)),
      m_finalPath(std::move(other.m_finalPath)),
      m_id(other.m_id) {}

HeldDirectory& HeldDirectory::operator=(HeldDirectory&& other) noexcept {
  if (this != &other) {
    Close();
    m_handle = std::exchange(other.m_handle, INVALID_HANDLE_VALUE);
    m_path = std::move(other.m_path);
    m_finalPath = std::move(other.m_finalPath);
    m_id = other.m_id;
  }
  return *this;
}

void HeldDirectory::Close() noexcept {
  if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  m_handle = INVALID_HANDLE_VALUE;
}

std::wstring HeldDirectory::EntryPath(const std::wstring& name) const { return Joined(m_path, name); }

bool HeldDirectory::IsEntry(const std::wstring& finalPath, const std::wstring& name) const {
  if (finalPath == Joined(m_finalPath, name)) return true;
  // Wine's spelling of a name that ends in dots or spaces. Its real path
  // is still this directory's entry; only a link in this directory to a
  // name that differs from it by those dots and spaces alone would pass
  // as it (and that file is in the walk anyway).
  const std::wstring spelled = WithoutTrailingDotsAndSpaces(name);
  return spelled != name && !spelled.empty() && finalPath == Joined(m_finalPath, spelled);
}

// Takes `handle` over, which must be a directory on a disk that is no
// reparse point and, with a `parent`, that directory's entry `name`.
Found HeldDirectory::Take(HANDLE handle, const HeldDirectory* parent, const std::wstring& name,
                          DWORD& error) {
  BY_HANDLE_FILE_INFORMATION info{};
  std::wstring finalPath;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return Found::not_disk;
  }
  if (!GetFileInformationByHandle(handle, &info) || !FinalPathOf(handle, finalPath)) {
    error = GetLastError();
    CloseHandle(handle);
    return Found::failed;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (parent != nullptr && !parent->IsEntry(finalPath, name))) {
    CloseHandle(handle);
    return Found::elsewhere;
  }
  Close();
  m_handle = handle;
  m_finalPath = std::move(finalPath);
  m_id = IdOf(info);
  return Found::ok;
}

Found HeldDirectory::Hold(const std::wstring& path, DWORD& error) {
  const HANDLE handle = CreateFileW(path.c_str(), kHoldAccess, kHoldSharing, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return Found::failed;
  }
  const Found found = Take(handle, nullptr, path, error);
  if (found == Found::ok) m_path = path;
  return found;
}

Found HeldDirectory::HoldEntry(const HeldDirectory& parent, const std::wstring& name, DWORD& error) {
  if (!IsEntryName(name)) {
    error = ERROR_INVALID_NAME;
    return Found::failed;
  }
  const std::wstring path = parent.EntryPath(name);
  const HANDLE handle =
      CreateFileW(path.c_str(), kHoldAccess, kHoldSharing, nullptr, OPEN_EXISTING, kEntryFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return Found::failed;
  }
  const Found found = Take(handle, &parent, name, error);
  if (found == Found::ok) m_path = path;
  return found;
}

Found HeldDirectory::LookAt(const std::wstring& name, HANDLE& handle, BY_HANDLE_FILE_INFORMATION& info,
                            DWORD& error) const {
  handle = INVALID_HANDLE_VALUE;
  if (!IsEntryName(name)) {
    error = ERROR_INVALID_NAME;
    return Found::failed;
  }
  const std::wstring path = EntryPath(name);
  const HANDLE look =
      CreateFileW(path.c_str(), kLookAccess, kShareAll, nullptr, OPEN_EXISTING, kEntryFlags, nullptr);
  if (look == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return Found::failed;
  }
  // The handle's type first: a FIFO or a device is asked nothing more.
  if (GetFileType(look) != FILE_TYPE_DISK) {
    CloseHandle(look);
    return Found::not_disk;
  }
  if (!GetFileInformationByHandle(look, &info)) {
    error = GetLastError();
    CloseHandle(look);
    return Found::failed;
  }
  std::wstring finalPath;
  if (!FinalPathOf(look, finalPath)) {
    error = GetLastError();
    CloseHandle(look);
    return Found::failed;
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      !IsEntry(finalPath, name)) {
    CloseHandle(look);
    return Found::elsewhere;
  }
  handle = look;
  return Found::ok;
}

}  // namespace quillmark
