/* A plain C host: loads the library by its soname at run time, looks the
 * two functions up by name and uses them the way a host program would.
 * Exits 0 when every check holds; prints each failed check. */
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

typedef int (*SetInfoFn)(const char*, const char*, const char*);
typedef int (*GetInfoFn)(const char*, char*, char*);

static int failures = 0;

#define CHECK(cond)                                                 \
  do {                                                              \
    if (!(cond)) {                                                  \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                   \
    }                                                               \
  } while (0)

static long file_size(const char* path) {
  FILE* f = fopen(path, "rb");
  long size;
  if (!f) return -1;
  fseek(f, 0, SEEK_END);
  size = ftell(f);
  fclose(f);
  return size;
}

static int sigxfsz_is_default(void) {
  struct sigaction now;
  return sigaction(SIGXFSZ, NULL, &now) == 0 && now.sa_handler == SIG_DFL;
}

/* With the file-size limit lowered and SIGXFSZ at its default, which kills
 * the process, a stamp that would write past the limit gives 0 and changes
 * nothing, and the host lives on with its signal handling as it was. */
static void check_size_limit(SetInfoFn set_info, const char* stamped) {
  struct rlimit saved, limit;
  char plain[] = "/tmp/quillmark-host-limit-XXXXXX";
  int fd = mkstemp(plain);
  CHECK(fd >= 0);
  if (fd < 0) return;
  CHECK(write(fd, "binary\0body, no record yet\n\0\0", 30) == 30);
  close(fd);
  CHECK(sigxfsz_is_default());
  CHECK(getrlimit(RLIMIT_FSIZE, &saved) == 0);

  limit = saved;
  limit.rlim_cur = 40; /* an append to the 30-byte file needs 54 */
  CHECK(setrlimit(RLIMIT_FSIZE, &limit) == 0);
  CHECK(set_info(plain, "over", "the limit") == 0);
  CHECK(file_size(plain) == 30);
  limit.rlim_cur = 20; /* the stamped file's record starts at 30, past it */
  CHECK(setrlimit(RLIMIT_FSIZE, &limit) == 0);
  CHECK(set_info(stamped, "Rev-C", "past the limit") == 0);
  CHECK(file_size(stamped) == 54);
  CHECK(setrlimit(RLIMIT_FSIZE, &saved) == 0);

  CHECK(sigxfsz_is_default());
  CHECK(set_info(plain, "fits", "again") == 1);
  CHECK(file_size(plain) == 54);
  unlink(plain);
}

int main(int argc, char** argv) {
  char path[] = "/tmp/quillmark-host-XXXXXX";
  char shortOut[9], longOut[17];
  void* library;
  SetInfoFn set_info;
  GetInfoFn get_info;
  int fd, round;

  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  set_info = (SetInfoFn)(size_t)dlsym(library, "SetInfo");
  get_info = (GetInfoFn)(size_t)dlsym(library, "GetInfo");
  CHECK(set_info != NULL && get_info != NULL);
  if (!set_info || !get_info) return 1;

  fd = mkstemp(path);
  CHECK(fd >= 0);
  if (fd < 0) return 1;
  /* A binary body: its byte 24 from the end is zero, so it carries no
   * record and the first stamp must append. */
  CHECK(write(fd, "binary\0body, no record yet\n\0\0", 30) == 30);
  close(fd);

  /* Stamped twice: the first adds a record, the second replaces it. */
  for (round = 0; round < 2; ++round) {
    const char* shortText = round == 0 ? "Rev-A" : "Rev-B2";
    const char* longText = round == 0 ? "First issue" : "Second issue 1234";
    CHECK(set_info(path, shortText, longText) == 1);
    CHECK(file_size(path) == 30 + 24);
    memset(shortOut, 0, sizeof shortOut);
    memset(longOut, 0, sizeof longOut);
    CHECK(get_info(path, shortOut, longOut) == 1);
    CHECK(strcmp(shortOut, shortText) == 0);
    CHECK(strncmp(longOut, longText, 16) == 0 && strlen(longOut) == (round == 0 ? 11u : 16u));
  }

  /* Null arguments and a missing file give 0 and leave the buffers alone. */
  memset(shortOut, 'x', sizeof shortOut);
  CHECK(set_info(NULL, "a", "b") == 0);
  CHECK(set_info(path, NULL, "b") == 0);
  CHECK(get_info(path, NULL, longOut) == 0);
  CHECK(get_info("/nonexistent/quillmark", shortOut, longOut) == 0);
  CHECK(shortOut[0] == 'x');
  CHECK(file_size(path) == 54);

  check_size_limit(set_info, path);

  unlink(path);
  CHECK(dlclose(library) == 0);
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
