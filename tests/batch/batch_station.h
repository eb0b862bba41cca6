// tovrank-batch end to end: its command line in a station directory, a
// program left running while the test acts (its output collected as it
// comes, the test ending it), and helpers for log lines and file times.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e/station.h"

extern char** environ;

namespace tovrank::test {

// tovrank-batch started in the station's root, drive C mounted there; the
// clock frozen at kClock when `frozen`, else the real one (a watch waits
// in real time).
inline ProcessSpec batch_request(const Station& station, std::vector<std::string> args, bool frozen,
                                 const std::string& program = bin("tovrank-batch")) {
  args.insert(args.begin(), program);
  ProcessSpec request;
  if (frozen) {
    request = frozen_clock(kClock, kZone, std::move(args));
  } else {
    request.argv = std::move(args);
  }
  request.cwd = station.root();
  request.env.emplace_back("TOVRANK_DRIVE_C", station.root());
  return request;
}

// `request` on a clock that runs `factor` times as fast from now on, its
// waits as many times shorter: a minute's wait in a fraction of a second.
inline ProcessSpec fast_clock(ProcessSpec request, int factor = 300) {
  const ProcessSpec frozen = frozen_clock(0, kZone, {});
  for (const auto& [name, value] : frozen.env) {
    if (name == "LD_PRELOAD" || name == "ASAN_OPTIONS") request.env.emplace_back(name, value);
  }
  request.env.emplace_back("FAKETIME", "+0 x" + std::to_string(factor));
  return request;
}

// The process ids of the children of `pid`.
inline std::vector<int> children_of(int pid) {
  std::vector<int> children;
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (int child; list >> child;) children.push_back(child);
  return children;
}

// "tovrank-batch VERSION", as --version prints it.
inline std::string batch_name_and_version() {
  ProcessSpec version;
  version.argv = {bin("tovrank-batch"), "--version"};
  std::string line = run_process(version).out;
  if (line.ends_with('\n')) line.pop_back();
  return line;
}

// The start line of a station of the fixtures (in_dir C:\IN, out_dir
// C:\OUT, drive C at its root): `how` is "one pass" or "watching, ...".
inline std::string start_line(const Station& station, const std::string& how) {
  return batch_name_and_version() + " started: in_dir C:\\IN (" + station.path("IN") +
         "), out_dir C:\\OUT (" + station.path("OUT") + "), callsign Q0XYZ, " + how + "\n";
}

// `why`: "after one pass" or "on signal 15".
inline std::string stop_line(const std::string& why, int code) {
  return "tovrank-batch stopped " + why + ", exit code " + std::to_string(code) + "\n";
}

// Whether `pid` has a child running the program `name` (its /proc comm).
inline bool has_child_named(int pid, const std::string& name) {
  for (const int child : children_of(pid)) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string text;
    if (std::getline(comm, text) && text == name) return true;
  }
  return false;
}

// Sets a file's modification time, in seconds since 1970.
inline void set_mtime(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

inline std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The lines of `text` that match `pattern` whole.
inline int count_lines(const std::string& text, const std::string& pattern) {
  const std::regex expression(pattern);
  int count = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (std::regex_match(text.substr(start, end - start), expression)) ++count;
  }
  return count;
}

// A log line of the real clock: the stamp's pattern and the rest as given.
inline std::string stamped(const std::string& rest) {
  return R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )" + rest;
}

// A program running beside the test, in a process group of its own. The
// destructor ends it (SIGTERM, then SIGKILL to the group), so no test
// leaves one behind.
class Background {
 public:
  explicit Background(const ProcessSpec& request) { start(request); }
  ~Background() { stop(SIGTERM); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Collects output until `done` holds or `limit` has passed (or the
  // program has ended); whether it holds.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline || ended()) {
        collect(0);
        return done();
      }
      collect(100);
    }
    return true;
  }

  // Until `pattern` matches `count` lines of standard output.
  bool wait_for_lines(const std::string& pattern, int count = 1) {
    return wait_until([&] { return count_lines(out_, pattern) >= count; });
  }

  // Sends `signal` and waits for the end, at most `limit`; then SIGKILL to
  // the whole group. The exit code; -1 when a signal ended it.
  int stop(int signal = SIGTERM, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (pid_ > 0 && !ended()) ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && !ended() && std::chrono::steady_clock::now() < deadline) collect(50);
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      while (!ended()) collect(50);
      pid_ = -1;
    }
    for (int i = 0; i < 20 && (out_fd_ >= 0 || err_fd_ >= 0); ++i) collect(10);
    close_fd(out_fd_);
    close_fd(err_fd_);
    return exit_code_;
  }

  // Whether it has ended (it is reaped then).
  bool ended() {
    if (exited_ || pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exited_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  int pid() const { return pid_; }

 private:
  static std::vector<std::string> environment(const ProcessSpec& request) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      bool replaced = false;
      for (const auto& [name, value] : request.env) replaced |= text.starts_with(name + "=");
      if (!replaced) env.push_back(text);
    }
    for (const auto& [name, value] : request.env) env.push_back(name + "=" + value);
    return env;
  }

  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
  }

  void start(const ProcessSpec& request) {
    std::vector<std::string> argv = request.argv;
    std::vector<std::string> env = environment(request);
    const std::vector<char*> argv_ptrs = pointers(argv);
    const std::vector<char*> env_ptrs = pointers(env);
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      // The test may ignore SIGPIPE; an ignored signal stays so across exec.
      ::signal(SIGPIPE, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (request.cwd.empty() || ::chdir(request.cwd.c_str()) == 0)
        ::execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    ASSERT_GT(pid_, 0);
  }

  void collect(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) <= 0) return;
    int* const readers[2] = {&out_fd_, &err_fd_};
    std::string* const sinks[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
      if (*readers[i] < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(*readers[i], buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close_fd(*readers[i]);
      }
    }
  }

  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace tovrank::test
