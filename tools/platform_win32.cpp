#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "classlib/directory_win32.h"
#include "classlib/file.h"
#include "classlib/os_error.h"
#include "platform.h"

// msvcrt's export that hands out the wide argv it parsed (as for wmain).
struct StartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* count, wchar_t*** arguments, wchar_t*** environment, int expandWildcards,
                              StartupInfo* startup);

namespace quillmark::tool {
namespace {

std::atomic<int> g_stopSignal{0};

extern "C" void RecordStopSignal(int signal) {
  int none = 0;
  g_stopSignal.compare_exchange_strong(none, signal);
  // The C run-time puts the default action back before it calls a
  // handler; a second Ctrl-C must not end the process either.
  std::signal(signal, RecordStopSignal);
}

bool IsSeparator(char ch) { return ch == '\\' || ch == '/'; }

char Upper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Device names that the system opens as devices in any directory and with
// any extension ("C:\dir\nul.txt" is the null device).
constexpr const char* kReservedNames[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "CLOCK$",
    "COM1", "COM2", "COM3", "COM4", "COM5", "COM6",    "COM7",   "COM8", "COM9",
    "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",    "LPT7",   "LPT8", "LPT9",
};

// Whether a name may lead to a device ("\\.\COM1", "\\?\...", "nul.txt"),
// which even an open that asks for no access can wake (a serial port). Such
// a name is not opened here; the file class refuses it by itself.
bool MayNameADevice(const char* path) {
  if (IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == '.' || path[2] == '?')) return true;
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

constexpr DWORD kDirectoryError = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED, as the file class gives it
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool FailWith(DWORD err, WalkFault& fault) {
  fault.status = StatusOfOsError(static_cast<int>(err));
  fault.osError = static_cast<int>(err);
  return false;
}

bool FailWithLastError(WalkFault& fault) { return FailWith(GetLastError(), fault); }

// What took the place of a directory the walk entered, or of a file it
// found: the file class's code for it (ERROR_FILE_INVALID).
bool FailAsReplaced(WalkFault& fault) { return FailWith(static_cast<DWORD>(NotTheFileFoundError()), fault); }

// The code page the tool's names are in: UTF-8, from the wide command line
// and the wide listings (CommandLineArguments).
UINT PathCodePage() { return CP_UTF8; }

std::string Utf8Of(const wchar_t* wide, int size) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, size, &text[0], length, nullptr, nullptr);
  return text;
}

bool ToWide(const std::string& text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  const UINT codePage = PathCodePage();
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide.assign(static_cast<std::size_t>(length), L'\0');
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, &wide[0], length) == length;
}

// `wide` in the paths' code page. False when that code page cannot spell
// it: the name it gives back would lead to another file, or to none.
bool ToPathCodePage(const std::wstring& wide, std::string& text) {
  const UINT codePage = PathCodePage();
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  text.assign(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length <= 0 ||
      WideCharToMultiByte(codePage, 0, wide.data(), size, &text[0], length, nullptr, nullptr) != length) {
    return false;
  }
  std::wstring back;
  return ToWide(text, back) && back == wide;
}

// The full path of a directory the user named, with the "\\?\" prefix
// that lets the wide functions take it at any length.
bool VerbatimPath(const std::string& path, std::wstring& verbatim, WalkFault& fault) {
  std::wstring wide;
  if (!ToWide(path, wide)) return FailWithLastError(fault);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (length == 0) return FailWithLastError(fault);
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.assign(length, L'\0');
  }
  if (full.compare(0, 4, L"\\\\?\\") == 0) {
    verbatim = full;
  } else if (full.compare(0, 2, L"\\\\") == 0) {
    verbatim = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    verbatim = L"\\\\?\\" + full;
  }
  return true;
}

// Reparse points (symbolic links, junctions, mount points) are never
// followed: they may lead anywhere, a loop or another volume included.
EntryKind KindOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::other;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::other;
  return EntryKind::file;
}

// The directories the calling thread holds for OpenWalkedDirectory, from
// the walk's start down: the files of one directory come together in a
// walk, so most files find their directory held already, and a sibling
// directory costs one open. Each thread keeps its own.
struct OpenedChain {
  struct Link {
    std::shared_ptr<const WalkedDirectory> directory;
    std::unique_ptr<HeldDirectory> held;  // at an address that stays while it is held
  };
  std::vector<Link> links;

  void CloseFrom(std::size_t depth) {
    while (links.size() > depth) links.pop_back();
  }
};

thread_local OpenedChain t_opened;

FileId IdOfWalked(const FileIdentity& identity) { return FileId{identity.device, identity.index}; }

// How big a piece of a listing one call asks for.
constexpr std::size_t kListingBytes = 64 * 1024;

}  // namespace

// A directory of the walk, held (directory_win32.h): listed through its
// handle, so the listing is of the directory held, whatever took its name.
struct WalkDirectory::State {
  HeldDirectory held;
};

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

int StderrTerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // The run-time's own wide arguments, split by the rules that split argv
  // (msvcrt's __wgetmainargs, so the tool imports nothing beyond
  // kernel32 and msvcrt).
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  StartupInfo startup{0};
  if (__wgetmainargs(&count, &wide, &environment, 0, &startup) < 0 || wide == nullptr) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8Of(wide[i], static_cast<int>(std::wcslen(wide[i]))));
  quillmark::NamesInUtf8();
  return arguments;
}

std::FILE* OpenToRead(const std::string& path) {
  std::wstring wide;
  if (!ToWide(path, wide)) {
    errno = EINVAL;
    return nullptr;
  }
  return _wfopen(wide.c_str(), L"rb");
}

void SetStdinBinary() { _setmode(_fileno(stdin), _O_BINARY); }

std::string SystemMessage(int osError) {
  // In UTF-8, as every other text the tool writes.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(osError), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "system error " + std::to_string(osError);
  std::string message = Utf8Of(text, static_cast<int>(length));
  LocalFree(text);
  // The system's messages end in ".\r\n"; one line without it reads better.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

// Windows has no file-size signal: a write past a limit just fails.
void IgnoreFileSizeSignal() {}

// No SIGPIPE: a write to a pipe whose reader closed fails by itself, and
// the C run-time gives EPIPE for it.
void IgnoreBrokenPipeSignal() {}
void IgnoreLeaseBreakSignal() {}
// A pipe whose reader has gone: ERROR_NO_DATA ("the pipe is being
// closed") for a write to it on Windows, ERROR_PIPE_NOT_CONNECTED under
// Wine, ERROR_BROKEN_PIPE where the system says so.
bool IsBrokenPipeError(int osError) {
  return osError == ERROR_NO_DATA || osError == ERROR_PIPE_NOT_CONNECTED || osError == ERROR_BROKEN_PIPE;
}

void ClearOutputError() {
  errno = 0;
  _doserrno = 0;
}

// The run-time keeps the system's code of its last failed call in
// _doserrno; errno's numbers are its own (ENOSPC is 28, which as a system
// code reads "The printer is out of paper"). A failure the run-time found
// without a system call (a closed stream: EBADF) has none: its code is the
// system's for the same.
int OutputErrorCode() {
  if (_doserrno != 0) return static_cast<int>(_doserrno);
  switch (errno) {
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOSPC: return ERROR_DISK_FULL;
    case EPIPE: return ERROR_BROKEN_PIPE;
    default: return ERROR_WRITE_FAULT;
  }
}
int BrokenPipeSignalNumber() { return 13; }  // as a POSIX shell reports it

// The C run-time offers Ctrl-C as SIGINT (its handler runs on a thread of
// its own) and SIGTERM; there is no SIGHUP.
void CatchStopSignals() {
  for (const int signal : {SIGINT, SIGTERM}) {
    // A signal ignored from the start stays ignored.
    if (std::signal(signal, RecordStopSignal) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
}

int StopSignal() { return g_stopSignal.load(std::memory_order_relaxed); }

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

bool IdentityOf(const char* path, FileIdentity& identity, NameKind& kind) {
  // Devices are refused by the file class before any open; here their
  // names are not looked up at all.
  kind = NameKind::unknown;
  if (MayNameADevice(path)) return false;
  // No access asked: the open reads no data and conflicts with no other
  // opener's sharing; FILE_FLAG_BACKUP_SEMANTICS lets a directory open too.
  std::wstring wide;
  if (!ToWide(path, wide)) return false;
  const HANDLE handle =
      CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // A FIFO or a device (Wine shows a Unix one as a file) is refused by its
  // handle's type before the file class would open it for its bytes.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    kind = NameKind::other;
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return false;
  identity.device = info.dwVolumeSerialNumber;
  identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? NameKind::directory : NameKind::regular;
  return true;
}

NameKind KindOfName(const char* path) {
  FileIdentity identity;
  NameKind kind = NameKind::unknown;
  IdentityOf(path, identity, kind);
  return kind;
}

int DirectoryErrorCode() { return static_cast<int>(kDirectoryError); }
int NotRegularFileErrorCode() { return OsErrorCode(Status::not_regular_file, 0); }

void GiveThreadItsOwnDescriptors() {}

// ---- threads: the system's own (SRW locks, condition variables)

struct WorkerThreads::State {
  std::function<void()> body;
  std::vector<HANDLE> threads;
};

namespace {

// A thread's start: the body, which must not throw (noexcept ends the
// process if it does, as std::thread would).
unsigned __stdcall RunBody(void* state) noexcept {
  static_cast<const std::function<void()>*>(state)->operator()();
  return 0;
}

}  // namespace

// _beginthreadex rather than CreateThread: the C run-time sets up what it
// keeps for the thread.
WorkerThreads::WorkerThreads(std::size_t count, std::function<void()> body)
    : m_state(new State{std::move(body), {}}) {
  m_state->threads.reserve(count);
  for (std::size_t t = 0; t < count; ++t) {
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, RunBody, &m_state->body, 0, nullptr);
    if (thread == 0) break;  // work on with the threads there are
    m_state->threads.push_back(reinterpret_cast<HANDLE>(thread));
  }
}

WorkerThreads::~WorkerThreads() {
  for (HANDLE thread : m_state->threads) {
    if (thread != nullptr) std::terminate();  // as std::thread's destructor does
  }
}

std::size_t WorkerThreads::count() const { return m_state->threads.size(); }

void WorkerThreads::JoinAll() {
  for (HANDLE& thread : m_state->threads) {
    if (thread == nullptr) continue;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = nullptr;
  }
}

struct Mutex::State {
  SRWLOCK lock = SRWLOCK_INIT;
};

Mutex::Mutex() : m_state(new State) {}
Mutex::~Mutex() = default;
void Mutex::lock() { AcquireSRWLockExclusive(&m_state->lock); }
void Mutex::unlock() { ReleaseSRWLockExclusive(&m_state->lock); }

struct ConditionVariable::State {
  CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

ConditionVariable::ConditionVariable() : m_state(new State) {}
ConditionVariable::~ConditionVariable() = default;

void ConditionVariable::Wait(std::unique_lock<Mutex>& lock) {
  SleepConditionVariableSRW(&m_state->condition, &lock.mutex()->m_state->lock, INFINITE, 0);
}

void ConditionVariable::WaitFor(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout) {
  // Below INFINITE (all ones), which would never end.
  const auto ms = std::min<std::chrono::milliseconds::rep>(timeout.count() < 0 ? 0 : timeout.count(),
                                                           INFINITE - 1);
  SleepConditionVariableSRW(&m_state->condition, &lock.mutex()->m_state->lock,
                            static_cast<DWORD>(ms), 0);
}

void ConditionVariable::NotifyOne() { WakeConditionVariable(&m_state->condition); }
void ConditionVariable::NotifyAll() { WakeAllConditionVariable(&m_state->condition); }

bool IsDirectoryError(int osError) { return static_cast<DWORD>(osError) == kDirectoryError; }

// The file class takes a name of any length whole (as a verbatim path).
bool NameTooLongToTakeWhole(const std::string&) { return false; }

bool OpenDirectoryOfName(const std::string&, DirectoryOfName& opened, Failure& fault) {
  opened = DirectoryOfName{};
  fault = Failure{Status::invalid_argument, ERROR_INVALID_PARAMETER};
  return false;
}

void CloseDirectoryHandle(std::intptr_t) {}

bool IsOutOfDescriptorsError(int osError) { return static_cast<DWORD>(osError) == ERROR_TOO_MANY_OPEN_FILES; }

std::string OutOfDescriptorsReason(int) {
  return "too many open files: the system gave the tool no more handles";
}

bool NamesIgnoreCase() { return true; }

std::string JoinPath(const std::string& directory, const std::string& name) {
  // "C:" names the drive's current directory: "C:name" is in it.
  if (!directory.empty() && (IsSeparator(directory.back()) || directory.back() == ':')) {
    return directory + name;
  }
  return directory + "\\" + name;
}

bool IsDirectory(const std::string& path) {
  if (MayNameADevice(path.c_str())) return false;
  std::wstring wide;
  if (!ToWide(path, wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

WalkDirectory::WalkDirectory() = default;
WalkDirectory::~WalkDirectory() = default;
WalkDirectory::WalkDirectory(WalkDirectory&&) noexcept = default;
WalkDirectory& WalkDirectory::operator=(WalkDirectory&&) noexcept = default;

bool WalkDirectory::Open(const std::string& path, WalkFault& fault) {
  m_state = std::make_unique<State>();
  std::wstring verbatim;
  if (!VerbatimPath(path, verbatim, fault)) return false;
  DWORD err = 0;
  switch (m_state->held.Hold(verbatim, err)) {
    case Found::ok: return true;
    case Found::failed: return FailWith(err, fault);
    case Found::not_disk:
    case Found::elsewhere: break;
  }
  fault = WalkFault{Status::not_regular_file, 0};
  return false;
}

bool WalkDirectory::OpenEntry(const std::string& name, WalkDirectory& child, WalkFault& fault) const {
  std::wstring wideName;
  if (!ToWide(name, wideName)) return FailWithLastError(fault);
  child.m_state = std::make_unique<State>();
  DWORD err = 0;
  switch (child.m_state->held.HoldEntry(m_state->held, wideName, err)) {
    case Found::ok: return true;
    case Found::failed: return FailWith(err, fault);
    case Found::not_disk:
    case Found::elsewhere: break;
  }
  // Listed as a directory, but a link or no directory by now: skipped.
  return false;
}

bool WalkDirectory::List(std::vector<DirectoryEntry>& entries, WalkFault& fault) {
  // Aligned for the 64-bit fields of the records it receives.
  std::vector<LONGLONG> buffer(kListingBytes / sizeof(LONGLONG));
  FILE_INFO_BY_HANDLE_CLASS piece = FileFullDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(m_state->held.Handle(), piece, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
      const DWORD err = GetLastError();
      // A drive's root may have no entry at all, not even ".".
      const bool first = piece == FileFullDirectoryRestartInfo;
      if (err == ERROR_NO_MORE_FILES || (err == ERROR_FILE_NOT_FOUND && first)) return true;
      return FailWith(err, fault);
    }
    piece = FileFullDirectoryInfo;
    const auto* record = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      const auto& found = *reinterpret_cast<const FILE_FULL_DIR_INFO*>(record);
      const std::wstring name(found.FileName, found.FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        DirectoryEntry entry;
        entry.kind = ToPathCodePage(name, entry.name) ? KindOf(found.FileAttributes) : EntryKind::unnamable;
        entries.push_back(std::move(entry));
      }
      if (found.NextEntryOffset == 0) break;
      record += found.NextEntryOffset;
    }
  }
}

// The walk's files are opened below the directories it held, each one as
// its directory lists it (CFile::Open with an OpenBelow naming a HeldDirectory).
bool OpensBelowDirectories() { return true; }

bool OpenWalkedDirectory(const std::shared_ptr<const WalkedDirectory>& directory,
                         std::intptr_t& handle, WalkFault& fault, bool& changed) {
  changed = false;
  std::vector<OpenedChain::Link>& links = t_opened.links;
  if (!links.empty() && links.back().directory == directory) {
    handle = reinterpret_cast<std::intptr_t>(links.back().held.get());
    return true;
  }
  // The directories from the start down to this one; those the thread
  // holds already are kept, the rest are held one below the other.
  const std::vector<std::shared_ptr<const WalkedDirectory>> chain = ChainUpFrom(directory);
  std::size_t depth = KeptDepth(links, chain);
  t_opened.CloseFrom(depth);
  for (; depth < chain.size(); ++depth) {
    const std::shared_ptr<const WalkedDirectory>& next = chain[chain.size() - 1 - depth];
    auto held = std::make_unique<HeldDirectory>();
    DWORD err = 0;
    Found found = Found::failed;
    if (depth == 0) {
      // The start is the name given, taken where it leads.
      std::wstring verbatim;
      if (!VerbatimPath(next->name, verbatim, fault)) return false;
      found = held->Hold(verbatim, err);
    } else {
      // Below it, a link or a file in a directory's place is refused.
      std::wstring wideName;
      if (!ToWide(next->name, wideName)) return FailWithLastError(fault);
      found = held->HoldEntry(*links.back().held, wideName, err);
    }
    if (found == Found::failed) return FailWith(err, fault);
    if (found != Found::ok || held->Id() != IdOfWalked(next->identity)) {
      changed = true;
      return FailAsReplaced(fault);
    }
    links.push_back({next, std::move(held)});
  }
  handle = reinterpret_cast<std::intptr_t>(links.back().held.get());
  return true;
}

bool IsReplacedEntryError(int osError) { return osError == NotTheFileFoundError(); }

void CloseWalkedDirectories() { t_opened.CloseFrom(0); }

// A process runs out of handles only when it runs out of memory (Windows
// gives one some 16 million), so the few directories a thread or a walk
// holds are kept: giving them back would gain nothing but let them move.
bool ReleaseWalkedDirectories(bool) { return false; }

bool WalkDirectory::Release() { return false; }

bool IdentityBelow(const std::shared_ptr<const WalkedDirectory>& directory, const char* name,
                   FileIdentity& identity, WalkFault& fault, Changed& changed) {
  identity = FileIdentity{};
  changed = Changed::nothing;
  std::intptr_t handle = -1;
  bool directoryChanged = false;
  if (!OpenWalkedDirectory(directory, handle, fault, directoryChanged)) {
    if (directoryChanged) changed = Changed::directory;
    return false;
  }
  const auto& held = *reinterpret_cast<const HeldDirectory*>(handle);
  std::wstring wideName;
  if (!ToWide(name, wideName)) return FailWithLastError(fault);
  HANDLE look = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD err = 0;
  switch (held.LookAt(wideName, look, info, err)) {
    case Found::ok:
      break;
    case Found::failed:
      // Wine fails the open of a Unix socket with a code of its own: a
      // file that is no regular file, as the file class says of it.
      if (StatusOfOsError(static_cast<int>(err)) != Status::not_regular_file) return FailWith(err, fault);
      fault = WalkFault{Status::not_regular_file, NotRegularFileErrorCode()};
      return false;
    case Found::not_disk:
      // A FIFO or a device, which Wine lists as a file: the look that told
      // it opened it (Wine's every open does), so the user hears of it.
      fault = WalkFault{Status::not_regular_file, NotRegularFileErrorCode()};
      return false;
    case Found::elsewhere:
      // A link the listing showed as the file it leads to (Wine's Unix
      // links), or no file by now: left out, as a link listed as one is.
      fault = WalkFault{};
      return false;
  }
  CloseHandle(look);
  const FileId id = IdOf(info);
  identity.device = id.volume;
  identity.index = id.index;
  return true;
}

bool WalkDirectory::Identity(FileIdentity& identity, WalkFault&) const {
  identity.device = m_state->held.Id().volume;
  identity.index = m_state->held.Id().index;
  return true;
}

bool WalkDirectory::FileSystem(std::uint64_t& id, WalkFault&) const {
  id = m_state->held.Id().volume;
  return true;
}

// Windows resolves no name beneath a directory without following links
// as openat2 does; --within is refused there.
bool OpenWithin(const std::string& path, WithinDirectory& within, WalkFault&, bool& supported) {
  within.given = path;
  supported = false;
  return false;
}

bool PathWithin(const WithinDirectory&, const std::string&, std::string&) { return false; }

bool DirectoryWithinIs(const WithinDirectory&, const std::string&, const FileIdentity&) { return false; }

bool ResolvesWithin(const WithinDirectory&, const std::string&, int& osError) {
  osError = 0;
  return false;
}

// An elevated administrator is not told from another user here.
bool RunsPrivileged() { return false; }

bool OthersCanRedirect(const std::string&, std::vector<std::string>&) { return false; }

}  // namespace quillmark::tool
