/* Preloaded into the tool by its fault tests, to make the system fail
 * where a real machine fails only now and then:
 * - QUILLMARK_TEST_BREAK_READS is "NAME ERRNO": every pread64 on a file
 *   whose path ends in NAME fails with ERRNO, or with ERRNO 0 stops after
 *   half the bytes (a read for which the system gives no code), as a
 *   failing disk would make them.
 * - QUILLMARK_TEST_NO_THREADS set: no thread can be started (pthread_create
 *   gives EAGAIN), as at a process or memory limit.
 * - QUILLMARK_TEST_PAUSE_OPEN is "NAME COUNT DIR": the COUNT-th open (open,
 *   openat) of a path that has NAME as one of its parts makes the file
 *   DIR/paused, then waits (up to 10 s) for DIR/go before it goes on: a
 *   moment the test chooses, between the walk and the work, at which
 *   another user changes the tree. Every later open of such a path waits
 *   for DIR/go too, so that no other thread of the tool gets past that
 *   moment before the change.
 * - QUILLMARK_TEST_LOG_OPENS is a file: every open (open, openat) that
 *   asks to write adds a line "PATH" to it, so a test can tell what the
 *   tool opened to write.
 * - QUILLMARK_TEST_SLOW_CUT is "DIR MILLISECONDS": every ftruncate makes
 *   DIR/cutting, then waits that long before it cuts, so that a writer
 *   waiting for DIR/cutting appends at that very moment.
 * - QUILLMARK_TEST_BREAK_MEMORY is an ERRNO: every fsetxattr fails with
 *   it, as on a full disk, a full attribute block or a mount that keeps
 *   no user attributes.
 * Every other call goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <time.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (real == NULL) real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  const char* setting = getenv("QUILLMARK_TEST_BREAK_READS");
  char name[256];
  int error = 0;
  if (setting != NULL && sscanf(setting, "%255s %d", name, &error) == 2) {
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    const size_t n = strlen(name);
    if (length >= (ssize_t)n && memcmp(target + length - n, name, n) == 0) {
      if (error == 0) return real(fd, buf, count / 2, offset);
      errno = error;
      return -1;
    }
  }
  return real(fd, buf, count, offset);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (getenv("QUILLMARK_TEST_NO_THREADS") != NULL) return EAGAIN;
  if (real == NULL) {
    real = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT,
                                                                                     "pthread_create");
  }
  return real(thread, attr, start, arg);
}

static void SleepMilliseconds(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

static void Mark(const char* dir, const char* name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  static int (*real)(const char*, int, ...);
  if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  const int fd = real(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) close(fd);
}

/* Whether `name` is one of the parts of `path` between slashes. */
static int HasPart(const char* path, const char* name) {
  const size_t n = strlen(name);
  for (const char* at = path; (at = strstr(at, name)) != NULL; at += 1) {
    const int starts = at == path || at[-1] == '/';
    const int ends = at[n] == '\0' || at[n] == '/';
    if (starts && ends) return 1;
  }
  return 0;
}

static void MaybePause(const char* path) {
  const char* setting = getenv("QUILLMARK_TEST_PAUSE_OPEN");
  char name[256];
  char dir[3800];
  int count = 0;
  if (setting == NULL || path == NULL || sscanf(setting, "%255s %d %3799s", name, &count, dir) != 3) return;
  if (!HasPart(path, name)) return;
  static int seen;
  const int number = __atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST);
  if (number < count) return;
  if (number == count) Mark(dir, "paused");
  char go[4096];
  snprintf(go, sizeof go, "%s/go", dir);
  for (int waited = 0; waited < 10000 && access(go, F_OK) != 0; waited += 5) SleepMilliseconds(5);
}

static void LogWriteOpen(const char* path, int flags) {
  const char* log = getenv("QUILLMARK_TEST_LOG_OPENS");
  if (log == NULL || path == NULL || (flags & O_ACCMODE) == O_RDONLY) return;
  FILE* out = fopen(log, "ae");
  if (out == NULL) return;
  fprintf(out, "%s\n", path);
  fclose(out);
}

static mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  MaybePause(path);
  LogWriteOpen(path, flags);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  MaybePause(path);
  LogWriteOpen(path, flags);
  return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  if (real == NULL) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  MaybePause(path);
  LogWriteOpen(path, flags);
  return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  if (real == NULL) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  MaybePause(path);
  LogWriteOpen(path, flags);
  return real(dirfd, path, flags, mode);
}

static void MaybeSlowCut(void) {
  const char* setting = getenv("QUILLMARK_TEST_SLOW_CUT");
  char dir[3800];
  long ms = 0;
  if (setting == NULL || sscanf(setting, "%3799s %ld", dir, &ms) != 2) return;
  Mark(dir, "cutting");
  SleepMilliseconds(ms);
}

int ftruncate(int fd, off_t length) {
  static int (*real)(int, off_t);
  if (real == NULL) real = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate");
  MaybeSlowCut();
  return real(fd, length);
}

int ftruncate64(int fd, off_t length) {
  static int (*real)(int, off_t);
  if (real == NULL) real = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate64");
  MaybeSlowCut();
  return real(fd, length);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  static int (*real)(int, const char*, const void*, size_t, int);
  if (real == NULL) real = (int (*)(int, const char*, const void*, size_t, int))dlsym(RTLD_NEXT, "fsetxattr");
  const char* setting = getenv("QUILLMARK_TEST_BREAK_MEMORY");
  if (setting != NULL) {
    errno = atoi(setting);
    return -1;
  }
  return real(fd, name, value, size, flags);
}
