// What the Linux build's Wine tests share: where the Windows programs and
// the Wine prefix are, how tovrank.exe is started beside the Linux build
// (drive C mounted on the station, the clock pinned), and a Windows
// program that holds a file or directory open as another program would.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e/station.h"

namespace tovrank::test {

inline constexpr const char* kWine = "/usr/lib/wine/wine64";

inline std::string windows_bin_dir() {
  const char* dir = std::getenv("TOVRANK_WINDOWS_BIN_DIR");
  return dir != nullptr && *dir != '\0' ? dir : TOVRANK_WINDOWS_BIN_DIR;
}

inline std::string wine_prefix() {
  const char* dir = std::getenv("TOVRANK_WINEPREFIX");
  return dir != nullptr && *dir != '\0' ? dir : TOVRANK_WINEPREFIX;
}

// Why these tests cannot run here, or "".
inline std::string why_no_wine() {
  if (!exists(kWine))
    return std::string(kWine) + " is missing (scripts/windows setup installs Wine)";
  if (!exists(windows_bin_dir() + "/tovrank.exe")) {
    return "no Windows build in " + windows_bin_dir() + " (scripts/windows build makes one)";
  }
  if (!exists(wine_prefix() + "/system.reg")) {
    return "no Wine prefix in " + wine_prefix() + " (scripts/windows setup makes one)";
  }
  return std::string();
}

// Wine's server and services start here, without the clock pinned and
// holding none of the runs' pipes.
inline void start_wine() {
  ProcessSpec start;
  start.argv = {source_path("cmake/wine-run"), "--start"};
  start.env = {{"TOVRANK_WINEPREFIX", wine_prefix()}};
  start.timeout_seconds = 120;
  const ProcessResult started = run_process(start);
  ASSERT_EQ(started.exit_code, 0) << started.err;
}

// A suite of Wine tests: Wine started once for it, each test skipped with
// the reason where Wine cannot run here.
template <class Base = ::testing::Test>
class WineSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    if (why_no_wine().empty()) start_wine();
  }
  void SetUp() override {
    const std::string why = why_no_wine();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

// The Linux path as Wine's drive Z: names it.
inline std::string z_drive(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

// Windows standard output is in text mode, as the MS-DOS program's was.
inline std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline std::vector<std::pair<std::string, std::string>> wine_env() {
  return {{"WINEPREFIX", wine_prefix()}, {"WINEDEBUG", "-all"}, {"WINELOADER", kWine}};
}

// A Windows program of the build under Wine, with these arguments.
inline ProcessSpec windows_program(const std::string& program, std::vector<std::string> args) {
  ProcessSpec request;
  request.argv = {kWine, windows_bin_dir() + "/" + program};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.env = wine_env();
  return request;
}

// tovrank.exe started in `start_dir` with drive C on `drive_c` and the
// clock pinned at `epoch`, as Station::request starts the Linux build.
// Wine waits by its own running clock: libfaketime leaves the monotonic
// clock alone here, so a timed wait wakes, and a test that wants a lock
// wait to pass quickly speeds the clock up ("@EPOCH x60").
inline ProcessSpec windows_run(const std::string& start_dir, const std::string& drive_c,
                               std::vector<std::string> args, const std::string& faketime = "",
                               const std::string& zone = kZone) {
  args.insert(args.begin(), {kWine, windows_bin_dir() + "/tovrank.exe"});
  ProcessSpec request = frozen_clock(kClock, zone, std::move(args));
  request.cwd = start_dir;
  request.env.emplace_back("TOVRANK_DRIVE_C", z_drive(drive_c));
  request.env.emplace_back("DONT_FAKE_MONOTONIC", "1");
  if (!faketime.empty()) request.env.emplace_back("FAKETIME", faketime);
  for (auto& entry : wine_env()) request.env.push_back(std::move(entry));
  request.timeout_seconds = 120;
  return request;
}

// The Linux tovrank on the same terms.
inline ProcessSpec linux_run(const std::string& start_dir, const std::string& drive_c,
                             std::vector<std::string> args, const std::string& zone = kZone) {
  args.insert(args.begin(), bin("tovrank"));
  ProcessSpec request = frozen_clock(kClock, zone, std::move(args));
  request.cwd = start_dir;
  request.env.emplace_back("TOVRANK_DRIVE_C", drive_c);
  request.timeout_seconds = 120;
  return request;
}

// The upload of the Linux build's run `before` seconds before the clock,
// on the first title of its UTC day.
inline std::string linux_upload(std::int64_t before) {
  const TempDir station;
  std::filesystem::create_directory(station / "IN");
  std::filesystem::create_directory(station / "OUT");
  write_file(station / "tovrank.cfg", padded_config().text());
  write_file(station / "IN/Q9ABC.IN", export_message(700, 9));
  ProcessSpec request = frozen_clock(kClock - before, kZone, {bin("tovrank"), "Q9ABC.IN"});
  request.cwd = station.path();
  request.env.emplace_back("TOVRANK_DRIVE_C", station.path());
  request.timeout_seconds = 60;
  const ProcessResult made = run_process(request);
  EXPECT_EQ(made.exit_code, 0) << made.out << made.err;
  const std::vector<std::string> outputs = files_ending_in(station / "OUT", ".OUT");
  return outputs.size() == 1 ? read_file(station / ("OUT/" + outputs[0])) : std::string();
}

// The Windows platform test program in one of its helper modes: it holds
// what it opened until the test lets go (its standard input ends). Ready
// once it said "locked".
class WindowsHolder {
 public:
  WindowsHolder(const std::string& mode, const std::string& windows_path) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    const ProcessSpec command =
        windows_program("windows_win32_platform_test.exe", {mode, windows_path});
    // Made before the fork: the child only duplicates and executes.
    // Ours first: the first of a name is the one a program reads.
    std::vector<std::string> env_text;
    for (const auto& [name, value] : command.env) env_text.push_back(name + "=" + value);
    for (char** entry = environ; *entry != nullptr; ++entry) env_text.emplace_back(*entry);
    std::vector<char*> env;
    for (std::string& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::execve(argv[0], argv.data(), env.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }
  ~WindowsHolder() { release(); }
  WindowsHolder(const WindowsHolder&) = delete;
  WindowsHolder& operator=(const WindowsHolder&) = delete;

  // Whether it holds it, waiting at most `seconds` for it to say so.
  bool holding(int seconds = 60) {
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char bytes[64];
      const ssize_t got = ::read(output_, bytes, sizeof bytes);
      if (got <= 0) break;
      said.append(bytes, static_cast<std::size_t>(got));
    }
    return said.starts_with("locked");
  }

  // Lets go and waits for it to end (killed after 30 s).
  void release() {
    if (pid_ <= 0) return;
    ::close(input_);
    ::close(output_);
    int status = 0;
    for (int tries = 0; tries < 3000; ++tries) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace tovrank::test
