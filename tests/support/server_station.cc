/*
 * Plays the satellite's end of AX.25 links through a TNC's AGW port. start() connects and
 * registers the callsign on the caller's thread, then leaves the socket to the thread in run().
 * That thread cuts the byte stream into AGW frames in read_tnc() and passes them to handle(),
 * which feeds the caller's data to server_ and sends back its answers. One link is up at a time,
 * described by linked_, caller_ and the last entry of connections_. mutex_ guards what the test's
 * thread shares with run().
 */
#include "support/server_station.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "support/bytes.h"

namespace tovrank::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// pi_pacsat drops a link after about 31 s without a frame.
constexpr auto kServerT3 = std::chrono::seconds(31);
constexpr int kFtl0Data = 0;

// direwolf names a station with SSID 0 without "-0".
std::string plain_call(std::string call) {
  for (char& c : call) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "Q9SAT-0" becomes "Q9SAT", while "Q9SAT-10" stays as it is, since the hyphen must stand right
  // before the 0.
  if (call.ends_with("-0")) call.resize(call.size() - 2);
  return call;
}

// Whether `data` is one whole FTL0 DATA packet.
bool is_data_packet(const std::string& data) {
  if (data.size() < 2) return false;
  const auto h0 = static_cast<unsigned char>(data[0]);
  const auto h1 = static_cast<unsigned char>(data[1]);
  // h0 holds the low 8 bits of the length and the top 3 bits of h1 the rest: 0x2C 0x20 gives 44 +
  // 256 = 300 with type 0, so data must be 302 bytes long.
  const std::size_t length = h0 | (h1 >> 5) << 8;
  return (h1 & 0x1F) == kFtl0Data && length + 2 == data.size();
}

}  // namespace

ServerStation::ServerStation(std::string bbs_call) : bbs_call_(std::move(bbs_call)) {}

ServerStation::~ServerStation() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  if (wake_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
  }
  // Joined before the descriptors are closed, as run() still polls them. After a failed start()
  // there is no thread to join.
  if (thread_.joinable()) thread_.join();
  for (int fd : {fd_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string ServerStation::start(int agw_port) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(agw_port));
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return "AGW port " + std::to_string(agw_port) + ": " + std::strerror(errno);
  // No lock is needed up to the start of the thread: nothing else uses the socket or input_ yet.
  send_frame('X', 0, bbs_call_, "", "");
  // The answer: one byte, 1 when registered.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    pollfd watch{fd_, POLLIN, 0};
    if (::poll(&watch, 1, 100) <= 0) continue;
    char bytes[4096];
    const ssize_t n = ::recv(fd_, bytes, sizeof bytes, 0);
    if (n <= 0) return "the TNC closed the AGW connection";
    input_.append(bytes, static_cast<std::size_t>(n));
    // An AGW frame is a 36-byte header, with the data length at offset 28, and then the data. A
    // part of one stays in input_ until the rest arrives.
    if (input_.size() < 36 || input_.size() < 36 + le_at(input_, 28, 4)) continue;
    const bool registered = input_[4] == 'X' && le_at(input_, 28, 4) >= 1 && input_[36] == 1;
    // Only the answer is removed. Bytes that came after it stay in input_ for read_tnc().
    input_.erase(0, 36 + le_at(input_, 28, 4));
    if (!registered) return "the TNC refused to register " + bbs_call_;
    next_beacon_ = Clock::now();
    thread_ = std::thread([this] { run(); });
    return {};
  }
  return "no answer to registering " + bbs_call_;
}

// next_beacon_ is left alone, so if it has passed already, the first beacon goes out on the next
// pass of run(), at most about 200 ms later.
void ServerStation::beacon_every(std::chrono::seconds interval) {
  std::lock_guard<std::mutex> hold(mutex_);
  beacon_interval_ = interval;
}

bool ServerStation::wait_until(const std::function<bool(const StandInServer&)>& done,
                               milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // Called with mutex_ held, so `done` must not call back into with(), connections() or the
      // counters: the mutex is not recursive. It is tried at least once, even with a limit of 0.
      if (done(server_)) return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(100));
  }
}

std::vector<ServerStation::Connection> ServerStation::connections() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return connections_;
}

int ServerStation::beacons() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return beacons_;
}

int ServerStation::refused() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return refused_;
}

void ServerStation::run() {
  for (;;) {
    // Polled without the lock, so that the test's thread can get in meanwhile. Reading fd_ here is
    // fine because only this thread changes it once it runs. A byte in wake_ cuts the wait short
    // when the station is destroyed.
    pollfd watch[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    ::poll(watch, 2, 200);
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return;
    // Any event counts, hang-up and error too: recv() then reports the end, and read_tnc() closes
    // fd_.
    if (watch[1].revents != 0) read_tnc();
    if (fd_ < 0) return;
    const auto now = Clock::now();
    if (linked_ && now - last_frame_ > kServerT3) end_link("T3", true);
    if (!linked_ && beacon_interval_.count() > 0 && now >= next_beacon_) {
      send_frame('M', 0xF0, bbs_call_, "QST", "PB: Empty.\r");
      ++beacons_;
      next_beacon_ = now + beacon_interval_;
    }
  }
}

void ServerStation::read_tnc() {
  char bytes[4096];
  const ssize_t n = ::recv(fd_, bytes, sizeof bytes, 0);
  // The TNC is gone, so the link is ended without a 'd'. With fd_ at -1, run() returns and
  // send_frame() does nothing.
  if (n <= 0) {
    if (linked_) end_link("the TNC closed the AGW connection", false);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  input_.append(bytes, static_cast<std::size_t>(n));
  // One read may bring several frames or a piece of one. With 50 bytes waiting and a length of 5,
  // the first 41 are handled and 9 wait for more.
  while (input_.size() >= 36) {
    const std::uint32_t length = le_at(input_, 28, 4);
    if (input_.size() < 36 + length) break;
    const char kind = input_[4];
    const std::string from = trimmed_call(input_.substr(8, 10));
    const std::string to = trimmed_call(input_.substr(18, 10));
    const std::string data = input_.substr(36, length);
    input_.erase(0, 36 + length);
    handle(kind, from, to, data);
  }
}

void ServerStation::handle(char kind, const std::string& from, const std::string& to,
                           const std::string& data) {
  if (plain_call(to) != plain_call(bbs_call_)) return;
  if (kind == 'C' && data.starts_with("*** CONNECTED To Station")) {
    // As pi_pacsat: a station already on the uplink (or a second one) is
    // disconnected, and gets no LOGIN_RESP; the link it had stays until the
    // TNC says it is down.
    if (linked_) {
      ++refused_;
      return send_frame('d', 0, bbs_call_, from, "");
    }
    linked_ = true;
    // Set before send_packets(), which addresses its frames to caller_.
    caller_ = from;
    last_frame_ = Clock::now();
    connections_.push_back(Connection{from, last_frame_, 0, 0, {}});
    return send_packets(server_.connected(from));
  }
  // Also drops what still comes in after end_link(), such as the TNC's own 'd' for a link that was
  // ended from here.
  if (!linked_ || plain_call(from) != plain_call(caller_)) return;
  if (kind == 'd') {
    std::string text = data.substr(0, data.find('\0'));
    while (text.ends_with('\r')) text.pop_back();
    return end_link(text, false);
  }
  if (kind != 'D') return;
  last_frame_ = Clock::now();
  // Never empty here: linked_ is set only together with a new entry.
  Connection& connection = connections_.back();
  if (is_data_packet(data)) {
    ++connection.data_packets;
    connection.data_bytes += data.size() - 2;
  }
  bool disconnect = false;
  send_packets(server_.frame(data, disconnect));
  // After send_packets(), so the server's last answer goes out ahead of the 'd'.
  if (disconnect) end_link("server", true);
}

// Every end of a link comes through here. tell_tnc is false when the TNC reported the end itself
// or is gone. The next beacon is put off by a full interval from now.
void ServerStation::end_link(const std::string& why, bool tell_tnc) {
  if (tell_tnc) send_frame('d', 0, bbs_call_, caller_, "");
  linked_ = false;
  server_.link_down();
  if (!connections_.empty() && connections_.back().end.empty()) connections_.back().end = why;
  next_beacon_ = Clock::now() + beacon_interval_;
}

void ServerStation::send_frame(char kind, std::uint8_t pid, const std::string& from,
                               const std::string& to, const std::string& data) {
  if (fd_ < 0) return;
  const std::string out = agw_frame(0, kind, pid, from, to, data);
  // MSG_NOSIGNAL keeps a connection closed by the TNC from killing the test with SIGPIPE;
  // read_tnc() notices the close.
  [[maybe_unused]] const ssize_t n = ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
}

void ServerStation::send_packets(const std::vector<std::string>& packets) {
  for (const std::string& packet : packets) send_frame('D', 0xF0, bbs_call_, caller_, packet);
}

}  // namespace tovrank::test
