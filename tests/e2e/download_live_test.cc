// tovrank-download on real direwolf: two direwolf 1.6 instances linked
// without a sound card (each hears UDP audio and transmits into an ALSA
// "file" PCM over "null" that writes a FIFO; a relay sends each whole
// transmission to the other's UDP port), the stand-in broadcaster on one
// as the satellite, the downloader on the other. Skipped where direwolf or
// python3 is not installed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/bytes.h"
#include "support/pacsat_files.h"
#include "support/process.h"
#include "support/stand_in_broadcaster.h"

namespace tovrank::test {
namespace {

// The satellite: the stand-in broadcaster on direwolf B's AGW port, its
// frames raw, paced at the air time of each.
class LiveSatellite {
 public:
  // Connects to direwolf's AGW port, registers the call, asks for raw frames and then starts the
  // thread that does all further work on the socket. When no connection comes up the thread is not
  // started, and the test must look at connected() before it relies on the satellite.
  LiveSatellite(int port, StandInBroadcast& broadcast) : broadcast_(broadcast) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Direwolf has only just been started and may not listen yet; 100 tries with 100 ms between
    // them give it about 10 s.
    for (int i = 0; i < 100; ++i) {
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        connected_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!connected_) return;
    // In the AGW protocol 'X' registers a callsign and 'k' turns on the delivery of raw frames.
    // Without the second, receive() would get no 'K' frames to answer.
    send(agw_frame(0, 'X', 0, broadcast_.broadcast_call, "", ""));
    send(agw_frame(0, 'k', 0, "", "", ""));
    thread_ = std::thread([this] { run(); });
  }
  // The flag is looked at once per turn of run(), so the join may last until the queued answers, a
  // status and one more frame have had their air time. The socket is closed after the join because
  // the thread uses it until then.
  ~LiveSatellite() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool connected() const { return connected_; }

 private:
  // MSG_NOSIGNAL matters at the end of the test, where direwolf is killed while this thread may
  // still send: the call then fails instead of raising SIGPIPE, which would end the test program.
  void send(const std::string& bytes) {
    [[maybe_unused]] const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Sends one frame and sleeps for as long as it would be on the air. With 244 bytes of info that
  // is 400 + 264 * 8 * 1000 / 1200 = 2160 ms. Requests that arrive meanwhile wait in the socket
  // until the next receive().
  void transmit(const AirFrame& frame) {
    send(agw_frame(0, 'K', frame.pid, frame.from, frame.to,
                   raw_ui(frame.from, frame.to, frame.pid, frame.info)));
    // TXDELAY and the frame's bits at 1200 bit/s.
    std::this_thread::sleep_for(std::chrono::milliseconds(
        400 + static_cast<long>(frame.info.size() + 20) * 8 * 1000 / 1200));
  }
  // Takes in what the socket holds, waiting no longer than 1 ms for more, then cuts whole AGW
  // frames off the front of input_. Answers are queued in pending_ rather than sent here, as
  // transmit() sleeps.
  void receive() {
    pollfd watch{fd_, POLLIN, 0};
    while (::poll(&watch, 1, 0) > 0) {
      char bytes[4096];
      const ssize_t n = ::recv(fd_, bytes, sizeof bytes, 0);
      if (n <= 0) return;
      input_.append(bytes, static_cast<std::size_t>(n));
    }
    // An AGW frame is a 36-byte header, with the data length as four little-endian bytes at offset
    // 28, and then the data. TCP may split it anywhere: with a length of 56 and 80 bytes held, 92
    // are needed, so the rest is awaited in a later call.
    while (input_.size() >= 36) {
      const std::uint32_t length = le_at(input_, 28, 4);
      if (input_.size() < 36 + length) break;
      const char kind = input_[4];
      const std::string data = input_.substr(36, length);
      // Removed before it is judged, so that a frame skipped below cannot stay at the front and
      // hold up those behind it.
      input_.erase(0, 36 + length);
      AirFrame frame;
      if (kind != 'K' || !from_raw(data, frame)) continue;
      for (const AirFrame& answer : broadcast_.request(frame, now())) pending_.push_back(answer);
    }
  }
  // Seconds of the steady clock: not a calendar time, but one that is never set back while the
  // test runs.
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // Each turn sends the answers to requests first, then a status if one is due, then at most one
  // broadcast frame. Taking a single frame from next() per turn lets new requests be heard between
  // frames.
  void run() {
    // Set 10 s back, beyond the 4 s interval, so that the first turn sends a status at once.
    auto last_status = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    while (!stopping_) {
      receive();
      for (const AirFrame& answer : pending_) transmit(answer);
      pending_.clear();
      if (std::chrono::steady_clock::now() - last_status > std::chrono::seconds(4)) {
        transmit(broadcast_.status());
        last_status = std::chrono::steady_clock::now();
      }
      if (std::optional<AirFrame> frame = broadcast_.next(now())) {
        transmit(*frame);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }

  // Not owned, and used from the thread without a lock: it must outlive this object, and the test
  // adds its file before the satellite starts.
  StandInBroadcast& broadcast_;
  int fd_ = -1;
  bool connected_ = false;
  // Bytes received that do not yet make up a whole AGW frame.
  std::string input_;
  std::vector<AirFrame> pending_;
  // Atomic because the destructor sets it in the test's thread while run() reads it in its own.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

constexpr const char* kRelay = R"(import os, select, socket, sys, time
# relay FIFO PORT ...: each transmission written into a FIFO, once it has
# been quiet for 0.1 s, goes whole to the other direwolf's UDP port.
pairs = [(os.open(sys.argv[i], os.O_RDONLY | os.O_NONBLOCK), int(sys.argv[i + 1]))
         for i in range(1, len(sys.argv), 2)]
out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
held = {fd: b"" for fd, _ in pairs}
last = {fd: 0.0 for fd, _ in pairs}
silence = bytes(48000 // 10 * 2)
while True:
    ready, _, _ = select.select([fd for fd, _ in pairs], [], [], 0.02)
    for fd in ready:
        data = os.read(fd, 65536)
        if data:
            held[fd] += data
            last[fd] = time.time()
        else:
            time.sleep(0.01)
    for fd, port in pairs:
        if held[fd] and time.time() - last[fd] > 0.1:
            data = silence + held[fd] + silence
            # Faster than the air, but not so fast that the receiver's
            # socket buffer overflows.
            for at in range(0, len(data), 1024):
                out.sendto(data[at:at + 1024], ("127.0.0.1", port))
                time.sleep(0.002)
            held[fd] = b""
)";

TEST(DownloadLive, AFileComesDownThroughTwoDirewolfs) {
  if (find_on_path("direwolf").empty()) GTEST_SKIP() << "direwolf is not installed";
  if (find_on_path("python3").empty()) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  // Spreads test processes that run at once over different ports: process 12345 gets 32345 to
  // 32348.
  const int base = 20000 + static_cast<int>(::getpid() % 20000);
  const int udp_a = base, udp_b = base + 1, agw_a = base + 2, agw_b = base + 3;
  write_file(dir / "asound.conf", "pcm.txa { type file slave.pcm \"null\" file \"" +
                                      dir / "a.fifo" +
                                      "\" format \"raw\" }\n"
                                      "pcm.txb { type file slave.pcm \"null\" file \"" +
                                      dir / "b.fifo" + "\" format \"raw\" }\n");
  const auto config = [&](const std::string& pcm, int udp, int agw_port, const char* call) {
    return "ADEVICE udp:" + std::to_string(udp) + " " + pcm +
           "\nARATE 48000\nACHANNELS 1\nCHANNEL 0\nMYCALL " + call + "\nMODEM 1200\nAGWPORT " +
           std::to_string(agw_port) + "\nKISSPORT 0\n";
  };
  write_file(dir / "a.conf", config("txa", udp_a, agw_a, "Q9ABC"));
  write_file(dir / "b.conf", config("txb", udp_b, agw_b, "Q9SAT"));
  write_file(dir / "relay.py", kRelay);
  // The FIFOs must exist before the relay opens them.
  ASSERT_EQ(::mkfifo((dir / "a.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "b.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "down").c_str(), 0700), 0);

  ProcessSpec relay;
  // The pairs are crossed: what A transmits goes to B's UDP port, and the other way round.
  relay.argv = {"python3",      dir / "relay.py",     dir / "a.fifo", std::to_string(udp_b),
                dir / "b.fifo", std::to_string(udp_a)};
  GroupRun relay_run(relay);
  const auto direwolf = [&](const char* conf) {
    ProcessSpec command;
    command.argv = {"direwolf", "-t", "0", "-q", "hd", "-c", dir / conf};
    command.cwd = dir.path();
    // The system's file comes first since it defines the "null" device that asound.conf builds on.
    command.env = {{"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + dir / "asound.conf"}};
    return command;
  };
  GroupRun a(direwolf("a.conf"));
  GroupRun b(direwolf("b.conf"));

  StandInBroadcast broadcast;
  PacsatFile f;
  f.number = 0x42;
  f.body = std::string(400, 'w');
  const std::string file = broadcast.add_file(pacsat_file(f));
  LiveSatellite satellite(agw_b, broadcast);
  ASSERT_TRUE(satellite.connected());

  ProcessSpec download;
  download.argv = {bin("tovrank-download"),
                   "--mycall",
                   "Q9ABC",
                   "--satellite",
                   "Q9SAT-12",
                   "--broadcast",
                   "Q9SAT-11",
                   "--port",
                   std::to_string(agw_a),
                   "--download-dir",
                   dir / "down",
                   "--state-dir",
                   dir / "state",
                   "--timeout",
                   "150"};
  // Longer than the program's own 150 s, so that a failed pass ends by itself and its output can
  // be shown.
  download.timeout_seconds = 200;
  const ProcessResult result = run_process(download);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(read_file(dir / "down/0042.act"), file) << result.out;

  a.kill_and_wait();
  b.kill_and_wait();
  relay_run.kill_and_wait();
}

}  // namespace
}  // namespace tovrank::test
