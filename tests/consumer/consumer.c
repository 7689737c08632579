/* Stamps a file in the directory it is given and reads the texts back
 * through the installed library. Exit status 0 when all went as expected. */
#include <quillmark/quillmark.h>

#include <stdio.h>
#include <string.h>

/* Length of the file the program makes: long enough for a record. */
#define PLAIN_FILE_SIZE 100

static int fail(const char* what) {
  fprintf(stderr, "consumer: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  char path[4096];
  char missing[4096];
  char shortOut[9] = {0};
  char longOut[17] = {0};
  static const char zeros[PLAIN_FILE_SIZE];
  FILE* file;

  if (argc != 2) return fail("usage: consumer DIRECTORY");
  snprintf(path, sizeof path, "%s/consumer.dat", argv[1]);
  snprintf(missing, sizeof missing, "%s/no-such-file", argv[1]);

  file = fopen(path, "wb");
  if (file == NULL || fwrite(zeros, 1, sizeof zeros, file) != sizeof zeros || fclose(file) != 0) {
    return fail("cannot make the test file");
  }
  if (SetInfo(path, "consumer", "installed tree") != 1) return fail("SetInfo failed");
  if (GetInfo(path, shortOut, longOut) != 1) return fail("GetInfo failed");
  if (strcmp(shortOut, "consumer") != 0 || strcmp(longOut, "installed tree") != 0) {
    return fail("the texts did not come back");
  }
  if (SetInfo(missing, "a", "b") != 0) return fail("SetInfo on a missing file did not give 0");
  puts("consumer: ok");
  return 0;
}
