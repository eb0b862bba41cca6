// An in-memory Platform for unit tests and fuzz targets: files, drives and
// directories, a settable clock, captured console output, recorded program
// starts, and injected failures. exit() throws FakeExit so a test can see the
// exit code of a step that ends the run.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tovrank {

struct FakeExit {
  int code;
};

class FakePlatform : public Platform {
 public:
  FakePlatform();

  // --- The file system. Paths are written as the program writes them
  // ("C:\OUT\X.IN", "out\x.in", "/tmp/x"); the fake keys them by their
  // absolute form, "\" and "/" alike, letters compared without case.
  // Every drive letter in `drives` exists (default: C only); each drive's
  // root directory exists.
  void add_file(std::string_view path, std::string_view bytes);
  void add_dir(std::string_view path);
  bool has_file(std::string_view path) const;
  // Bytes of a file; empty when there is none.
  std::string file(std::string_view path) const;
  // Absolute names of every file, as created.
  std::vector<std::string> files() const;

  std::set<int> drives{3};

  // Called with the key of every file open_raw opens.
  std::function<void(const std::string&)> on_open;

  // --- Injected failures.
  std::set<std::string> fail_open;  // absolute names that cannot be opened
  std::int64_t disk_space = -1;     // bytes that can still be written; -1 unlimited
  bool fail_read = false;           // every read fails
  bool fail_rename = false;
  std::set<std::string> no_rename;  // keys of files that rename_file refuses to move
  bool fail_remove = false;
  std::set<std::string> undeletable;  // keys that remove_file refuses
  bool fail_sync = false;
  bool fail_sync_dir = false;
  bool fail_lock_dir = false;
  bool fail_work_dir = false;
  // Keys that are symbolic links to a file: opened through them only where
  // a link is followed; list_dir lists them as links.
  std::set<std::string> links;
  // Names (absolute, upper-cased keys) that stand for something that is no
  // regular file: a FIFO or a device. Opening one fails.
  std::set<std::string> not_regular;

  // --- What the run did, in order: "now", "lock_dir PATH", "unlock_dir",
  // "sync_dir PATH", "identity KEY", "remove KEY", "rename KEY KEY".
  std::vector<std::string> trace;
  // Sets the modification time of a file, in seconds since 1970.
  void set_modified(std::string_view path, std::int64_t seconds);

  // --- Programs: find_program gives `program_dir` + "/" + name (empty
  // when `program_dir` is). Each start is recorded; `program` (when set)
  // runs in its place and gives the result; without it the result is
  // `program_result`.
  std::string program_dir = "/usr/lib/tovrank";
  std::vector<std::string> started_paths;
  std::vector<std::vector<std::string>> started;
  std::function<int(FakePlatform&, const std::vector<std::string>&)> program;
  int program_result = 0;

  // --- Signals: `signal` is what pending_signal() gives once
  // catch_signals() was called.
  int signal = 0;
  bool catching = false;

  // --- Clock: `clock` seconds since 1970 UTC; local time is UTC plus
  // `utc_offset` seconds.
  std::int64_t clock = 0;
  std::int64_t utc_offset = 0;

  // --- Environment variables.
  std::map<std::string, std::string> env;

  // --- Console.
  std::string out_text;
  std::string err_text;
  std::string console;  // both, in order

  // Platform.
  std::unique_ptr<RawFile> open_raw(std::string_view path, RawMode mode) override;
  int remove_file(std::string_view path) override;
  int rename_file(std::string_view from, std::string_view to) override;
  std::string absolute_path(std::string_view path) override;
  int make_private_dir(std::string_view path) override;
  int remove_dir(std::string_view path) override;
  int file_identity(std::string_view path, FileIdentity& id) override;
  int sync_dir(std::string_view path) override;
  std::unique_ptr<RawFile> lock_dir(std::string_view path) override;
  int try_lock_dir(std::string_view path, std::unique_ptr<RawFile>& lock) override;
  bool name_exists(std::string_view path) override;
  // Made in the current directory as a directory of the fake; its steps
  // are traced as "work_dir KEY", "move_out KEY KEY" and "remove_all KEY".
  std::shared_ptr<WorkDir> make_work_dir(std::string_view stem) override;
  void sleep_ms(int ms) override;
  // Whether `path` is a directory of the fake.
  bool has_dir(std::string_view path) const;
  int current_drive() override;
  void select_drive(int drive) override;
  int current_dir(int drive, std::string& dir) override;
  int change_dir(std::string_view path) override;
  std::string find_program(std::string_view name) override;
  int run_program(const std::string& program, const std::vector<std::string>& argv) override;
  void catch_signals() override;
  int pending_signal() override;
  std::int64_t now() override;
  std::tm local_time(std::int64_t t) override;
  std::tm utc_time(std::int64_t t) override;
  std::string environment(std::string_view name) override;
  void out(std::string_view text) override;
  void err(std::string_view text) override;
  std::string last_error() override;

  // Absolute fake name of `path` ("C:\DIR\NAME"), upper-cased as key.
  std::string key(std::string_view path) const;

  // --- Listings, lock files, watches and programs whose output is kept.
  // run_program_output records its start as run_program does; then
  // `program_output` (when set) runs in its place and gives the result and
  // the output; without it, run_program's rules and no output.
  std::function<int(FakePlatform&, const std::vector<std::string>&, std::string&)> program_output;
  // Keys of lock files and directories that another holder has:
  // try_lock_file (with `lock_holder`), try_lock_dir and an open file's
  // try_lock_exclusive give 1. Keys in `lock_file_owners` belong to that
  // user: try_lock_file gives 2. A name in fail_open gives -1.
  std::set<std::string> held_locks;
  LockOwner lock_holder;
  std::map<std::string, std::string> lock_file_owners;
  // Each sleep_ms is recorded in `sleeps` and adds to slept_ms; with
  // `sleep_moves_clock` it moves `clock` on by whole seconds slept; then it
  // calls on_sleep (when set).
  std::vector<int> sleeps;
  std::int64_t slept_ms = 0;
  bool sleep_moves_clock = false;
  std::function<void(FakePlatform&)> on_sleep;
  // Keys of directories that may_use_dir refuses: not to be entered, or
  // entered but not written. `user` is user_name(); `output` is
  // output_identity().
  std::set<std::string> no_entry;
  std::set<std::string> no_write;
  std::string user = "tovrank";
  FileIdentity output{};
  // Each wait of a watch, unless a signal is pending, gives what `watch`
  // returns for its timeout (it may change the files meanwhile); -1
  // without it. Each watch_dir records its key; fail_watch refuses them.
  std::function<int(FakePlatform&, int)> watch;
  std::vector<std::string> watched;
  bool fail_watch = false;
  int list_dir(std::string_view path, std::vector<DirFile>& files) override;
  int run_program_output(const std::string& program, const std::vector<std::string>& argv,
                         std::string& output) override;
  int try_lock_file(std::string_view path, std::unique_ptr<RawFile>& lock,
                    LockOwner& owner) override;
  std::unique_ptr<DirWatch> watch_dir(std::string_view path) override;
  int may_use_dir(std::string_view path, bool write) override;
  std::string user_name() override;
  int output_identity(FileIdentity& id) override;
  // Gives program_dir.
  std::string running_program_dir() override;
  // Gives steady; a test moves it.
  std::int64_t steady = 0;
  std::int64_t steady_ms() override { return steady; }
  // Keys of directories that dir_owner_and_mode reports as another user's,
  // and the modes it reports (0700 for any other).
  std::set<std::string> foreign_dirs;
  std::map<std::string, unsigned> dir_modes;
  int dir_owner_and_mode(std::string_view path, bool& ours, unsigned& mode) override;

 protected:
  [[noreturn]] void end_process(int code) override;

 private:
  struct Data {
    std::string bytes;
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;
  };
  struct Node {
    std::string name;  // as created
    std::shared_ptr<Data> data;
  };
  friend class FakeFile;
  friend class FakeWorkDir;
  std::shared_ptr<Data> new_data(std::string_view bytes);
  std::uint64_t next_inode_ = 1;
  std::int64_t writes_ = 0;         // every write moves the modification time on
  std::int64_t slept_part_ms_ = 0;  // not yet a whole second on the clock
  std::map<std::string, Node> files_;
  std::set<std::string> dirs_;
  int drive_ = 3;
  std::map<int, std::string> cwd_;  // per drive, "C:\DIR" form
  std::string error_;
  void fail(const char* text) { error_ = text; }
  std::string absolute(std::string_view path) const;
};

}  // namespace tovrank
