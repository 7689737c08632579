/* Preloaded into the tool by its fault tests, to make the system fail
 * where a real machine fails only now and then:
 * - QUILLMARK_TEST_BREAK_READS is "NAME ERRNO": every pread64 on a file
 *   whose path ends in NAME fails with ERRNO, or with ERRNO 0 stops after
 *   half the bytes (a read for which the system gives no code), as a
 *   failing disk would make them.
 * - QUILLMARK_TEST_NO_THREADS set: no thread can be started (pthread_create
 *   gives EAGAIN), as at a process or memory limit.
 * Every other call goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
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
