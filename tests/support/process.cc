#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

extern char** environ;

namespace tovrank::test {
namespace {

using Environment = std::vector<std::string>;  // "NAME=value"

// Sent by the child through a close-on-exec pipe when it gets no further
// than its own set-up; nothing arrives when the exec succeeds.
struct ChildFailure {
  int chdir_failed;  // else the exec failed
  int error;
};

Environment build_environment(const ProcessSpec& request) {
  Environment env;
  for (char** entry = environ; *entry != nullptr; ++entry)
    env.emplace_back(*entry);
  auto remove = [&env](const std::string& name) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&prefix](const std::string& entry) {
      return entry.starts_with(prefix);
    });
  };
  for (const auto& name : request.unset_env) remove(name);
  for (const auto& [name, value] : request.env) {
    remove(name);
    env.push_back(name + "=" + value);
  }
  return env;
}

std::string lookup(const Environment& env, std::string_view name) {
  for (const auto& entry : env) {
    if (entry.size() > name.size() && entry.starts_with(name) &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// As execvp would, but on the PATH the child will have, not ours.
std::string find_program(const std::string& name, const std::string& path) {
  if (name.find('/') != std::string::npos) return name;
  const std::string dirs = path.empty() ? "/usr/local/bin:/usr/bin:/bin" : path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return name;  // the exec then fails with ENOENT
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// chdir, also to a directory whose path is longer than one call takes:
// then a name at a time. No allocation: it runs between fork and exec.
int chdir_long(const char* path) {
  if (chdir(path) == 0) return 0;
  if (errno != ENAMETOOLONG) return -1;
  if (*path == '/' && chdir("/") != 0) return -1;
  char name[NAME_MAX + 1];
  while (*path != '\0') {
    std::size_t n = 0;
    while (*path == '/') ++path;
    while (*path != '\0' && *path != '/' && n < NAME_MAX) name[n++] = *path++;
    name[n] = '\0';
    if (n > 0 && chdir(name) != 0) return -1;
  }
  return 0;
}

// Only async-signal-safe calls from here to the exec.
[[noreturn]] void exec_child(const ProcessSpec& request, const char* program,
                             char* const* argv, char* const* envp,
                             const int in[2], const int out[2],
                             const int err[2], int status_fd) {
  dup2(in[0], STDIN_FILENO);
  dup2(out[1], STDOUT_FILENO);
  dup2(err[1], STDERR_FILENO);
  // An ignored SIGPIPE would be inherited through the exec.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  ChildFailure failure{0, 0};
  if (!request.cwd.empty() && chdir_long(request.cwd.c_str()) != 0) {
    failure = {1, errno};
  } else {
    execve(program, argv, envp);
    failure = {0, errno};
  }
  [[maybe_unused]] const ssize_t n = write(status_fd, &failure, sizeof failure);
  _exit(127);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Feeds stdin and drains both outputs together, so a child that writes a
// lot before reading (or the other way round) never blocks on a full pipe.
// With a timeout, a child still running at the deadline is killed.
void pump(const std::string& input, int in_fd, int out_fd, int err_fd,
          ProcessResult& result, pid_t pid, int timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  std::size_t written = 0;
  if (input.empty()) close_fd(in_fd);
  if (in_fd >= 0) fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  char buffer[65536];
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3] = {
        {in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int wait_ms = -1;
    if (timeout_seconds > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<long>(0, left.count()));
    }
    const int ready = poll(fds, 3, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // Its own children may hold the pipes open: stop reading them.
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    if (in_fd >= 0 && fds[0].revents != 0) {
      const ssize_t n =
          write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
          written == input.size()) {
        close_fd(in_fd);  // done, or the child stopped reading
      }
    }
    int* readers[2] = {&out_fd, &err_fd};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (*readers[i] < 0 || fds[i + 1].revents == 0) continue;
      const ssize_t n = read(*readers[i], buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_fd(*readers[i]);
      }
    }
  }
  close_fd(in_fd);
  close_fd(out_fd);
  close_fd(err_fd);
}

// libfaketime keeps a shared-memory clock named after a process id when a
// faked program starts another (tovrank starting pkzip); a program that is
// killed leaves it behind, and a later program given the same id would
// meet it. Entries of processes that are gone are removed before each run.
void remove_stale_faketime_entries() {
  DIR* dir = opendir("/dev/shm");
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    for (const char* prefix : {"faketime_shm_", "sem.faketime_sem_"}) {
      const std::string_view head(prefix);
      if (name.compare(0, head.size(), head) != 0) continue;
      const long pid = std::strtol(name.c_str() + head.size(), nullptr, 10);
      if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        stale.push_back("/dev/shm/" + name);
    }
  }
  closedir(dir);
  for (const std::string& path : stale) unlink(path.c_str());
}

void ignore_sigpipe_once() {
  // A child that exits before reading all of stdin must not kill the test.
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

}  // namespace

ProcessResult run_process(const ProcessSpec& request) {
  ProcessResult result;
  if (request.argv.empty()) {
    result.exit_code = 127;
    result.err = "run_process: no program given\n";
    return result;
  }
  ignore_sigpipe_once();
  remove_stale_faketime_entries();
  Environment env = build_environment(request);
  const std::string program =
      find_program(request.argv[0], lookup(env, "PATH"));
  std::vector<std::string> argv = request.argv;
  const std::vector<char*> argv_ptrs = pointers(argv);
  const std::vector<char*> env_ptrs = pointers(env);

  int in[2], out[2], err[2], status[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
      pipe2(err, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0) {
    result.exit_code = 127;
    result.err =
        std::string("run_process: pipe: ") + std::strerror(errno) + "\n";
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    exec_child(request, program.c_str(), argv_ptrs.data(), env_ptrs.data(), in,
               out, err, status[1]);
  }
  const int fork_errno = errno;
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(status[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    close(status[0]);
    result.exit_code = 127;
    result.err =
        std::string("run_process: fork: ") + std::strerror(fork_errno) + "\n";
    return result;
  }

  ChildFailure failure{};
  ssize_t got;
  do {
    got = read(status[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(status[0]);
  pump(got == sizeof failure ? std::string() : request.stdin_data, in[1],
       out[0], err[0], result, pid, request.timeout_seconds);

  int wait_status = 0;
  rusage usage{};
  while (wait4(pid, &wait_status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kb = usage.ru_maxrss;
  if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  } else {
    result.exit_code = WEXITSTATUS(wait_status);
  }
  if (got == sizeof failure) {
    result.err += "run_process: " +
                  (failure.chdir_failed ? "cannot enter " + request.cwd
                                        : "cannot run " + program) +
                  ": " + std::strerror(failure.error) + "\n";
  }
  return result;
}

GroupRun::GroupRun(const ProcessSpec& request) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  for (const auto& [name, value] : request.env) {
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    env.push_back(name + "=" + value);
  }
  std::vector<std::string> argv = request.argv;
  std::vector<char*> argv_ptrs, env_ptrs;
  for (auto& a : argv) argv_ptrs.push_back(a.data());
  for (auto& e : env) env_ptrs.push_back(e.data());
  argv_ptrs.push_back(nullptr);
  env_ptrs.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (request.cwd.empty() || chdir(request.cwd.c_str()) == 0) {
      execvpe(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
    }
    _exit(127);
  }
  if (pid_ > 0) setpgid(pid_, pid_);  // either side may get there first
}

GroupRun::~GroupRun() {
  if (pid_ > 0) kill_and_wait();
}

bool GroupRun::ended() const {
  siginfo_t info{};
  return waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

void GroupRun::signal(int signal) const {
  if (pid_ > 0) kill(pid_, signal);
}

void GroupRun::kill_and_wait() {
  if (pid_ > 0) kill(-pid_, SIGKILL);
  wait();
}

int GroupRun::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string why_no_other_user() {
  if (geteuid() != 0) return "needs root to run a program as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) return "needs setpriv (util-linux)";
  return {};
}

ProcessSpec as_other_user(ProcessSpec request) {
  const std::string id = std::to_string(kOtherUser);
  std::vector<std::string> prefix = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                     "--clear-groups", "--"};
  // A preloaded libfaketime goes to the program alone: loaded into setpriv
  // it would make its shared clock as root, which the other user cannot open.
  const auto preload = std::find_if(request.env.begin(), request.env.end(),
                                    [](const auto& entry) { return entry.first == "LD_PRELOAD"; });
  if (preload != request.env.end()) {
    prefix.insert(prefix.end(), {"/usr/bin/env", "LD_PRELOAD=" + preload->second});
    request.env.erase(preload);
  }
  request.argv.insert(request.argv.begin(), prefix.begin(), prefix.end());
  return request;
}

std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

std::string bin(const std::string& name) {
  return std::string(TOVRANK_BIN_DIR) + "/" + name;
}

std::string source_path(const std::string& relative) {
  return std::string(TOVRANK_SOURCE_DIR) + "/" + relative;
}

namespace {

// Debian installs libfaketime under its multiarch directory.
std::string faketime_library() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu",
                          "/usr/lib/i386-linux-gnu", "/usr/lib"}) {
    const std::string path = std::string(dir) + "/faketime/libfaketime.so.1";
    if (::access(path.c_str(), R_OK) == 0) return path;
  }
  ADD_FAILURE() << "libfaketime not found (package faketime)";
  return "libfaketime.so.1";
}

}  // namespace

ProcessSpec frozen_clock(std::int64_t epoch, const std::string& tz,
                         std::vector<std::string> argv) {
  // libfaketime preloaded straight into the program, not through the
  // faketime wrapper: the wrapper keeps shared-memory semaphores that leak
  // when a test kills it, and a later wrapper that meets a leaked name fails.
  ProcessSpec request;
  request.argv = std::move(argv);
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asan_options = "verify_asan_link_order=0";
  if (asan != nullptr && *asan != '\0')
    asan_options = std::string(asan) + ":" + asan_options;
  request.env = {{"LD_PRELOAD", faketime_library()},
                 {"FAKETIME", std::to_string(epoch)},
                 {"FAKETIME_FMT", "%s"},
                 {"TZ", tz},
                 {"ASAN_OPTIONS", asan_options}};
  return request;
}

}  // namespace tovrank::test
