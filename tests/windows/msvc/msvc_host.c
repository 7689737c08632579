/* SPDX-License-Identifier: MIT
 * A host program built for the MSVC ABI (clang --target=<arch>-pc-windows-msvc,
 * linked by lld-link against Quillmark.lib from the Windows zip), as a
 * program built with Microsoft's tools links the library. It links no C
 * run-time and no SDK: the few kernel32 functions it needs are declared here
 * and come from an import library made from kernel32.def.
 *
 *   msvc_host DIRECTORY
 *
 * DIRECTORY holds linux.dat, stamped by the Linux tool with the texts
 * "FromLnx" and "stamped on Linux". The host reads it back, stamps a new
 * file msvc.dat there (for the Linux tool to read), and checks the errors
 * a host sees. Prints one line per failed check; exit status 0 when all hold. */
#include <quillmark/quillmark.h>

typedef void* HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;
#define KERNEL32 __declspec(dllimport)
KERNEL32 HANDLE __stdcall GetStdHandle(DWORD which);
KERNEL32 BOOL __stdcall WriteFile(HANDLE file, const void* bytes, DWORD size, DWORD* written,
                                  void* overlapped);
KERNEL32 HANDLE __stdcall CreateFileA(const char* name, DWORD access, DWORD share, void* security,
                                      DWORD disposition, DWORD flags, HANDLE templateFile);
KERNEL32 BOOL __stdcall CloseHandle(HANDLE handle);
KERNEL32 const char* __stdcall GetCommandLineA(void);
KERNEL32 void __stdcall ExitProcess(unsigned code);

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define GENERIC_WRITE 0x40000000ul
#define CREATE_ALWAYS 2
#define FILE_ATTRIBUTE_NORMAL 0x80
#define INVALID_HANDLE ((HANDLE)(long long)-1)
#define PATH_CAPACITY 512

static int failures;

static unsigned Length(const char* text) {
  unsigned n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

static void Print(const char* text) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, Length(text), &written, 0);
}

static void Check(int ok, const char* what) {
  if (ok) return;
  Print("FAIL: ");
  Print(what);
  Print("\r\n");
  ++failures;
}

static int Same(const char* a, const char* b) {
  unsigned i = 0;
  for (; a[i] != '\0' || b[i] != '\0'; ++i) {
    if (a[i] != b[i]) return 0;
  }
  return 1;
}

static void Clear(char* bytes, unsigned size) {
  unsigned i;
  for (i = 0; i < size; ++i) bytes[i] = '\0';
}

/* DIRECTORY\NAME into out; the directory is the program's one argument. */
static int PathOf(const char* name, char* out) {
  const char* line = GetCommandLineA();
  unsigned n = 0, i;
  if (*line == '"') {
    ++line;
    while (*line != '\0' && *line != '"') ++line;
    if (*line == '"') ++line;
  } else {
    while (*line != '\0' && *line != ' ') ++line;
  }
  while (*line == ' ') ++line;
  while (line[n] != '\0' && line[n] != ' ' && n < PATH_CAPACITY - 64) {
    out[n] = line[n];
    ++n;
  }
  if (n == 0) return 0;
  out[n++] = '\\';
  for (i = 0; name[i] != '\0'; ++i) out[n++] = name[i];
  out[n] = '\0';
  return 1;
}

void __cdecl HostMain(void) {
  char linuxFile[PATH_CAPACITY], ownFile[PATH_CAPACITY], missing[PATH_CAPACITY];
  char shortOut[9], longOut[17];
  static const char zeros[100];
  HANDLE file;
  DWORD written = 0;

  if (!PathOf("linux.dat", linuxFile) || !PathOf("msvc.dat", ownFile) ||
      !PathOf("no-such-file", missing)) {
    Print("usage: msvc_host DIRECTORY\r\n");
    ExitProcess(2);
  }

  /* A record the Linux tool wrote. */
  Clear(shortOut, sizeof shortOut);
  Clear(longOut, sizeof longOut);
  Check(GetInfo(linuxFile, shortOut, longOut) == 1, "GetInfo on linux.dat");
  Check(Same(shortOut, "FromLnx"), "the short text of linux.dat");
  Check(Same(longOut, "stamped on Linux"), "the long text of linux.dat");

  /* A record of our own, on a new file of 100 zero bytes: the long text is
   * cut to 16 bytes. */
  file = CreateFileA(ownFile, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
  Check(file != INVALID_HANDLE, "create msvc.dat");
  if (file != INVALID_HANDLE) {
    Check(WriteFile(file, zeros, sizeof zeros, &written, 0) && written == sizeof zeros,
          "write msvc.dat");
    CloseHandle(file);
  }
  Check(SetInfo(ownFile, "MsvcHost", "linked by lld-link") == 1, "SetInfo on msvc.dat");
  Clear(shortOut, sizeof shortOut);
  Clear(longOut, sizeof longOut);
  Check(GetInfo(ownFile, shortOut, longOut) == 1, "GetInfo on msvc.dat");
  Check(Same(shortOut, "MsvcHost") && Same(longOut, "linked by lld-li"),
        "the texts of msvc.dat come back, the long one cut to 16 bytes");

  /* What a host sees when a call cannot be done: 0, buffers untouched. */
  shortOut[0] = 'x';
  Check(GetInfo(missing, shortOut, longOut) == 0 && shortOut[0] == 'x',
        "GetInfo on a missing file gives 0 and leaves the buffer");
  Check(SetInfo(missing, "a", "b") == 0, "SetInfo on a missing file gives 0");
  Check(SetInfo(0, "a", "b") == 0 && GetInfo(ownFile, 0, longOut) == 0, "null arguments give 0");

  Print(failures == 0 ? "msvc_host: ok\r\n" : "msvc_host: failed\r\n");
  ExitProcess(failures == 0 ? 0 : 1);
}
