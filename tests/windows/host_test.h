/* What the parts of the Windows host test share: the checks, the two
 * exports as the host bound them, and files written and read without the
 * library. */
#pragma once

#include <windows.h>

#include <stddef.h>

#define RECORD_SIZE 24
#define SHORT_FIELD 8
#define LONG_FIELD 16

/* The codes a refusal leaves as the last error: a directory, and anything
 * else that is not a regular file (a device name, a pipe). */
#define QUILLMARK_ERROR_DIRECTORY 336 /* ERROR_DIRECTORY_NOT_SUPPORTED */
#define QUILLMARK_ERROR_DEVICE ERROR_BAD_DEVICE

/* What the checks leave as the last error before a call that must give 0:
 * no code the library states, so that a refusal that sets none shows. */
#define HOST_LAST_ERROR 31337

typedef int(__cdecl* SetInfoFn)(const char* pathName, const char* shortText, const char* longText);
typedef int(__cdecl* GetInfoFn)(const char* pathName, char* shortOut, char* longOut);

extern int g_checks;
extern int g_failures;
extern SetInfoFn g_set;
extern GetInfoFn g_get;
extern char g_scratch[MAX_PATH];
/* The DLL the test loads. */
extern char g_dllPath[MAX_PATH];

/* A second instance of the DLL, loaded from a copy of its file with
 * QUILLMARK_KEY set to `key` (NULL: unset) while it loads: the library
 * reads the variable once, at load, as a host started with that
 * environment sees it. */
typedef struct {
  HMODULE dll;
  SetInfoFn set;
  GetInfoFn get;
} KeyedInstance;
KeyedInstance LoadWithKey(const char* key);
/* The same with the variable set as UTF-16 text, as a host that sets it
 * with SetEnvironmentVariableW (or a process started with it) has it. */
KeyedInstance LoadWithWideKey(const wchar_t* key);
void FreeKeyed(KeyedInstance* instance);

void Check(int ok, int line, const char* what, const char* format, ...);
#define CHECK(cond) Check((cond) ? 1 : 0, __LINE__, #cond, NULL)
#define CHECKF(cond, ...) Check((cond) ? 1 : 0, __LINE__, #cond, __VA_ARGS__)

/* A path in the scratch directory, valid until eight more are made; for
 * the main thread only. */
const char* Scratch(const char* name);
void WriteBytes(const char* path, const void* bytes, size_t size);
/* Reads up to `capacity` bytes; returns the file's size, or -1. */
long long ReadBytes(const char* path, void* bytes, size_t capacity);
long long SizeOf(const char* path);
/* `size` bytes (at most 256) of 'A' whose byte 24 from the end, when there
 * is one, is zero: a stamp appends to it. */
void PlainFile(const char* path, size_t size, unsigned char* copy);
/* GetInfo into zero-filled 9- and 17-byte buffers. */
int Get(const char* path, char shortOut[9], char longOut[17]);
/* Both exports return 0 on `path` with `error` as the last error (which
 * the host set to HOST_LAST_ERROR before each), leave
 * the buffers alone and, when it names a file, leave it byte for byte as
 * it was. */
void CheckRefused(const char* path, const char* label, DWORD error);

/* host_names.c: device names in every spelling, against COM6 mapped to
 * the regular file `comFile` and a pipe server of the test's own, and a
 * Unix socket and FIFO beside that file and devices on Wine's Z: drive; paths
 * past MAX_PATH; names in the ANSI code page. */
void CheckDeviceNames(const char* comFile);
void CheckLongPaths(void);
void CheckCodePageNames(void);

/* host_errors.c: the last error and errno after a call that gives 1; the
 * Win32 calls one call makes; the read-only attribute for a host whose
 * privileges let a write through; a full disk. */
void CheckDoneCallsLeaveErrorsAlone(void);
void CheckCallCounts(HMODULE dll, const char* comFile);
/* The DLL's import address table entry of KERNEL32.dll's `name`, or NULL;
 * and a swap of what such an entry holds, giving what was there. */
ULONG_PTR* ImportSlot(HMODULE dll, const char* name);
ULONG_PTR Swap(ULONG_PTR* slot, ULONG_PTR value);
void CheckReadOnlyWhenPrivileged(void);
void CheckFullDisk(const char* dir);
