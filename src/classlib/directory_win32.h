// Directories held open, and the entries looked at below them, on
// Windows: for the tool's walk (tools/platform_win32.cpp), which holds each
// directory it lists and each one it opens again for the work, and for the
// file backend's open of an entry below such a directory (CFile::Open with
// an OpenBelow, whose `directory` is then the address of a HeldDirectory).
//
// An entry is opened by its directory's "\\?\" path and its name as the
// listing gave it, which the system takes as written ("report." and
// "keep " keep their dot and space), never through a link: the open asks
// for the entry itself (FILE_FLAG_OPEN_REPARSE_POINT) and a reparse point
// is refused. Wine follows a Unix link all the same and shows a link to a
// file as that file; the path the system says the handle has then lies
// elsewhere, which is refused too.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace quillmark {

// Which file a handle is: its volume's serial number and its file index.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;

  bool operator==(const FileId& other) const { return volume == other.volume && index == other.index; }
  bool operator!=(const FileId& other) const { return !(*this == other); }
};

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info);

// What a look at a directory or an entry found.
enum class Found {
  ok,         // what was asked for
  failed,     // it could not be opened or looked at; the system's code says why
  not_disk,   // a FIFO, a device or a console (GetFileType): nothing read or written
  elsewhere,  // not the entry as the directory lists it: a reparse point (link,
              // junction, mount point), a link the system followed, or a file
              // where a directory was asked for or the other way round
};

// A directory open to be listed and to have its entries opened, held
// without FILE_SHARE_DELETE: while it is held no other opener can rename or
// delete it. (A Unix process under Wine can; the checks of each entry
// catch what it did.)
class HeldDirectory {
 public:
  HeldDirectory() = default;
  ~HeldDirectory();
  HeldDirectory(HeldDirectory&& other) noexcept;
  HeldDirectory& operator=(HeldDirectory&& other) noexcept;
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;

  // Holds the directory at `path` (a "\\?\" path), where it leads: the
  // start of a walk, a name the user gave. `error` is set when failed.
  Found Hold(const std::wstring& path, DWORD& error);
  // Holds `parent`'s entry `name`, a directory, never through a link.
  Found HoldEntry(const HeldDirectory& parent, const std::wstring& name, DWORD& error);

  // Opens the entry `name` without access to its bytes (FILE_READ_ATTRIBUTES)
  // and beside every other opener, never through a link. Ok when it is a
  // regular file on a disk and this directory's entry `name`: `handle` is
  // then open, the caller's to close, and `info` what the system says of
  // it. A FIFO or device is closed again before anything else is asked of it.
  Found LookAt(const std::wstring& name, HANDLE& handle, BY_HANDLE_FILE_INFORMATION& info,
               DWORD& error) const;

  bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
  HANDLE Handle() const { return m_handle; }
  const FileId& Id() const { return m_id; }
  // The "\\?\" path of the entry `name`.
  std::wstring EntryPath(const std::wstring& name) const;

 private:
  void Close() noexcept;
  // Whether a handle opened as EntryPath(name), which the system says is
  // at `finalPath`, is where this directory has that entry.
  bool IsEntry(const std::wstring& finalPath, const std::wstring& name) const;
  Found Take(HANDLE handle, const HeldDirectory* parent, const std::wstring& name, DWORD& error);

  HANDLE m_handle = INVALID_HANDLE_VALUE;
  std::wstring m_path;       // what entries are opened below
  std::wstring m_finalPath;  // where the system says the handle is
  FileId m_id;
};

// Whether `name` can be an entry of a directory: not empty, not "." or "..",
// and without a separator or a colon (which would name a stream).
bool IsEntryName(const std::wstring& name);

}  // namespace quillmark
