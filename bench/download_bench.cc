// tovrank-download against the stand-in server's broadcasts on the stand-in
// TNC, paced at a bit rate as a radio would carry them, timed against the
// floor: the bytes the broadcasts must carry at that rate (each frame's
// info field, its broadcast header and CRC, and the AX.25 addresses,
// control, PID, FCS and flag around it), nothing else.
//
//   download_bench BIN_DIR [--rate BITS] [--files N] [--file-size BYTES]
//                  [--memory N...]
//
// Prints one line per case: the time to a complete directory of --files
// headers (no file wanted), the time to one --file-size file (its header
// known), and, with --memory, the peak resident memory of a run that takes
// a directory of each N headers (unpaced).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/pacsat_files.h"
#include "support/stand_in_broadcaster.h"
#include "support/stand_in_tnc.h"

namespace {

using tovrank::test::BroadcastDriver;
using tovrank::test::StandInBroadcast;
using tovrank::test::StandInTnc;

constexpr long kAirOverhead = 18;  // addresses, control, PID, FCS, flag
constexpr long kDirFrame = 17 + 2;
constexpr long kFileFrame = 9 + 2;

struct Run {
  double seconds = 0;
  long max_rss_kb = 0;
  int exit_code = -1;
};

Run run_download(const std::string& bin, int port, const std::string& dir,
                 const std::string& mycall) {
  const std::string down = dir + "/down";
  const std::string state = dir + "/state";
  ::mkdir(down.c_str(), 0700);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    const std::string port_text = std::to_string(port);
    ::execl((bin + "/tovrank-download").c_str(), "tovrank-download", "--mycall", mycall.c_str(),
            "--satellite", "Q9SAT-12", "--broadcast", "Q9SAT-11", "--port", port_text.c_str(),
            "--download-dir", down.c_str(), "--state-dir", state.c_str(), "--max-size", "16000000",
            "--timeout", "86400", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.max_rss_kb = usage.ru_maxrss;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string scratch() {
  char name[] = "/tmp/tovrank-download-bench.XXXXXX";
  const char* made = ::mkdtemp(name);
  return made == nullptr ? std::string() : std::string(made);
}

// Headers of `files` files for others, the floor of their broadcast.
double directory_floor(StandInBroadcast& sat, int files, int rate) {
  long bytes = 0;
  for (int i = 1; i <= files; ++i) {
    tovrank::test::PacsatFile f;
    f.number = static_cast<std::uint32_t>(i);
    f.destination = "Q1OTH";
    f.title = "Message " + std::to_string(i);
    const std::string file = sat.add_file(tovrank::test::pacsat_file(f));
    const long header = static_cast<long>(file.size() - f.body.size());
    const long frames = (header + 181) / 182;
    bytes += header + frames * (kDirFrame + kAirOverhead);
  }
  return rate > 0 ? bytes * 8.0 / rate : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: download_bench BIN_DIR [--rate BITS] [--files N] "
                 "[--file-size BYTES] [--memory N...]\n");
    return 2;
  }
  const std::string bin = argv[1];
  int rate = 1200;
  int files = 500;
  long file_size = 50 * 1024;
  std::vector<int> memory;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rate" && i + 1 < argc)
      rate = std::atoi(argv[++i]);
    else if (arg == "--files" && i + 1 < argc)
      files = std::atoi(argv[++i]);
    else if (arg == "--file-size" && i + 1 < argc)
      file_size = std::atol(argv[++i]);
    else if (arg == "--memory") {
      while (i + 1 < argc && argv[i + 1][0] != '-') memory.push_back(std::atoi(argv[++i]));
    }
  }

  if (files > 0) {
    StandInTnc tnc;
    StandInBroadcast sat;
    const double floor = directory_floor(sat, files, rate);
    BroadcastDriver driver(tnc, sat, rate, 30000);
    const std::string dir = scratch();
    const Run run = run_download(bin, tnc.port(), dir, "Q9ABC");
    std::printf(
        "directory of %d headers at %d bit/s: %.1f s, floor %.1f s, ratio %.2fx (exit %d, "
        "%ld frames)\n",
        files, rate, run.seconds, floor, run.seconds / floor, run.exit_code, driver.frames_sent());
    std::system(("rm -rf " + dir).c_str());
  }
  if (file_size > 0) {
    StandInTnc tnc;
    StandInBroadcast sat;
    tovrank::test::PacsatFile f;
    f.number = 1;
    f.body = std::string(static_cast<std::size_t>(file_size), 'm');
    const std::string file = sat.add_file(tovrank::test::pacsat_file(f));
    const long frames = (static_cast<long>(file.size()) + 190) / 191;
    const long header = static_cast<long>(file.size() - f.body.size());
    const double floor = (static_cast<double>(file.size()) + frames * (kFileFrame + kAirOverhead) +
                          header + (header + 181) / 182 * (kDirFrame + kAirOverhead)) *
                         8.0 / rate;
    const std::string dir = scratch();
    BroadcastDriver driver(tnc, sat, rate, 30000);
    const Run run = run_download(bin, tnc.port(), dir, "Q9ABC");
    std::printf(
        "one file of %ld bytes at %d bit/s (its header included): %.1f s, floor %.1f s, "
        "ratio %.2fx (exit %d)\n",
        file_size, rate, run.seconds, floor, run.seconds / floor, run.exit_code);
    std::system(("rm -rf " + dir).c_str());
  }
  for (const int n : memory) {
    StandInTnc tnc;
    StandInBroadcast sat;
    directory_floor(sat, n, 0);
    BroadcastDriver driver(tnc, sat, 0, 200);
    const std::string dir = scratch();
    const Run run = run_download(bin, tnc.port(), dir, "Q9ABC");
    std::printf("directory of %d headers, unpaced: %.1f s, peak memory %ld KB (exit %d)\n", n,
                run.seconds, run.max_rss_kb, run.exit_code);
    std::system(("rm -rf " + dir).c_str());
  }
  return 0;
}
