/* sync_floor DAT FROM TO: the least a stored conversion must do to keep
 * its promise, and nothing else: the sequence file rewritten and its data
 * synced (fdatasync), FROM copied to a new TO.tmp whose data is synced
 * (fdatasync), renamed over TO, and TO's directory synced (fsync). These
 * are the three syncs of one stored tovrank run, made by the same calls;
 * the floor a run is measured against, process start included. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int fail(const char* what) {
  perror(what);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: sync_floor DAT FROM TO\n", stderr);
    return 2;
  }
  static const char kSequence[] = "24 1 ";
  const int dat = open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (dat < 0 || pwrite(dat, kSequence, sizeof kSequence - 1, 0) != (ssize_t)(sizeof kSequence - 1) ||
      fdatasync(dat) != 0 || close(dat) != 0)
    return fail(argv[1]);

  char temp[4096];
  const size_t to_length = strlen(argv[3]);
  if (to_length + 5 > sizeof temp) return fail(argv[3]);
  memcpy(temp, argv[3], to_length);
  memcpy(temp + to_length, ".tmp", 5);
  const int in = open(argv[2], O_RDONLY | O_CLOEXEC);
  const int out = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (in < 0 || out < 0) return fail(in < 0 ? argv[2] : temp);
  char buffer[65536];
  for (ssize_t n; (n = read(in, buffer, sizeof buffer)) != 0;) {
    if (n < 0 || write(out, buffer, (size_t)n) != n) return fail(temp);
  }
  if (fdatasync(out) != 0 || close(out) != 0 || rename(temp, argv[3]) != 0) return fail(temp);
  close(in);

  char dir[4096];
  const char* slash = strrchr(argv[3], '/');
  const size_t dir_length = slash ? (size_t)(slash - argv[3]) + 1 : 0;
  memcpy(dir, argv[3], dir_length);
  memcpy(dir + dir_length, ".", 2);
  const int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || fsync(d) != 0) return fail(dir);
  close(d);
  return 0;
}
