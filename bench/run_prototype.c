/* run_prototype NAME: the least a stored conversion that keeps every rule
 * of a station can do, in C: the anchor a stored tovrank run is measured
 * against. Started in a station directory (tovrank.cfg, IN/, OUT/) it
 * reads the configuration; locks the station directory; holds the BBS lock
 * file IN/BASE.LCK (created new, after looking for one of the BBS);
 * opens IN/NAME once, without following a link, checks it is a regular
 * file holding a header line and "/EX", and takes its identity; reads and
 * rewrites tovrank.dat under its lock, synced, after looking whether the
 * title's output is held in OUT; makes the private work directory
 * OUT/.TITLE.work (0700, new, entered through its descriptor, its owner
 * checked), writes the body and a header into a temporary output created
 * new there, synced; compares the message's identity again, renames the
 * output into OUT without replacing, syncs OUT, removes the work directory
 * and the lock file, and prints its report in one write. The header is a
 * fixed one of the right size: the work, not the format, is measured. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int fail(const char* what) {
  perror(what);
  return 1;
}

static int same_file(const struct stat* a, const struct stat* b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_size == b->st_size &&
         a->st_mtim.tv_sec == b->st_mtim.tv_sec && a->st_mtim.tv_nsec == b->st_mtim.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc != 2 || strchr(argv[1], '/') != NULL || strlen(argv[1]) > 39) {
    fputs("usage: run_prototype NAME\n", stderr);
    return 2;
  }
  char cfg[1024];
  const int cfg_fd = open("tovrank.cfg", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (cfg_fd < 0 || read(cfg_fd, cfg, sizeof cfg) <= 0 || close(cfg_fd) != 0)
    return fail("tovrank.cfg");

  const int station = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (station < 0 || flock(station, LOCK_EX) != 0) return fail(".");
  const int in = open("IN", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (in < 0) return fail("IN");

  char base[48];
  snprintf(base, sizeof base, "%.*s", (int)strcspn(argv[1], "."), argv[1]);
  char lock[64];
  snprintf(lock, sizeof lock, "%s.LCK", base);
  struct stat st;
  if (fstatat(in, lock, &st, AT_SYMLINK_NOFOLLOW) == 0) return fail("locked");
  const int lock_fd =
      openat(in, lock, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (lock_fd < 0 || close(lock_fd) != 0) return fail(lock);

  const int message = openat(in, argv[1], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat checked;
  if (message < 0 || fstat(message, &checked) != 0 || !S_ISREG(checked.st_mode))
    return fail(argv[1]);
  static char body[1 << 16];
  const ssize_t size = read(message, body, sizeof body);
  if (size < 8 || strncmp(body, "SP ", 3) != 0 || memmem(body, (size_t)size, "/EX", 3) == NULL)
    return fail("not a message");

  const time_t now = time(NULL);
  struct tm local, utc;
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);

  const int dat = open("tovrank.dat", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  char sequence[32] = "";
  if (dat < 0 || flock(dat, LOCK_EX) != 0 || read(dat, sequence, sizeof sequence - 1) < 0)
    return fail("tovrank.dat");
  const int number =
      atoi(strchr(sequence, ' ') != NULL ? strchr(sequence, ' ') + 1 : "0") % 100 + 1;
  char title[16];
  snprintf(title, sizeof title, "FF%02d%02dT1", utc.tm_mday, number);
  char output[32];
  snprintf(output, sizeof output, "%s.OUT", title);
  const int out = open("OUT", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (out < 0) return fail("OUT");
  if (fstatat(out, output, &st, AT_SYMLINK_NOFOLLOW) == 0) return fail("title held");
  char record[32];
  const int record_size = snprintf(record, sizeof record, "%d %d ", utc.tm_mday, number);
  if (pwrite(dat, record, (size_t)record_size, 0) != record_size || fdatasync(dat) != 0 ||
      close(dat) != 0 || close(station) != 0)
    return fail("tovrank.dat");

  char work_name[32];
  snprintf(work_name, sizeof work_name, ".%s.work", title);
  if (mkdirat(out, work_name, 0700) != 0) return fail(work_name);
  const int work = openat(out, work_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (work < 0 || fstat(work, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return fail(work_name);
  char temp[48];
  snprintf(temp, sizeof temp, "%s.tmp", output);
  const int file =
      openat(work, temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  static char header[179] = "\xAA\x55";
  if (file < 0 || fstat(file, &st) != 0 ||
      pwrite(file, body, (size_t)size, sizeof header) != size ||
      pwrite(file, header, sizeof header, 0) != (ssize_t)sizeof header || fdatasync(file) != 0 ||
      close(file) != 0)
    return fail(temp);

  struct stat again;
  if (fstat(message, &again) != 0 || !same_file(&checked, &again)) return fail("changed");
  if (renameat2(work, temp, out, output, RENAME_NOREPLACE) != 0 || fsync(out) != 0)
    return fail(output);
  if (unlinkat(out, work_name, AT_REMOVEDIR) != 0 || unlinkat(in, lock, 0) != 0)
    return fail("clean-up");

  char report[512];
  const int report_size = snprintf(
      report, sizeof report,
      "\n\nBBS Export program\n\nDate: %s\nInput file: IN/%s\nMessage title: %s\nOutput file: "
      "OUT/%s\n",
      asctime(&local), argv[1], title, output);
  if (write(1, report, (size_t)report_size) != report_size) return fail("stdout");
  return 0;
}
