// The real platform: POSIX system calls, with MS-DOS drives mapped onto host
// directories by TOVRANK_DRIVE_<LETTER>.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

struct stat;

namespace tovrank {

class NameCache;

class PosixPlatform : public Platform {
 public:
  // argv0: how the program was started; the directory of the running
  // executable is found from /proc/self/exe.
  explicit PosixPlatform(const char* argv0 = nullptr);
  ~PosixPlatform() override;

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
  std::shared_ptr<WorkDir> make_work_dir(std::string_view stem) override;
  void forget_names() override;
  void sleep_ms(int ms) override;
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
  int list_dir(std::string_view path, std::vector<DirFile>& files) override;
  int run_program_output(const std::string& program, const std::vector<std::string>& argv,
                         std::string& output) override;
  int try_lock_file(std::string_view path, std::unique_ptr<RawFile>& lock,
                    LockOwner& owner) override;
  std::unique_ptr<DirWatch> watch_dir(std::string_view path) override;
  int may_use_dir(std::string_view path, bool write) override;
  std::string user_name() override;
  int output_identity(FileIdentity& id) override;
  // How long a program is given to end after a signal passed on to it by
  // run_program_output; tests shorten it.
  int forwarded_signal_grace_ms = kForwardedSignalGrace * 1000;
  std::string running_program_dir() override;
  std::int64_t steady_ms() override;
  int dir_owner_and_mode(std::string_view path, bool& ours, unsigned& mode) override;

 protected:
  [[noreturn]] void end_process(int code) override;

 private:
  // Host directory of a drive's root; none when the drive does not exist.
  std::optional<std::string> drive_root(int drive) const;
  // Current directory of an existing drive.
  std::optional<std::string> drive_dir(int drive) const;
  // The host path that `path` names, each name matched as on MS-DOS. None
  // (errno set) when the path names a missing drive or the working
  // directory is unknown.
  // How host_path takes the last name of a path.
  enum class LastName {
    Match,  // matched as every name is (the exact one wins, then case forms)
    Trust,  // as written: the caller opens it and matches only if that fails
  };
  // `absent`, where given, is set when no form of the last name exists.
  std::optional<std::string> host_path(std::string_view path, LastName last_name = LastName::Match,
                                       bool* absent = nullptr) const;
  // The host path of `path` when it names a directory, `st` its status (a
  // link as itself unless `follow`). None, the failure saved, otherwise.
  std::optional<std::string> host_dir(std::string_view path, struct stat& st, bool follow) const;
  // Saves errno for last_error().
  void failed() const;

  // Shared with open files, which report their failures here too.
  std::shared_ptr<int> last_errno_ = std::make_shared<int>(0);
  int drive_ = 3;
  std::map<int, std::string> drive_cwd_;  // drives other than the current one
  std::string start_dir_;                 // relative drive roots start here
  // Where the running program is, looked up the first time it is asked for.
  const std::string& exe_dir();
  const char* argv0_;
  std::optional<std::string> exe_dir_;
  // What the run has learnt of the directories it names files in.
  std::unique_ptr<NameCache> names_;
};

}  // namespace tovrank
