// The program's only door to the operating system: files, text streams,
// drives and directories, starting a program, the clock and the console.
// The steps take a Platform& and never call the OS themselves, so a test can
// hand them a FakePlatform instead of the real PosixPlatform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrank {

enum class Whence { Start, Current, End };

// What tells one file from another, and whether it changed: device and
// inode, size and modification time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // since 1970-01-01 00:00:00 UTC

  bool same_file(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator==(const FileIdentity&) const = default;
};

// One open file, raw bytes, no translation.
class RawFile {
 public:
  virtual ~RawFile() = default;
  // Bytes read (> 0), 0 at end of file, -1 on a read error.
  virtual std::int64_t read(void* buffer, std::size_t size) = 0;
  // Bytes written; anything short of size (or -1) is a failed write.
  virtual std::int64_t write(const void* buffer, std::size_t size) = 0;
  // New offset from the start of the file, or -1.
  virtual std::int64_t seek(std::int64_t offset, Whence whence) = 0;
  // Waits for an exclusive lock on the whole file; released by close().
  virtual int lock_exclusive() = 0;
  // The same lock without waiting: 0 taken, 1 held by another open file,
  // -1 on a failure.
  virtual int try_lock_exclusive() = 0;
  // Puts the written data on stable storage. 0 or -1.
  virtual int sync() = 0;
  // Identity of the open file. 0 or -1.
  virtual int identity(FileIdentity& id) = 0;
  // 0 or -1; a second call does nothing and returns 0.
  virtual int close() = 0;
};

// A RawFile that hands every call on to another, shared one: a file that
// changes or watches some calls overrides only those.
class ForwardingFile : public RawFile {
 public:
  explicit ForwardingFile(std::shared_ptr<RawFile> file) : file_(std::move(file)) {}
  std::int64_t read(void* buffer, std::size_t size) override { return file_->read(buffer, size); }
  std::int64_t write(const void* buffer, std::size_t size) override {
    return file_->write(buffer, size);
  }
  std::int64_t seek(std::int64_t offset, Whence whence) override {
    return file_->seek(offset, whence);
  }
  int lock_exclusive() override { return file_->lock_exclusive(); }
  int try_lock_exclusive() override { return file_->try_lock_exclusive(); }
  int sync() override { return file_->sync(); }
  int identity(FileIdentity& id) override { return file_->identity(id); }
  int close() override { return file_->close(); }

 private:
  std::shared_ptr<RawFile> file_;
};

// A RawFile that borrows another, shared one: a reader that closes it
// leaves the shared file open for the next step.
class BorrowedFile : public ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  int close() override { return 0; }
};

enum class RawMode {
  Read,            // existing file, read only
  ReadNoLink,      // the same, but never through a link at its last name
  ReadOwn,         // the same, but not through a link, and only a file of ours
  Update,          // existing file, read and write; never created or truncated
  UpdateOrCreate,  // read and write; created when missing, never truncated
  // The same, but a file created here is for its owner alone (mode 0600),
  // and never through a link at its last name.
  UpdateOrCreatePrivate,
  Replace,  // read and write; created when missing, truncated when not
  // Read and write; created here and now, never through a link: fails when
  // anything stands at the name.
  CreateExclusive,
};

// MS-DOS text modes of the C library: "rt", "rt+", "wt+", and "rt+" that
// creates a missing file (open without truncating, as a lock needs).
enum class TextMode { Read, Update, Create, UpdateOrCreate, UpdateOrCreatePrivate };

class TextStream;

// A regular file of a directory, or a symbolic link there (never
// followed): its name and its identity (the link's own for a link).
struct DirFile {
  std::string name;
  FileIdentity identity;
  bool link = false;
};

// Who has a lock file, as far as the system tells.
struct LockOwner {
  // The file's owner, by name (or "uid N"), when it is not this process's
  // user.
  std::string file_owner;
  // The process that holds the lock, when known: its id, program name and
  // user.
  int holder_pid = 0;
  std::string holder_program;
  std::string holder_user;
};

// Waits for files to be finished in one directory: written and closed, or
// moved in.
class DirWatch {
 public:
  virtual ~DirWatch() = default;
  // 1 when files were finished (everything seen so far is taken), 0 after
  // timeout_ms without any, -1 when a signal was caught (see catch_signals)
  // or the watch failed.
  virtual int wait(int timeout_ms) = 0;
};

// A directory made new for one run's work files, for its owner alone, and
// reached only through the handle that made it: nobody else can plant,
// swap or read a name in it. Names are plain names inside it.
class WorkDir {
 public:
  virtual ~WorkDir() = default;
  // Its name in the directory it was made in.
  virtual const std::string& name() const = 0;
  virtual std::unique_ptr<RawFile> open_raw(std::string_view name, RawMode mode) = 0;
  virtual int remove_file(std::string_view name) = 0;
  // Moves `name` out into the directory the work directory was made in, as
  // `target` (a name there): replacing what stands there when `replace`,
  // else failing when anything does. 0 or -1.
  virtual int move_out(std::string_view name, std::string_view target, bool replace) = 0;
  // As Platform::run_program, with this directory as the program's current
  // directory.
  virtual int run_program(const std::string& program, const std::vector<std::string>& argv) = 0;
  // Removes every file in it, then the directory. 0 or -1; a second call
  // does nothing.
  virtual int remove_all() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Paths take both "\" and "/" as separators; "X:" at the start names a
  // drive. Names are matched without regard to ASCII case (see dos_path.h).
  // nullptr on failure, with last_error() telling why. Only regular files
  // are opened: a FIFO, a device or a directory fails at once, never
  // blocking.
  virtual std::unique_ptr<RawFile> open_raw(std::string_view path, RawMode mode) = 0;
  // Text stream over open_raw with MS-DOS text semantics; nullptr on failure.
  std::unique_ptr<TextStream> open_text(std::string_view path, TextMode mode);
  virtual int remove_file(std::string_view path) = 0;
  // Replaces `to` atomically when it exists.
  virtual int rename_file(std::string_view from, std::string_view to) = 0;
  // The absolute host path that `path` names now, names matched as on
  // MS-DOS; a part that does not exist is kept as written.
  virtual std::string absolute_path(std::string_view path) = 0;
  // A host path as the system's own programs show it to a person (on
  // Windows without the "\\?\" of a long path); the host path itself where
  // there is no other form.
  virtual std::string display_path(const std::string& host) { return host; }
  // Makes directory `path` that only its owner may enter; fails when
  // anything stands at the name. 0 or -1.
  virtual int make_private_dir(std::string_view path) = 0;
  // Removes the empty directory `path`. 0 or -1.
  virtual int remove_dir(std::string_view path) = 0;
  // Identity of the file `path` names, links followed. 0 or -1.
  virtual int file_identity(std::string_view path, FileIdentity& id) = 0;
  // Puts the entries of directory `path` on stable storage. 0 or -1.
  virtual int sync_dir(std::string_view path) = 0;
  // Opens directory `path` and waits for an exclusive lock on it, held
  // until the returned handle is closed. nullptr on failure.
  virtual std::unique_ptr<RawFile> lock_dir(std::string_view path) = 0;
  // The same without waiting: 0 taken (in `lock`), 1 held by another
  // process, -1 on a failure.
  virtual int try_lock_dir(std::string_view path, std::unique_ptr<RawFile>& lock) = 0;
  // Something stands at `path` (a link is not followed). The last name is
  // matched as on MS-DOS.
  virtual bool name_exists(std::string_view path) = 0;
  // Whether a rename may put another file at `path` now. Windows refuses
  // while someone holds the file there open without delete sharing, or it
  // is read-only; POSIX renames over any file.
  virtual bool replaceable(std::string_view) { return true; }
  // A work directory made new in the current directory, its name "." +
  // stem + ".work" (a number before ".work" where that is taken). It and
  // its files are removed on every way out of the process, a signal's too,
  // until remove_all(). nullptr on failure, last_error() telling why.
  virtual std::shared_ptr<WorkDir> make_work_dir(std::string_view stem) = 0;
  // Forgets how names were matched so far: the next lookups see the
  // directories as they are now (one made since may match exactly).
  virtual void forget_names() {}
  // Sleeps `ms` milliseconds, less when a signal is caught (see
  // catch_signals).
  virtual void sleep_ms(int ms) = 0;

  // Drives: 1 = A, 2 = B, 3 = C ...
  virtual int current_drive() = 0;
  // A number that names no drive changes nothing.
  virtual void select_drive(int drive) = 0;
  // Current directory of `drive` as a host path; -1 when there is no such
  // drive. change_dir takes the text back unchanged.
  virtual int current_dir(int drive, std::string& dir) = 0;
  // A path with a drive letter sets that drive's current directory.
  virtual int change_dir(std::string_view path) = 0;

  // The program `name` as a host path: looked up in the absolute entries of
  // PATH only, then beside the running program, then in ../libexec/tovrank
  // from there (an installed tree). Empty when not found.
  virtual std::string find_program(std::string_view name) = 0;
  // Starts `program` (a path from find_program) with `argv` and no shell
  // between, and waits for it. -1 when no process could be created;
  // otherwise its exit status, 127 when the program is missing, 128 + signal
  // number when a signal ended it. A signal caught meanwhile (see
  // catch_signals) stops the program.
  virtual int run_program(const std::string& program, const std::vector<std::string>& argv) = 0;

  // From now on SIGINT, SIGTERM and SIGHUP no longer end the process: they
  // are held for pending_signal(), and a wait for a lock or a program gives
  // up when one comes.
  virtual void catch_signals() = 0;
  // The first signal caught, or 0.
  virtual int pending_signal() = 0;

  // Seconds since 1970-01-01 00:00:00 UTC, and its broken-down forms; TZ
  // decides the local zone.
  virtual std::int64_t now() = 0;
  virtual std::tm local_time(std::int64_t t) = 0;
  virtual std::tm utc_time(std::int64_t t) = 0;

  // The value of environment variable `name`; empty when it is unset.
  virtual std::string environment(std::string_view name) = 0;

  // Standard output and standard error. err() flushes standard output first.
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
  // The system's text for the last failed operation (strerror).
  virtual std::string last_error() = 0;
  // Ends the process with `code` after flushing standard output. Files
  // given to remove_at_exit(path, Exit::Always) are removed first.
  [[noreturn]] void exit(int code);
  // Ends the process for a pending signal: every file given to
  // remove_at_exit is removed, the exit code is 128 + the signal's number.
  [[noreturn]] void end_on_signal(int signal);
  // Calls end_on_signal when a signal is pending.
  void end_if_signalled();

  enum class Exit { Always, OnSignal };
  // `path` is named as it is now; it is removed on the ways out above until
  // keep_at_exit forgets it, the last given first (an empty directory too).
  // keep_at_exit takes the text given here, from the same directory.
  void remove_at_exit(std::string_view path, Exit when);
  void keep_at_exit(std::string_view path);
  // A work directory is removed, with its files, on every way out, before
  // the files above; keep_at_exit forgets it.
  void remove_at_exit(std::shared_ptr<WorkDir> dir);
  void keep_at_exit(const std::shared_ptr<WorkDir>& dir);

  // The regular files and the symbolic links of directory `path`, no link
  // followed, in no set order. 0 or -1.
  virtual int list_dir(std::string_view path, std::vector<DirFile>& files) = 0;
  // As run_program, with the program's standard output and standard error
  // collected together in `output`. A signal caught meanwhile (see
  // catch_signals) is passed on to the program, which is waited for; one
  // that has not ended kForwardedSignalGrace seconds later is killed.
  virtual int run_program_output(const std::string& program, const std::vector<std::string>& argv,
                                 std::string& output) = 0;
  static constexpr int kForwardedSignalGrace = 5;
  // Opens `path` without following a link (created mode 0600 when
  // missing), and takes an exclusive lock on it without waiting, held
  // until `lock` is closed. 0 when taken; 1 when another process holds it
  // (`owner` says who, as far as known); 2 when the file belongs to
  // another user (`owner.file_owner`); -1 when it cannot be opened.
  virtual int try_lock_file(std::string_view path, std::unique_ptr<RawFile>& lock,
                            LockOwner& owner) = 0;
  // A watch on directory `path`; nullptr when it cannot be watched.
  virtual std::unique_ptr<DirWatch> watch_dir(std::string_view path) = 0;
  // Whether this process's user may enter directory `path` and, with
  // `write`, create and remove names in it. 0 or -1 (last_error says why).
  virtual int may_use_dir(std::string_view path, bool write) = 0;
  // The name of this process's user, or "uid N".
  virtual std::string user_name() = 0;
  // Identity of standard output (device and inode). 0 or -1.
  virtual int output_identity(FileIdentity& id) = 0;
  // The host directory of the running program's executable; empty when
  // unknown.
  virtual std::string running_program_dir() = 0;
  // Milliseconds of real time from some fixed moment, never going back:
  // for the deadlines of a protocol, which a faked calendar must not stop.
  virtual std::int64_t steady_ms() = 0;
  // Whether directory `path` (not followed when it is a link) belongs to
  // this process's user, and its permission bits. 0, or -1 when it is no
  // directory or cannot be looked at (last_error says why). Systems
  // without owners report every directory as ours, mode 0700.
  virtual int dir_owner_and_mode(std::string_view path, bool& ours, unsigned& mode) {
    (void)path;
    ours = true;
    mode = 0700;
    return 0;
  }

 protected:
  [[noreturn]] virtual void end_process(int code) = 0;

 private:
  void remove_exit_files(bool signalled);
  struct ExitFile {
    std::string given;  // as remove_at_exit had it
    std::string name;   // the file it named then
    Exit when;
  };
  std::vector<ExitFile> exit_files_;
  std::vector<std::shared_ptr<WorkDir>> exit_dirs_;
};

// Takes a lock through `attempt` (0 taken, 1 held by another, -1 failed),
// trying again every 100 ms for at most `seconds`: 0 taken, 1 still held,
// -1 failed or a signal was caught. The wait ends by the clock, or by the
// count of tries where the clock stands still or goes back; the clock is
// read only once the first try found the lock held.
template <typename Attempt>
int wait_for_lock(Platform& os, int seconds, Attempt attempt) {
  std::int64_t held_since = 0;
  for (int tries = seconds * 10;; --tries) {
    const int got = attempt();
    if (got != 1) return got;
    if (os.pending_signal() != 0) return -1;
    if (tries == seconds * 10) {
      held_since = os.now();
    } else if (os.now() - held_since >= seconds) {
      return 1;
    }
    if (tries <= 0) return 1;
    os.sleep_ms(100);
    if (os.pending_signal() != 0) return -1;
  }
}

// System-error report: label, ": ", the system's text, newline, on stderr.
void report_system_error(Platform& os, std::string_view label);

}  // namespace tovrank
