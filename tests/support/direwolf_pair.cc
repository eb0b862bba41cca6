/*
 * Runs two direwolf processes and carries the audio between them. start() opens the FIFOs and
 * picks the ports, starts the relay thread, then launches both programs and polls until each
 * accepts an AGW connection. From then on relay() wakes at least every tick and calls pump() for
 * each direction, which turns what one side wrote to its FIFO into a steady UDP sample stream for
 * the other. The mutex covers the directions, the fade end and the stop flag, which the test's
 * thread and the relay share. A failed start() leaves what it opened to the destructor.
 */
#include "support/direwolf_pair.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "support/process.h"

extern char** environ;

namespace tovrank::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kSampleRate = 22050;          // 16-bit mono, both ways
// 500 samples, or about 23 ms of sound at 22050 a second.
constexpr std::size_t kDatagram = 1000;     // bytes: whole samples, under 2000
constexpr auto kWhole = milliseconds(100);  // a FIFO dry this long: transmission over
constexpr auto kTick = milliseconds(10);

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A port free now for a socket of `type` on any address (direwolf listens
// on all of them), in the range direwolf's configuration takes
// (1024-49151; it uses 8000 for an AGW port outside it).
int free_port(int type) {
  static std::minstd_rand pick(static_cast<unsigned>(std::random_device{}()));
  for (int tries = 0; tries < 1000; ++tries) {
    // Gives 20000 to 48999, inside the accepted range.
    const int port = 20000 + static_cast<int>(pick() % 29000);
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    // 0 is never a port picked here, so start() reads it as failure.
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // The bind is only a probe: it fails while another socket holds the port. The socket is closed
    // at once because direwolf has to bind the number itself.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

// Connects and hangs up without sending anything; over loopback the connection succeeds as soon as
// the program listens.
bool agw_answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected =
      fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

}  // namespace

std::string DirewolfPair::why_unavailable() {
  if (find_on_path("direwolf").empty())
    return "direwolf is not installed (Debian package direwolf)";
  return {};
}

DirewolfPair::DirewolfPair(std::string near_call, std::string far_call) {
  sides_[kNear].call = std::move(near_call);
  sides_[kFar].call = std::move(far_call);
}

DirewolfPair::~DirewolfPair() {
  {
    // The lock must be released before the join: relay() takes the same mutex to see the flag, so
    // joining while holding it would never return.
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  if (relay_.joinable()) relay_.join();
  // The descriptors are closed only after this and the join, as the relay reads the FIFOs and
  // sends on the socket until it ends.
  for (Instance& instance : sides_) stop_instance(instance);
  for (Instance& instance : sides_) {
    if (instance.fifo >= 0) ::close(instance.fifo);
  }
  if (udp_socket_ >= 0) ::close(udp_socket_);
}

std::string DirewolfPair::start() {
  if (dir_.path().empty()) return "no temporary directory";
  udp_socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (udp_socket_ < 0) return errno_text("UDP socket");
  for (int side = 0; side < 2; ++side) {
    Instance& instance = sides_[side];
    instance.dir = dir_ / (side == kNear ? "near" : "far");
    if (::mkdir(instance.dir.c_str(), 0700) != 0) return errno_text("mkdir " + instance.dir);
    const std::string fifo = instance.dir + "/transmitted";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return errno_text("mkfifo " + fifo);
    // Read and write: open now without waiting for direwolf, and no end of
    // file when it closes its side.
    instance.fifo = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (instance.fifo < 0) return errno_text("open " + fifo);
    // Room for a whole transmission, so direwolf never waits on the relay.
    ::fcntl(instance.fifo, F_SETPIPE_SZ, 1 << 20);
    instance.agw_port = free_port(SOCK_STREAM);
    instance.udp_port = free_port(SOCK_DGRAM);
    if (instance.agw_port == 0 || instance.udp_port == 0) return "no free port";
  }
  // Set before the thread exists, since pump() derives the number of samples due from this moment.
  relay_start_ = Clock::now();
  for (Direction& direction : directions_) direction.last_read = relay_start_;
  // Running before either program starts, so audio is already flowing when direwolf opens its UDP
  // port. Datagrams sent before that are lost but still count as played time.
  relay_ = std::thread([this] { relay(); });
  for (int side = 0; side < 2; ++side) {
    const std::string why = start_instance(sides_[side]);
    if (!why.empty()) return why;
  }
  // Both listening and still running.
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  // Both sides share the one deadline, so the wait is 15 s in all and not for each.
  for (int side = 0; side < 2; ++side) {
    Instance& instance = sides_[side];
    for (;;) {
      int status = 0;
      // This call also reaps the process, so the pid is cleared to keep stop_instance() from
      // signalling a number that may be reused.
      if (::waitpid(instance.pid, &status, WNOHANG) == instance.pid) {
        instance.pid = -1;
        return "direwolf for " + instance.call + " ended at its start:\n" + log(Side(side));
      }
      if (agw_answers(instance.agw_port)) break;
      if (Clock::now() > deadline)
        return "direwolf for " + instance.call + " opened no AGW port within 15 s:\n" +
               log(Side(side));
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  return {};
}

std::string DirewolfPair::start_instance(Instance& instance) {
  const std::string config = instance.dir + "/direwolf.conf";
  // The first device is where direwolf hears, the second the ALSA PCM it transmits to, defined
  // below under the same name.
  std::string settings = "ADEVICE udp:" + std::to_string(instance.udp_port) + " transmitter\n";
  settings += "ARATE " + std::to_string(kSampleRate) + "\nACHANNELS 1\nCHANNEL 0\n";
  settings += "MYCALL " + instance.call + "\nMODEM 1200\n";
  settings += "AGWPORT " + std::to_string(instance.agw_port) + "\nKISSPORT 0\n";
  write_file(config, settings);
  // Only this file: no sound card, no user's or system's ALSA settings.
  const std::string alsa = instance.dir + "/asound.conf";
  std::string pcm = "pcm.transmitter {\n  type file\n  slave.pcm { type null }\n";
  pcm += "  file \"" + instance.dir + "/transmitted\"\n  format raw\n}\n";
  write_file(alsa, pcm);
  const std::string program = find_on_path("direwolf");
  const std::string log_path = instance.dir + "/direwolf.log";
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // An inherited setting is dropped first, so that the child's environment holds just the one
    // added below.
    if (!std::string_view(*entry).starts_with("ALSA_CONFIG_PATH=")) env.emplace_back(*entry);
  }
  env.push_back("ALSA_CONFIG_PATH=" + alsa);
  std::vector<std::string> args = {program, "-c", config, "-t", "0"};
  // These point into the strings of args and env, which must not change from here on. They are
  // built before the fork because the relay thread may hold the allocator's lock at that moment,
  // and the child could then wait on it forever.
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return errno_text("fork");
  if (pid == 0) {
    ::setpgid(0, 0);
    // Ended with the test even when the test is killed (a timeout).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // shows that case.
    if (::getppid() != parent) ::_exit(127);
    const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || ::chdir(instance.dir.c_str()) != 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    // The signal mask survives exec, so a SIGTERM blocked in the test would stay blocked in
    // direwolf.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  // Also the process group's id, which stop_instance() signals as a negative number.
  instance.pid = pid;
  return {};
}

void DirewolfPair::stop_instance(Instance& instance) {
  if (instance.pid <= 0) return;
  ::kill(-instance.pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  // Polls because waitpid has no timeout; the call that returns the pid has also reaped the
  // process.
  while (::waitpid(instance.pid, &status, WNOHANG) != instance.pid) {
    if (Clock::now() > deadline) {
      ::kill(-instance.pid, SIGKILL);
      ::waitpid(instance.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  instance.pid = -1;
}

void DirewolfPair::fade(milliseconds length) {
  std::lock_guard<std::mutex> hold(mutex_);
  fade_end_ = Clock::now() + length;
}

int DirewolfPair::transmissions(Side side) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return directions_[side].transmissions;
}

std::string DirewolfPair::log(Side side) const {
  const std::string path = sides_[side].dir + "/direwolf.log";
  // Empty before the instance has started, when there is no log yet.
  return exists(path) ? read_file(path) : std::string();
}

void DirewolfPair::relay() {
  for (;;) {
    // Waits without the mutex, so fade() and transmissions() are not held up. The timeout matters
    // as much as the data: silence is due even when nobody transmits.
    pollfd watch[2] = {{sides_[kNear].fifo, POLLIN, 0}, {sides_[kFar].fifo, POLLIN, 0}};
    ::poll(watch, 2, static_cast<int>(kTick.count()));
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return;
    const auto now = Clock::now();
    const bool faded = now < fade_end_;
    pump(kNear, now, faded);
    pump(kFar, now, faded);
  }
}

// Reads what `from` transmitted, and plays the other side's share of audio
// up to now: whole transmissions, silence between them.
void DirewolfPair::pump(Side from, Clock::time_point now, bool faded) {
  Direction& direction = directions_[from];
  char bytes[65536];
  for (;;) {
    const ssize_t n = ::read(sides_[from].fifo, bytes, sizeof bytes);
    // The FIFO is non-blocking, so a drained one gives -1 here and not a wait.
    if (n <= 0) break;
    direction.captured.append(bytes, static_cast<std::size_t>(n));
    direction.last_read = now;
  }
  // The FIFO was still drained above, so direwolf does not stall during a fade. What was captured
  // or queued is lost, and the stream below goes on as silence.
  if (faded) {
    direction.captured.clear();
    direction.playing.clear();
    direction.played = 0;
  }
  if (!direction.captured.empty() && now - direction.last_read >= kWhole) {
    // Whole samples only, at a quarter of the level sent: what direwolf
    // asks for (about 50 on its scale) rather than its warning of a level
    // too high (near 200).
    std::string& samples = direction.captured;
    // Clears the lowest bit of the size, dropping an odd last byte so that the loop can read
    // pairs.
    samples.resize(samples.size() & ~std::size_t{1});
    for (std::size_t at = 0; at < samples.size(); at += 2) {
      // Bytes 20 4E make 0x4E20, or 20000; a quarter is 5000, 0x1388, written back as 88 13. The
      // signed type keeps negative samples negative through the division.
      const auto sample =
          static_cast<std::int16_t>(static_cast<unsigned char>(samples[at]) |
                                    static_cast<unsigned char>(samples[at + 1]) << 8);
      const auto quieter = static_cast<std::uint16_t>(sample / 4);
      samples[at] = static_cast<char>(quieter & 0xFF);
      samples[at + 1] = static_cast<char>(quieter >> 8);
    }
    direction.playing += samples;
    direction.captured.clear();
    ++direction.transmissions;
  }
  const Instance& to = sides_[1 - from];
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(to.udp_port));
  // Counted from the start and not from the last tick, so rounding does not add up: 10 ms gives
  // 220 samples, 20 ms gives 441.
  const std::int64_t due =
      std::chrono::duration_cast<std::chrono::microseconds>(now - relay_start_).count() *
      kSampleRate / 1000000;
  // A late tick is made up in several datagrams: 1200 samples due go out as 500, 500 and 200.
  while (direction.samples_sent < due) {
    const std::size_t samples = std::min<std::int64_t>(due - direction.samples_sent, kDatagram / 2);
    // Starts as all zeros, which is silence; queued audio overwrites the front, and the rest stays
    // silent once the queue runs out.
    std::string datagram(samples * 2, '\0');
    const std::size_t waiting = direction.playing.size() - direction.played;
    const std::size_t take = std::min(waiting, datagram.size());
    datagram.replace(0, take, direction.playing, direction.played, take);
    direction.played += take;
    // The buffer is freed only when all of it has played; until then `played` moves along it,
    // which saves shifting the bytes for each datagram.
    if (direction.played == direction.playing.size()) {
      direction.playing.clear();
      direction.played = 0;
    }
    ::sendto(udp_socket_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
             reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Advances whether or not the send succeeded, so a lost datagram leaves a gap and does not
    // delay later audio.
    direction.samples_sent += static_cast<std::int64_t>(samples);
  }
}

}  // namespace tovrank::test
