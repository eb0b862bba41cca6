#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos_path.h"

extern char** environ;

namespace tovrank {

namespace {

// The first of SIGINT, SIGTERM, SIGHUP caught since catch_signals().
volatile sig_atomic_t caught_signal = 0;

void on_signal(int signal) {
  if (caught_signal == 0) caught_signal = signal;
}

void on_child(int) {}

// errno value of a file that is there but is no regular file.
constexpr int kNotRegular = -1;
// errno value of a link refused at the last name of a file of our own.
constexpr int kLinkRefused = -2;

// flock that waits, but gives up when a signal was caught.
int lock_fd(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return -1;
    if (caught_signal != 0) return -1;
  }
  return 0;
}

// flock without waiting: 0 taken, 1 held by another open file, -1 failed
// (errno kept in `error`).
int try_lock_fd(int fd, int& error) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    error = errno;
    return errno == EWOULDBLOCK ? 1 : -1;
  }
}

void fill_identity(const struct stat& st, FileIdentity& id) {
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

class PosixFile : public RawFile {
 public:
  PosixFile(int fd, std::shared_ptr<int> last_errno)
      : fd_(fd), last_errno_(std::move(last_errno)) {}
  ~PosixFile() override { close(); }

  std::int64_t read(void* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<std::int64_t>(n);
      if (errno != EINTR) return fail();
    }
  }

  std::int64_t write(const void* buffer, std::size_t size) override {
    const char* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd_, bytes + done, size - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n == 0) errno = ENOSPC;
        fail();
        return done > 0 ? static_cast<std::int64_t>(done) : -1;
      }
    }
    return static_cast<std::int64_t>(done);
  }

  std::int64_t seek(std::int64_t offset, Whence whence) override {
    const int how = whence == Whence::Start     ? SEEK_SET
                    : whence == Whence::Current ? SEEK_CUR
                                                : SEEK_END;
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), how);
    if (at < 0) return fail();
    return static_cast<std::int64_t>(at);
  }

  int lock_exclusive() override { return lock_fd(fd_) == 0 ? 0 : static_cast<int>(fail()); }

  int try_lock_exclusive() override { return try_lock_fd(fd_, *last_errno_); }

  // The data and what finds it again (the size); a changed time alone need
  // not wait for the disk.
  int sync() override { return ::fdatasync(fd_) == 0 ? 0 : static_cast<int>(fail()); }

  int identity(FileIdentity& id) override {
    struct stat st;
    // The same call as for a path, so both see the same times.
    if (::fstatat(fd_, "", &st, AT_EMPTY_PATH) != 0) return static_cast<int>(fail());
    fill_identity(st, id);
    return 0;
  }

  int close() override {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports EINTR, so it
    // must not be retried.
    return ::close(fd) == 0 ? 0 : static_cast<int>(fail());
  }

 private:
  std::int64_t fail() {
    *last_errno_ = errno;
    return -1;
  }

  int fd_;
  std::shared_ptr<int> last_errno_;
};

// A host path as the system calls take it: paths shorter than PATH_MAX
// as they are; a longer one as the directory that holds its last name,
// opened name by name, and that name, for the *at calls.
class LongPath {
 public:
  explicit LongPath(const std::string& path) {
    if (path.size() < PATH_MAX) {
      name_ = path;
      return;
    }
    const std::size_t cut = path.rfind('/');
    name_ = path.substr(cut + 1);
    dir_ = ::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    while (dir_ >= 0 && start < cut) {
      const std::size_t end = std::min(path.find('/', start), cut);
      if (end > start) {
        const int next = ::openat(dir_, path.substr(start, end - start).c_str(),
                                  O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        ::close(dir_);
        dir_ = next;
        errno = error;
      }
      start = end + 1;
    }
    if (dir_ < 0) error_ = errno;
  }
  ~LongPath() {
    if (dir_ >= 0) ::close(dir_);
  }
  LongPath(const LongPath&) = delete;
  LongPath& operator=(const LongPath&) = delete;

  // False (errno set) when a directory on the way cannot be opened.
  bool ok() const {
    errno = error_;
    return error_ == 0;
  }
  int dir() const { return dir_; }
  const char* name() const { return name_.c_str(); }

 private:
  int dir_ = AT_FDCWD;
  int error_ = 0;
  std::string name_;
};

int open_path(const std::string& path, int flags, mode_t mode = 0) {
  const LongPath at(path);
  return at.ok() ? ::openat(at.dir(), at.name(), flags, mode) : -1;
}

int stat_path(const std::string& path, struct stat& st, bool follow = true) {
  const LongPath at(path);
  return at.ok() ? ::fstatat(at.dir(), at.name(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) : -1;
}

int unlink_path(const std::string& path) {
  const LongPath at(path);
  return at.ok() ? ::unlinkat(at.dir(), at.name(), 0) : -1;
}

int rename_path(const std::string& from, const std::string& to) {
  const LongPath a(from);
  const LongPath b(to);
  return a.ok() && b.ok() ? ::renameat(a.dir(), a.name(), b.dir(), b.name()) : -1;
}

int chdir_path(const std::string& path) {
  if (path.size() < PATH_MAX) return ::chdir(path.c_str());
  const int fd = open_path(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int changed = ::fchdir(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return changed;
}

std::optional<std::string> working_dir() {
  char* dir = ::getcwd(nullptr, 0);
  if (dir == nullptr) return std::nullopt;
  std::string text(dir);
  std::free(dir);
  return text;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat_path(path, st, false) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return stat_path(path, st) == 0 && S_ISDIR(st.st_mode);
}

// The names in the directory open at `fd` (read from its current place),
// less "." and ".."; straight through getdents64, which readdir would
// wrap in three more calls for each directory. False when a read failed.
bool read_names(int fd, std::vector<std::string>& names) {
  alignas(8) char buffer[32768];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t at = 0; at < n;) {
      dirent64 entry;
      std::memcpy(&entry, buffer + at, offsetof(dirent64, d_name));
      const std::string_view name(buffer + at + offsetof(dirent64, d_name));
      if (name != "." && name != "..") names.emplace_back(name);
      at += entry.d_reclen;
    }
  }
}

std::vector<std::string> dir_names(const std::string& dir) {
  std::vector<std::string> names;
  const int fd = open_path(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  if (!read_names(fd, names)) names.clear();
  ::close(fd);
  return names;
}

}  // namespace

// What a run has learnt of the directories it looks names up in: each
// listing is read once and then kept, with the names the run itself adds
// and removes; the directories along a path are matched once; the working
// directory is asked once after each change.
class NameCache {
 public:
  const std::vector<std::string>& listing(const std::string& dir) {
    auto it = listings_.find(dir);
    if (it == listings_.end()) it = listings_.emplace(dir, dir_names(dir)).first;
    return it->second;
  }
  bool has_listing(const std::string& dir) const { return listings_.count(dir) != 0; }
  void added(const std::string& path) {
    probes_.erase(parent(path));
    const auto it = listings_.find(parent(path));
    if (it == listings_.end()) return;
    const std::string name = leaf(path);
    if (std::find(it->second.begin(), it->second.end(), name) == it->second.end()) {
      it->second.push_back(name);
    }
  }
  // `was_dir`: the name may have been a directory matched on the way.
  void removed(const std::string& path, bool was_dir = true) {
    probes_.erase(parent(path));
    const auto it = listings_.find(parent(path));
    if (it != listings_.end()) std::erase(it->second, leaf(path));
    if (was_dir) {
      dirs_.clear();
      known_dirs_.clear();
    }
  }
  // A directory on the way, as matched before.
  std::optional<std::string> dir(const std::string& base, const std::string& written) const {
    const auto it = dirs_.find(base + '\0' + written);
    if (it == dirs_.end()) return std::nullopt;
    return it->second;
  }
  void remember_dir(const std::string& base, const std::string& written, const std::string& found) {
    dirs_[base + '\0' + written] = found;
    known_dirs_.insert(join_host_path(base, found));
  }
  // A host directory the run has matched, so a host path handed out
  // through it needs no new walk from the root.
  bool known_dir(const std::string& path) const { return known_dirs_.count(path) != 0; }
  std::optional<std::string> working_dir() {
    if (!cwd_) cwd_ = ::tovrank::working_dir();
    return cwd_;
  }
  void changed_dir() { cwd_.reset(); }
  // The working directory at the start, and every directory above it:
  // the system named them so, so none needs matching.
  void seed_working_dir(const std::string& dir) {
    cwd_ = dir;
    for (std::string path = dir; path.size() > 1; path = parent(path)) known_dirs_.insert(path);
  }
  // A listing the run has just read takes the place of the one kept.
  void listed(const std::string& dir, std::vector<std::string> names) {
    listings_[dir] = std::move(names);
  }
  // What probing the case forms of `written` in `dir` found ("" nothing).
  std::optional<std::string> probed(const std::string& dir, std::string_view written) const {
    const auto it = probes_.find(dir);
    if (it == probes_.end()) return std::nullopt;
    const auto found = it->second.find(std::string(written));
    if (found == it->second.end()) return std::nullopt;
    return found->second;
  }
  void remember_probe(const std::string& dir, std::string_view written, const std::string& found) {
    probes_[dir][std::string(written)] = found;
  }

 private:
  static std::string parent(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
  }
  static std::string leaf(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
  }
  std::map<std::string, std::vector<std::string>> listings_;
  std::map<std::string, std::map<std::string, std::string>> probes_;
  std::map<std::string, std::string> dirs_;
  std::set<std::string> known_dirs_;
  std::optional<std::string> cwd_;
};

namespace {

// The entry of `dir` that `written` names: the name as written, else
// without its trailing dot ("NAME." names NAME on MS-DOS); each exactly
// first, then without regard to case. Taking a name that exists as written
// brings the host paths handed out back unchanged, a directory "v1."
// among them. The upper-case form, where it exists, is the first of its
// case forms in byte order, so it is tried before the whole directory is
// read. Empty when nothing matches.
// In a large directory, asking for each case form of a short name costs
// less than reading every entry: the forms are tried in byte order, so the
// first that exists is the one a listing would pick. Measured on ext4, a
// first look for a name that is not there costs about 4 us and reading one
// entry 0.2 us, an entry taking about 32 bytes of the directory's size:
// probing wins where the directory holds more than 20 entries a form. Where
// listing is the cheaper way (a small directory, a name with many letters)
// the directory is read through the descriptor already open, the listing
// kept, and nullopt returned; empty when no form exists.
constexpr std::uint64_t kProbeNs = 4000;
constexpr std::uint64_t kEntryReadNs = 200;
constexpr std::uint64_t kDirBytesPerEntry = 32;

std::optional<std::string> probe_case_forms(NameCache& cache, const std::string& dir,
                                            std::string_view written) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const char c = written[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letters.push_back(i);
  }
  const std::uint64_t forms = letters.size() > 16 ? 0 : std::uint64_t{1} << letters.size();
  // Readable where it can be, so a listing needs no second open.
  int fd = open_path(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool readable = fd >= 0;
  if (!readable) fd = open_path(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  const bool probe =
      fd >= 0 && ::fstat(fd, &st) == 0 && forms != 0 &&
      forms * kProbeNs < static_cast<std::uint64_t>(st.st_size) / kDirBytesPerEntry * kEntryReadNs;
  if (!probe) {
    std::vector<std::string> names;
    if (readable && read_names(fd, names)) cache.listed(dir, std::move(names));
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  std::string form(written);
  std::string found;
  for (std::uint64_t m = 0; m < forms && found.empty(); ++m) {
    // The first letter is the highest bit: counting up runs through the
    // forms in byte order, as upper case sorts before lower.
    for (std::size_t j = 0; j < letters.size(); ++j) {
      const char c = form[letters[j]];
      const bool low = ((m >> (letters.size() - 1 - j)) & 1) != 0;
      form[letters[j]] = low ? lower_ascii(c) : upper_ascii(c);
    }
    struct stat entry;
    if (::fstatat(fd, form.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) found = form;
  }
  ::close(fd);
  return found;
}

// A probe's answer is kept until the run itself adds or removes a name
// there, as a listing is.
std::optional<std::string> probe_once(NameCache& cache, const std::string& dir,
                                      std::string_view written) {
  if (const std::optional<std::string> known = cache.probed(dir, written)) return known;
  std::optional<std::string> found = probe_case_forms(cache, dir, written);
  if (found) cache.remember_probe(dir, written, *found);
  return found;
}

std::string find_name(NameCache& cache, const std::string& dir, std::string_view written) {
  const std::string_view bare = without_trailing_dot(written);
  if (exists(join_host_path(dir, written))) return std::string(written);
  if (bare != written && exists(join_host_path(dir, bare))) return std::string(bare);
  const std::string upper = upper_ascii(written);
  if (upper != written && exists(join_host_path(dir, upper))) return upper;
  if (!cache.has_listing(dir)) {
    const std::optional<std::string> probed = probe_once(cache, dir, written);
    if (probed) {
      if (!probed->empty() || bare == written) return *probed;
      const std::optional<std::string> bare_probed = probe_once(cache, dir, bare);
      if (bare_probed) return *bare_probed;
    }
  }
  const std::vector<std::string>& entries = cache.listing(dir);
  std::string found = pick_name(written, entries);
  if (found.empty() && bare != written) found = pick_name(bare, entries);
  return found;
}

std::string dir_of(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

// While a child runs: SIGCHLD with a handler of its own (ignored, as
// whoever started us may have left it across exec, the kernel reaps the
// child and its status is lost to waitpid; at its default it would not end
// a wait), and SIGCHLD, SIGINT, SIGTERM and SIGHUP blocked outside that
// wait, so none slips in between the test for it and the wait.
class ChildWait {
 public:
  ChildWait() {
    struct sigaction child {};
    child.sa_handler = on_child;
    sigemptyset(&child.sa_mask);
    ::sigaction(SIGCHLD, &child, &saved_chld_);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal);
    ::sigprocmask(SIG_BLOCK, &blocked, &saved_mask_);
  }
  ~ChildWait() {
    ::sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    ::sigaction(SIGCHLD, &saved_chld_, nullptr);
  }
  ChildWait(const ChildWait&) = delete;
  ChildWait& operator=(const ChildWait&) = delete;

  // The mask the child starts with: ours from before.
  const sigset_t& child_mask() const { return saved_mask_; }

  // Waits until `pid` ends; 0 with its status, or -1 when a signal was
  // caught first (the child still runs) or waitpid failed.
  int wait(pid_t pid, int& status) {
    sigset_t during = saved_mask_;
    sigdelset(&during, SIGCHLD);
    for (;;) {
      const pid_t got = ::waitpid(pid, &status, WNOHANG);
      if (got == pid) return 0;
      if (got < 0 && errno != EINTR) return -1;
      if (caught_signal != 0) return -1;
      ::sigsuspend(&during);
    }
  }

 private:
  struct sigaction saved_chld_ {};
  sigset_t saved_mask_{};
};

std::string executable_dir(const char* argv0) {
  std::string exe(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (n > 0 && static_cast<std::size_t>(n) < exe.size()) {
    exe.resize(static_cast<std::size_t>(n));
    return dir_of(exe);
  }
  if (argv0 != nullptr && std::strchr(argv0, '/') != nullptr) return dir_of(argv0);
  return std::string();
}

// Opens `name` in directory `dir` (or AT_FDCWD) as `mode` says, as a
// regular file only; the descriptor, or -1 with the errno value in `error`.
// `no_link`: the name is never followed when it is a link, whatever the
// mode (an existing private station file, looked for before it is made).
int open_file_at(int dir, const char* name, RawMode mode, int& error, bool no_link = false) {
  int flags = O_CLOEXEC | (no_link ? O_NOFOLLOW : 0);
  switch (mode) {
    case RawMode::Read:
      flags |= O_RDONLY;
      break;
    case RawMode::ReadNoLink:
    case RawMode::ReadOwn:
      flags |= O_RDONLY | O_NOFOLLOW;
      break;
    case RawMode::Update:
      flags |= O_RDWR;
      break;
    case RawMode::UpdateOrCreate:
      flags |= O_RDWR | O_CREAT;
      break;
    case RawMode::UpdateOrCreatePrivate:
      flags |= O_RDWR | O_CREAT | O_NOFOLLOW;
      break;
    case RawMode::Replace:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case RawMode::CreateExclusive:
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
  }
  // Never blocking in open: a FIFO or a device is refused right after it.
  flags |= O_NONBLOCK | O_NOCTTY;
  const mode_t create_mode = mode == RawMode::UpdateOrCreatePrivate ? 0600 : 0666;
  int fd = -1;
  do {
    fd = ::openat(dir, name, flags, create_mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A station file of ours is never written through a link someone put
    // at its name: said as such, not as a loop of links.
    error = errno == ELOOP && (mode == RawMode::UpdateOrCreatePrivate || no_link) ? kLinkRefused
                                                                                  : errno;
    return -1;
  }
  struct stat st {};
  int fault = 0;
  if (::fstat(fd, &st) != 0) {
    fault = errno;
  } else if (S_ISDIR(st.st_mode)) {
    fault = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    fault = kNotRegular;
  } else if (mode == RawMode::ReadOwn && st.st_uid != ::geteuid()) {
    fault = EPERM;
  }
  // O_NONBLOCK stays: on a regular file it changes nothing, and clearing it
  // would cost two calls for every file.
  if (fault != 0) {
    ::close(fd);
    error = fault;
    return -1;
  }
  return fd;
}

// Starts `program` in directory `cwd` (-1: ours) and waits for it, as
// Platform::run_program says; errno values of failures go to `error`.
int run_program_in(const std::string& program, const std::vector<std::string>& argv, int cwd,
                   int& error_out) {
  if (argv.empty()) {
    error_out = EINVAL;
    return -1;
  }
  if (program.empty()) {
    error_out = ENOENT;
    return 127;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The child writes to the same terminal; what we printed comes first.
  std::fflush(stdout);
  ChildWait child;
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setsigmask(&attr, &child.child_mask());
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (cwd >= 0) ::posix_spawn_file_actions_addfchdir_np(&actions, cwd);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    error_out = spawned;
    // A path that names nothing is as missing as a name not found.
    return spawned == ENOENT ? 127 : -1;
  }
  int status = 0;
  if (child.wait(pid, status) != 0) {
    // Stopped by a signal of ours (or a failed wait): the child goes too,
    // and is waited for, so it writes nothing after we have cleaned up.
    const int error = caught_signal != 0 ? EINTR : errno;
    ::kill(pid, SIGTERM);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    error_out = error;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A work directory: made 0700 in the current directory and held open, with
// the directory it was made in, so that every later step goes through the
// descriptors and never through a name in that directory.
class PosixWorkDir : public WorkDir {
 public:
  // `st`: the directory's own status, taken when it was made.
  PosixWorkDir(int parent, int dir, std::string name, const struct stat& st,
               std::shared_ptr<int> last_errno)
      : parent_(parent),
        dir_(dir),
        device_(st.st_dev),
        inode_(st.st_ino),
        name_(std::move(name)),
        last_errno_(std::move(last_errno)) {}
  ~PosixWorkDir() override {
    remove_all();
    close_fds();
  }
  PosixWorkDir(const PosixWorkDir&) = delete;
  PosixWorkDir& operator=(const PosixWorkDir&) = delete;

  const std::string& name() const override { return name_; }

  std::unique_ptr<RawFile> open_raw(std::string_view name, RawMode mode) override {
    if (dir_ < 0) {
      fail(EBADF);
      return nullptr;
    }
    const int fd = open_file_at(dir_, std::string(name).c_str(), mode, *last_errno_);
    if (fd < 0) return nullptr;
    if (mode != RawMode::Read && mode != RawMode::ReadNoLink && mode != RawMode::ReadOwn &&
        mode != RawMode::Update) {
      made_.insert(std::string(name));
    }
    return std::make_unique<PosixFile>(fd, last_errno_);
  }

  int remove_file(std::string_view name) override {
    if (dir_ < 0) return fail(EBADF);
    if (::unlinkat(dir_, std::string(name).c_str(), 0) != 0) return fail(errno);
    made_.erase(std::string(name));
    return 0;
  }

  int move_out(std::string_view name, std::string_view target, bool replace) override {
    if (dir_ < 0) return fail(EBADF);
    const std::string from(name);
    const std::string to(target);
    int moved =
        ::renameat2(dir_, from.c_str(), parent_, to.c_str(), replace ? 0 : RENAME_NOREPLACE);
    // A file system without the flag: a link made new refuses a name
    // that is taken just the same.
    if (moved != 0 && !replace && errno == EINVAL) {
      moved = ::linkat(dir_, from.c_str(), parent_, to.c_str(), 0);
      if (moved == 0) ::unlinkat(dir_, from.c_str(), 0);
    }
    if (moved != 0) return fail(errno);
    made_.erase(from);
    return 0;
  }

  int run_program(const std::string& program, const std::vector<std::string>& argv) override {
    if (dir_ < 0) return fail(EBADF);
    ran_program_ = true;
    return run_program_in(program, argv, dir_, *last_errno_);
  }

  int remove_all() override {
    if (dir_ < 0) return 0;
    int result = 0;
    // Whatever the programs run in it left there too (an archiver's
    // temporary file); where none ran, only what the run made itself and
    // has not moved out or removed.
    std::vector<std::string> names(made_.begin(), made_.end());
    if (ran_program_) {
      names.clear();
      const int listing = ::openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (listing < 0 || !read_names(listing, names)) result = -1;
      if (listing >= 0) ::close(listing);
    }
    for (const std::string& entry_name : names) {
      if (::unlinkat(dir_, entry_name.c_str(), 0) != 0 && errno != ENOENT) result = -1;
    }
    made_.clear();
    // Only our own directory goes: the name may have been moved meanwhile.
    struct stat there {};
    if (::fstatat(parent_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        there.st_dev == device_ && there.st_ino == inode_) {
      if (::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR) != 0) result = -1;
    }
    close_fds();
    return result;
  }

 private:
  int fail(int error) {
    *last_errno_ = error;
    return -1;
  }
  void close_fds() {
    if (dir_ >= 0) ::close(dir_);
    if (parent_ >= 0) ::close(parent_);
    dir_ = parent_ = -1;
  }

  int parent_;
  int dir_;
  dev_t device_;
  ino_t inode_;
  std::string name_;
  std::shared_ptr<int> last_errno_;
  // The names the run made in it and still holds there.
  std::set<std::string> made_;
  bool ran_program_ = false;
};

}  // namespace

PosixPlatform::PosixPlatform(const char* argv0)
    : argv0_(argv0), names_(std::make_unique<NameCache>()) {
  const std::optional<std::string> cwd = working_dir();
  start_dir_ = cwd.value_or("/");
  if (cwd) names_->seed_working_dir(*cwd);
  ::tzset();
}

const std::string& PosixPlatform::exe_dir() {
  if (!exe_dir_) exe_dir_ = executable_dir(argv0_);
  return *exe_dir_;
}

PosixPlatform::~PosixPlatform() = default;

void PosixPlatform::failed() const { *last_errno_ = errno; }

void PosixPlatform::forget_names() { names_ = std::make_unique<NameCache>(); }

std::optional<std::string> PosixPlatform::drive_root(int drive) const {
  if (drive_letter(drive) == '\0') return std::nullopt;
  const char* const root = std::getenv(drive_variable(drive).c_str());
  if (root != nullptr && *root != '\0') {
    return root[0] == '/' ? std::string(root) : join_host_path(start_dir_, root);
  }
  if (drive == 3) return std::string("/");
  return std::nullopt;
}

std::optional<std::string> PosixPlatform::drive_dir(int drive) const {
  if (drive == drive_) return names_->working_dir();
  const auto it = drive_cwd_.find(drive);
  if (it != drive_cwd_.end()) return it->second;
  return drive_root(drive);
}

std::optional<std::string> PosixPlatform::host_path(std::string_view path, LastName last_name,
                                                    bool* absent) const {
  if (absent != nullptr) *absent = false;
  if (path.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  // A host path handed out with a "\" in one of its names comes back
  // unchanged: it names what exists as it stands.
  if (path.front() == '/' && path.find('\\') != std::string_view::npos &&
      exists(std::string(path))) {
    return std::string(path);
  }
  const DosPath dos = split_dos_path(path);
  std::optional<std::string> base;
  if (dos.drive != 0) {
    if (!drive_root(dos.drive)) {
      errno = ENOENT;
      return std::nullopt;
    }
    base = dos.rooted ? drive_root(dos.drive) : drive_dir(dos.drive);
  } else {
    base = dos.rooted ? std::optional<std::string>("/") : names_->working_dir();
  }
  if (!base) return std::nullopt;

  std::string host = *base;
  std::size_t first = 0;
  // A host path the run handed out names its directories as they are.
  if (dos.drive == 0 && dos.rooted && dos.names.size() > 1) {
    std::string dir = "/";
    for (std::size_t i = 0; i + 1 < dos.names.size(); ++i) dir = join_host_path(dir, dos.names[i]);
    if (names_->known_dir(dir)) {
      host = dir;
      first = dos.names.size() - 1;
    }
  }
  bool matching = true;  // once a name matches nothing, the rest stays as written
  for (std::size_t i = first; i < dos.names.size(); ++i) {
    const std::string& written = dos.names[i];
    if (written == ".") continue;
    const bool last = i + 1 == dos.names.size();
    std::string found;
    if (matching && written != ".." && last && last_name == LastName::Trust) {
      found = written;
    } else if (matching && written != "..") {
      // The last name is looked at afresh; the directories on the way once.
      const std::optional<std::string> known = last ? std::nullopt : names_->dir(host, written);
      found = known ? *known : find_name(*names_, host, written);
      if (!last && !known && !found.empty()) names_->remember_dir(host, written, found);
      if (last && found.empty() && absent != nullptr) *absent = true;
      matching = !found.empty();
    }
    host = join_host_path(host, found.empty() ? without_trailing_dot(written) : found);
  }
  return host;
}

std::unique_ptr<RawFile> PosixPlatform::open_raw(std::string_view path, RawMode mode) {
  // A file that may already be there is opened as written first: the
  // exact name wins anyway, and only when it is not there are its case
  // forms looked for (and, where the mode says, a file made).
  const bool may_exist = mode != RawMode::Replace && mode != RawMode::CreateExclusive;
  const bool creates = mode == RawMode::UpdateOrCreate || mode == RawMode::UpdateOrCreatePrivate;
  int fd = -1;
  std::optional<std::string> host;
  if (may_exist) {
    host = host_path(path, LastName::Trust);
    const LongPath at(host.value_or(""));
    if (host && at.ok()) {
      fd = open_file_at(at.dir(), at.name(), creates ? RawMode::Update : mode, *last_errno_,
                        mode == RawMode::UpdateOrCreatePrivate);
    }
    if (fd < 0 && (!host || *last_errno_ != ENOENT)) {
      if (!host) failed();
      return nullptr;
    }
  }
  if (fd < 0) {
    host = host_path(path);
    if (!host) {
      failed();
      return nullptr;
    }
    const LongPath at(*host);
    if (!at.ok()) {
      failed();
      return nullptr;
    }
    fd = open_file_at(at.dir(), at.name(), mode, *last_errno_);
  }
  if (fd < 0) return nullptr;
  names_->added(*host);
  return std::make_unique<PosixFile>(fd, last_errno_);
}

int PosixPlatform::remove_file(std::string_view path) {
  const std::optional<std::string> host = host_path(path);
  if (!host || unlink_path(*host) != 0) {
    failed();
    return -1;
  }
  names_->removed(*host, false);
  return 0;
}

int PosixPlatform::rename_file(std::string_view from, std::string_view to) {
  const std::optional<std::string> source = host_path(from);
  // A target named in another case is the same file, as on MS-DOS.
  const std::optional<std::string> target = source ? host_path(to) : std::nullopt;
  if (!target || rename_path(*source, *target) != 0) {
    failed();
    return -1;
  }
  names_->removed(*source);
  names_->added(*target);
  return 0;
}

std::string PosixPlatform::absolute_path(std::string_view path) {
  return host_path(path).value_or(std::string(path));
}

int PosixPlatform::make_private_dir(std::string_view path) {
  const std::optional<std::string> host = host_path(path);
  const LongPath at(host.value_or(""));
  if (!host || !at.ok() || ::mkdirat(at.dir(), at.name(), 0700) != 0) {
    failed();
    return -1;
  }
  names_->added(*host);
  return 0;
}

int PosixPlatform::remove_dir(std::string_view path) {
  const std::optional<std::string> host = host_path(path);
  const LongPath at(host.value_or(""));
  if (!host || !at.ok() || ::unlinkat(at.dir(), at.name(), AT_REMOVEDIR) != 0) {
    failed();
    return -1;
  }
  names_->removed(*host);
  return 0;
}

int PosixPlatform::file_identity(std::string_view path, FileIdentity& id) {
  bool absent = false;
  const std::optional<std::string> host = host_path(path, LastName::Match, &absent);
  struct stat st;
  if (absent) errno = ENOENT;
  if (!host || absent || stat_path(*host, st) != 0) {
    failed();
    return -1;
  }
  fill_identity(st, id);
  return 0;
}

int PosixPlatform::sync_dir(std::string_view path) {
  // The working directory needs no name.
  const std::optional<std::string> host =
      path == "." ? std::optional<std::string>(".") : host_path(path);
  const int fd = host ? open_path(*host, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd < 0) {
    failed();
    return -1;
  }
  const int synced = ::fsync(fd);
  if (synced != 0) failed();
  ::close(fd);
  return synced == 0 ? 0 : -1;
}

std::unique_ptr<RawFile> PosixPlatform::lock_dir(std::string_view path) {
  const std::optional<std::string> host = host_path(path);
  const int fd = host ? open_path(*host, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd < 0 || lock_fd(fd) != 0) {
    failed();
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, last_errno_);
}

int PosixPlatform::try_lock_dir(std::string_view path, std::unique_ptr<RawFile>& lock) {
  lock.reset();
  const std::optional<std::string> host = host_path(path);
  const int fd = host ? open_path(*host, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd < 0) {
    failed();
    return -1;
  }
  const int got = try_lock_fd(fd, *last_errno_);
  if (got != 0) {
    ::close(fd);
    return got;
  }
  lock = std::make_unique<PosixFile>(fd, last_errno_);
  return 0;
}

bool PosixPlatform::name_exists(std::string_view path) {
  bool absent = false;
  const std::optional<std::string> host = host_path(path, LastName::Match, &absent);
  return host && !absent && exists(*host);
}

std::shared_ptr<WorkDir> PosixPlatform::make_work_dir(std::string_view stem) {
  const int parent = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    failed();
    return nullptr;
  }
  // A name that stands there already (a run killed outright left it, or
  // someone planted it) is never entered: the next number is tried.
  for (int n = 0; n < 100; ++n) {
    const std::string name =
        "." + std::string(stem) + (n == 0 ? "" : "." + std::to_string(n)) + ".work";
    if (::mkdirat(parent, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      break;
    }
    const int dir = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (dir < 0 || ::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      // Swapped between the two calls: not ours.
      const int error = dir < 0 ? errno : EEXIST;
      if (dir >= 0) ::close(dir);
      errno = error;
      break;
    }
    auto work = std::make_shared<PosixWorkDir>(parent, dir, name, st, last_errno_);
    remove_at_exit(work);
    return work;
  }
  failed();
  ::close(parent);
  return nullptr;
}

void PosixPlatform::sleep_ms(int ms) {
  // Our signals interrupt a sleep (none is installed with SA_RESTART); one
  // that comes just before a step is seen at the next, at most 100 ms on.
  // nanosleep, not ppoll: faketime's speed-up in tests scales it.
  for (int left = ms; left > 0 && caught_signal == 0; left -= 100) {
    const int step = std::min(left, 100);
    const timespec wait{0, step * 1000000L};
    ::nanosleep(&wait, nullptr);
  }
}

int PosixPlatform::current_drive() { return drive_; }

void PosixPlatform::select_drive(int drive) {
  if (drive == drive_ || !drive_root(drive)) return;
  const std::optional<std::string> old_dir = names_->working_dir();
  // A remembered directory that has gone since leaves the drive at its root.
  const std::string target = *drive_dir(drive);
  names_->changed_dir();
  if (chdir_path(target) != 0 && chdir_path(*drive_root(drive)) != 0) {
    failed();
    return;
  }
  if (old_dir) drive_cwd_[drive_] = *old_dir;
  drive_cwd_.erase(drive);
  drive_ = drive;
}

int PosixPlatform::current_dir(int drive, std::string& dir) {
  if (!drive_root(drive)) {
    errno = ENODEV;
    failed();
    return -1;
  }
  const std::optional<std::string> found = drive_dir(drive);
  if (!found) {
    failed();
    return -1;
  }
  dir = *found;
  return 0;
}

int PosixPlatform::change_dir(std::string_view path) {
  const DosPath dos = split_dos_path(path);
  if (dos.drive == 0 || dos.drive == drive_) {
    // Entered as written where that works: the exact name wins anyway.
    const std::optional<std::string> written = host_path(path, LastName::Trust);
    if (written && chdir_path(*written) == 0) {
      names_->changed_dir();
      return 0;
    }
  }
  const std::optional<std::string> host = host_path(path);
  if (!host) {
    failed();
    return -1;
  }
  if (dos.drive != 0 && dos.drive != drive_) {
    // Another drive's directory only has to exist; the process stays put.
    if (!is_dir(*host)) {
      if (exists(*host)) errno = ENOTDIR;
      failed();
      return -1;
    }
    drive_cwd_[dos.drive] = *host;
    return 0;
  }
  names_->changed_dir();
  if (chdir_path(*host) != 0) {
    failed();
    return -1;
  }
  return 0;
}

std::string PosixPlatform::find_program(std::string_view name) {
  auto runnable = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) return std::string(name);
  // Empty, "." and relative entries name whatever directory the run is in,
  // which others may write: only absolute ones are searched.
  const char* const path_variable = std::getenv("PATH");
  const std::string_view search = path_variable != nullptr ? path_variable : "/bin:/usr/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(search.find(':', start), search.size());
    const std::string_view dir = search.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') {
      const std::string candidate = join_host_path(dir, name);
      if (runnable(candidate)) return candidate;
    }
    if (end == search.size()) break;
    start = end + 1;
  }
  if (!exe_dir().empty()) {
    const std::string beside = join_host_path(exe_dir(), name);
    if (runnable(beside)) return beside;
    // An installed tree keeps its helpers off PATH, where a real PKZIP may
    // live; found from our own location, the tree works wherever it is moved.
    const std::string helper = join_host_path(exe_dir(), "../libexec/tovrank/" + std::string(name));
    if (runnable(helper)) return helper;
  }
  return std::string();
}

int PosixPlatform::run_program(const std::string& program, const std::vector<std::string>& argv) {
  return run_program_in(program, argv, -1, *last_errno_);
}

void PosixPlatform::catch_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for a lock gives up with EINTR.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    ::sigaction(signal, nullptr, &old);
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (old.sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
  }
}

int PosixPlatform::pending_signal() { return caught_signal; }

std::int64_t PosixPlatform::now() { return static_cast<std::int64_t>(::time(nullptr)); }

std::tm PosixPlatform::local_time(std::int64_t t) {
  const time_t value = static_cast<time_t>(t);
  std::tm broken{};
  ::localtime_r(&value, &broken);
  return broken;
}

std::tm PosixPlatform::utc_time(std::int64_t t) {
  const time_t value = static_cast<time_t>(t);
  std::tm broken{};
  ::gmtime_r(&value, &broken);
  return broken;
}

std::string PosixPlatform::environment(std::string_view name) {
  const char* const value = std::getenv(std::string(name).c_str());
  return value != nullptr ? value : "";
}

void PosixPlatform::out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void PosixPlatform::err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string PosixPlatform::last_error() {
  if (*last_errno_ == kNotRegular) return "Not a regular file";
  if (*last_errno_ == kLinkRefused) return "Is a symbolic link, not followed: remove the link";
  return std::strerror(*last_errno_);
}

void PosixPlatform::end_process(int code) {
  std::fflush(stdout);
  std::exit(code);
}

namespace {

class PosixDirWatch : public DirWatch {
 public:
  explicit PosixDirWatch(int fd) : fd_(fd) {}
  ~PosixDirWatch() override { ::close(fd_); }
  PosixDirWatch(const PosixDirWatch&) = delete;
  PosixDirWatch& operator=(const PosixDirWatch&) = delete;

  int wait(int timeout_ms) override {
    // Our signals are let in only inside ppoll, so one that comes just
    // before it still ends the wait.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal);
    sigset_t saved;
    ::sigprocmask(SIG_BLOCK, &blocked, &saved);
    const int result = caught_signal != 0 ? -1 : poll_events(timeout_ms, saved);
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    return result;
  }

 private:
  int poll_events(int timeout_ms, const sigset_t& during) {
    pollfd watch{fd_, POLLIN, 0};
    const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    const int ready = ::ppoll(&watch, 1, timeout_ms < 0 ? nullptr : &timeout, &during);
    if (ready > 0) return drain();
    if (ready == 0) return 0;
    // Woken by a signal that is none of ours: as good as a timeout.
    return errno == EINTR && caught_signal == 0 ? 0 : -1;
  }

  // Which files they were does not matter: the caller looks at them all.
  int drain() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : -1;
    }
  }

  int fd_;
};

// Starts `program` with its standard output and standard error on `out_fd`
// and the signal mask `mask`; the process id, or -1 with errno set.
pid_t spawn_with_output(const std::string& program, const std::vector<std::string>& argv,
                        int out_fd, const sigset_t& mask) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, out_fd, STDERR_FILENO);
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setsigmask(&attr, &mask);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) return pid;
  errno = spawned;
  return -1;
}

std::int64_t steady_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads what is in the pipe now, without waiting for more.
void read_waiting(int fd, std::string& output) {
  char buffer[4096];
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    output.append(buffer, static_cast<std::size_t>(n));
  }
}

// The output of a running program, read until it has ended and every
// writer (the program and whatever it started) has closed the pipe. A
// signal of ours is passed on to it once; when it has not ended
// the grace later it is killed, and after the signal
// no writer it left behind is waited for past that grace. The grace is
// counted by the clock and by the waits themselves, so a clock that
// stands still (or a child that keeps writing) cannot stretch it.
class OutputCollector {
 public:
  OutputCollector(pid_t pid, int fd, const sigset_t& during, int grace_ms)
      : pid_(pid), fd_(fd), during_(during), grace_ms_(grace_ms) {}

  // 0 with the program's wait status, or -1 (errno set).
  int run(std::string& output, int& status) {
    for (;;) {
      if (!ended_) {
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) ended_ = true;
        if (got < 0 && errno != EINTR) return -1;
      }
      if (ended_ && !open_) return 0;
      if (forwarded_ == 0 && caught_signal != 0) forward(caught_signal);
      int timeout = -1;
      if (forwarded_ != 0) {
        const std::int64_t left = grace_ms_ - std::max(steady_ms() - forwarded_at_, slept_ms_);
        if (left <= 0) return give_up(output, status);
        timeout = static_cast<int>(std::min<std::int64_t>(left, 100));
      }
      if (wait_once(timeout, output) != 0) return -1;
    }
  }

 private:
  void forward(int signal) {
    forwarded_ = signal;
    forwarded_at_ = steady_ms();
    ::kill(pid_, signal);
  }

  int give_up(std::string& output, int& status) {
    if (!ended_) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return -1;
      }
    }
    read_waiting(fd_, output);
    return 0;
  }

  // One wait for output, the program's end (SIGCHLD) or a signal.
  int wait_once(int timeout_ms, std::string& output) {
    pollfd ready{fd_, POLLIN, 0};
    const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    const int got = ::ppoll(&ready, open_ ? 1 : 0, timeout_ms < 0 ? nullptr : &timeout, &during_);
    if (got == 0 && timeout_ms > 0) slept_ms_ += timeout_ms;
    if (got < 0) return errno == EINTR ? 0 : -1;
    if (got > 0) {
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        open_ = false;
      }
    }
    return 0;
  }

  pid_t pid_;
  int fd_;
  sigset_t during_;
  int grace_ms_;
  bool ended_ = false;
  bool open_ = true;
  int forwarded_ = 0;
  std::int64_t forwarded_at_ = 0;
  std::int64_t slept_ms_ = 0;
};

// The name of user `uid`, or "uid N".
std::string name_of_user(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(4096, '\0');
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

// The process that holds a flock on the file `st` describes, from
// /proc/locks (Linux); the fields stay empty when it cannot be told.
void find_lock_holder(const struct stat& st, LockOwner& owner) {
  std::ifstream locks("/proc/locks");
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, file;
    int pid = 0;
    if (!(fields >> number >> kind >> advisory >> access >> pid >> file)) continue;
    if (kind != "FLOCK" || file != wanted || pid <= 0) continue;
    owner.holder_pid = pid;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, owner.holder_program);
    struct stat proc {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &proc) == 0)
      owner.holder_user = name_of_user(proc.st_uid);
    return;
  }
}

}  // namespace

int PosixPlatform::list_dir(std::string_view path, std::vector<DirFile>& files) {
  files.clear();
  const std::optional<std::string> host = host_path(path);
  DIR* const stream = host ? ::opendir(host->c_str()) : nullptr;
  if (stream == nullptr) {
    failed();
    return -1;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* const entry = ::readdir(stream);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    struct stat st;
    if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    files.push_back(DirFile{entry->d_name, {}, S_ISLNK(st.st_mode)});
    fill_identity(st, files.back().identity);
  }
  const int error = errno;
  ::closedir(stream);
  if (error == 0) {
    names_->listed(*host, std::move(names));
    return 0;
  }
  errno = error;
  failed();
  return -1;
}

int PosixPlatform::run_program_output(const std::string& program,
                                      const std::vector<std::string>& argv, std::string& output) {
  output.clear();
  if (argv.empty() || program.empty()) {
    errno = argv.empty() ? EINVAL : ENOENT;
    failed();
    return argv.empty() ? -1 : 127;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    failed();
    return -1;
  }
  std::fflush(stdout);
  // Our signals are let in only while waiting for the program, which
  // they are passed on to.
  ChildWait child;
  const pid_t pid = spawn_with_output(program, argv, fds[1], child.child_mask());
  const int error = errno;
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    errno = error;
    failed();
    return error == ENOENT ? 127 : -1;
  }
  sigset_t during = child.child_mask();
  sigdelset(&during, SIGCHLD);
  int status = 0;
  OutputCollector collector(pid, fds[0], during, forwarded_signal_grace_ms);
  const int collected = collector.run(output, status);
  const int collect_error = errno;
  ::close(fds[0]);
  if (collected != 0) {
    errno = collect_error;
    failed();
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int PosixPlatform::try_lock_file(std::string_view path, std::unique_ptr<RawFile>& lock,
                                 LockOwner& owner) {
  lock.reset();
  owner = LockOwner{};
  const std::optional<std::string> host = host_path(path);
  if (!host) {
    failed();
    return -1;
  }
  const int fd =
      open_path(*host, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
  struct stat st {};
  const bool opened = fd >= 0 && ::fstat(fd, &st) == 0;
  if (!opened) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    // Someone else's file that we may not open: say whose it is.
    if ((error == EACCES || error == EPERM) && stat_path(*host, st, false) == 0 &&
        st.st_uid != ::geteuid()) {
      owner.file_owner = name_of_user(st.st_uid);
      return 2;
    }
    errno = error;
    failed();
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = kNotRegular;
    failed();
    return -1;
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    owner.file_owner = name_of_user(st.st_uid);
    return 2;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    failed();
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    if (held) find_lock_holder(st, owner);
    return held ? 1 : -1;
  }
  lock = std::make_unique<PosixFile>(fd, last_errno_);
  return 0;
}

std::unique_ptr<DirWatch> PosixPlatform::watch_dir(std::string_view path) {
  const std::optional<std::string> host = host_path(path);
  const int fd = host ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
  if (fd < 0) {
    failed();
    return nullptr;
  }
  // A file finished or moved in, and a lock file gone: each may free a message.
  if (::inotify_add_watch(fd, host->c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR) < 0) {
    failed();
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixDirWatch>(fd);
}

std::optional<std::string> PosixPlatform::host_dir(std::string_view path, struct stat& st,
                                                   bool follow) const {
  std::optional<std::string> host = host_path(path);
  if (!host || stat_path(*host, st, follow) != 0) {
    failed();
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    failed();
    return std::nullopt;
  }
  return host;
}

int PosixPlatform::may_use_dir(std::string_view path, bool write) {
  struct stat st {};
  const std::optional<std::string> host = host_dir(path, st, true);
  if (!host) return -1;
  const LongPath at(*host);
  const int mode = X_OK | (write ? W_OK : 0);
  if (!at.ok() || ::faccessat(at.dir(), at.name(), mode, AT_EACCESS) != 0) {
    failed();
    return -1;
  }
  return 0;
}

std::string PosixPlatform::user_name() { return name_of_user(::geteuid()); }

int PosixPlatform::output_identity(FileIdentity& id) {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) {
    failed();
    return -1;
  }
  fill_identity(st, id);
  return 0;
}

std::string PosixPlatform::running_program_dir() { return exe_dir(); }

std::int64_t PosixPlatform::steady_ms() {
  // Asked of the kernel itself: a preloaded library that fakes the
  // calendar (libfaketime) must not stop the link's timers.
  timespec t{};
  ::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

int PosixPlatform::dir_owner_and_mode(std::string_view path, bool& ours, unsigned& mode) {
  struct stat st {};
  if (!host_dir(path, st, false)) return -1;
  ours = st.st_uid == ::geteuid();
  mode = static_cast<unsigned>(st.st_mode & 07777);
  return 0;
}

}  // namespace tovrank
