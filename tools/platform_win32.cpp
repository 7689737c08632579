#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform.h"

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

}  // namespace

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

int StderrTerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void SetStdinBinary() { _setmode(_fileno(stdin), _O_BINARY); }

std::string SystemMessage(int osError) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(osError), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "system error " + std::to_string(osError);
  std::string message(text, length);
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

bool IdentityOf(const char* path, FileIdentity& identity) {
  if (MayNameADevice(path)) return false;
  // No access asked: the open reads no data and conflicts with no other
  // opener's sharing; FILE_FLAG_BACKUP_SEMANTICS lets a directory open too.
  const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return false;
  identity.device = info.dwVolumeSerialNumber;
  identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

void GiveThreadItsOwnDescriptors() {}

}  // namespace quillmark::tool
