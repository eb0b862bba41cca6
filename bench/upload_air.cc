// Air time of one upload: tovrank-upload against the stand-in TNC and
// server paced as a radio (1200 bit/s AFSK, MAXFRAME 7, 300 ms TXDELAY by
// default), each --window in turn, beside the floor: every FTL0 packet in
// a frame of its own, --paclen bytes, full windows.
//
// bench_upload_air TOVRANK_UPLOAD [BYTES [BITS_PER_SECOND [WINDOW...]]]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/stand_in_tnc.h"

// POSIX leaves this declaration to the program; run() passes it on so that the child gets this
// process's environment.
extern char** environ;

namespace {

using tovrank::test::StandInTnc;

constexpr int kMaxframe = 7;
constexpr int kPaclen = 256;
constexpr int kTxdelayMs = 300;
// Bytes the floor adds to each data frame, and the whole length of the one bare frame it counts
// per window.
constexpr std::size_t kFrameOverhead = 19;

// 7 and 26 share no factor, so the text steps through all 26 letters (A, H, O, V, C...) before it
// repeats.
std::string body(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('A' + (i * 7) % 26));
  return text;
}

// Waits for the child and gives its exit code, or -1 if it could not be started or was ended by a
// signal. posix_spawn does not search PATH, so argv[0] must be a path.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_upload_air TOVRANK_UPLOAD [BYTES [BITS [WINDOW...]]]\n");
    return 2;
  }
  const std::string program = argv[1];
  const std::size_t bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  const int bits = argc > 3 ? std::atoi(argv[3]) : 1200;
  std::vector<int> windows;
  for (int i = 4; i < argc; ++i) windows.push_back(std::atoi(argv[i]));
  if (windows.empty()) windows = {4, 7};

  // An array, since mkdtemp writes the chosen name over the X's.
  char pattern[] = "/tmp/tovrank-air.XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string file =
      tovrank::test::with_expire_time(tovrank::test::upload_file_bytes(body(bytes)),
                                      static_cast<std::uint32_t>(std::time(nullptr) + 86400));
  const double kb = static_cast<double>(file.size()) / 1024;
  // The floor: each packet in its own frame of kPaclen, every window full.
  const std::size_t packets = (file.size() + kPaclen - 3) / (kPaclen - 2);
  // Two bytes of each packet are not file data, so a frame carries 254. A file of 10000 bytes
  // takes 40 packets, 10840 bytes on air and 6 transmissions.
  const std::size_t floor_bytes = file.size() + packets * (2 + kFrameOverhead);
  const std::size_t floor_tx = (packets + kMaxframe - 1) / kMaxframe;
  // Each window costs two key-up delays and a bare frame besides its data: at 1200 bit/s those
  // 10000 bytes take 72.3 + 3.6 + 0.8, about 76.6 seconds.
  const double floor_s = static_cast<double>(floor_bytes * 8) / bits +
                         floor_tx * 2 * kTxdelayMs / 1000.0 +
                         static_cast<double>(floor_tx * kFrameOverhead * 8) / bits;
  std::printf("upload of %zu bytes at %d bit/s, MAXFRAME %d, TXDELAY %d ms\n", file.size(), bits,
              kMaxframe, kTxdelayMs);
  std::printf("%-10s %10s %14s %16s %12s\n", "window", "seconds", "transmissions", "air bytes / KB",
              "tx / KB");
  std::printf("%-10s %10.1f %14zu %16.0f %12.2f\n", "floor", floor_s, floor_tx,
              static_cast<double>(floor_bytes) / kb, static_cast<double>(floor_tx) / kb);
  int code = 0;
  for (const int window : windows) {
    StandInTnc tnc;
    tnc.pace(bits, kMaxframe, std::chrono::milliseconds(kTxdelayMs));
    const std::string outbox = dir + "/outbox" + std::to_string(window);
    ::mkdir(outbox.c_str(), 0700);
    // The unnamed stream closes at the end of this statement. It must do so before the times are
    // set back, or its flush would renew them.
    std::ofstream(outbox + "/AIR.out", std::ios::binary) << file;
    const timespec old[2] = {{std::time(nullptr) - 100, 0}, {std::time(nullptr) - 100, 0}};
    ::utimensat(AT_FDCWD, (outbox + "/AIR.out").c_str(), old, 0);
    const auto start = std::chrono::steady_clock::now();
    const int exit_code =
        run({program, "--mycall", "Q0XYZ", "--satellite", "Q9SAT-12", "--port",
             std::to_string(tnc.port()), "--window", std::to_string(window), "--state-dir",
             dir + "/state", "--timeout", "60", outbox + "/AIR.out"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const StandInTnc::Air air = tnc.air();
    std::printf("%-10d %10.1f %14d %16.0f %12.2f%s\n", window, seconds, air.transmissions,
                static_cast<double>(air.bytes) / kb, air.transmissions / kb,
                exit_code == 0 ? "" : "  (not uploaded)");
    // A failed window still prints its row and lets the others run; only the final exit code
    // tells.
    if (exit_code != 0) code = 1;
  }
  std::string clean = "rm -rf '" + dir + "'";
  if (std::system(clean.c_str()) != 0) code = 1;
  return code;
}
