/* Names as a host passes them: every spelling of a device is refused
 * before anything is opened, with the stated code as the last error; an
 * ANSI path of any length works, absolute or relative, with or without
 * the "\\?\" prefix; names in the ANSI code page mean what they mean to
 * CreateFileA. */
#include "host_test.h"

#include <stdio.h>
#include <string.h>

/* Both calls refuse `path` as a device: 0, and the stated code as the
 * last error, which no failed open gives. Nothing of the host opens the
 * name: opening a device may have an effect of its own. */
static void CheckRefusedAsDevice(const char* path) {
  char s[9] = "keep";
  char l[17] = "keep";
  DWORD error;
  SetLastError(HOST_LAST_ERROR);
  CHECKF(g_set(path, "dev", "ice") == 0, "SetInfo(\"%s\")", path);
  error = GetLastError();
  CHECKF(error == QUILLMARK_ERROR_DEVICE, "SetInfo(\"%s\"): error %lu", path, error);
  SetLastError(HOST_LAST_ERROR);
  CHECKF(g_get(path, s, l) == 0, "GetInfo(\"%s\")", path);
  error = GetLastError();
  CHECKF(error == QUILLMARK_ERROR_DEVICE, "GetInfo(\"%s\"): error %lu", path, error);
  CHECKF(strcmp(s, "keep") == 0 && strcmp(l, "keep") == 0, "GetInfo(\"%s\") wrote", path);
}

/* Each spelling is a format with at most one %s, the scratch directory. */
static void CheckSpellings(const char* const* spellings, size_t count) {
  size_t i;
  for (i = 0; i < count; ++i) {
    char path[MAX_PATH];
    snprintf(path, sizeof path, spellings[i], g_scratch);
    CheckRefusedAsDevice(path);
  }
}

/* COM6 is mapped to the regular file `comFile` (the driver made the
 * prefix's dosdevices\com6 a link to it), so an open of any spelling that
 * reaches the device opens a file that a stamp would change. */
static void CheckComPortSpellings(const char* comFile) {
  static const char* const kSpellings[] = {
      "COM6", "com6", "COM6:", "com6:.txt", "COM6.txt", "COM6.tar.gz", "COM6 ", "COM6.",
      "COM6 .txt", "COM6  :", "COM6:stream", "C:COM6", "Z:COM6:", "%s\\COM6", "%s/com6.log",
      "%s\\com6:.txt", "%s\\no such directory\\COM6.log", "%s\\..\\COM6", "\\\\.\\COM6", "//./COM6",
      "/\\.\\com6", "\\\\.\\com6:", "\\\\.\\COM6\\", "\\\\?\\COM6", "\\??\\COM6", "\\\\?\\%s\\COM6",
      "\\\\?\\GLOBALROOT\\??\\COM6", "\\\\.\\GLOBALROOT\\??\\COM6", "\\??\\GLOBALROOT\\??\\COM6",
      "\\\\?\\GLOBALROOT\\GLOBAL??\\COM6", "\\\\?\\UNC\\.\\COM6",
  };
  unsigned char before[64];
  unsigned char after[64];
  char s[9];
  char l[17];
  HANDLE port;
  long long size;

  PlainFile(comFile, 40, before);
  /* The mapping is in place: the device namespace reaches the file. */
  port = CreateFileA("\\\\.\\COM6", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                     OPEN_EXISTING, 0, NULL);
  CHECKF(port != INVALID_HANDLE_VALUE, "COM6 is not mapped to %s: error %lu", comFile,
         GetLastError());
  if (port != INVALID_HANDLE_VALUE) {
    CHECK(GetFileType(port) == FILE_TYPE_DISK);
    CloseHandle(port);
  }
  CheckSpellings(kSpellings, sizeof kSpellings / sizeof kSpellings[0]);
  size = ReadBytes(comFile, after, sizeof after);
  CHECKF(size == 40 && memcmp(after, before, 40) == 0, "the file behind COM6 changed: %lld bytes",
         size);
  /* By its own name the same file is stamped: the refusals were the names'. */
  CHECK(g_set(comFile, "own", "name") == 1);
  CHECK(Get(comFile, s, l) == 1 && strcmp(s, "own") == 0);
}

/* Devices that are not mapped, volumes and the system's other namespaces. */
static void CheckOtherDeviceSpellings(void) {
  static const char* const kSpellings[] = {
      "NUL", "nul", "NUL:", "nul.txt", "NUL .txt", "%s\\nul", "%s\\nul:.txt", "%s\\NUL.tar.gz",
      "CON", "con.log", "CONIN$", "CONOUT$", "conout$.txt", "%s\\CONIN$", "AUX", "PRN", "LPT1",
      "lpt2:", "COM1", "COM9.txt", "COM0", "LPT0", "CLOCK$",
      /* COM and LPT with a superscript digit (Windows-1252 0xB9, 0xB2, 0xB3). */
      "COM\xB9", "lpt\xB2.txt", "%s\\COM\xB3:",
      "\\\\.\\NUL", "//./NUL", "\\\\.\\C:", "\\\\.\\Z:", "\\\\?\\Z:", "\\??\\Z:", "\\\\.\\Z:\\",
      "\\\\.\\PhysicalDrive0", "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\",
      "\\\\?\\GLOBALROOT\\Device\\Null", "\\??\\GLOBALROOT\\Device\\Null",
      "\\\\?\\unix\\dev\\null", "\\??\\unix\\dev\\null", "\\\\.\\mailslot\\quillmark",
      "\\\\localhost\\mailslot\\quillmark", "\\\\?\\", "\\\\.\\", "\\\\?", "\\\\.",
  };
  CheckSpellings(kSpellings, sizeof kSpellings / sizeof kSpellings[0]);
}

/* A pipe server of the test's own, listening: no spelling may connect. */
static void CheckPipeSpellings(void) {
  static const char* const kSpellings[] = {
      "\\??\\pipe\\%s", "\\\\.\\pipe\\%s", "\\\\.\\PIPE\\%s", "//./pipe/%s", "\\\\?\\pipe\\%s",
      "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\%s", "\\\\.\\GLOBALROOT\\Device\\NamedPipe\\%s",
      "\\??\\GLOBALROOT\\Device\\NamedPipe\\%s", "\\\\localhost\\pipe\\%s", "\\\\.\\pipe\\%s:",
      "\\\\?\\UNC\\localhost\\pipe\\%s", "\\\\127.0.0.1\\PIPE\\%s",
  };
  char name[64];
  char path[MAX_PATH];
  OVERLAPPED listening;
  HANDLE server;
  HANDLE client;
  size_t i;

  snprintf(name, sizeof name, "quillmark-host-test-%lu", GetCurrentProcessId());
  snprintf(path, sizeof path, "\\\\.\\pipe\\%s", name);
  server = CreateNamedPipeA(path, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT,
                            1, 512, 512, 0, NULL);
  CHECKF(server != INVALID_HANDLE_VALUE, "CreateNamedPipe: error %lu", GetLastError());
  if (server == INVALID_HANDLE_VALUE) return;
  memset(&listening, 0, sizeof listening);
  listening.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);

  /* A client of the host's own connects, and the server sees it: a
   * connection made by the library would be seen the same way. */
  CHECK(!ConnectNamedPipe(server, &listening) && GetLastError() == ERROR_IO_PENDING);
  client = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  CHECKF(client != INVALID_HANDLE_VALUE, "the host's own client: error %lu", GetLastError());
  CHECK(WaitForSingleObject(listening.hEvent, 5000) == WAIT_OBJECT_0);
  if (client != INVALID_HANDLE_VALUE) CloseHandle(client);

  CHECK(DisconnectNamedPipe(server));
  ResetEvent(listening.hEvent);
  CHECK(!ConnectNamedPipe(server, &listening) && GetLastError() == ERROR_IO_PENDING);

  for (i = 0; i < sizeof kSpellings / sizeof kSpellings[0]; ++i) {
    char spelled[MAX_PATH];
    snprintf(spelled, sizeof spelled, kSpellings[i], name);
    CheckRefusedAsDevice(spelled);
    if (WaitForSingleObject(listening.hEvent, 0) != WAIT_TIMEOUT) {
      CHECKF(0, "%s connected to the pipe server", spelled);
      DisconnectNamedPipe(server);
      ResetEvent(listening.hEvent);
      ConnectNamedPipe(server, &listening);
    }
  }
  CancelIo(server);
  CloseHandle(listening.hEvent);
  CloseHandle(server);
}

/* What Wine shows of the Unix side on its Z: drive that is no regular file:
 * a socket and a FIFO the driver made beside COM6's file (the FIFO with no
 * process on either end), terminals and character devices. Wine fails the
 * open of a socket or of a terminal it cannot attach with its own code
 * (ERROR_NO_SUCH_DEVICE); the library states these as the devices they
 * are. */
static void CheckUnixSpecialFiles(const char* comFile) {
  static const char* const kBeside[] = {"socket", "fifo"};
  static const char* const kDevices[] = {"Z:\\dev\\tty", "Z:\\dev\\null", "Z:\\dev\\zero"};
  char dir[MAX_PATH];
  char path[MAX_PATH];
  char* slash;
  size_t i;
  snprintf(dir, sizeof dir, "%s", comFile);
  slash = strrchr(dir, '\\');
  CHECK(slash != NULL);
  if (slash == NULL) return;
  *slash = '\0';
  for (i = 0; i < sizeof kBeside / sizeof kBeside[0]; ++i) {
    snprintf(path, sizeof path, "%s\\%s", dir, kBeside[i]);
    CheckRefusedAsDevice(path);
  }
  for (i = 0; i < sizeof kDevices / sizeof kDevices[0]; ++i) CheckRefusedAsDevice(kDevices[i]);
}

void CheckDeviceNames(const char* comFile) {
  CheckComPortSpellings(comFile);
  CheckOtherDeviceSpellings();
  CheckPipeSpellings();
  CheckUnixSpecialFiles(comFile);
}

/* ---- paths past MAX_PATH ---- */

/* The wide form of an ANSI (code page) string. */
static void Widen(const char* text, wchar_t* wide, int capacity) {
  CHECK(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, capacity) > 0);
}

static long long SizeOfWide(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return -1;
  return ((long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

/* A plain 40-byte file made through the wide API. */
static void PlainFileWide(const wchar_t* path) {
  unsigned char bytes[40];
  DWORD put = 0;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  CHECKF(file != INVALID_HANDLE_VALUE, "%ls: error %lu", path, GetLastError());
  if (file == INVALID_HANDLE_VALUE) return;
  memset(bytes, 'L', sizeof bytes);
  bytes[40 - RECORD_SIZE] = 0;
  CHECK(WriteFile(file, bytes, sizeof bytes, &put, NULL) && put == sizeof bytes);
  CloseHandle(file);
}

/* Stamps `path` with `shortText` and reads it back; the file, `wide`, then
 * has 40 bytes and one record. */
static void CheckStampsAt(const char* path, const wchar_t* wide, const char* shortText) {
  char s[9];
  char l[17];
  int result;
  DWORD error;
  result = g_set(path, shortText, "long path");
  error = GetLastError();
  CHECKF(result == 1, "SetInfo(%u chars: %.60s...): error %lu", (unsigned)strlen(path), path, error);
  result = Get(path, s, l);
  error = GetLastError();
  CHECKF(result == 1 && strcmp(s, shortText) == 0 && strcmp(l, "long path") == 0,
         "GetInfo(%u chars): \"%s\", error %lu", (unsigned)strlen(path), s, error);
  CHECKF(SizeOfWide(wide) == 40 + RECORD_SIZE, "%s: %lld bytes", shortText, SizeOfWide(wide));
}

/* A file nested past 300 characters, named in every way a host may. */
void CheckLongPaths(void) {
  /* 40 characters a component, eight components: about 350 past the
   * scratch directory. The file's name is in Windows-1252. */
  static const char kComponent[] = "a directory name of forty characters, or";
  char deep[1024];
  char path[1200];
  char cwd[MAX_PATH];
  wchar_t wide[1200];
  wchar_t fileWide[1200];
  int level;

  snprintf(deep, sizeof deep, "%s\\long", g_scratch);
  Widen(deep, wide, 1200);
  CHECK(CreateDirectoryW(wide, NULL));
  for (level = 0; level < 8; ++level) {
    const size_t used = strlen(deep);
    snprintf(deep + used, sizeof deep - used, "\\%d %s", level, kComponent);
    snprintf(path, sizeof path, "\\\\?\\%s", deep);
    Widen(path, wide, 1200);
    CHECKF(CreateDirectoryW(wide, NULL), "%ls: error %lu", wide, GetLastError());
  }
  snprintf(path, sizeof path, "\\\\?\\%s\\caf\xE9 file.bin", deep);
  Widen(path, fileWide, 1200);
  PlainFileWide(fileWide);

  /* Absolute, as it stands and with the prefix. */
  snprintf(path, sizeof path, "%s\\caf\xE9 file.bin", deep);
  CHECK(strlen(path) > 300);
  CheckStampsAt(path, fileWide, "absolute");
  snprintf(path, sizeof path, "\\\\?\\%s\\caf\xE9 file.bin", deep);
  CheckStampsAt(path, fileWide, "prefixed");
  /* With forward slashes, and with ".." and "." that must be applied
   * before the prefix is added (the system takes them as names after it). */
  {
    char* p;
    snprintf(path, sizeof path, "%s\\caf\xE9 file.bin", deep);
    for (p = path; *p != '\0'; ++p) {
      if (*p == '\\') *p = '/';
    }
    CheckStampsAt(path, fileWide, "slashes");
  }
  snprintf(path, sizeof path, "%s\\..\\7 %s\\.\\caf\xE9 file.bin", deep, kComponent);
  CheckStampsAt(path, fileWide, "dotdot");
  /* Relative to the current directory, a short one. */
  CHECK(GetCurrentDirectoryA(sizeof cwd, cwd) > 0);
  CHECK(SetCurrentDirectoryA(g_scratch));
  snprintf(path, sizeof path, "%s\\caf\xE9 file.bin", deep + strlen(g_scratch) + 1);
  CHECK(strlen(path) > 300);
  CheckStampsAt(path, fileWide, "relative");
  CHECK(SetCurrentDirectoryA(cwd));
}

/* ---- names in the ANSI code page ---- */

void CheckCodePageNames(void) {
  /* The bytes of Windows-1252 and what they mean. */
  static const struct {
    const char* ansi;
    const wchar_t* unicode;
  } kNames[] = {
      {"caf\xE9.bin", L"caf\u00E9.bin"},
      {"\x80uro \x9C\x8A.bin", L"\u20ACuro \u0153\u0160.bin"},
      {"na\xEFve\xA0\xC6\xDF\xFF.bin", L"na\u00EFve\u00A0\u00C6\u00DF\u00FF.bin"},
  };
  wchar_t scratch[MAX_PATH];
  size_t i;
  CHECKF(GetACP() == 1252, "the ANSI code page is %u; these names are Windows-1252", GetACP());
  Widen(g_scratch, scratch, MAX_PATH);
  for (i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    char path[MAX_PATH];
    wchar_t wide[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s", g_scratch, kNames[i].ansi);
    swprintf(wide, MAX_PATH, L"%ls\\%ls", scratch, kNames[i].unicode);
    /* Made under its Unicode name; found under its ANSI one. */
    PlainFileWide(wide);
    CheckStampsAt(path, wide, "ansi");
  }
}
