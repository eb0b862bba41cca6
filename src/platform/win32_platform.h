// The real platform on Windows: Win32 calls, UTF-8 inside and UTF-16 at
// the API, real drive letters (TOVRANK_DRIVE_<LETTER> still maps one onto a
// directory, for tests and odd layouts).
//
// Host paths, which absolute_path and current_dir hand out and every call
// takes back unchanged, are in the "\\?\X:\DIR\NAME" form: no length limit,
// and no name is read as a device (CON.IN is a file), no trailing dot or
// "/" rewritten behind our back. The file system matches names without
// regard to case; the names handed out are spelled as on disk.
//
// The start directory's lock (lock_dir) is the directory held open for
// adding files with that sharing refused: a second run's same open waits,
// while listing the directory and making files in it go on as before.
// Windows keeps no rename durable by a sync of its directory: the output's
// rename is made with MOVEFILE_WRITE_THROUGH instead, and sync_dir only
// checks that the directory is there.
//
// Console control events stand for the signals: Ctrl-C and Ctrl-Break for
// SIGINT (2), closing the console, logging off and shutting down for
// SIGTERM (15).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tovrank {

class Win32Platform : public Platform {
 public:
  // argv0 is not needed: the running program is found by the system.
  explicit Win32Platform(const char* argv0 = nullptr);
  ~Win32Platform() override;

  // The command-line arguments after the program's name, as UTF-8, from
  // the UTF-16 command line (argv holds them in the ANSI code page).
  static std::vector<std::string> arguments();

  std::unique_ptr<RawFile> open_raw(std::string_view path, RawMode mode) override;
  int remove_file(std::string_view path) override;
  int rename_file(std::string_view from, std::string_view to) override;
  std::string absolute_path(std::string_view path) override;
  std::string display_path(const std::string& host) override;
  int file_identity(std::string_view path, FileIdentity& id) override;
  int sync_dir(std::string_view path) override;
  std::unique_ptr<RawFile> lock_dir(std::string_view path) override;
  int try_lock_dir(std::string_view path, std::unique_ptr<RawFile>& lock) override;
  bool name_exists(std::string_view path) override;
  bool replaceable(std::string_view path) override;
  std::shared_ptr<WorkDir> make_work_dir(std::string_view stem) override;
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
  int make_private_dir(std::string_view path) override;
  int remove_dir(std::string_view path) override;
  int list_dir(std::string_view path, std::vector<DirFile>& files) override;
  std::string running_program_dir() override;
  std::int64_t steady_ms() override;
  // The watching batch is built for Linux stations only: these three say so.
  int try_lock_file(std::string_view path, std::unique_ptr<RawFile>& lock,
                    LockOwner& owner) override;
  int may_use_dir(std::string_view path, bool write) override;
  std::string user_name() override;
  int output_identity(FileIdentity& id) override;
  int run_program_output(const std::string& program, const std::vector<std::string>& argv,
                         std::string& output) override;
  std::unique_ptr<DirWatch> watch_dir(std::string_view path) override;
  void out(std::string_view text) override;
  void err(std::string_view text) override;
  std::string last_error() override;

  // The text last_error() gives for a Win32 error code.
  static std::string error_text(std::int64_t code);

 protected:
  [[noreturn]] void end_process(int code) override;

 private:
  std::optional<std::string> drive_root(int drive) const;
  std::optional<std::string> drive_dir(int drive) const;
  std::optional<std::string> host_path(std::string_view path) const;
  void failed() const;  // keeps GetLastError() for last_error()
  void failed(std::int64_t code) const;

  // A Win32 error code, or one of our own (negative) for what Win32 has no
  // code of: shared with open files, which report their failures here too.
  std::shared_ptr<std::int64_t> last_error_ = std::make_shared<std::int64_t>(0);
  int drive_ = 3;
  std::map<int, std::string> drive_cwd_;  // drives other than the current one
  std::string start_dir_;
  std::string exe_dir_;
};

}  // namespace tovrank
