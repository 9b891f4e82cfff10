/* The least a safe writer does to put a file in place: for each input, a
 * new file under a temporary name beside the target, the bytes written,
 * flushed to the disk, and renamed over the target. The benchmark of the
 * conversion compares mekto's replacing of existing outputs with this.
 *
 *   staged_copy OUTPUT_DIR FILE...
 *
 * Each FILE goes to OUTPUT_DIR/NAME.PI, NAME being its name without its
 * extension, as mekto names its outputs. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char buffer[1 << 16];

static int copy_all(int from, int to) {
  for (;;) {
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) return 0;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(to, buffer + done, (size_t)(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return -1;
      done += put;
    }
  }
}

static int stage_one(const char* directory, const char* input, long pid, unsigned number) {
  const char* name = strrchr(input, '/');
  name = name ? name + 1 : input;
  const char* dot = strrchr(name, '.');
  int base_length = dot ? (int)(dot - name) : (int)strlen(name);
  char target[4096], staged[4096];
  if (snprintf(target, sizeof target, "%s/%.*s.PI", directory, base_length, name) >=
          (int)sizeof target ||
      snprintf(staged, sizeof staged, "%s/.%.*s.PI.%ld-%u.tmp", directory, base_length, name, pid,
               number) >= (int)sizeof staged)
    return -1;
  int from = open(input, O_RDONLY | O_CLOEXEC);
  if (from < 0) return -1;
  int to = open(staged, O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0666);
  if (to < 0) {
    close(from);
    return -1;
  }
  int result = copy_all(from, to);
  if (result == 0 && fsync(to) != 0) result = -1;
  if (close(to) != 0) result = -1;
  close(from);
  if (result == 0 && rename(staged, target) != 0) result = -1;
  if (result != 0) unlink(staged);
  return result;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: staged_copy OUTPUT_DIR FILE...\n");
    return 2;
  }
  const long pid = (long)getpid();
  int failed = 0;
  for (int i = 2; i < argc; ++i) {
    if (stage_one(argv[1], argv[i], pid, (unsigned)i) != 0) {
      fprintf(stderr, "staged_copy: %s: %s\n", argv[i], strerror(errno));
      failed = 1;
    }
  }
  return failed;
}
