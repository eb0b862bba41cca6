// Runs the built programs as a user would: a child process with its own
// arguments, working directory, environment and standard input, its output
// collected. The end-to-end tests compare what comes back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Every end-to-end test needs both, so one include brings the temp dirs too.
#include "support/temp_dir.h"

namespace tovrank::test {

struct ProcessSpec {
  // argv[0] is a path (used as given, relative to cwd) or a name looked up
  // on the PATH of the child's environment.
  std::vector<std::string> argv;
  std::string cwd;  // empty: the test's own
  // Applied after unset_env, in order, so a later entry wins.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env;
  std::string stdin_data;
  // When above 0, a child still running after this many seconds is killed
  // (SIGKILL) and the result says so: no test waits for ever on a hang.
  int timeout_seconds = 0;
};

struct ProcessResult {
  int exit_code = -1;  // -1 when ended by a signal; 127 when exec failed
  int signal = 0;      // the terminating signal, or 0
  std::string out;
  std::string err;
  // Peak resident set of the child. The fork copies the test process's own
  // resident memory into it, so compare runs made while that stayed small.
  long max_rss_kb = 0;
  bool timed_out = false;
};

// Whether the tests may run a program as another user (they run as root
// and setpriv is there); the reason when not.
std::string why_no_other_user();
// `request` run as the unprivileged user kOtherUser, no groups.
constexpr int kOtherUser = 1234;
ProcessSpec as_other_user(ProcessSpec request);

// A run started in a process group of its own, so one kill reaches the
// programs it starts as well; its output goes nowhere.
class GroupRun {
 public:
  explicit GroupRun(const ProcessSpec& request);
  ~GroupRun();
  GroupRun(const GroupRun&) = delete;
  GroupRun& operator=(const GroupRun&) = delete;

  // Ended, but not reaped yet.
  bool ended() const;
  // Sends `signal` to the run alone, not to its group.
  void signal(int signal) const;
  // Kills the whole group (a run that has ended waits to be reaped, so its
  // id is not reused yet) and reaps it.
  void kill_and_wait();
  // The exit code, or -1 when a signal ended the run.
  int wait();

 private:
  int pid_ = -1;
};

// Never fails the test itself: a program that cannot be started gives exit
// code 127 and the reason in err.
ProcessResult run_process(const ProcessSpec& request);

// A built program: TOVRANK_BIN_DIR "/" name ("tovrank", "pkzip", "pfhinfo").
std::string bin(const std::string& name);
// A file of the source tree: TOVRANK_SOURCE_DIR "/" relative.
std::string source_path(const std::string& relative);
// The first executable `program` in the directories of PATH, or "".
std::string find_on_path(const std::string& program);

// argv run under faketime with the clock frozen at `epoch` and TZ=tz. Also
// sets ASAN_OPTIONS=verify_asan_link_order=0, as libfaketime is preloaded
// ahead of a sanitizer runtime.
ProcessSpec frozen_clock(std::int64_t epoch, const std::string& tz,
                         std::vector<std::string> argv);

}  // namespace tovrank::test
