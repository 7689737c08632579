/* What a call leaves in the host's error channel and which Win32 calls it
 * makes: a call that gives 1 leaves the last error and errno as the host
 * had them; one that gives 0 leaves its reason as the last error (the
 * tables of the other checks) and errno alone; one stamp costs one open,
 * one type check, one information call, one read, one write and one close. */
#include "host_test.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

void CheckDoneCallsLeaveErrorsAlone(void) {
  /* What a host may have left there: nothing, an error of its own, and
   * one that the library itself meets on its way (the unset QUILLMARK_KEY
   * is ERROR_ENVVAR_NOT_FOUND). */
  static const DWORD kHostErrors[] = {ERROR_SUCCESS, 0x2BADF00Du, ERROR_ENVVAR_NOT_FOUND};
  static const char* const kKeys[] = {NULL, "another key!"};
  KeyedInstance instances[2] = {{NULL, NULL, NULL}, {NULL, NULL, NULL}};
  const char* path = Scratch("errors-done");
  const char* tiny = Scratch("errors-tiny");
  char s[9];
  char l[17];
  size_t i;
  size_t k;

  PlainFile(tiny, 10, NULL);
  for (k = 0; k < sizeof kKeys / sizeof kKeys[0]; ++k) {
    SetInfoFn set = g_set;
    GetInfoFn get = g_get;
    if (kKeys[k] != NULL) {
      instances[k] = LoadWithKey(kKeys[k]);
      if (instances[k].dll == NULL) continue;
      set = instances[k].set;
      get = instances[k].get;
    }
    PlainFile(path, 40, NULL);
    for (i = 0; i < sizeof kHostErrors / sizeof kHostErrors[0]; ++i) {
      const DWORD hostError = kHostErrors[i];
      const int hostErrno = i == 0 ? 0 : EDOM;
      struct {
        const char* what;
        int result;
        DWORD error;
        int errnoAfter;
      } calls[4];
      size_t c;
#define CALL(n, what_, call)             \
  SetLastError(hostError);               \
  errno = hostErrno;                     \
  calls[n].result = (call);              \
  calls[n].error = GetLastError();       \
  calls[n].errnoAfter = errno;           \
  calls[n].what = (what_)
      CALL(0, "SetInfo, append or replace", set(path, "done", "no trace"));
      CALL(1, "SetInfo, replace", set(path, "done", "no trace"));
      CALL(2, "GetInfo", get(path, s, l));
      CALL(3, "GetInfo, shorter than a record", get(tiny, s, l));
#undef CALL
      for (c = 0; c < 4; ++c) {
        CHECKF(calls[c].result == 1, "%s, key %s", calls[c].what, kKeys[k] ? kKeys[k] : "built in");
        CHECKF(calls[c].error == hostError, "%s: last error %lu, the host left %lu", calls[c].what,
               calls[c].error, hostError);
        CHECKF(calls[c].errnoAfter == hostErrno, "%s: errno %d, the host left %d", calls[c].what,
               calls[c].errnoAfter, hostErrno);
      }
    }
  }
  for (k = 0; k < sizeof instances / sizeof instances[0]; ++k) FreeKeyed(&instances[k]);

  /* A call that gives 0 changes the last error only. */
  SetLastError(ERROR_SUCCESS);
  errno = EDOM;
  CHECK(g_set(Scratch("errors-missing"), "a", "b") == 0);
  CHECKF(GetLastError() == ERROR_FILE_NOT_FOUND && errno == EDOM, "error %lu, errno %d",
         GetLastError(), errno);
}

/* ---- the Win32 calls of one call, counted in the DLL's import table ---- */

enum { kCreateFileW, kReOpenFile, kGetFileType, kGetFileInformationByHandle, kReadFile, kWriteFile,
       kCloseHandle, kSetFileInformationByHandle, kCounted };
static const char* const kCountedNames[kCounted] = {
    "CreateFileW", "ReOpenFile", "GetFileType", "GetFileInformationByHandle", "ReadFile", "WriteFile",
    "CloseHandle", "SetFileInformationByHandle",
};
static int g_calls[kCounted];
/* CreateFileW calls that asked for a file's bytes: none may, since the
 * bytes are only ever opened through the handle of a look that found a
 * regular disk file (ReOpenFile). */
static int g_opensForBytes;
#define BYTES_ACCESS (GENERIC_READ | GENERIC_WRITE | FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA)

/* The functions the DLL's import table held before the counting ones. */
static ULONG_PTR g_original[kCounted];

typedef HANDLE(WINAPI* CreateFileWFn)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
typedef HANDLE(WINAPI* ReOpenFileFn)(HANDLE, DWORD, DWORD, DWORD);
typedef DWORD(WINAPI* GetFileTypeFn)(HANDLE);
typedef BOOL(WINAPI* GetFileInformationByHandleFn)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
typedef BOOL(WINAPI* ReadFileFn)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* WriteFileFn)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* CloseHandleFn)(HANDLE);
typedef BOOL(WINAPI* SetFileInformationByHandleFn)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

static HANDLE WINAPI CountedCreateFileW(LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e,
                                        DWORD f, HANDLE g) {
  ++g_calls[kCreateFileW];
  if ((b & BYTES_ACCESS) != 0) ++g_opensForBytes;
  return ((CreateFileWFn)g_original[kCreateFileW])(a, b, c, d, e, f, g);
}
static HANDLE WINAPI CountedReOpenFile(HANDLE a, DWORD b, DWORD c, DWORD d) {
  ++g_calls[kReOpenFile];
  return ((ReOpenFileFn)g_original[kReOpenFile])(a, b, c, d);
}
static DWORD WINAPI CountedGetFileType(HANDLE a) {
  ++g_calls[kGetFileType];
  return ((GetFileTypeFn)g_original[kGetFileType])(a);
}
static BOOL WINAPI CountedGetFileInformationByHandle(HANDLE a, LPBY_HANDLE_FILE_INFORMATION b) {
  ++g_calls[kGetFileInformationByHandle];
  return ((GetFileInformationByHandleFn)g_original[kGetFileInformationByHandle])(a, b);
}
static BOOL WINAPI CountedReadFile(HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e) {
  ++g_calls[kReadFile];
  return ((ReadFileFn)g_original[kReadFile])(a, b, c, d, e);
}
static BOOL WINAPI CountedWriteFile(HANDLE a, LPCVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e) {
  ++g_calls[kWriteFile];
  return ((WriteFileFn)g_original[kWriteFile])(a, b, c, d, e);
}
static BOOL WINAPI CountedCloseHandle(HANDLE a) {
  ++g_calls[kCloseHandle];
  return ((CloseHandleFn)g_original[kCloseHandle])(a);
}
static BOOL WINAPI CountedSetFileInformationByHandle(HANDLE a, FILE_INFO_BY_HANDLE_CLASS b, LPVOID c,
                                                     DWORD d) {
  ++g_calls[kSetFileInformationByHandle];
  return ((SetFileInformationByHandleFn)g_original[kSetFileInformationByHandle])(a, b, c, d);
}

ULONG_PTR* ImportSlot(HMODULE dll, const char* name) {
  unsigned char* const base = (unsigned char*)dll;
  const IMAGE_NT_HEADERS* const nt =
      (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY* const imports =
      &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  const IMAGE_IMPORT_DESCRIPTOR* entry;
  for (entry = (const IMAGE_IMPORT_DESCRIPTOR*)(base + imports->VirtualAddress); entry->Name != 0;
       ++entry) {
    const IMAGE_THUNK_DATA* names;
    IMAGE_THUNK_DATA* slot;
    if (_stricmp((const char*)(base + entry->Name), "KERNEL32.dll") != 0) continue;
    names = (const IMAGE_THUNK_DATA*)(base + entry->OriginalFirstThunk);
    slot = (IMAGE_THUNK_DATA*)(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      if (strcmp((const char*)((const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData))->Name,
                 name) == 0) {
        return (ULONG_PTR*)&slot->u1.Function;
      }
    }
  }
  return NULL;
}

ULONG_PTR Swap(ULONG_PTR* slot, ULONG_PTR value) {
  DWORD protection;
  ULONG_PTR old;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
  old = *slot;
  *slot = value;
  VirtualProtect(slot, sizeof *slot, protection, &protection);
  return old;
}

/* Counts of one call, in the order of kCountedNames. */
struct Expected {
  const char* what;
  int calls[kCounted];
};

static void CheckCounts(const struct Expected* expected) {
  int i;
  for (i = 0; i < kCounted; ++i) {
    CHECKF(g_calls[i] == expected->calls[i], "%s: %d calls of %s, %d expected", expected->what,
           g_calls[i], kCountedNames[i], expected->calls[i]);
  }
  CHECKF(g_opensForBytes == 0, "%s: %d CreateFileW calls asked for the file's bytes", expected->what,
         g_opensForBytes);
  memset(g_calls, 0, sizeof g_calls);
  g_opensForBytes = 0;
}

/* `comFile`'s directory holds the FIFO that the driver made (no process on
 * either end); Wine shows /dev/null as a file of Z:. Neither is opened for
 * its bytes: the look's handle says what it is, and nothing more is asked. */
void CheckCallCounts(HMODULE dll, const char* comFile) {
  const ULONG_PTR counted[kCounted] = {
      (ULONG_PTR)CountedCreateFileW, (ULONG_PTR)CountedReOpenFile, (ULONG_PTR)CountedGetFileType,
      (ULONG_PTR)CountedGetFileInformationByHandle, (ULONG_PTR)CountedReadFile,
      (ULONG_PTR)CountedWriteFile, (ULONG_PTR)CountedCloseHandle,
      (ULONG_PTR)CountedSetFileInformationByHandle,
  };
  /* A look (CreateFileW without access to the bytes), its type and
   * information, the same file opened again for the bytes (ReOpenFile),
   * its information again, the look closed; then the work. */
  /*                                          look reopen type info read write close cut */
  static const struct Expected kAppend = {"SetInfo, append", {1, 1, 1, 2, 1, 1, 2, 0}};
  static const struct Expected kReplace = {"SetInfo, replace", {1, 1, 1, 2, 1, 1, 2, 0}};
  static const struct Expected kRead = {"GetInfo", {1, 1, 1, 2, 1, 0, 2, 0}};
  static const struct Expected kShort = {"SetInfo, shorter than a record", {1, 1, 1, 2, 0, 1, 2, 0}};
  static const struct Expected kMissing = {"SetInfo, missing file", {1, 0, 0, 0, 0, 0, 0, 0}};
  static const struct Expected kDevice = {"SetInfo, device name", {0, 0, 0, 0, 0, 0, 0, 0}};
  static const struct Expected kNotDisk = {"a FIFO or Z:\\dev\\null", {1, 0, 1, 0, 0, 0, 1, 0}};
  ULONG_PTR* slots[kCounted];
  const char* path = Scratch("counted");
  const char* tiny = Scratch("counted-tiny");
  char fifo[MAX_PATH];
  const char* slash = strrchr(comFile, '\\');
  char s[9];
  char l[17];
  int i;

  for (i = 0; i < kCounted; ++i) {
    slots[i] = ImportSlot(dll, kCountedNames[i]);
    CHECKF(slots[i] != NULL, "the DLL does not import %s", kCountedNames[i]);
    if (slots[i] == NULL) return;
  }
  PlainFile(path, 40, NULL);
  PlainFile(tiny, 10, NULL);
  memset(g_calls, 0, sizeof g_calls);
  for (i = 0; i < kCounted; ++i) g_original[i] = Swap(slots[i], counted[i]);

  CHECK(g_set(path, "counted", "calls") == 1);
  CheckCounts(&kAppend);
  CHECK(g_set(path, "counted", "again") == 1);
  CheckCounts(&kReplace);
  CHECK(Get(path, s, l) == 1);
  CheckCounts(&kRead);
  CHECK(g_set(tiny, "counted", "short") == 1);
  CheckCounts(&kShort);
  CHECK(g_set(Scratch("counted-missing"), "a", "b") == 0);
  CheckCounts(&kMissing);
  CHECK(g_set("COM1:", "a", "b") == 0);
  CheckCounts(&kDevice);
  CHECK(slash != NULL);
  snprintf(fifo, sizeof fifo, "%.*s\\fifo", slash != NULL ? (int)(slash - comFile) : 0, comFile);
  CHECK(g_set(fifo, "a", "b") == 0);
  CheckCounts(&kNotDisk);
  CHECK(Get(fifo, s, l) == 0);
  CheckCounts(&kNotDisk);
  CHECK(g_set("Z:\\dev\\null", "a", "b") == 0);
  CheckCounts(&kNotDisk);

  for (i = 0; i < kCounted; ++i) Swap(slots[i], g_original[i]);
}

/* ---- the read-only attribute, for a host that may write such a file ---- */

/* Run as a host whose privileges let a write open of a read-only file
 * through (Wine as root): the attribute still refuses both calls. */
void CheckReadOnlyWhenPrivileged(void) {
  const char* path = Scratch("privileged-readonly");
  HANDLE file;
  PlainFile(path, 40, NULL);
  CHECK(SetFileAttributesA(path, FILE_ATTRIBUTE_READONLY));
  CHECK((GetFileAttributesA(path) & FILE_ATTRIBUTE_READONLY) != 0);
  file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  CHECKF(file != INVALID_HANDLE_VALUE,
         "this host may not open a read-only file to write (error %lu), so the check below "
         "cannot tell anything",
         GetLastError());
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  CheckRefused(path, "read-only, privileged host", ERROR_ACCESS_DENIED);
  CHECK(SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL));
  CHECK(g_set(path, "writable", "again") == 1);
}

/* ---- a full disk ---- */

/* `dir` is on a file system of a few pages (a tmpfs the driver mounted):
 * filled up, an append has no room. */
void CheckFullDisk(const char* dir) {
  char path[MAX_PATH];
  char filler[MAX_PATH];
  /* A page of its own, full: the record needs a new one. */
  static unsigned char page[4096];
  static unsigned char before[4096];
  static unsigned char after[4096 + RECORD_SIZE];
  HANDLE file;
  DWORD put = 0;
  DWORD error;

  snprintf(path, sizeof path, "%s\\victim", dir);
  snprintf(filler, sizeof filler, "%s\\filler", dir);
  memset(before, 'V', sizeof before);
  before[sizeof before - RECORD_SIZE] = 0;
  WriteBytes(path, before, sizeof before);
  file = CreateFileA(filler, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  CHECK(file != INVALID_HANDLE_VALUE);
  if (file == INVALID_HANDLE_VALUE) return;
  memset(page, 'f', sizeof page);
  while (WriteFile(file, page, sizeof page, &put, NULL) && put == sizeof page) {
  }
  CloseHandle(file);
  SetLastError(ERROR_SUCCESS);
  CHECK(g_set(path, "no", "room") == 0);
  error = GetLastError();
  CHECKF(error == ERROR_DISK_FULL, "error %lu", error);
  CHECK(ReadBytes(path, after, sizeof after) == sizeof before &&
        memcmp(after, before, sizeof before) == 0);
}
