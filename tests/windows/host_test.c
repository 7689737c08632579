/* A Windows host of Quillmark.dll: loads the library the way a host program
 * does and checks its export table, calling convention, version block,
 * load and unload (no thread or window of its own), and the two exports on
 * real files, with the reasons they leave as the last error.
 *
 *   quillmark_host_test <Quillmark.dll> <scratch dir> <interop dir> <COM6's file> <small fs dir>|-
 *   quillmark_host_test <Quillmark.dll> --at-size-limit <bytes> <scratch dir>
 *   quillmark_host_test <Quillmark.dll> --load-cycles <count> <bytes> <scratch dir>
 *   quillmark_host_test <Quillmark.dll> --privileged <scratch dir>
 *   quillmark_host_test <Quillmark.dll> --key-from-start <interop dir>
 *
 * The scratch directory must exist and be empty. The interop directory holds
 * files the Linux side stamped (linux_*.bin) and base.bin; this program
 * stamps copies of base.bin (dll_*.bin) for the Linux side to compare.
 * COM6 is mapped to the regular file named next (which need not exist
 * yet); the small file system, when there is one, has a few free pages.
 * The second form runs under a file-size limit of <bytes> (RLIMIT_FSIZE, set
 * by the Wine driver) and checks that a write the system refuses leaves the
 * file as it was. The third, under the same limit, loads, calls and frees
 * the DLL <count> times, with threads that live across the loads calling
 * too, and checks that the process gets back everything the loads took.
 * The fourth runs with privileges that let a write open of a read-only
 * file through (Wine as root). The fifth runs with QUILLMARK_KEY
 * in the environment the process started with and stamps a record for the
 * Linux side to compare. Exits 0 when every check holds. */
#include "host_test.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

int g_checks;
int g_failures;
SetInfoFn g_set;
GetInfoFn g_get;
char g_scratch[MAX_PATH];
char g_dllPath[MAX_PATH];

void Check(int ok, int line, const char* what, const char* format, ...) {
  ++g_checks;
  if (ok) return;
  ++g_failures;
  printf("FAIL line %d: %s", line, what);
  if (format != NULL) {
    va_list args;
    va_start(args, format);
    printf(" (");
    vprintf(format, args);
    printf(")");
    va_end(args);
  }
  printf("\n");
  fflush(stdout);
}

/* ---- files, written and read without the library ---- */

const char* Scratch(const char* name) {
  static char path[8][MAX_PATH];
  static int next;
  char* out = path[next++ % 8];
  snprintf(out, MAX_PATH, "%s\\%s", g_scratch, name);
  return out;
}

void WriteBytes(const char* path, const void* bytes, size_t size) {
  FILE* f = fopen(path, "wb");
  CHECKF(f != NULL, "%s", path);
  if (f == NULL) return;
  CHECK(fwrite(bytes, 1, size, f) == size);
  fclose(f);
}

long long ReadBytes(const char* path, void* bytes, size_t capacity) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  FILE* f;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
  f = fopen(path, "rb");
  if (f == NULL) return -1;
  if (capacity > 0) fread(bytes, 1, capacity, f);
  fclose(f);
  return ((long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

long long SizeOf(const char* path) { return ReadBytes(path, NULL, 0); }

void PlainFile(const char* path, size_t size, unsigned char* copy) {
  unsigned char bytes[256];
  memset(bytes, 'A', sizeof bytes);
  if (size >= RECORD_SIZE) bytes[size - RECORD_SIZE] = 0;
  WriteBytes(path, bytes, size);
  if (copy != NULL) memcpy(copy, bytes, size);
}

/* GetInfo of `get` into zero-filled buffers. */
static int GetWith(GetInfoFn get, const char* path, char shortOut[9], char longOut[17]) {
  memset(shortOut, 0, 9);
  memset(longOut, 0, 17);
  return get(path, shortOut, longOut);
}

int Get(const char* path, char shortOut[9], char longOut[17]) {
  return GetWith(g_get, path, shortOut, longOut);
}

/* ---- the export table and the calling convention ---- */

static void CheckExports(HMODULE dll) {
  static const char* const kOtherNames[] = {
      "DllMain",  "_DllMain@12", "DllMainCRTStartup", "_SetInfo", "_GetInfo", "SetInfo@12",
      "_SetInfo@12", "GetInfo@12", "setinfo", "GETINFO", "theApp", "LoadModule",
  };
  FARPROC byName1 = GetProcAddress(dll, "SetInfo");
  FARPROC byName2 = GetProcAddress(dll, "GetInfo");
  unsigned ordinal;
  size_t i;
  CHECK(byName1 != NULL);
  CHECK(byName2 != NULL);
  CHECK(byName1 != byName2);
  CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(1)) == byName1);
  CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(2)) == byName2);
  for (ordinal = 3; ordinal <= 64; ++ordinal) {
    CHECKF(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal)) == NULL, "ordinal %u", ordinal);
  }
  CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(0xFFFF)) == NULL);
  for (i = 0; i < sizeof kOtherNames / sizeof kOtherNames[0]; ++i) {
    CHECKF(GetProcAddress(dll, kOtherNames[i]) == NULL, "%s", kOtherNames[i]);
  }
}

#if defined(__i386__)
/* Calls fn(a, b, c) with the three arguments pushed by hand and returns how
 * many bytes of them are still on the stack when fn returns: 12 when the
 * callee leaves them to the caller (cdecl), 0 when it removes them itself
 * (stdcall). */
struct Call {
  const void* a;
  const void* b;
  const void* c;
  void (*fn)(void);
};
static unsigned LeftOnStack(void (*fn)(void), const void* a, const void* b, const void* c,
                            int* result) {
  struct Call call;
  unsigned before;
  unsigned after;
  call.a = a;
  call.b = b;
  call.c = c;
  call.fn = fn;
  /* %ebx, %esi and %edi survive the call in every convention. */
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl 8(%%ebx)\n\t"
      "pushl 4(%%ebx)\n\t"
      "pushl 0(%%ebx)\n\t"
      "call *12(%%ebx)\n\t"
      "movl %%esp, %%edi\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(*result), "=&S"(before), "=&D"(after)
      : "b"(&call)
      : "ecx", "edx", "memory", "cc");
  return before - after;
}

static void CheckCallerCleans(void) {
  const char* path = Scratch("cdecl");
  char shortOut[9] = {0};
  char longOut[17] = {0};
  int result = -1;
  PlainFile(path, 40, NULL);
  CHECK(LeftOnStack((void (*)(void))g_set, path, "conv", "cdecl", &result) == 12);
  CHECK(result == 1);
  result = -1;
  CHECK(LeftOnStack((void (*)(void))g_get, path, shortOut, longOut, &result) == 12);
  CHECK(result == 1);
  CHECK(strcmp(shortOut, "conv") == 0 && strcmp(longOut, "cdecl") == 0);
}
#else
/* x86-64 has a single calling convention: nothing to tell apart. */
static void CheckCallerCleans(void) {}
#endif

/* ---- the version block ---- */

static void CheckVersion(const char* dllPath) {
  static const struct {
    const char* key;
    const char* value; /* NULL: the version text built below */
  } kStrings[] = {
      {"CompanyName", ""},
      {"FileDescription", "Quillmark DLL"},
      {"FileVersion", NULL},
      {"InternalName", "Quillmark"},
      {"LegalCopyright", "Copyright (C) The Quillmark authors"},
      {"LegalTrademarks", ""},
      {"OriginalFilename", "Quillmark.DLL"},
      {"ProductName", "Quillmark Dynamic Link Library"},
      {"ProductVersion", NULL},
  };
  const DWORD versionMS = ((DWORD)QUILLMARK_VERSION_MAJOR << 16) | QUILLMARK_VERSION_MINOR;
  const DWORD versionLS = ((DWORD)QUILLMARK_VERSION_PATCH << 16) | QUILLMARK_VERSION_TWEAK;
  char versionText[64];
  static char block[8192];
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(dllPath, &ignored);
  VS_FIXEDFILEINFO* fixed = NULL;
  WORD* translation = NULL;
  UINT length = 0;
  size_t i;

  snprintf(versionText, sizeof versionText, "%d, %d, %d, %d", QUILLMARK_VERSION_MAJOR,
           QUILLMARK_VERSION_MINOR, QUILLMARK_VERSION_PATCH, QUILLMARK_VERSION_TWEAK);
  CHECK(size > 0 && size <= sizeof block);
  if (size == 0 || size > sizeof block) return;
  CHECK(GetFileVersionInfoA(dllPath, 0, size, block));

  CHECK(VerQueryValueA(block, "\\", (void**)&fixed, &length) && length == sizeof *fixed);
  if (fixed != NULL) {
    CHECK(fixed->dwSignature == 0xFEEF04BD);
    CHECKF(fixed->dwFileVersionMS == versionMS, "0x%08lx", fixed->dwFileVersionMS);
    CHECKF(fixed->dwFileVersionLS == versionLS, "0x%08lx", fixed->dwFileVersionLS);
    CHECK(fixed->dwProductVersionMS == versionMS);
    CHECK(fixed->dwProductVersionLS == versionLS);
    CHECK(fixed->dwFileFlagsMask == 0x3F);
    CHECK(fixed->dwFileFlags == 0);
    CHECK(fixed->dwFileOS == VOS__WINDOWS32);
    CHECK(fixed->dwFileType == VFT_DLL);
    CHECK(fixed->dwFileSubtype == 0);
    CHECK(fixed->dwFileDateMS == 0 && fixed->dwFileDateLS == 0);
  }

  CHECK(VerQueryValueA(block, "\\VarFileInfo\\Translation", (void**)&translation, &length));
  CHECK(length == 2 * sizeof(WORD));
  if (translation != NULL && length >= 2 * sizeof(WORD)) {
    CHECKF(translation[0] == 0x0409 && translation[1] == 0x04B0, "0x%04x 0x%04x",
           translation[0], translation[1]);
  }

  for (i = 0; i < sizeof kStrings / sizeof kStrings[0]; ++i) {
    const char* want = kStrings[i].value != NULL ? kStrings[i].value : versionText;
    char query[128];
    char* value = NULL;
    snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", kStrings[i].key);
    length = 0;
    CHECKF(VerQueryValueA(block, query, (void**)&value, &length), "%s", kStrings[i].key);
    if (value != NULL) {
      CHECKF(strcmp(value, want) == 0, "%s is \"%s\"", kStrings[i].key, value);
    }
  }
}

/* ---- the exports on real files ---- */

/* Whether the volume of `path` keeps named streams, where a stamp leaves
 * the memory of a record the presence rule would not find again. */
static int KeepsNamedStreams(const char* path) {
  DWORD flags = 0;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 0;
  if (!GetVolumeInformationByHandleW(file, NULL, 0, NULL, NULL, &flags, NULL, 0)) flags = 0;
  CloseHandle(file);
  return (flags & FILE_NAMED_STREAMS) != 0;
}

/* Stamped twice, a label the rule finds is replaced; a short one is
 * replaced where the volume keeps the stamp's memory in a named stream,
 * and stacks where it keeps none. Wine keeps none, and asked for a stream
 * it would create a file called "NAME:stream" beside the file: none may
 * appear. */
static void CheckStampedTwice(void) {
  const struct {
    const char* shortText;
    const char* longText;
    int foundByRule;
  } cases[] = {{"Rev-B", "Approved 2026-12", 1}, {"v2", "", 0}, {"", "only long", 0}, {"Anna", "ok", 0}};
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const char* path = Scratch("twice");
    unsigned char before[40];
    unsigned char after[128];
    char s[9];
    char l[17];
    int replaced;
    WIN32_FIND_DATAA found;
    HANDLE search;
    char pattern[MAX_PATH];
    DeleteFileA(path);
    PlainFile(path, 40, before);
    CHECK(g_set(path, cases[i].shortText, cases[i].longText) == 1);
    CHECK(g_set(path, cases[i].shortText, cases[i].longText) == 1);
    replaced = cases[i].foundByRule || KeepsNamedStreams(path);
    CHECKF(ReadBytes(path, after, sizeof after) == 40 + (replaced ? 1 : 2) * RECORD_SIZE, "%s/%s",
           cases[i].shortText, cases[i].longText);
    CHECK(memcmp(after, before, 40) == 0);
    CHECK(Get(path, s, l) == 1);
    CHECK(strcmp(s, cases[i].shortText) == 0 && strcmp(l, cases[i].longText) == 0);
    snprintf(pattern, sizeof pattern, "%s\\twice?*", g_scratch);
    search = FindFirstFileA(pattern, &found);
    CHECKF(search == INVALID_HANDLE_VALUE, "%s", search == INVALID_HANDLE_VALUE ? "" : found.cFileName);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
  }
}

static void CheckRoundTripsAndPlacement(void) {
  const char* path = Scratch("round");
  unsigned char before[40];
  unsigned char after[128];
  char s[9];
  char l[17];
  char wideShort[12];
  char wideLong[20];

  PlainFile(path, 40, before);
  CHECK(g_set(path, "abc", "hello world") == 1);
  CHECK(ReadBytes(path, after, sizeof after) == 40 + RECORD_SIZE);
  CHECK(memcmp(after, before, 40) == 0);
  CHECK(Get(path, s, l) == 1);
  CHECK(strcmp(s, "abc") == 0 && strcmp(l, "hello world") == 0);

  /* Replaced in place (its texts have the letters a record needs to be
   * found again), cut to the field sizes. */
  CHECK(g_set(path, "123456789", "0123456789abcdefXYZ") == 1);
  CHECK(ReadBytes(path, after, sizeof after) == 40 + RECORD_SIZE);
  CHECK(memcmp(after, before, 40) == 0);
  memset(wideShort, '#', sizeof wideShort);
  memset(wideLong, '#', sizeof wideLong);
  CHECK(g_get(path, wideShort, wideLong) == 1);
  CHECK(memcmp(wideShort, "12345678####", 12) == 0);
  CHECK(memcmp(wideLong, "0123456789abcdef####", 20) == 0);

  /* Same text in both fields: the short field is the long one's start. */
  CHECK(g_set(path, "samesame", "samesame text") == 1);
  CHECK(ReadBytes(path, after, sizeof after) == 40 + RECORD_SIZE);
  CHECK(memcmp(after + 40, after + 40 + SHORT_FIELD, SHORT_FIELD) == 0);

  /* An empty short text leaves no mark the presence rule sees: where the
   * volume keeps no named stream for the stamp's memory (Wine's), the next
   * stamp appends. */
  CHECK(g_set(path, "", "only long") == 1);
  CHECK(g_set(path, "third", "record") == 1);
  CHECK(SizeOf(path) == 40 + (KeepsNamedStreams(path) ? 1 : 2) * RECORD_SIZE);
  CHECK(Get(path, s, l) == 1);
  CHECK(strcmp(s, "third") == 0 && strcmp(l, "record") == 0);

  {
    /* Every byte value from 1 to 255 comes back unchanged. */
    int start;
    for (start = 1; start < 256; start += 24) {
      char shortIn[9] = {0};
      char longIn[17] = {0};
      int i;
      for (i = 0; i < 8; ++i) shortIn[i] = (char)((start + i - 1) % 255 + 1);
      for (i = 0; i < 16; ++i) longIn[i] = (char)((start + 8 + i - 1) % 255 + 1);
      CHECK(g_set(path, shortIn, longIn) == 1);
      CHECK(Get(path, s, l) == 1);
      CHECKF(memcmp(s, shortIn, 9) == 0 && memcmp(l, longIn, 17) == 0, "from %d", start);
    }
  }
}

static void CheckTailsAndShortFiles(void) {
  static const size_t kShortSizes[] = {0, 1, 23};
  const char* path = Scratch("tail");
  unsigned char content[64];
  unsigned char after[128];
  char s[9];
  char l[17];
  size_t i;

  /* Byte 24 from the end is nonzero, yet the tail is no record: kept, and
   * the record goes after it. */
  memcpy(content, "leading ", 8);
  memcpy(content + 8, "ab\0cdefg", 8);
  memset(content + 16, 'x', 16);
  WriteBytes(path, content, 32);
  CHECK(g_set(path, "s", "l") == 1);
  CHECK(ReadBytes(path, after, sizeof after) == 32 + RECORD_SIZE);
  CHECK(memcmp(after, content, 32) == 0);

  /* All-zero tail: GetInfo hands out nothing. */
  memset(content, 0, sizeof content);
  WriteBytes(path, content, sizeof content);
  memset(s, '#', sizeof s);
  memset(l, '#', sizeof l);
  CHECK(g_get(path, s, l) == 1);
  CHECK(memcmp(s, "#########", 9) == 0 && memcmp(l, "#################", 17) == 0);

  for (i = 0; i < sizeof kShortSizes / sizeof kShortSizes[0]; ++i) {
    const size_t size = kShortSizes[i];
    unsigned char before[32];
    char keepS[9] = "unset";
    char keepL[17] = "unset";
    PlainFile(path, size, before);
    CHECKF(g_get(path, keepS, keepL) == 1, "%u bytes", (unsigned)size);
    CHECKF(strcmp(keepS, "unset") == 0 && strcmp(keepL, "unset") == 0, "%u bytes", (unsigned)size);
    CHECKF(g_set(path, "tiny", "file") == 1, "%u bytes", (unsigned)size);
    CHECKF(ReadBytes(path, after, sizeof after) == (long long)(size + RECORD_SIZE), "%u bytes",
           (unsigned)size);
    CHECK(memcmp(after, before, size) == 0);
    CHECK(Get(path, s, l) == 1);
    CHECKF(strcmp(s, "tiny") == 0 && strcmp(l, "file") == 0, "%u bytes", (unsigned)size);
  }
}

void CheckRefused(const char* path, const char* label, DWORD error) {
  unsigned char before[128];
  unsigned char after[128];
  const long long sizeBefore = path != NULL ? ReadBytes(path, before, sizeof before) : -1;
  char s[9] = "keep";
  char l[17] = "keep";
  DWORD got;
  SetLastError(HOST_LAST_ERROR);
  CHECKF(g_set(path, "a", "b") == 0, "%s", label);
  got = GetLastError();
  CHECKF(got == error, "%s: SetInfo left error %lu, not %lu", label, got, error);
  SetLastError(HOST_LAST_ERROR);
  CHECKF(g_get(path, s, l) == 0, "%s", label);
  got = GetLastError();
  CHECKF(got == error, "%s: GetInfo left error %lu, not %lu", label, got, error);
  CHECKF(strcmp(s, "keep") == 0 && strcmp(l, "keep") == 0, "%s", label);
  if (sizeBefore >= 0) {
    CHECKF(ReadBytes(path, after, sizeof after) == sizeBefore, "%s", label);
    CHECKF(memcmp(after, before, (size_t)sizeBefore) == 0, "%s", label);
  }
}

/* Names that resolve to nothing or to no file, where the system's own
 * calls fail without saying why (a path of spaces: GetFullPathNameW gives 0
 * and leaves the last error as it was). Each gives the code libquillmark(3)
 * lists under ERRORS, never the one the host left. Formats with at most one %s, the
 * scratch directory. */
static void CheckNamesOfNothing(void) {
  static const struct {
    const char* format;
    DWORD error;
  } kNames[] = {
      {" ", ERROR_PATH_NOT_FOUND},
      {"   ", ERROR_PATH_NOT_FOUND},
      {" . ", QUILLMARK_ERROR_DIRECTORY},
      {".", QUILLMARK_ERROR_DIRECTORY},
      {"..", QUILLMARK_ERROR_DIRECTORY},
      {"Z:", QUILLMARK_ERROR_DIRECTORY},
      {"Z:   ", QUILLMARK_ERROR_DIRECTORY},
      {"%s\\   ", QUILLMARK_ERROR_DIRECTORY},
      {"%s\\   \\file", ERROR_PATH_NOT_FOUND},
      {"   \\", ERROR_FILE_NOT_FOUND},
      {"\t", ERROR_INVALID_NAME},
      {"%s\\a\tb", ERROR_INVALID_NAME},
      {"%s\\wild*card", ERROR_INVALID_NAME},
  };
  size_t i;
  for (i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    char path[MAX_PATH];
    char label[MAX_PATH + 16];
    snprintf(path, sizeof path, kNames[i].format, g_scratch);
    snprintf(label, sizeof label, "\"%s\"", path);
    CheckRefused(path, label, kNames[i].error);
  }
}

/* What cannot be worked on gives 0 with the reason as the last error:
 * the system's own code where there was one, ERROR_INVALID_PARAMETER for
 * a null argument, the stated code for a directory. */
static void CheckWhatCannotBeOpened(void) {
  const char* target = Scratch("target");
  const char* missing = Scratch("missing");
  const char* directory = Scratch("dir");
  char inDirectory[MAX_PATH];
  char underFile[MAX_PATH];
  char s[9] = "keep";
  char l[17] = "keep";
  const char* const setArgs[][3] = {{NULL, "a", "b"}, {target, NULL, "b"}, {target, "a", NULL}};
  const struct {
    const char* path;
    char* shortOut;
    char* longOut;
  } getArgs[] = {{NULL, s, l}, {target, NULL, l}, {target, s, NULL}};
  size_t i;
  HANDLE held;
  unsigned char before[40];
  unsigned char after[64];

  PlainFile(target, 40, before);
  CHECK(CreateDirectoryA(directory, NULL));
  snprintf(inDirectory, sizeof inDirectory, "%s\\missing\\child", g_scratch);
  snprintf(underFile, sizeof underFile, "%s\\child", target);

  for (i = 0; i < 3; ++i) {
    SetLastError(ERROR_SUCCESS);
    CHECKF(g_set(setArgs[i][0], setArgs[i][1], setArgs[i][2]) == 0, "null argument %u", (unsigned)i);
    CHECKF(GetLastError() == ERROR_INVALID_PARAMETER, "SetInfo, null argument %u: error %lu",
           (unsigned)i, GetLastError());
    SetLastError(ERROR_SUCCESS);
    CHECKF(g_get(getArgs[i].path, getArgs[i].shortOut, getArgs[i].longOut) == 0, "null argument %u",
           (unsigned)i);
    CHECKF(GetLastError() == ERROR_INVALID_PARAMETER, "GetInfo, null argument %u: error %lu",
           (unsigned)i, GetLastError());
  }
  CHECK(strcmp(s, "keep") == 0 && strcmp(l, "keep") == 0);
  CHECK(ReadBytes(target, after, sizeof after) == 40 && memcmp(after, before, 40) == 0);
  CHECK(g_set(target, "a", "b") == 1);

  CheckRefused(missing, "missing file", ERROR_FILE_NOT_FOUND);
  CHECK(GetFileAttributesA(missing) == INVALID_FILE_ATTRIBUTES);
  CheckRefused(inDirectory, "missing directory", ERROR_PATH_NOT_FOUND);
  CheckRefused(underFile, "a file taken for a directory", ERROR_PATH_NOT_FOUND);
  CheckRefused(directory, "directory", QUILLMARK_ERROR_DIRECTORY);
  CheckRefused("", "empty path", ERROR_PATH_NOT_FOUND);
  CheckRefused("\\\\no-share-named", "UNC path without a share", ERROR_BAD_PATHNAME);
  CheckNamesOfNothing();

  /* Held open by another opener, with no sharing. */
  held = CreateFileA(target, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, NULL);
  CHECK(held != INVALID_HANDLE_VALUE);
  CheckRefused(target, "held open", ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  CHECK(g_set(target, "free", "again") == 1);

  /* Held open for reading only, sharing reads: still not ours to write. */
  held = CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, NULL);
  CHECK(held != INVALID_HANDLE_VALUE);
  CheckRefused(target, "held open for reading", ERROR_SHARING_VIOLATION);
  CloseHandle(held);

  /* The read-only attribute refuses both calls, GetInfo as well. */
  CHECK(SetFileAttributesA(target, FILE_ATTRIBUTE_READONLY));
  CheckRefused(target, "read-only", ERROR_ACCESS_DENIED);
  CHECK(SetFileAttributesA(target, FILE_ATTRIBUTE_NORMAL));
  CHECK(g_set(target, "writable", "again") == 1);
}

static void CheckLargeFile(void) {
  /* 5 GiB and 3 bytes of zeros, sparse where the file system allows. */
  const char* path = Scratch("large");
  const LONGLONG size = (5LL << 30) + 3;
  LARGE_INTEGER end;
  char s[9];
  char l[17];
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  CHECK(file != INVALID_HANDLE_VALUE);
  if (file == INVALID_HANDLE_VALUE) return;
  end.QuadPart = size;
  CHECK(SetFilePointerEx(file, end, NULL, FILE_BEGIN) && SetEndOfFile(file));
  CloseHandle(file);
  CHECK(g_set(path, "big", "file past 4 GiB") == 1);
  CHECK(SizeOf(path) == size + RECORD_SIZE);
  CHECK(g_set(path, "bigger", "replaced") == 1);
  CHECK(SizeOf(path) == size + RECORD_SIZE);
  CHECK(Get(path, s, l) == 1);
  CHECK(strcmp(s, "bigger") == 0 && strcmp(l, "replaced") == 0);
  DeleteFileA(path);
}


/* The key comes from QUILLMARK_KEY in the process environment as the DLL
 * found it when it was loaded (a value the host set before LoadLibrary);
 * an empty value selects the built-in key, and a change after the load is
 * not seen. Each key stamps a fresh copy: a record made under one key
 * does not read as a record under another, so a stamp under a new key
 * would append. */
static void CheckKeySetting(void) {
  const char* path = Scratch("keyed");
  unsigned char defaultTail[64];
  unsigned char keyedTail[64];
  char s[9];
  char l[17];
  KeyedInstance keyed;
  KeyedInstance empty;

  PlainFile(path, 40, NULL);
  CHECK(g_set(path, "keyed", "record") == 1);
  CHECK(ReadBytes(path, defaultTail, sizeof defaultTail) == 64);

  keyed = LoadWithKey("another key!");
  if (keyed.dll == NULL) return;
  PlainFile(path, 40, NULL);
  CHECK(keyed.set(path, "keyed", "record") == 1);
  CHECK(ReadBytes(path, keyedTail, sizeof keyedTail) == 64);
  CHECK(memcmp(defaultTail + 40, keyedTail + 40, RECORD_SIZE) != 0);
  CHECK(GetWith(keyed.get, path, s, l) == 1);
  CHECK(strcmp(s, "keyed") == 0 && strcmp(l, "record") == 0);
  /* The first instance, loaded without the variable, does not see it now. */
  CHECK(SetEnvironmentVariableA("QUILLMARK_KEY", "another key!"));
  CHECK(Get(path, s, l) == 1);
  CHECK(strcmp(s, "keyed") != 0);
  CHECK(SetEnvironmentVariableA("QUILLMARK_KEY", NULL));
  FreeKeyed(&keyed);

  empty = LoadWithKey("");
  if (empty.dll == NULL) return;
  PlainFile(path, 40, NULL);
  CHECK(empty.set(path, "keyed", "record") == 1);
  CHECK(ReadBytes(path, keyedTail, sizeof keyedTail) == 64);
  CHECK(memcmp(defaultTail, keyedTail, 64) == 0);
  FreeKeyed(&empty);
}

/* The key is text: its bytes are its UTF-8, as a Linux environment holds
 * it, whatever the ANSI code page can spell. Keys that an ANSI read of the
 * variable turns into the same '?'s (Cyrillic words of one length, and
 * "????" itself), lone surrogates that a converter would make U+FFFD, and a
 * character beyond the BMP all stamp records of their own; an ASCII key
 * stamps the same record whether set as ANSI or as UTF-16 text. */
static void CheckKeyIsText(void) {
  static const wchar_t* const kKeys[] = {
      L"\u043A\u043B\u044E\u0447", /* ключ */
      L"\u043C\u043E\u0441\u0442", /* мост */
      L"????",
      L"Schl\u00FCssel",
      L"Schl?ssel",
      L"key \U0001F511",
      L"key \xD800",
      L"key \xDBFF",
      L"key \xFFFD",
  };
  enum { kCount = sizeof kKeys / sizeof kKeys[0] };
  const char* path = Scratch("key-text");
  unsigned char tails[kCount][64];
  unsigned char ansiTail[64];
  unsigned char wideTail[64];
  char s[9];
  char l[17];
  size_t i, j;

  for (i = 0; i < kCount; ++i) {
    KeyedInstance keyed = LoadWithWideKey(kKeys[i]);
    memset(tails[i], 0, sizeof tails[i]);
    if (keyed.dll == NULL) continue;
    PlainFile(path, 40, NULL);
    CHECKF(keyed.set(path, "text", "key") == 1, "key %u", (unsigned)i);
    CHECKF(ReadBytes(path, tails[i], sizeof tails[i]) == 64, "key %u", (unsigned)i);
    CHECKF(GetWith(keyed.get, path, s, l) == 1 && strcmp(s, "text") == 0 && strcmp(l, "key") == 0,
           "key %u reads back \"%s\"", (unsigned)i, s);
    FreeKeyed(&keyed);
  }
  for (i = 0; i < kCount; ++i) {
    for (j = i + 1; j < kCount; ++j) {
      CHECKF(memcmp(tails[i] + 40, tails[j] + 40, RECORD_SIZE) != 0, "keys %u and %u stamp one record",
             (unsigned)i, (unsigned)j);
    }
  }

  {
    KeyedInstance ansi = LoadWithKey("plain ASCII key");
    KeyedInstance wide = LoadWithWideKey(L"plain ASCII key");
    if (ansi.dll != NULL && wide.dll != NULL) {
      PlainFile(path, 40, NULL);
      CHECK(ansi.set(path, "text", "key") == 1);
      CHECK(ReadBytes(path, ansiTail, sizeof ansiTail) == 64);
      PlainFile(path, 40, NULL);
      CHECK(wide.set(path, "text", "key") == 1);
      CHECK(ReadBytes(path, wideTail, sizeof wideTail) == 64);
      CHECK(memcmp(ansiTail, wideTail, sizeof ansiTail) == 0);
    }
    FreeKeyed(&ansi);
    FreeKeyed(&wide);
  }
}

/* Run with the file size limited to `limit` bytes: a record that would pass
 * it cannot be written, which makes the library's write fail after the
 * open. The failure must come back as 0 with the file as it was, and the
 * host must live on. */
static void CheckWriteRefusedAtSizeLimit(long long limit) {
  static unsigned char before[1 << 16];
  static unsigned char after[1 << 16];
  const char* path = Scratch("at-limit");
  char s[9];
  char l[17];
  CHECK(limit >= 2 * RECORD_SIZE && limit <= (long long)sizeof before);
  if (limit < 2 * RECORD_SIZE || limit > (long long)sizeof before) return;

  /* Stamped up to exactly the limit, then replaced in place: both fit. */
  memset(before, 'A', (size_t)limit);
  before[limit - 2 * RECORD_SIZE] = 0;
  WriteBytes(path, before, (size_t)(limit - RECORD_SIZE));
  CHECK(g_set(path, "fits", "up to the limit") == 1);
  CHECK(g_set(path, "still", "fits in place") == 1);
  CHECK(SizeOf(path) == limit);
  CHECK(Get(path, s, l) == 1);
  CHECK(strcmp(s, "still") == 0 && strcmp(l, "fits in place") == 0);

  /* At the limit with no record: the append is refused, with the code the
   * system gives the host's own write past the limit (ERROR_GEN_FAILURE
   * under Wine, which has no closer one for EFBIG). */
  memset(before, 'B', (size_t)limit);
  before[limit - RECORD_SIZE] = 0;
  WriteBytes(path, before, (size_t)limit);
  {
    const char* own = Scratch("at-limit-own");
    HANDLE file;
    DWORD put = 0;
    DWORD systemError = ERROR_SUCCESS;
    DWORD error;
    WriteBytes(own, before, (size_t)limit);
    file = CreateFileA(own, FILE_APPEND_DATA, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    CHECK(file != INVALID_HANDLE_VALUE);
    if (!WriteFile(file, "x", 1, &put, NULL)) systemError = GetLastError();
    CloseHandle(file);
    CHECKF(systemError != ERROR_SUCCESS, "the host's own write past the limit was done");
    SetLastError(ERROR_SUCCESS);
    CHECK(g_set(path, "too", "much") == 0);
    error = GetLastError();
    CHECKF(error == systemError, "error %lu, the system's own %lu", error, systemError);
  }
  CHECK(ReadBytes(path, after, sizeof after) == limit);
  CHECK(memcmp(after, before, (size_t)limit) == 0);
}

/* ---- records shared with the Linux build ---- */

/* The texts and keys both sides stamp with; interop.py has the same. Each
 * keyed case is loaded with its key as UTF-16 text, except "keyed", an
 * ASCII key set as ANSI text; "start" is the key the environment of the
 * --key-from-start run holds when the process starts. */
static const char kInteropShort[] = "interop";
static const char kInteropLong[] = "b\xE9yond 0x80 \xFF!";
static const struct {
  const char* name;
  const char* ansiKey;
  const wchar_t* wideKey;
} kInteropCases[] = {
    {"default", NULL, NULL},
    {"keyed", "interop key!", NULL},
    {"latin", NULL, L"Schl\u00FCssel"},
    {"cyrillic", NULL, L"\u043A\u043B\u044E\u0447"},
    {"astral", NULL, L"key \U0001F511"},
};
static const wchar_t kStartKey[] = L"Gr\u00FC\u00DFe, \u043C\u0438\u0440";

static void CopyFileTo(const char* from, const char* to) {
  CHECKF(CopyFileA(from, to, FALSE), "%s", to);
}

/* With `set` and `get` bound under the case's key: the DLL reads what the
 * Linux library stamped (linux_NAME.bin), and stamps a copy of base.bin
 * (dll_NAME.bin) for the Linux side to compare byte for byte. */
static void InteropCase(const char* dir, const char* name, SetInfoFn set, GetInfoFn get) {
  char base[MAX_PATH];
  char path[MAX_PATH];
  char s[9];
  char l[17];
  snprintf(path, sizeof path, "%s\\linux_%s.bin", dir, name);
  CHECKF(GetWith(get, path, s, l) == 1, "%s", name);
  CHECKF(strcmp(s, kInteropShort) == 0 && strcmp(l, kInteropLong) == 0, "%s: \"%s\"", name, s);
  snprintf(base, sizeof base, "%s\\base.bin", dir);
  snprintf(path, sizeof path, "%s\\dll_%s.bin", dir, name);
  CopyFileTo(base, path);
  CHECKF(set(path, kInteropShort, kInteropLong) == 1, "%s", name);
}

static void CheckInterop(const char* dir) {
  size_t i;
  for (i = 0; i < sizeof kInteropCases / sizeof kInteropCases[0]; ++i) {
    KeyedInstance keyed = {NULL, g_set, g_get};
    if (kInteropCases[i].ansiKey != NULL) keyed = LoadWithKey(kInteropCases[i].ansiKey);
    if (kInteropCases[i].wideKey != NULL) keyed = LoadWithWideKey(kInteropCases[i].wideKey);
    if (keyed.set == NULL) continue;
    InteropCase(dir, kInteropCases[i].name, keyed.set, keyed.get);
    FreeKeyed(&keyed);
  }
}

/* Run in a process whose environment held QUILLMARK_KEY when it started
 * (set on the Linux side, in UTF-8, and handed over by Wine as UTF-16):
 * the DLL, loaded plainly, stamps the Linux library's record. */
static void CheckKeyFromStart(const char* dir) {
  wchar_t value[64];
  const DWORD length = GetEnvironmentVariableW(L"QUILLMARK_KEY", value, 64);
  CHECKF(length == wcslen(kStartKey) && wcscmp(value, kStartKey) == 0,
         "the process started with QUILLMARK_KEY of %lu UTF-16 units, not the test's key",
         (unsigned long)length);
  InteropCase(dir, "start", g_set, g_get);
}

/* ---- threads ---- */

enum { kThreads = 8, kRounds = 40, kContenders = 4 };

struct Worker {
  int index;
  char path[MAX_PATH];
  int errors;
  int stamped; /* calls on the shared file that got it */
};

static DWORD WINAPI OwnFileWorker(LPVOID arg) {
  struct Worker* worker = (struct Worker*)arg;
  const char* path = worker->path;
  int round;
  for (round = 0; round < kRounds; ++round) {
    char shortIn[9];
    char longIn[17];
    char s[9];
    char l[17];
    snprintf(shortIn, sizeof shortIn, "t%d", worker->index);
    snprintf(longIn, sizeof longIn, "round %d", round);
    if (g_set(path, shortIn, longIn) != 1) ++worker->errors;
    if (Get(path, s, l) != 1 || strcmp(s, shortIn) != 0 || strcmp(l, longIn) != 0) {
      ++worker->errors;
    }
  }
  return 0;
}

static DWORD WINAPI SharedFileWorker(LPVOID arg) {
  struct Worker* worker = (struct Worker*)arg;
  const char* path = worker->path;
  int round;
  for (round = 0; round < kRounds; ++round) {
    char s[9];
    char l[17];
    const int set = g_set(path, "shared", "contended file");
    const int get = Get(path, s, l);
    if (set == 1) ++worker->stamped;
    if ((set != 0 && set != 1) || (get != 0 && get != 1)) ++worker->errors;
    if (get == 1 && (strcmp(s, "shared") != 0 || strcmp(l, "contended file") != 0)) {
      ++worker->errors;
    }
  }
  return 0;
}

static void CheckThreads(void) {
  struct Worker workers[kThreads + kContenders];
  HANDLE threads[kThreads + kContenders];
  char shared[MAX_PATH];
  unsigned char before[40];
  unsigned char after[128];
  int stamped = 0;
  int i;

  snprintf(shared, sizeof shared, "%s", Scratch("shared"));
  PlainFile(shared, 40, before);
  for (i = 0; i < kThreads + kContenders; ++i) {
    char name[32];
    workers[i].index = i;
    workers[i].errors = 0;
    workers[i].stamped = 0;
    snprintf(workers[i].path, MAX_PATH, "%s", shared);
    if (i < kThreads) {
      snprintf(name, sizeof name, "thread%d", i);
      snprintf(workers[i].path, MAX_PATH, "%s", Scratch(name));
      PlainFile(workers[i].path, 40, NULL);
    }
    threads[i] = CreateThread(NULL, 0, i < kThreads ? OwnFileWorker : SharedFileWorker,
                              &workers[i], 0, NULL);
    CHECK(threads[i] != NULL);
  }
  CHECK(WaitForMultipleObjects(kThreads + kContenders, threads, TRUE, 120000) <
        WAIT_OBJECT_0 + kThreads + kContenders);
  for (i = 0; i < kThreads + kContenders; ++i) {
    CHECKF(workers[i].errors == 0, "thread %d: %d errors", i, workers[i].errors);
    if (i >= kThreads) stamped += workers[i].stamped;
    CloseHandle(threads[i]);
  }
  CHECK(stamped > 0);
  /* However the contenders interleaved, the shared file holds its content
   * and one record. */
  CHECK(ReadBytes(shared, after, sizeof after) == 40 + RECORD_SIZE);
  CHECK(memcmp(after, before, 40) == 0);
}

/* ---- load, unload, load again ---- */

/* Threads of this process, from a system snapshot; -1 if none can be taken. */
static int ThreadCount(void) {
  const DWORD self = GetCurrentProcessId();
  THREADENTRY32 entry;
  int count = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

static BOOL CALLBACK CountOwnWindow(HWND window, LPARAM count) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == GetCurrentProcessId()) ++*(int*)count;
  return TRUE;
}

/* Top-level windows of this process. */
static int WindowCount(void) {
  int count = 0;
  EnumWindows(CountOwnWindow, (LPARAM)&count);
  return count;
}

/* The DLL loaded from a fresh copy of its file, with QUILLMARK_KEY as
 * `setKey` left it while the load runs and unset again after it. */
static KeyedInstance LoadKeyed(BOOL (*setKey)(const void* key), const void* key) {
  static int copies = 0;
  KeyedInstance instance = {NULL, NULL, NULL};
  char copy[MAX_PATH];
  snprintf(copy, sizeof copy, "%s\\QuillmarkKeyed%d.dll", g_scratch, copies++);
  CHECKF(CopyFileA(g_dllPath, copy, FALSE), "copy of the DLL: error %lu", GetLastError());
  CHECK(setKey(key));
  instance.dll = LoadLibraryA(copy);
  CHECK(SetEnvironmentVariableA("QUILLMARK_KEY", NULL));
  CHECKF(instance.dll != NULL, "LoadLibraryA(%s): error %lu", copy, GetLastError());
  if (instance.dll == NULL) return instance;
  instance.set = (SetInfoFn)(void (*)(void))GetProcAddress(instance.dll, "SetInfo");
  instance.get = (GetInfoFn)(void (*)(void))GetProcAddress(instance.dll, "GetInfo");
  CHECK(instance.set != NULL && instance.get != NULL);
  return instance;
}

static BOOL SetAnsiKey(const void* key) { return SetEnvironmentVariableA("QUILLMARK_KEY", (const char*)key); }
static BOOL SetWideKey(const void* key) { return SetEnvironmentVariableW(L"QUILLMARK_KEY", (const wchar_t*)key); }

KeyedInstance LoadWithKey(const char* key) { return LoadKeyed(SetAnsiKey, key); }
KeyedInstance LoadWithWideKey(const wchar_t* key) { return LoadKeyed(SetWideKey, key); }

void FreeKeyed(KeyedInstance* instance) {
  if (instance->dll != NULL) CHECK(FreeLibrary(instance->dll));
  instance->dll = NULL;
}

static HMODULE Load(const char* dllPath) {
  HMODULE dll = LoadLibraryA(dllPath);
  CHECKF(dll != NULL, "LoadLibraryA: error %lu", GetLastError());
  if (dll == NULL) return NULL;
  g_set = (SetInfoFn)(void (*)(void))GetProcAddress(dll, "SetInfo");
  g_get = (GetInfoFn)(void (*)(void))GetProcAddress(dll, "GetInfo");
  CHECK(g_set != NULL && g_get != NULL);
  return g_set != NULL && g_get != NULL ? dll : NULL;
}

/* ---- loading and freeing for ever ---- */

/* What the next TlsAlloc would hand out: the lowest free TLS index. A
 * module that takes an index at load and never frees it moves it up. */
static DWORD NextFreeTlsIndex(void) {
  const DWORD index = TlsAlloc();
  if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
  return index;
}

/* Private memory of this process, in bytes, as GetProcessMemoryInfo gives
 * it: PrivateUsage, or PagefileUsage where that is 0 (Wine, which counts
 * there only the pages touched). */
static long long PrivateUsage(void) {
  PROCESS_MEMORY_COUNTERS_EX counters;
  memset(&counters, 0, sizeof counters);
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*)&counters,
                            sizeof counters)) {
    return -1;
  }
  return (long long)(counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage);
}

/* Private memory committed to this process, touched or not, summed over
 * its address space: a block allocated and never written shows here. */
static long long CommittedPrivateBytes(void) {
  MEMORY_BASIC_INFORMATION region;
  const char* at = NULL;
  long long total = 0;
  while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += (long long)region.RegionSize;
    at = (const char*)region.BaseAddress + region.RegionSize;
    if (at < (const char*)region.BaseAddress) break; /* wrapped at the top */
  }
  return total;
}

/* Open handles of this process, counted by asking after each handle value
 * (multiples of 4) until a long run of values is unused: Wine's
 * GetProcessHandleCount always says 0. */
static long long HandleCount(void) {
  const ULONG_PTR kUnusedRun = 4096;
  ULONG_PTR value;
  ULONG_PTR lastUsed = 0;
  long long count = 0;
  for (value = 4; value - lastUsed <= 4 * kUnusedRun; value += 4) {
    DWORD flags;
    if (GetHandleInformation((HANDLE)value, &flags)) {
      ++count;
      lastUsed = value;
    }
  }
  return count;
}

/* Bytes in the blocks allocated from the process's heaps (the C
 * run-time's malloc among them), walked block by block: memory kept by a
 * module shows here to the byte, whatever pages it lies on. */
static long long HeapBytesInUse(void) {
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(sizeof heaps / sizeof heaps[0], heaps);
  long long total = 0;
  DWORD i;
  if (count == 0 || count > sizeof heaps / sizeof heaps[0]) return -1;
  for (i = 0; i < count; ++i) {
    PROCESS_HEAP_ENTRY entry;
    if (!HeapLock(heaps[i])) return -1;
    entry.lpData = NULL;
    while (HeapWalk(heaps[i], &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += (long long)entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return total;
}

struct Usage {
  DWORD tlsIndex;
  long long handles;
  long long privateUsage;
  long long committed;
  long long heapInUse;
};

static struct Usage UsageNow(void) {
  struct Usage usage;
  usage.tlsIndex = NextFreeTlsIndex();
  usage.handles = HandleCount();
  usage.privateUsage = PrivateUsage();
  usage.committed = CommittedPrivateBytes();
  usage.heapInUse = HeapBytesInUse();
  return usage;
}

/* ---- threads that live across loads ---- */

/* A file whose last 24 bytes lie on a bad sector: the DLL's reads at that
 * offset fail, as the disk would fail them (ReadFile's entry in the DLL's
 * import table is pointed at BadSectorReadFile after each load). */
enum { kBadSectorFileSize = 4096 + 100, kLiveThreads = 16 };
typedef BOOL(WINAPI* ReadFileFn)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
static ReadFileFn g_systemReadFile;

static BOOL WINAPI BadSectorReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD got,
                                     LPOVERLAPPED at) {
  if (at != NULL && at->OffsetHigh == 0 && at->Offset == kBadSectorFileSize - RECORD_SIZE) {
    if (got != NULL) *got = 0;
    SetLastError(ERROR_CRC);
    return FALSE;
  }
  return g_systemReadFile(file, buffer, count, got, at);
}

/* A thread of the host that calls into each load of the DLL and lives on
 * across its unload: each cycle, once woken, a GetInfo whose read fails
 * inside the library (an exception thrown and caught there). The threads
 * are woken and waited for with a condition variable, which Wine keeps in
 * the process, so that the cycles cost little more than the calls. */
struct LiveThread {
  HANDLE thread;
  char unreadable[MAX_PATH]; /* a file of its own: the library opens exclusively */
  volatile LONG failures;
};
static struct {
  struct LiveThread threads[kLiveThreads];
  SRWLOCK lock;
  CONDITION_VARIABLE changed;
  /* Under the lock: the cycle the threads are to call in (0: none yet, -1:
   * end), the functions of its load, and how many have not called yet. */
  long cycle;
  GetInfoFn get;
  int pending;
} g_live = {.lock = SRWLOCK_INIT, .changed = CONDITION_VARIABLE_INIT};

static DWORD WINAPI LiveThreadMain(LPVOID arg) {
  struct LiveThread* self = (struct LiveThread*)arg;
  long done = 0;
  for (;;) {
    char s[9] = "keep";
    char l[17] = "keep";
    GetInfoFn get;
    AcquireSRWLockExclusive(&g_live.lock);
    while (g_live.cycle == done) SleepConditionVariableSRW(&g_live.changed, &g_live.lock, INFINITE, 0);
    done = g_live.cycle;
    get = g_live.get;
    ReleaseSRWLockExclusive(&g_live.lock);
    if (done < 0) return 0;
    SetLastError(HOST_LAST_ERROR);
    if (get(self->unreadable, s, l) != 0 || GetLastError() != ERROR_CRC || strcmp(s, "keep") != 0) {
      InterlockedIncrement(&self->failures);
    }
    AcquireSRWLockExclusive(&g_live.lock);
    if (--g_live.pending == 0) WakeAllConditionVariable(&g_live.changed);
    ReleaseSRWLockExclusive(&g_live.lock);
  }
}

/* Starts the threads, each with a file of its own: the first
 * kBadSectorFileSize bytes of `bytes`. */
static int StartLiveThreads(const unsigned char* bytes) {
  int i;
  for (i = 0; i < kLiveThreads; ++i) {
    char name[32];
    snprintf(name, sizeof name, "live-unreadable-%d", i);
    snprintf(g_live.threads[i].unreadable, MAX_PATH, "%s", Scratch(name));
    WriteBytes(g_live.threads[i].unreadable, bytes, kBadSectorFileSize);
    g_live.threads[i].thread = CreateThread(NULL, 0, LiveThreadMain, &g_live.threads[i], 0, NULL);
    if (g_live.threads[i].thread == NULL) return 0;
  }
  return 1;
}

/* Has every live thread call `get` once; true when all have, in time. */
static int RunLiveThreads(GetInfoFn get) {
  int finished = 1;
  AcquireSRWLockExclusive(&g_live.lock);
  ++g_live.cycle;
  g_live.get = get;
  g_live.pending = kLiveThreads;
  WakeAllConditionVariable(&g_live.changed);
  while (g_live.pending > 0 && finished) {
    finished = SleepConditionVariableSRW(&g_live.changed, &g_live.lock, 60000, 0);
  }
  ReleaseSRWLockExclusive(&g_live.lock);
  return finished;
}

static void StopLiveThreads(void) {
  int i;
  AcquireSRWLockExclusive(&g_live.lock);
  g_live.cycle = -1;
  WakeAllConditionVariable(&g_live.changed);
  ReleaseSRWLockExclusive(&g_live.lock);
  for (i = 0; i < kLiveThreads; ++i) {
    CHECK(WaitForSingleObject(g_live.threads[i].thread, 60000) == WAIT_OBJECT_0);
    CHECKF(g_live.threads[i].failures == 0, "live thread %d: %ld calls did not fail as they should",
           i, (long)g_live.threads[i].failures);
    CloseHandle(g_live.threads[i].thread);
  }
}

/* One cycle of a plug-in host: load, a stamp that is done, one that fails
 * inside the library (an exception thrown and caught there: the write
 * passes the size limit), the live threads' failing calls, free, and the
 * module is gone. */
static int LoadStampFree(const char* dllPath, const char* roomy, const char* full) {
  HMODULE dll = LoadLibraryA(dllPath);
  SetInfoFn set;
  GetInfoFn get;
  ULONG_PTR* readFile;
  int done;
  if (dll == NULL) return 0;
  set = (SetInfoFn)(void (*)(void))GetProcAddress(dll, "SetInfo");
  get = (GetInfoFn)(void (*)(void))GetProcAddress(dll, "GetInfo");
  readFile = ImportSlot(dll, "ReadFile");
  done = set != NULL && get != NULL && readFile != NULL;
  if (done) {
    g_systemReadFile = (ReadFileFn)Swap(readFile, (ULONG_PTR)BadSectorReadFile);
    done = set(roomy, "cycle", "load and free") == 1 && set(full, "cycle", "past the limit") == 0 &&
           RunLiveThreads(get);
  }
  done = FreeLibrary(dll) && done;
  return done && GetModuleHandleA("Quillmark.dll") == NULL;
}

/* Run with the file size limited to `limit` bytes. Loads, calls and frees
 * the DLL `cycles` times, with 16 threads of the host that live across all
 * the cycles making calls that fail inside each load. Whatever a load
 * takes must be given back at its unload, also what it took for threads
 * that never ended while it was loaded (the run-time's data of a thread
 * that an exception passed): after the cycles, with the threads still
 * alive, the process has the same next free TLS index, the same handles
 * and, within a little allocator slack, the same private memory as before.
 * A module that keeps a TLS index a load runs a 32-bit process out of
 * indexes after about a thousand cycles; the index is watched on every
 * cycle, so that such a leak fails here with its figures instead of
 * killing the host. */
static void CheckLoadCycles(const char* dllPath, int cycles, long long limit) {
  /* 16 bytes kept per thread and load would be 500 KiB over 2,000 cycles;
   * a page, a handle or an index kept per load shows at once. The slack is
   * the allocator's own: the heap grows in steps. */
  const long long kMemorySlack = 64 * 1024;
  /* Wine's figure of private usage counts the pages resident, the Unix
   * side's too (its C library's per-thread heaps among them), which moves
   * with the 16 threads by up to 210 KiB either way, as much after 500
   * cycles as after 4,000: a bound for what a page kept per load would
   * show (8 MB), where the two figures above hold to 64 KiB. */
  const long long kTouchedSlack = 1024 * 1024;
  const long long kHandleSlack = 2;
  const int kWarmUp = 20; /* the host's own first-use allocations */
  static unsigned char bytes[1 << 16];
  char roomy[MAX_PATH];
  char full[MAX_PATH];
  struct Usage before, after;
  DWORD start;
  int i;

  snprintf(roomy, sizeof roomy, "%s", Scratch("cycles-roomy"));
  snprintf(full, sizeof full, "%s", Scratch("cycles-full"));

  CHECK(limit >= kBadSectorFileSize + RECORD_SIZE && limit <= (long long)sizeof bytes);
  if (limit < kBadSectorFileSize + RECORD_SIZE || limit > (long long)sizeof bytes) return;
  PlainFile(roomy, 40, NULL);
  memset(bytes, 'C', (size_t)limit);
  bytes[limit - RECORD_SIZE] = 0;
  WriteBytes(full, bytes, (size_t)limit);
  CHECK(StartLiveThreads(bytes));

  for (i = 0; i < kWarmUp; ++i) CHECKF(LoadStampFree(dllPath, roomy, full), "warm-up cycle %d", i);
  before = UsageNow();
  CHECK(before.tlsIndex != TLS_OUT_OF_INDEXES && before.handles > 0);
  CHECK(before.privateUsage > 0 && before.committed > 0);

  start = GetTickCount();
  for (i = 0; i < cycles; ++i) {
    const DWORD tls = NextFreeTlsIndex();
    if (!LoadStampFree(dllPath, roomy, full) || tls != before.tlsIndex) {
      CHECKF(0, "cycle %d: load, stamps and free %s; next free TLS index %lu, %lu before", i,
             GetModuleHandleA("Quillmark.dll") == NULL ? "done" : "left the module loaded",
             (unsigned long)tls, (unsigned long)before.tlsIndex);
      break;
    }
  }
  after = UsageNow();
  printf("%d load cycles with %d live threads in %lu ms: next free TLS index %lu -> %lu, "
         "handles %lld -> %lld, heap in use %lld -> %lld (%+lld), committed private %lld -> %lld "
         "(%+lld), private usage %lld -> %lld (%+lld)\n",
         i, kLiveThreads, (unsigned long)(GetTickCount() - start), (unsigned long)before.tlsIndex,
         (unsigned long)after.tlsIndex, before.handles, after.handles, before.heapInUse,
         after.heapInUse, after.heapInUse - before.heapInUse, before.committed, after.committed,
         after.committed - before.committed, before.privateUsage, after.privateUsage,
         after.privateUsage - before.privateUsage);
  StopLiveThreads();
  CHECK(after.tlsIndex == before.tlsIndex);
  CHECKF(after.handles - before.handles <= kHandleSlack, "%lld handles more",
         after.handles - before.handles);
  CHECK(before.heapInUse > 0 && after.heapInUse > 0);
  CHECKF(after.heapInUse - before.heapInUse <= kMemorySlack, "%lld bytes more",
         after.heapInUse - before.heapInUse);
  CHECKF(after.committed - before.committed <= kMemorySlack, "%lld bytes more",
         after.committed - before.committed);
  CHECKF(after.privateUsage - before.privateUsage <= kTouchedSlack, "%lld bytes more",
         after.privateUsage - before.privateUsage);
}

int main(int argc, char** argv) {
  /* The two bits the load adds, and one it must keep. */
  const UINT added = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
  const UINT kept = SEM_NOGPFAULTERRORBOX;
  HMODULE dll;
  char s[9];
  char l[17];
  int threadsBefore, windowsBefore;

  if (argc == 6 && strcmp(argv[2], "--load-cycles") == 0) {
    snprintf(g_scratch, sizeof g_scratch, "%s", argv[5]);
    CheckLoadCycles(argv[1], atoi(argv[3]), atoll(argv[4]));
    printf("%s load and free: %d checks, %d failed\n", sizeof(void*) == 4 ? "win32" : "win64",
           g_checks, g_failures);
    return g_failures == 0 ? 0 : 1;
  }
  if (argc == 5 && strcmp(argv[2], "--at-size-limit") == 0) {
    snprintf(g_scratch, sizeof g_scratch, "%s", argv[4]);
    dll = Load(argv[1]);
    if (dll == NULL) return 1;
    CheckWriteRefusedAtSizeLimit(atoll(argv[3]));
    CHECK(FreeLibrary(dll));
    printf("%s at a file-size limit: %d checks, %d failed\n", sizeof(void*) == 4 ? "win32" : "win64",
           g_checks, g_failures);
    return g_failures == 0 ? 0 : 1;
  }
  if (argc == 4 && strcmp(argv[2], "--key-from-start") == 0) {
    dll = Load(argv[1]);
    if (dll == NULL) return 1;
    CheckKeyFromStart(argv[3]);
    CHECK(FreeLibrary(dll));
    printf("%s, key from the start: %d checks, %d failed\n", sizeof(void*) == 4 ? "win32" : "win64",
           g_checks, g_failures);
    return g_failures == 0 ? 0 : 1;
  }
  if (argc == 4 && strcmp(argv[2], "--privileged") == 0) {
    snprintf(g_scratch, sizeof g_scratch, "%s", argv[3]);
    dll = Load(argv[1]);
    if (dll == NULL) return 1;
    CheckReadOnlyWhenPrivileged();
    CHECK(FreeLibrary(dll));
    printf("%s, privileged: %d checks, %d failed\n", sizeof(void*) == 4 ? "win32" : "win64",
           g_checks, g_failures);
    return g_failures == 0 ? 0 : 1;
  }
  if (argc != 6) {
    fprintf(stderr,
            "usage: %s <Quillmark.dll> <scratch dir> <interop dir> <COM6's file> <small fs dir>|-\n"
            "       %s <Quillmark.dll> --at-size-limit <bytes> <scratch dir>\n"
            "       %s <Quillmark.dll> --load-cycles <count> <bytes> <scratch dir>\n"
            "       %s <Quillmark.dll> --privileged <scratch dir>\n"
            "       %s <Quillmark.dll> --key-from-start <interop dir>\n",
            argv[0], argv[0], argv[0], argv[0], argv[0]);
    return 2;
  }
  snprintf(g_scratch, sizeof g_scratch, "%s", argv[2]);
  snprintf(g_dllPath, sizeof g_dllPath, "%s", argv[1]);

  CHECK(GetModuleHandleA("Quillmark.dll") == NULL);
  SetErrorMode(kept);
  CHECKF(GetErrorMode() == kept, "0x%x", GetErrorMode());
  threadsBefore = ThreadCount();
  windowsBefore = WindowCount();
  CHECK(threadsBefore > 0);
  dll = Load(argv[1]);
  if (dll == NULL) return 1;
  CHECKF(GetErrorMode() == (kept | added), "0x%x", GetErrorMode());
  /* The load starts no thread and creates no window. */
  CHECKF(ThreadCount() == threadsBefore, "%d threads, %d before", ThreadCount(), threadsBefore);
  CHECKF(WindowCount() == windowsBefore, "%d windows, %d before", WindowCount(), windowsBefore);

  CheckExports(dll);
  CheckCallerCleans();
  CheckVersion(argv[1]);
  CheckRoundTripsAndPlacement();
  CheckStampedTwice();
  CheckTailsAndShortFiles();
  CheckWhatCannotBeOpened();
  CheckDeviceNames(argv[4]);
  CheckLongPaths();
  CheckCodePageNames();
  CheckDoneCallsLeaveErrorsAlone();
  CheckCallCounts(dll, argv[4]);
  if (strcmp(argv[5], "-") != 0) {
    CheckFullDisk(argv[5]);
  } else {
    printf("no small file system: the full-disk check did not run\n");
  }
  CheckLargeFile();
  CheckKeySetting();
  CheckKeyIsText();
  CheckInterop(argv[3]);
  CheckThreads();

  /* Unloaded for real, then loaded again and working. */
  CHECK(FreeLibrary(dll));
  CHECK(GetModuleHandleA("Quillmark.dll") == NULL);
  CHECK(GetErrorMode() == (kept | added)); /* the unload restores nothing */
  /* The worker threads have ended; the unload leaves none and no window. */
  CHECKF(ThreadCount() == threadsBefore, "%d threads, %d before", ThreadCount(), threadsBefore);
  CHECKF(WindowCount() == windowsBefore, "%d windows, %d before", WindowCount(), windowsBefore);
  dll = Load(argv[1]);
  if (dll != NULL) {
    const char* path = Scratch("reload");
    PlainFile(path, 40, NULL);
    CHECK(g_set(path, "again", "after reload") == 1);
    CHECK(Get(path, s, l) == 1);
    CHECK(strcmp(s, "again") == 0 && strcmp(l, "after reload") == 0);
    CheckExports(dll);
    CHECK(FreeLibrary(dll));
  }

  printf("%s: %d checks, %d failed\n", sizeof(void*) == 4 ? "win32" : "win64", g_checks,
         g_failures);
  return g_failures == 0 ? 0 : 1;
}
