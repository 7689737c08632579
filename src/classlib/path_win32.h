// The Windows path and device-name rules of the Win32 file backend: which
// names may be opened at all, and as what path. For classlib's Win32 files
// only; the backend reports each refusal with its status and system code.
#pragma once

#include <windows.h>

#include <string>

namespace quillmark {

// What a name was judged to be.
enum class PathKind {
  file,          // a path on a drive letter or a UNC file share: `openPath` is opened
  empty,         // no name at all (null or "")
  device,        // a device in any form, a pipe, a mailslot, a volume: never opened
  malformed,     // resolves to no drive-letter path, or a UNC path lacks its server or share
  system_error,  // the conversion or the resolution failed with `error`
};

struct JudgedPath {
  PathKind kind = PathKind::file;
  DWORD error = ERROR_SUCCESS;  // with system_error: the system's code
  std::wstring openPath;        // with file: the "\\?\" path to open
};

// Judges `path`, in the code page the file APIs use (as for CreateFileA):
// converted to UTF-16, resolved as CreateFile resolves it (current
// directory, "." and "..", forward slashes, a last component's trailing
// dots and spaces), and, when it may be opened, given the "\\?\" prefix,
// so that it may be of any length. Running out of memory is a system_error
// with ERROR_NOT_ENOUGH_MEMORY.
// From UsePathsInUtf8 on (NamesInUtf8 in file.h), a path is taken as
// UTF-8 instead (invalid UTF-8 fails with ERROR_NO_UNICODE_TRANSLATION).
JudgedPath JudgeAnsiPath(const char* path) noexcept;

void UsePathsInUtf8() noexcept;

// `path` in UTF-16 as JudgeAnsiPath converts it, and nothing else done to
// it: for a name that is opened as it is (an entry of a directory). False
// on failure, with the last error set.
bool ToWidePath(const char* path, std::wstring& wide);

}  // namespace quillmark
