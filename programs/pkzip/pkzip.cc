// pkzip ARCHIVE FILE...: the archiver that tovrank starts for large
// messages, standing in for PKZIP 2.04g on systems that lack it.
//
// ARCHIVE gets ".ZIP" when its last name has no extension. The archive holds
// exactly the named files, deflated, each dated with its modification time
// as a local DOS date and time; it is a plain PKZIP 2.0 archive unless a
// file nears 4 GiB and needs zip64. An existing archive is replaced, never
// updated.
//
// The effort (--effort=fast|best before ARCHIVE, else PKZIP_EFFORT, else
// best) chooses the deflate stream: an archive's body is sent over a
// 1200 bit/s link shared by every station, so best takes the smaller of
// libdeflate's strongest stream and zopfli's, zopfli's work fitted to the
// file's size (see deflate_stream.h); fast is zlib's default level, streamed.
// Either is plain deflate that every unzip reads, and the bytes depend on
// the file alone, on every system.
//
// An entry is named as the file was, less any leading "/" and any empty,
// "." or ".." part ("../up.txt" is stored as "up.txt", "a/../b" as "a/b"),
// so extracting the archive never writes outside the directory it is
// extracted in. A file named twice is stored once; two different files
// that would get the same entry name are an error.
//
// The archive is written under a temporary name beside it and renamed into
// place only when complete and synced, so a reader never sees a partial one;
// with PKZIP_WORK_ARCHIVE=1 in the environment the archive is a work file
// that the program starting pkzip reads once and removes, and neither it
// nor its directory is synced (it is still renamed into place whole);
// on failure the temporary file is removed, and so it is when SIGINT,
// SIGTERM or SIGHUP ends the program (exit code 128 + the signal). Files are
// read in chunks, so memory does not grow with their size, except that best
// holds a file of up to 8 MiB (far over any upload) whole; a larger one is
// streamed at zlib's level 9.
//
// Quiet on success, as tovrank prints its own report around the run. Errors
// go to standard error as "pkzip: NAME: reason". Exit codes: 0 done,
// 1 usage, 2 a file cannot be read or the archive cannot be written,
// 128 + signal when one of those signals ended it.
//
// On Windows the console's Ctrl-C and Ctrl-Break count as SIGINT, closing
// it as SIGTERM; names are taken in the ANSI code page, as argv gives them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "deflate_stream.h"

namespace {

// ---- The few calls that differ between POSIX and Windows ----

struct FileInfo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  time_t modified = 0;
};

#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";
constexpr int kReadFlags = _O_RDONLY | _O_BINARY | _O_NOINHERIT;

std::int64_t seek_fd(int fd, std::int64_t offset, int whence) {
  return _lseeki64(fd, offset, whence);
}
int sync_fd(int fd) { return _commit(fd); }
ssize_t read_fd(int fd, void* buffer, std::size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
ssize_t write_fd(int fd, const void* buffer, std::size_t size) {
  return _write(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

int file_info(int fd, FileInfo& info) {
  BY_HANDLE_FILE_INFORMATION got;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &got)) {
    errno = errno_of(GetLastError());
    return -1;
  }
  info.device = got.dwVolumeSerialNumber;
  info.inode = (static_cast<std::uint64_t>(got.nFileIndexHigh) << 32) | got.nFileIndexLow;
  info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(got.nFileSizeHigh) << 32) |
                                        got.nFileSizeLow);
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(got.ftLastWriteTime.dwHighDateTime) << 32) |
      got.ftLastWriteTime.dwLowDateTime);
  info.modified = static_cast<time_t>((ticks - 116444736000000000LL) / 10000000);
  return 0;
}

bool local_time(time_t t, tm& local) { return localtime_s(&local, &t) == 0; }
#else
constexpr std::string_view kSeparators = "/";
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;

std::int64_t seek_fd(int fd, std::int64_t offset, int whence) {
  return lseek(fd, static_cast<off_t>(offset), whence);
}
int sync_fd(int fd) { return fsync(fd); }
ssize_t read_fd(int fd, void* buffer, std::size_t size) { return read(fd, buffer, size); }
ssize_t write_fd(int fd, const void* buffer, std::size_t size) { return write(fd, buffer, size); }

int file_info(int fd, FileInfo& info) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.modified = st.st_mtime;
  return 0;
}

bool local_time(time_t t, tm& local) { return localtime_r(&t, &local) != nullptr; }
#endif

// False when the caller said the archive is a work file of its own.
bool sync_archive = true;
tovrank::pkzip::Effort effort = tovrank::pkzip::Effort::Best;

constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;
// PKZIP 2.0 on MS-DOS, as PKZIP 2.04g marks its entries.
constexpr uLong kVersionMadeBy = 20;
constexpr std::size_t kChunk = 64 * 1024;

void report(std::string_view name, std::string_view reason) {
  std::fprintf(stderr, "pkzip: %.*s: %.*s\n", static_cast<int>(name.size()),
               name.data(), static_cast<int>(reason.size()), reason.data());
}

void report_errno(std::string_view name, int error) {
  report(name, std::strerror(error));
}

// An extension is a "." after the leading dots of the last name.
bool has_extension(std::string_view path) {
  const std::size_t slash = path.find_last_of(kSeparators);
  const std::string_view name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t start = name.find_first_not_of('.');
  return start != std::string_view::npos &&
         name.find('.', start) != std::string_view::npos;
}

std::string archive_name(std::string_view given) {
  std::string name(given);
  if (!has_extension(name)) name += ".ZIP";
  return name;
}

#ifdef _WIN32
// ---- The temporary file, removed if a signal ends the program early ----

// The console handler runs on a thread of its own: the name changes, and
// the handler reads it, under one lock.
char temp_path[MAX_PATH + 8];
CRITICAL_SECTION temp_lock;

BOOL WINAPI remove_temp_and_exit(DWORD type) {
  int sig = 0;
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) sig = SIGINT;
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    sig = SIGTERM;
  }
  if (sig == 0) return FALSE;
  EnterCriticalSection(&temp_lock);
  if (temp_path[0] != '\0') DeleteFileA(temp_path);
  _exit(128 + sig);
}

// A Ctrl-C we were started to ignore (a new process group) stays ignored.
void install_signal_cleanup() {
  InitializeCriticalSection(&temp_lock);
  SetConsoleCtrlHandler(remove_temp_and_exit, TRUE);
}

// Beside the archive, created new; shared for deletion, so the handler can
// remove it while it is open.
int create_temp(const std::string& archive) {
  const std::string stem = archive + ".";
  if (stem.size() + 6 >= sizeof temp_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned seed = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 6; ++i) {
      seed = seed * 1103515245u + 12345u;
      name += kLetters[(seed >> 16) % 36];
    }
    EnterCriticalSection(&temp_lock);
    const HANDLE handle =
        CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    int fd = -1;
    if (handle != INVALID_HANDLE_VALUE) {
      std::memcpy(temp_path, name.c_str(), name.size() + 1);
      fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
      if (fd < 0) {
        CloseHandle(handle);
        DeleteFileA(temp_path);
        temp_path[0] = '\0';
      }
    }
    LeaveCriticalSection(&temp_lock);
    if (handle != INVALID_HANDLE_VALUE) return fd;
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      errno = errno_of(error);
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

void remove_temp() {
  EnterCriticalSection(&temp_lock);
  DeleteFileA(temp_path);
  temp_path[0] = '\0';
  LeaveCriticalSection(&temp_lock);
}

// Written through, so the name is on disk when the archive is done.
int rename_temp(const std::string& archive) {
  EnterCriticalSection(&temp_lock);
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (sync_archive ? MOVEFILE_WRITE_THROUGH : 0);
  const bool moved = MoveFileExA(temp_path, archive.c_str(), flags);
  const DWORD error = GetLastError();
  if (moved) temp_path[0] = '\0';
  LeaveCriticalSection(&temp_lock);
  if (moved) return 0;
  errno = errno_of(error);
  return -1;
}

// A new file there gets the directory's permissions already.
int give_default_mode(int) { return 0; }

#else
// ---- The temporary file, removed if a signal ends the program early ----

// Complete whenever the ending signals are not blocked: every change to it
// is made with them blocked.
char temp_path[PATH_MAX + 8];

// Only async-signal-safe calls. The exit code is the one a shell reports
// for the signal, and the temporary file goes with the process.
void remove_temp_and_exit(int sig) {
  if (temp_path[0] != '\0') unlink(temp_path);
  _exit(128 + sig);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

// A signal we were started to ignore (nohup) stays ignored.
void install_signal_cleanup() {
  struct sigaction action {};
  action.sa_handler = remove_temp_and_exit;
  action.sa_mask = ending_signals();
  for (const int sig : kEndingSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
  }
}

// mkstemp beside the archive, so the final rename stays on one file system.
// Signals wait while temp_path changes, so the handler never sees half a name.
int create_temp(const std::string& archive) {
  const std::string pattern = archive + ".XXXXXX";
  if (pattern.size() >= sizeof temp_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const sigset_t block = ending_signals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &block, &old);
  std::memcpy(temp_path, pattern.c_str(), pattern.size() + 1);
  const int fd = mkostemp(temp_path, O_CLOEXEC);
  if (fd < 0) temp_path[0] = '\0';
  const int saved = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return fd;
}

void remove_temp() {
  const sigset_t block = ending_signals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &block, &old);
  unlink(temp_path);
  temp_path[0] = '\0';
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The name is forgotten in the same step, so a signal after the rename
// cannot remove a file that another program has since made under it.
int rename_temp(const std::string& archive) {
  const sigset_t block = ending_signals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &block, &old);
  const int result = rename(temp_path, archive.c_str());
  const int saved = errno;
  if (result == 0) temp_path[0] = '\0';
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return result;
}

// mkstemp makes the file private; an archive gets what a new file would.
int give_default_mode(int fd) {
  const mode_t mask = umask(0);
  umask(mask);
  return fchmod(fd, 0666 & ~mask);
}

#endif

// ---- minizip writes through a plain descriptor, keeping the first errno ----

struct Output {
  int fd = -1;
  int error = 0;
};

voidpf out_open(voidpf opaque, const void*, int) { return opaque; }

uLong out_read(voidpf, voidpf, void*, uLong) { return 0; }

uLong out_write(voidpf, voidpf stream, const void* buffer, uLong size) {
  auto& out = *static_cast<Output*>(stream);
  const char* bytes = static_cast<const char*>(buffer);
  uLong done = 0;
  while (out.error == 0 && done < size) {
    const ssize_t n = write_fd(out.fd, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<uLong>(n);
    } else if (n < 0 && errno != EINTR) {
      out.error = errno;
    }
  }
  return done;
}

ZPOS64_T out_tell(voidpf, voidpf stream) {
  auto& out = *static_cast<Output*>(stream);
  const std::int64_t position = seek_fd(out.fd, 0, SEEK_CUR);
  if (position < 0) out.error = errno;
  return static_cast<ZPOS64_T>(position);
}

long out_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto& out = *static_cast<Output*>(stream);
  const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                     : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                        : SEEK_SET;
  if (seek_fd(out.fd, static_cast<std::int64_t>(offset), whence) >= 0) return 0;
  out.error = errno;
  return -1;
}

// The descriptor is synced and closed by finish_archive, where it can fail.
int out_close(voidpf, voidpf) { return 0; }

int out_error(voidpf, voidpf stream) {
  return static_cast<Output*>(stream)->error != 0;
}

zlib_filefunc64_def output_functions(Output& out) {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = out_open;
  functions.zread_file = out_read;
  functions.zwrite_file = out_write;
  functions.ztell64_file = out_tell;
  functions.zseek64_file = out_seek;
  functions.zclose_file = out_close;
  functions.zerror_file = out_error;
  functions.opaque = &out;
  return functions;
}

// A minizip failure, explained by the write that caused it when there was one.
void report_zip_error(const std::string& archive, const Output& out,
                      int result) {
  if (out.error != 0) {
    report_errno(archive, out.error);
  } else if (result == ZIP_ERRNO) {
    report_errno(archive, errno);
  } else {
    report(archive, "zip library error " + std::to_string(result));
  }
}

// ---- One entry ----

tm dos_time(int year, int mon, int mday, int hour, int min, int sec) {
  tm t{};
  t.tm_year = year;
  t.tm_mon = mon;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

// DOS dates run from 1980 to 2107; a time outside is pinned to the nearest.
zip_fileinfo entry_info(time_t modified) {
  tm local{};
  if (!local_time(modified, local)) local = tm{};
  const int year = local.tm_year + 1900;
  if (year < 1980) local = dos_time(80, 0, 1, 0, 0, 0);
  if (year > 2107) local = dos_time(207, 11, 31, 23, 59, 58);
  zip_fileinfo info{};
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  return info;
}

// Zip64 only where the plain format's 32-bit sizes could overflow, so every
// ordinary archive stays readable by PKUNZIP 2.04g.
int needs_zip64(std::int64_t size) {
  return compressBound(static_cast<uLong>(size)) >= 0xffffffffUL;
}

// The archive is marked as made on MS-DOS, where PKUNZIP takes "\" as a
// separator too, so a ".." between backslashes is dropped as well.
std::string entry_name(std::string_view file) {
  std::string name;
  std::size_t start = 0;
  while (start <= file.size()) {
    std::size_t end = file.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = file.size();
    const std::string_view part = file.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") {
      if (!name.empty()) name += '/';
      name += part;
    }
    start = end + 1;
  }
  return name;
}

// What is already in the archive, to tell a file named twice from two
// files that would share an entry name.
struct Stored {
  std::string entry;
  std::string file;
  std::uint64_t device;
  std::uint64_t inode;
};

// 1 when `st` is already stored under `entry`, 0 when the name is free,
// -1 (reported) when another file holds it.
int find_stored(const std::vector<Stored>& stored, const std::string& entry,
                const std::string& file, const FileInfo& st) {
  for (const Stored& s : stored) {
    if (s.entry != entry) continue;
    if (s.device == st.device && s.inode == st.inode) return 1;
    report(file, "stored as " + entry + " already, from " + s.file);
    return -1;
  }
  return 0;
}

// `raw`: the caller writes a finished deflate stream; `level` then only
// sets the entry's compression option bits (9: maximum).
bool open_entry(zipFile zip, const std::string& archive, const Output& out,
                const std::string& entry, const FileInfo& st, int level, bool raw) {
  const zip_fileinfo info = entry_info(st.modified);
  const int result = zipOpenNewFileInZip4_64(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0,
                                             nullptr, Z_DEFLATED, level, raw ? 1 : 0, -MAX_WBITS,
                                             DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                             kVersionMadeBy, 0, needs_zip64(st.size));
  if (result != ZIP_OK) report_zip_error(archive, out, result);
  return result == ZIP_OK;
}

bool copy_into_entry(zipFile zip, const std::string& archive, const Output& out,
                     const std::string& file, int in) {
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ssize_t n = read_fd(in, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      report_errno(file, errno);
      return false;
    }
    const int result =
        zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(n));
    if (result != ZIP_OK) {
      report_zip_error(archive, out, result);
      return false;
    }
  }
}

// The whole file in memory, as the best stream needs it; false (reported)
// when it cannot be read.
bool read_whole(const std::string& file, int in, std::vector<unsigned char>& data) {
  std::size_t used = 0;
  for (;;) {
    if (data.size() - used < kChunk) data.resize(used + kChunk);
    const ssize_t n = read_fd(in, data.data() + used, data.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      report_errno(file, errno);
      return false;
    }
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  return true;
}

// The best stream, made from the whole file and written as it is: minizip
// then takes the file's CRC-32 and size from us.
bool add_best_entry(zipFile zip, const std::string& archive, const Output& out,
                    const std::string& file, int in, const std::string& entry, const FileInfo& st) {
  std::vector<unsigned char> data;
  data.reserve(static_cast<std::size_t>(st.size) + 1);
  if (!read_whole(file, in, data)) return false;
  const std::vector<unsigned char> stream = tovrank::pkzip::best_deflate_stream(data);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t at = 0; at < data.size();) {
    const uInt n = static_cast<uInt>(std::min<std::size_t>(data.size() - at, 1u << 30));
    crc = crc32(crc, data.data() + at, n);
    at += n;
  }
  if (!open_entry(zip, archive, out, entry, st, 9, true)) return false;
  int result = stream.empty()
                   ? ZIP_OK
                   : zipWriteInFileInZip(zip, stream.data(), static_cast<unsigned>(stream.size()));
  if (result == ZIP_OK) result = zipCloseFileInZipRaw64(zip, data.size(), crc);
  if (result != ZIP_OK) report_zip_error(archive, out, result);
  return result == ZIP_OK;
}

bool add_streamed_entry(zipFile zip, const std::string& archive, const Output& out,
                        const std::string& file, int in, const std::string& entry,
                        const FileInfo& st, int level) {
  if (!open_entry(zip, archive, out, entry, st, level, false) ||
      !copy_into_entry(zip, archive, out, file, in)) {
    return false;
  }
  const int result = zipCloseFileInZip(zip);
  if (result != ZIP_OK) report_zip_error(archive, out, result);
  return result == ZIP_OK;
}

bool add_file(zipFile zip, const std::string& archive, const Output& out,
              const std::string& file, std::vector<Stored>& stored) {
  const int in = open(file.c_str(), kReadFlags);
  FileInfo st;
  if (in < 0 || file_info(in, st) != 0) {
    report_errno(file, errno);
    if (in >= 0) close(in);
    return false;
  }
  const std::string entry = entry_name(file);
  const int found = find_stored(stored, entry, file, st);
  if (found != 0) {
    close(in);
    return found > 0;
  }
  stored.push_back(Stored{entry, file, st.device, st.inode});
  using tovrank::pkzip::Effort;
  bool ok;
  if (effort == Effort::Fast) {
    ok = add_streamed_entry(zip, archive, out, file, in, entry, st, Z_DEFAULT_COMPRESSION);
  } else if (st.size <= tovrank::pkzip::kWholeFileLimit) {
    ok = add_best_entry(zip, archive, out, file, in, entry, st);
  } else {
    ok = add_streamed_entry(zip, archive, out, file, in, entry, st, Z_BEST_COMPRESSION);
  }
  close(in);
  return ok;
}

// ---- The whole archive ----

bool write_entries(int fd, const std::string& archive,
                   const std::vector<std::string>& files) {
  Output out;
  out.fd = fd;
  zlib_filefunc64_def functions = output_functions(out);
  zipFile zip =
      zipOpen2_64(temp_path, APPEND_STATUS_CREATE, nullptr, &functions);
  if (zip == nullptr) {
    report_zip_error(archive, out, ZIP_ERRNO);
    return false;
  }
  bool ok = true;
  std::vector<Stored> stored;
  for (const auto& file : files) {
    ok = add_file(zip, archive, out, file, stored);
    if (!ok) break;
  }
  // Closed on failure too, which frees minizip's state; the bytes are
  // thrown away with the temporary file.
  const int result = zipClose(zip, nullptr);
  if (ok && result != ZIP_OK) {
    report_zip_error(archive, out, result);
    ok = false;
  }
  return ok;
}

// The data reaches the disk before the name does, so a crash leaves either
// the old archive or the complete new one.
bool finish_archive(int fd, const std::string& archive) {
  int error = !sync_archive || sync_fd(fd) == 0 ? 0 : errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    report_errno(archive, error);
    return false;
  }
  if (rename_temp(archive) != 0) {
    report_errno(archive, errno);
    return false;
  }
#ifndef _WIN32
  // Makes the rename itself durable; the archive is complete either way.
  if (!sync_archive) return true;
  const std::size_t slash = archive.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : archive.substr(0, slash + 1);
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
#endif
  return true;
}

bool make_archive(const std::string& archive,
                  const std::vector<std::string>& files) {
  install_signal_cleanup();
  const int fd = create_temp(archive);
  if (fd < 0) {
    report_errno(archive, errno);
    return false;
  }
  if (give_default_mode(fd) != 0) {
    report_errno(archive, errno);
    close(fd);
    remove_temp();
    return false;
  }
  if (!write_entries(fd, archive, files)) {
    close(fd);
    remove_temp();
    return false;
  }
  if (!finish_archive(fd, archive)) {
    remove_temp();
    return false;
  }
  return true;
}

constexpr const char* kHelp =
    "usage: pkzip [--effort=fast|best] ARCHIVE FILE...\n"
    "       pkzip -h|--help|--version\n"
    "Writes ARCHIVE (\".ZIP\" added when it has no extension) as a PKZIP 2.0\n"
    "archive of exactly the FILEs named, deflated, under a temporary name\n"
    "renamed into place when whole. Entry names lose any leading \"/\" and\n"
    "\"..\" parts. Quiet on success. Exit code: 0 written; 1 usage; 2 a FILE\n"
    "cannot be read or ARCHIVE cannot be written.\n"
    "--effort=best (the default): the smallest deflate stream of libdeflate's\n"
    "and zopfli's, for the fewest bytes on air; --effort=fast: zlib's default\n"
    "level, in a few milliseconds. PKZIP_EFFORT=fast|best: the same, where the\n"
    "option is not given.\n"
    "PKZIP_WORK_ARCHIVE=1: ARCHIVE is a work file, removed after use; it is\n"
    "not synced to disk.\n";

// "fast" or "best" into `effort`; false (reported, naming `source`) for
// anything else.
bool take_effort(const char* source, std::string_view value) {
  if (value == "fast" || value == "best") {
    effort = value == "fast" ? tovrank::pkzip::Effort::Fast : tovrank::pkzip::Effort::Best;
    return true;
  }
  std::fprintf(stderr, "pkzip: %s: %.*s is neither fast nor best\n", source,
               static_cast<int>(value.size()), value.data());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Only alone: "pkzip ARCHIVE --help" archives a file of that name.
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kHelp, stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitFailed;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("pkzip " TOVRANK_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitFailed;
  }
  const char* effort_variable = std::getenv("PKZIP_EFFORT");
  if (effort_variable != nullptr && !take_effort("PKZIP_EFFORT", effort_variable)) {
    return kExitUsage;
  }
  // Only before ARCHIVE, so that every "pkzip ARCHIVE FILE..." means what
  // it always meant.
  int first = 1;
  constexpr std::string_view kEffort = "--effort";
  if (argc > 1 && std::string_view(argv[1]).starts_with(kEffort)) {
    const std::string_view option = argv[1];
    if (option == kEffort && argc > 2) {
      if (!take_effort("--effort", argv[2])) return kExitUsage;
      first = 3;
    } else if (option.size() > kEffort.size() && option[kEffort.size()] == '=') {
      if (!take_effort("--effort", option.substr(kEffort.size() + 1))) return kExitUsage;
      first = 2;
    }
  }
  if (argc - first < 2 || argv[first][0] == '\0') {
    std::fputs("usage: pkzip ARCHIVE FILE...\n", stderr);
    return kExitUsage;
  }
  const char* work = std::getenv("PKZIP_WORK_ARCHIVE");
  sync_archive = work == nullptr || std::strcmp(work, "1") != 0;
  const std::vector<std::string> files(argv + first + 1, argv + argc);
  return make_archive(archive_name(argv[first]), files) ? 0 : kExitFailed;
}
