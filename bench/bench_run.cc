// bench_run [-n COUNT] [-w WARMUP] [-C DIR] [-e NAME=VALUE]... [-p SHELL_COMMAND]
//           -- COMMAND [:: COMMAND]...
// Starts each COMMAND (a program and its arguments) COUNT times and prints,
// for the K-th command (from 0), in one line of shell assignments:
//   cK_runs=N cK_total_s=T cK_median_s=M cK_min_s=L cK_max_rss_kb=R cK_failed=F
// and for K >= 1 cK_ratio=Q, the median over the rounds of command 0's time
// divided by command K's in the same round. The commands take turns, one
// round holding one run of each, in turn forwards and backwards, so a
// change in the machine's load or the cache falls on all of them alike.
// -p runs SHELL_COMMAND (sh -c, "{}" as below) before each round, warm-up
// rounds too, untimed: it puts back what a round used up. Wall time is taken around each start and
// wait; max_rss_kb is the largest resident set of the program or of any
// program it waited for (wait4 gives both). "{}" in an argument becomes the run's number, %04d, so a loop can
// walk over M0000.IN, M0001.IN ... Console output goes to /dev/null: the
// benchmark measures the work, not a terminal.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

double seconds_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string with_index(const std::string& arg, int index) {
  const std::size_t at = arg.find("{}");
  if (at == std::string::npos) return arg;
  char number[16];
  std::snprintf(number, sizeof number, "%04d", index);
  return arg.substr(0, at) + number + arg.substr(at + 2);
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bench_run [-n COUNT] [-w WARMUP] [-C DIR] [-e NAME=VALUE]... "
               "[-p SHELL_COMMAND] -- COMMAND [:: COMMAND]...\n");
  std::exit(2);
}

struct Run {
  double seconds = 0;
  long max_rss_kb = 0;
  bool ok = false;
};

Run run_once(const std::vector<std::string>& args, int index, char** env,
             const posix_spawn_file_actions_t& actions) {
  std::vector<std::string> argv_text;
  for (const std::string& a : args) argv_text.push_back(with_index(a, index));
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  Run run;
  const double start = seconds_now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("wait4");
    std::exit(1);
  }
  run.seconds = seconds_now() - start;
  run.max_rss_kb = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1;
  int warmup = 0;
  std::vector<std::string> env_settings;
  std::string prepare;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) usage();
    if (arg == "-n") {
      count = std::atoi(argv[++i]);
    } else if (arg == "-w") {
      warmup = std::atoi(argv[++i]);
    } else if (arg == "-C") {
      if (chdir(argv[++i]) != 0) {
        std::perror(argv[i]);
        return 1;
      }
    } else if (arg == "-e") {
      env_settings.push_back(argv[++i]);
    } else if (arg == "-p") {
      prepare = argv[++i];
    } else {
      usage();
    }
  }
  if (i >= argc || count < 1 || warmup < 0) usage();
  std::vector<std::vector<std::string>> commands(1);
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "::") == 0) {
      commands.emplace_back();
    } else {
      commands.back().push_back(argv[i]);
    }
  }
  for (const auto& command : commands) {
    if (command.empty()) usage();
  }

  // The caller's environment with the -e settings over it.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(env_settings.begin(), env_settings.end(),
                                      [&](const std::string& s) { return s.rfind(name + "=", 0) == 0; });
    if (!replaced) env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), env_settings.begin(), env_settings.end());
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  struct Figures {
    std::vector<double> times;
    double total = 0;
    long max_rss_kb = 0;
    int failed = 0;
    std::vector<double> ratios;  // command 0's time over this one's, by round
  };
  std::vector<Figures> figures(commands.size());
  const std::vector<std::string> prepare_command = {"sh", "-c", prepare};
  const auto round = [&](int n, bool measured) {
    if (!prepare.empty() && !run_once(prepare_command, n, env.data(), actions).ok) {
      std::fprintf(stderr, "bench_run: %s failed\n", prepare.c_str());
      std::exit(1);
    }
    std::vector<double> times(commands.size());
    for (std::size_t turn = 0; turn < commands.size(); ++turn) {
      const std::size_t k = n % 2 ? commands.size() - 1 - turn : turn;
      const Run run = run_once(commands[k], n, env.data(), actions);
      times[k] = run.seconds;
      if (!measured) continue;
      Figures& f = figures[k];
      f.times.push_back(run.seconds);
      f.total += run.seconds;
      f.max_rss_kb = std::max(f.max_rss_kb, run.max_rss_kb);
      if (!run.ok) ++f.failed;
    }
    for (std::size_t k = 1; measured && k < commands.size(); ++k) {
      figures[k].ratios.push_back(times[0] / times[k]);
    }
  };
  for (int w = 0; w < warmup; ++w) round(w % count, false);
  for (int n = 0; n < count; ++n) round(n, true);
  const auto median_of = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
  };
  int failed = 0;
  for (std::size_t k = 0; k < figures.size(); ++k) {
    Figures& f = figures[k];
    std::sort(f.times.begin(), f.times.end());
    std::printf("%sc%zu_runs=%d c%zu_total_s=%.6f c%zu_median_s=%.6f c%zu_min_s=%.6f "
                "c%zu_max_rss_kb=%ld c%zu_failed=%d",
                k ? " " : "", k, count, k, f.total, k, median_of(f.times), k, f.times.front(), k,
                f.max_rss_kb, k, f.failed);
    if (k > 0) std::printf(" c%zu_ratio=%.4f", k, median_of(f.ratios));
    failed += f.failed;
  }
  std::printf("\n");
  return failed == 0 ? 0 : 1;
}
