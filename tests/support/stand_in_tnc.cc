/*
 * Plays the far side of a packet-radio upload for tests: a TNC that speaks AGW frames on a
 * loopback TCP port, with an FTL0 file server behind it. The TNC's own thread polls the socket,
 * cuts the input into frames and passes them to handle(); link data goes on to
 * StandInServer::frame, and the packets it returns travel back as 'D' frames. The server is a
 * small state machine, moved by login, commands, data and loss of the link. Test threads set
 * faults and read results under mutex_, which the TNC thread also holds while it works.
 */
#include "support/stand_in_tnc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "support/bytes.h"
#include "support/worked_example.h"

namespace tovrank::test {

namespace {

// The worked example's items, by the offset of their value.
constexpr std::size_t kNumberAt = 5;
// These offsets fit the worked example's fixed layout: after the 2-byte mark, each item is a
// 2-byte id, a length byte and its value, so the first value stands at 2 + 3 = 5.
constexpr std::size_t kSizeAt = 29;
constexpr std::size_t kBodySumAt = 58;
// The body checksum's two bytes end at 60 and the next item's three-byte head puts this value at
// 63.
constexpr std::size_t kHeaderSumAt = 63;

// FTL0 as pi_pacsat's ftl0.h numbers it.
enum : int { kData = 0, kDataEnd, kLoginResp, kUploadCmd, kGoResp, kErrorResp, kAckResp, kNakResp };
// One numbering serves both kErrorResp and kNakResp. 0 is not an error: the queues of forced
// errors use it for "let this one pass".
enum : int {
  kIllFormed = 1,
  kBadContinue = 2,
  kNoSuchFile = 4,
  kFileComplete = 12,
  kNoRoom = 13,
  kBadHeader = 14,
  kHeaderCheck = 15,
  kBodyCheck = 16,
};

// Overwrites in place, so the items behind it keep their offsets. `at` must lie within the string,
// or replace throws.
void put_at(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
  bytes.replace(at, width, le(value, width));
}

// The length is 11 bits: the low eight in the first byte, the high three above the 5-bit type in
// the second. 300 bytes (0x12C) of type 3 give 0x2C, then 3 | 1 << 5 = 0x23. An info of more than
// 2047 bytes would lose its upper length bits.
std::string packet(int type, const std::string& info = {}) {
  std::string out;
  out.push_back(static_cast<char>(info.size() & 0xFF));
  out.push_back(static_cast<char>(type | ((info.size() >> 8) & 7) << 5));
  return out + info;
}

std::string code_byte(int code) { return std::string(1, static_cast<char>(code)); }

// The header as pi_pacsat's loader and dir_validate_file see it: the code
// to answer (0 when sound), and where the header checksum and the file
// number stand.
struct HeaderCheck {
  int code = 0;
  // Filled in only when code is 0; a refused file leaves it 0, so look at code first.
  std::uint32_t number = 0;
};

// Walks the items instead of using the fixed offsets, so headers with extra items pass too. The
// order of the tests decides the answer when several things are wrong: layout, header checksum,
// file size, then body checksum.
HeaderCheck check_file(const std::string& bytes) {
  HeaderCheck check;
  if (bytes.size() < 2 || bytes.substr(0, 2) != "\xAA\x55") return {kBadHeader, 0};
  std::size_t at = 2;
  // 0 means "not found": no value can stand before offset 5, behind the mark and an item head.
  std::size_t number_at = 0, sum_at = 0, body_sum_at = 0, size_at = 0;
  for (;;) {
    // The item head must be inside the file before its length byte is read, and the value before
    // its offset is kept.
    if (at + 3 > bytes.size()) return {kBadHeader, 0};
    const std::uint32_t id = le_at(bytes, at, 2);
    const std::size_t length = static_cast<unsigned char>(bytes[at + 2]);
    if (at + 3 + length > bytes.size()) return {kBadHeader, 0};
    // A known id with another length is passed over, and the header then fails below as lacking
    // that item. If an id comes twice, the later one counts.
    if (id == 0x01 && length == 4) number_at = at + 3;
    if (id == 0x04 && length == 4) size_at = at + 3;
    if (id == 0x09 && length == 2) body_sum_at = at + 3;
    if (id == 0x0A && length == 2) sum_at = at + 3;
    // Moves past the end item too before the loop stops, so `at` is then the header's length and
    // the first byte of the body.
    at += 3 + length;
    if (id == 0) break;
  }
  if (number_at == 0 || sum_at == 0 || body_sum_at == 0 || size_at == 0) return {kBadHeader, 0};
  // The checksum was made with its own two bytes at zero, so they are zeroed in a copy before
  // summing.
  std::string zeroed = bytes.substr(0, at);
  put_at(zeroed, sum_at, 0, 2);
  if (checksum_of(zeroed) != le_at(bytes, sum_at, 2)) return {kHeaderCheck, 0};
  // The size item counts header and body together: a 150-byte header with a 50-byte body must say
  // 200.
  if (le_at(bytes, size_at, 4) != bytes.size()) return {kBadHeader, 0};
  if (checksum_of(std::string_view(bytes).substr(at)) != le_at(bytes, body_sum_at, 2))
    return {kBodyCheck, 0};
  check.number = le_at(bytes, number_at, 4);
  return check;
}

// Ignores letter case but nothing else: "-0" and no SSID count as different here. The casts matter
// because toupper is undefined for negative char values.
bool same_call(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

// Size and body checksum go in first, because with_file_number then makes the header checksum over
// them. The number is 0, as for a file the server has not numbered yet.
std::string upload_file_bytes(const std::string& body) {
  std::string file = worked_example_header() + body;
  put_at(file, kSizeAt, static_cast<std::uint32_t>(file.size()), 4);
  put_at(file, kBodySumAt, checksum_of(body), 2);
  return with_file_number(file, 0);
}

// Needs a header of the worked example's length, since that many bytes are summed; a file from
// upload_file_with_items does not fit unless its items are empty. The body is untouched, so its
// checksum and the size stay right.
std::string with_file_number(std::string file, std::uint32_t number) {
  const std::size_t header = worked_example_header().size();
  put_at(file, kNumberAt, number, 4);
  put_at(file, kHeaderSumAt, 0, 2);
  put_at(file, kHeaderSumAt, checksum_of(file.substr(0, header)), 2);
  return file;
}

// Keeps the worked example's file number, unlike upload_file_bytes. The header checksum must come
// last, as it covers the size, body checksum and header length written before it.
std::string upload_file_with_items(const std::string& body, const std::string& items) {
  std::string header = worked_example_header();
  // The last three bytes are the end item; anything put behind it would be read as body.
  header.insert(header.size() - 3, items);
  // The item after the header checksum holds the header's length: 63 + 2 + 3 = 68. It lies before
  // the inserted items and so has not moved.
  put_at(header, 68, static_cast<std::uint32_t>(header.size()), 2);
  std::string file = header + body;
  put_at(file, kSizeAt, static_cast<std::uint32_t>(file.size()), 4);
  put_at(file, kBodySumAt, checksum_of(body), 2);
  put_at(file, kHeaderSumAt, 0, 2);
  put_at(file, kHeaderSumAt, checksum_of(file.substr(0, header.size())), 2);
  return file;
}

// Like with_file_number, this relies on the worked example's layout, and changing a header value
// means making the header checksum again.
std::string with_expire_time(std::string file, std::uint32_t expire) {
  const std::size_t header = worked_example_header().size();
  put_at(file, 125, expire, 4);
  put_at(file, kHeaderSumAt, 0, 2);
  put_at(file, kHeaderSumAt, checksum_of(file.substr(0, header)), 2);
  return file;
}

// --- The server.

std::vector<std::string> StandInServer::connected(const std::string& caller) {
  // Kept because an upload belongs to the caller that began it; upload_cmd compares it when asked
  // to continue.
  caller_ = caller;
  state_ = State::cmd_ok;
  ++logins;
  // Login time, flags 0x07 (PFH required, version bits), then padding.
  std::string info = le(0x5F5E1000, 4) + "\x07";
  // Time and flags take 5 bytes. A longer login_info_length pads with zeros, a shorter one cuts
  // the packet's information short.
  info.resize(static_cast<std::size_t>(login_info_length), '\0');
  return {packet(kLoginResp, info)};
}

// Leaves `uploads` alone, so a caller that logs in again can continue from the bytes already held.
void StandInServer::link_down() { state_ = State::none; }

// Returns the packets to send; when `disconnect` is set, the caller sends them first and then
// takes the link down.
std::vector<std::string> StandInServer::frame(const std::string& data, bool& disconnect) {
  disconnect = false;
  if (data.size() < 2) {
    faults.push_back("a frame of fewer than 2 bytes");
    disconnect = true;
    return {};
  }
  // Undoes packet(): 0x2C, 0x23 gives type 3 and length 0x2C | 1 << 8 = 300.
  const int type = static_cast<unsigned char>(data[1]) & 0x1F;
  const std::size_t length =
      static_cast<unsigned char>(data[0]) | (static_cast<unsigned char>(data[1]) >> 5) << 8;
  // Each frame is parsed from its start: a packet split across frames, or
  // two in one, is refused.
  if (length + 2 != data.size()) {
    faults.push_back("a frame that is not one packet");
    disconnect = true;
    return state_ == State::data_rx
               ? std::vector<std::string>{packet(kNakResp, code_byte(kBadHeader))}
               : std::vector<std::string>{};
  }
  const std::string info = data.substr(2);
  if (state_ == State::cmd_ok) {
    if (type == kUploadCmd) return upload_cmd(info);
    disconnect = true;
    return {};
  }
  if (state_ != State::data_rx) {
    disconnect = true;
    return {};
  }
  // file_ was set by the upload command that led to data_rx.
  Upload& upload = uploads[file_];
  if (type == kData) {
    upload.bytes += info;
    // Reaching the announced length exactly is fine. With 450 of 500 bytes held, a packet of 51
    // makes 501 and is refused with kNoRoom; an empty packet gets kBadHeader.
    if (info.empty() || upload.bytes.size() > upload.length) {
      disconnect = true;
      state_ = State::cmd_ok;
      return {packet(kNakResp, code_byte(info.empty() ? kBadHeader : kNoRoom))};
    }
    return {};
  }
  if (type == kDataEnd) {
    // Back to commands before the file is judged, so after ACK or NAK alike the next upload can
    // start on the same link.
    state_ = State::cmd_ok;
    return data_end();
  }
  disconnect = true;
  return {};
}

// The information is two 4-byte numbers: the file to continue, or 0 for a new one, and the full
// length. A refusal leaves the state at cmd_ok, so the client may ask again without a new login.
std::vector<std::string> StandInServer::upload_cmd(const std::string& info) {
  if (info.size() != 8) return {packet(kErrorResp, code_byte(kIllFormed))};
  const std::uint32_t cont = le_at(info, 0, 4);
  const std::uint32_t length = le_at(info, 4, 4);
  // Noted ahead of the forced faults, so a test also sees commands that were refused or left
  // unanswered.
  upload_cmds.emplace_back(cont, length);
  if (silent) return {};
  if (nonsense) return {packet(9, "??")};
  if (!upload_errors.empty()) {
    // One entry is used up per command. {0, 13} lets the first through and refuses the second with
    // kNoRoom.
    const int code = upload_errors.front();
    upload_errors.pop_front();
    if (code != 0) return {packet(kErrorResp, code_byte(code))};
  }
  if (length == 0 || uplink_closed) return {packet(kErrorResp, code_byte(kIllFormed))};
  std::uint32_t offset = 0;
  if (cont == 0) {
    if (length > max_file_size) return {packet(kErrorResp, code_byte(kNoRoom))};
    // The number is spent here, even if the upload is never finished.
    file_ = next_number++;
    uploads[file_] = Upload{length, {}, caller_};
    // 0 means no limit. With a table of 2, a third new upload drops the first, and continuing that
    // one then gets kNoSuchFile. Finished uploads keep their place in table_, where erasing them
    // again does nothing.
    if (table_size != 0) {
      table_.push_back(file_);
      if (table_.size() > table_size) {
        uploads.erase(table_.front());
        table_.pop_front();
      }
    }
    // Answers a new file with an offset equal to its length, as if the server already held it
    // whole.
    if (go_at_end_for_new) {
      state_ = State::data_rx;
      return {packet(kGoResp, le(file_, 4) + le(length, 4))};
    }
  } else {
    // Stored files are looked up first, since data_end takes them out of `uploads`.
    const auto stored = files.find(cont);
    if (stored != files.end()) {
      const bool whole = complete_on_continue && stored->second.size() == length;
      return {packet(kErrorResp, code_byte(whole ? kFileComplete : kNoSuchFile))};
    }
    const auto upload = uploads.find(cont);
    if (upload == uploads.end()) return {packet(kErrorResp, code_byte(kNoSuchFile))};
    if (upload->second.length != length || upload->second.caller != caller_)
      return {packet(kErrorResp, code_byte(kBadContinue))};
    file_ = cont;
    // The client is to resume after the bytes held: with 300 of 500 here, the Go answer says 300.
    offset = static_cast<std::uint32_t>(upload->second.bytes.size());
  }
  state_ = State::data_rx;
  return {packet(kGoResp, le(file_, 4) + le(offset, 4))};
}

std::vector<std::string> StandInServer::data_end() {
  // A copy, because the entry is erased at once. It goes whatever the outcome, so a file answered
  // with a NAK cannot be continued and must be sent anew.
  const Upload upload = uploads[file_];
  uploads.erase(file_);
  if (!data_end_naks.empty()) {
    const int code = data_end_naks.front();
    data_end_naks.pop_front();
    if (code != 0) return {packet(kNakResp, code_byte(code))};
  }
  const HeaderCheck check = check_file(upload.bytes);
  if (check.code != 0) return {packet(kNakResp, code_byte(check.code))};
  // A wrong number is noted as a fault for the test to find, yet the file is still stored under
  // file_ and acknowledged.
  if (check.number == 0) faults.push_back("file stored with number 0: pi_pacsat aborts here");
  if (check.number != file_)
    faults.push_back("file " + std::to_string(file_) + " stored with number " +
                     std::to_string(check.number));
  files[file_] = upload.bytes;
  return {packet(kAckResp)};
}

// --- The TNC.

StandInTnc::StandInTnc(std::string bbs_call) : bbs_call_(std::move(bbs_call)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the kernel picks a free one
  socklen_t size = sizeof address;
  // The order counts: getsockname can tell the port the kernel picked only after bind.
  if (listen_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 4) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    std::perror("stand-in TNC");
    std::abort();
  }
  port_ = ntohs(address.sin_port);
  // Started last, when the sockets, the pipe and the port it relies on are ready.
  thread_ = std::thread([this] { run(); });
}

StandInTnc::~StandInTnc() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  // Gets the thread out of poll without waiting for its timeout. The join comes before the closes
  // because the thread uses these descriptors until it ends.
  wake();
  thread_.join();
  if (client_.fd >= 0) ::close(client_.fd);
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void StandInTnc::wake() {
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
}

// Looks every 10 ms and lets go of the lock in between, so the TNC thread can get on. `done` runs
// with mutex_ held and must not call a method that locks it. A timeout of 0 gives false without a
// look.
bool StandInTnc::wait_until(const std::function<bool(const StandInServer&)>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (done(server_)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool StandInTnc::wait_monitoring(int timeout_ms) {
  return wait_until([this](const StandInServer&) { return client_.monitoring; }, timeout_ms);
}

void StandInTnc::drop_after(std::size_t bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  drop_after_ = bytes;
}

void StandInTnc::close_at_frame(int frames) {
  std::lock_guard<std::mutex> hold(mutex_);
  close_at_ = frames;
}

// The next connect is confirmed but brings no login, and data is dropped until the client
// disconnects.
void StandInTnc::hold_old_link_once() {
  std::lock_guard<std::mutex> hold(mutex_);
  hold_old_link_ = true;
}

void StandInTnc::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> hold(mutex_);
  delay_ = delay;
}

void StandInTnc::set_outstanding(int frames) {
  std::lock_guard<std::mutex> hold(mutex_);
  outstanding_ = frames;
}

// When a link is lost, this many frames are added to later 'Y' answers to the same client, as if
// still waiting; 0 turns it off.
void StandInTnc::keep_counting_lost_frames(int frames) {
  std::lock_guard<std::mutex> hold(mutex_);
  lost_frames_ = frames;
}

void StandInTnc::trickle() {
  std::lock_guard<std::mutex> hold(mutex_);
  trickle_ = true;
}

void StandInTnc::trickle_packets() {
  std::lock_guard<std::mutex> hold(mutex_);
  trickle_packets_ = true;
}

// A rate of 0 turns pacing off. maxframe must be at least 1, or no queued frame leaves.
void StandInTnc::pace(int bits_per_second, int maxframe, std::chrono::milliseconds txdelay) {
  std::lock_guard<std::mutex> hold(mutex_);
  bits_per_second_ = bits_per_second;
  maxframe_ = maxframe;
  txdelay_ = txdelay;
}

StandInTnc::Air StandInTnc::air() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return air_;
}

// One transmission at a time: the queued frames up to maxframe, then the
// far end's acknowledgement; only then does the server see them.
void StandInTnc::pace_due(std::chrono::steady_clock::time_point now) {
  constexpr std::size_t kFrameOverhead = 19;  // two addresses, control, PID, FCS, a flag
  if (!in_flight_.empty()) {
    if (now < acked_at_) return;
    // Moved out before delivery, because deliver_data may lose the link, and link_lost clears
    // in_flight_ while this loop would still be walking it.
    const std::vector<std::string> frames = std::move(in_flight_);
    in_flight_.clear();
    for (const std::string& data : frames) deliver_data(data);
  }
  // Tested after the delivery above, which may have ended the link.
  if (queued_.empty() || !client_.linked) {
    keyed_ = false;
    return;
  }
  // Keyed up at the first frame queued; what is queued by the end of the
  // TXDELAY goes in the same transmission, as direwolf sends it.
  if (!keyed_) {
    keyed_ = true;
    frames_at_ = now + txdelay_;
  }
  if (now < frames_at_) return;
  keyed_ = false;
  std::size_t bits = 0;
  while (!queued_.empty() && static_cast<int>(in_flight_.size()) < maxframe_) {
    bits += (queued_.front().size() + kFrameOverhead) * 8;
    air_.bytes += queued_.front().size() + kFrameOverhead;
    ++air_.frames;
    in_flight_.push_back(std::move(queued_.front()));
    queued_.pop_front();
  }
  ++air_.transmissions;
  // At 1200 bit/s a frame of 131 data bytes has (131 + 19) * 8 = 1200 bits and takes 1000 ms. The
  // answer adds 152 bits, 126 ms, and a TXDELAY; with one of 300 ms the server sees the frame 1426
  // ms from now.
  const auto on_air = std::chrono::milliseconds(bits * 1000 / bits_per_second_);
  const auto answer =
      std::chrono::milliseconds(kFrameOverhead * 8 * 1000 / bits_per_second_) + txdelay_;
  acked_at_ = now + on_air + answer;
}

void StandInTnc::confirm_disconnect_after(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> hold(mutex_);
  confirm_delay_ = delay;
}

bool StandInTnc::confirmation_reached() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return confirmation_reached_;
}

void StandInTnc::send_bytes(const std::string& bytes) {
  if (client_.fd < 0) return;
  // Whole frames are joined into one stream here and send_due lets out a byte a second, so the
  // client must cope with AGW frames cut anywhere.
  if (trickle_) {
    trickled_ += bytes;
    return;
  }
  // Without MSG_NOSIGNAL, writing to a client that has hung up would raise SIGPIPE and end the
  // test program.
  [[maybe_unused]] const ssize_t n = ::send(client_.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// What waits for its time: a trickled byte, a late disconnect answer.
void StandInTnc::send_due() {
  const auto now = std::chrono::steady_clock::now();
  if (client_.fd >= 0 && !trickled_.empty() && now >= next_byte_) {
    [[maybe_unused]] const ssize_t n = ::send(client_.fd, trickled_.data(), 1, MSG_NOSIGNAL);
    trickled_.erase(0, 1);
    next_byte_ = now + std::chrono::seconds(1);
  }
  // Here the AGW frame is whole but carries a single byte of a packet, so the client must join
  // packets across 'D' frames.
  if (client_.linked && !slow_packets_.empty() && now >= next_byte_) {
    send_frame('D', client_.link_port, 0xF0, bbs_call_, client_.caller, slow_packets_.front());
    slow_packets_.pop_front();
    next_byte_ = now + std::chrono::seconds(1);
  }
  if (bits_per_second_ > 0) pace_due(now);
  // Until this moment the link still counts as up, and data that arrives is still delivered.
  if (confirm_pending_ && now >= confirm_at_) {
    confirm_pending_ = false;
    if (client_.fd >= 0) {
      confirmation_reached_ = true;
      link_lost(confirm_text_);
    }
  }
}

// Only queues the frame; the TNC thread does the sending. False means the client has not turned
// monitoring on, so call wait_monitoring first.
bool StandInTnc::monitor(const std::string& from, const std::string& to, const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!client_.monitoring) return false;
  const std::string data = " 1:Fm " + from + " To " + to +
                           " <UI pid=F0 Len=" + std::to_string(text.size()) + " >[00:00:00]\r" +
                           text + "\r";
  pending_monitor_.push_back(agw_frame(0, 'U', 0, from, to, data));
  wake();
  return true;
}

std::vector<SeenFrame> StandInTnc::frames() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return frames_;
}

int StandInTnc::tcp_clients() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return clients_;
}

// The handler runs on the TNC thread with mutex_ held: calling send_ui, monitor or frames from it
// would deadlock.
void StandInTnc::on_ui(std::function<void(const SeenFrame&)> handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  ui_handler_ = std::move(handler);
}

bool StandInTnc::wait_raw(int timeout_ms) {
  return wait_until([this](const StandInServer&) { return client_.raw; }, timeout_ms);
}

bool StandInTnc::send_ui(const std::string& from, const std::string& to, std::uint8_t pid,
                         const std::string& info) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!client_.raw || client_.fd < 0) return false;
  pending_monitor_.push_back(agw_frame(0, 'K', 0, from, to, raw_ui(from, to, pid, info)));
  wake();
  return true;
}

void StandInTnc::run() {
  for (;;) {
    // poll skips an entry whose descriptor is -1, which is how the third stays idle without a
    // client.
    pollfd watch[3] = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopping_) return;
      watch[2].fd = client_.fd;
    }
    // Waits without the lock, so tests can get in. The 50 ms limit keeps send_due running on a
    // quiet socket, and is also how finely its times are kept.
    if (::poll(watch, 3, 50) < 0) continue;
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return;
    send_due();
    if (watch[0].revents != 0) {
      char bytes[64];
      [[maybe_unused]] const ssize_t n = ::read(wake_[0], bytes, sizeof bytes);
      // Sends whatever is queued, so several wake bytes taken by one read lose nothing. These
      // frames bypass send_bytes and are not trickled.
      for (const std::string& frame : pending_monitor_) {
        if (client_.fd < 0) break;
        [[maybe_unused]] const ssize_t sent =
            ::send(client_.fd, frame.data(), frame.size(), MSG_NOSIGNAL);
      }
      pending_monitor_.clear();
    }
    if (watch[1].revents != 0) accept_client();
    if (watch[2].fd >= 0 && watch[2].revents != 0) read_client();
  }
}

void StandInTnc::accept_client() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // One uploader at a time, as the tests run them.
  if (client_.fd >= 0) close_client();
  // A fresh Client forgets half-read input, the link and the monitoring and raw switches of the
  // one before.
  client_ = Client{};
  client_.fd = fd;
  ++clients_;
}

void StandInTnc::close_client() {
  // The server must hear of it before client_ is reset, which forgets that there was a link. No
  // 'd' frame goes out, as the socket itself closes.
  if (client_.linked) server_.link_down();
  ::close(client_.fd);
  client_ = Client{};
}

void StandInTnc::read_client() {
  char bytes[4096];
  const ssize_t n = ::recv(client_.fd, bytes, sizeof bytes, 0);
  if (n <= 0) return close_client();
  client_.input.append(bytes, static_cast<std::size_t>(n));
  // TCP keeps no frame bounds, so input gathers until a 36-byte head and its data are there: a
  // length of 10 needs 46 bytes. fd is tested again because handling a frame may close the client.
  while (client_.fd >= 0 && client_.input.size() >= 36) {
    const std::string& in = client_.input;
    const std::uint32_t length = le_at(in, 28, 4);
    if (in.size() < 36 + length) break;
    SeenFrame frame;
    frame.port = static_cast<std::uint8_t>(in[0]);
    frame.kind = in[4];
    frame.pid = static_cast<std::uint8_t>(in[6]);
    frame.call_from = trimmed_call(in.substr(8, 10));
    frame.call_to = trimmed_call(in.substr(18, 10));
    frame.data = in.substr(36, length);
    client_.input.erase(0, 36 + length);
    // Recorded before it is handled, so frames that are ignored later show up in frames() too.
    frames_.push_back(frame);
    if (delay_.count() > 0) {
      // Sleeps unlocked so tests are not held up, then locks again because run's lock_guard still
      // expects to own the mutex.
      mutex_.unlock();
      std::this_thread::sleep_for(delay_);
      mutex_.lock();
    }
    handle(frame);
  }
}

void StandInTnc::send_frame(char kind, std::uint8_t port, std::uint8_t pid, const std::string& from,
                            const std::string& to, const std::string& data) {
  if (client_.fd < 0) return;
  send_bytes(agw_frame(port, kind, pid, from, to, data));
}

void StandInTnc::send_packets(const std::vector<std::string>& packets) {
  for (const std::string& p : packets) {
    // The login answer is sent whole; later packets are cut into single bytes for send_due.
    if (trickle_packets_ && server_.logins > 0 && p.size() > 1 &&
        (static_cast<unsigned char>(p[1]) & 0x1F) != kLoginResp) {
      for (const char c : p) slow_packets_.emplace_back(1, c);
      continue;
    }
    send_frame('D', client_.link_port, 0xF0, bbs_call_, client_.caller, p);
  }
}

void StandInTnc::link_lost(const std::string& text) {
  // Paced frames not yet delivered are lost with the link; the server never sees them.
  queued_.clear();
  in_flight_.clear();
  // Must come before linked is cleared, since only a link that was up leaves frames behind.
  if (client_.linked && lost_frames_ != 0) client_.stale = lost_frames_;
  client_.linked = false;
  server_.link_down();
  send_frame('d', client_.link_port, 0, bbs_call_, client_.caller, text);
}

void StandInTnc::handle(const SeenFrame& frame) {
  switch (frame.kind) {
    case 'R':
      return send_frame('R', 0, 0, "", "", le(2005, 4) + le(127, 4));
    case 'G':
      return send_frame('G', 0, 0, "", "", std::string("1;Port1 stand-in TNC;") + '\0');
    case 'X':
      return send_frame('X', frame.port, 0, frame.call_from, "", std::string(1, '\1'));
    case 'm':
      // A toggle, as is 'k' below: a second 'm' turns monitoring off again.
      client_.monitoring = !client_.monitoring;
      return;
    case 'Y':
      // The sum a client watches to see its data drain: with 2 stale, 3 queued, 4 in flight and
      // outstanding_ at 0 it reads 9.
      return send_frame('Y', frame.port, 0, frame.call_from, frame.call_to,
                        le(static_cast<std::uint32_t>(outstanding_ + client_.stale +
                                                      queued_.size() + in_flight_.size()),
                           4));
    case 'C': {
      // direwolf names a station of SSID 0 without "-0".
      const std::string caller = frame.call_from.ends_with("-0")
                                     ? frame.call_from.substr(0, frame.call_from.size() - 2)
                                     : frame.call_from;
      if (!same_call(frame.call_to, bbs_call_)) {
        return send_frame('d', frame.port, 0, frame.call_to, frame.call_from,
                          "*** DISCONNECTED RETRYOUT With " + frame.call_to + "\r");
      }
      // Port and caller are set before anything is sent, because send_packets addresses its frames
      // from them.
      client_.link_port = frame.port;
      client_.caller = caller;
      client_.linked = true;
      send_frame('C', frame.port, 0, bbs_call_, caller,
                 "*** CONNECTED With Station " + bbs_call_ + "\r");
      if (hold_old_link_) {
        // The old link is still up: the server has logged in long ago.
        hold_old_link_ = false;
        holding_ = true;
        return;
      }
      return send_packets(server_.connected(caller));
    }
    case 'd':
      if (!client_.linked) return;
      holding_ = false;
      if (confirm_delay_.count() > 0) {
        confirm_pending_ = true;
        confirm_at_ = std::chrono::steady_clock::now() + confirm_delay_;
        confirm_text_ = "*** DISCONNECTED From Station " + bbs_call_ + "\r";
        return;
      }
      return link_lost("*** DISCONNECTED From Station " + bbs_call_ + "\r");
    case 'D':
      return handle_data(frame);
    case 'k':
      client_.raw = !client_.raw;
      return;
    case 'M':
    case 'K':
      if (ui_handler_) ui_handler_(frame);
      return;
    default:
      return;
  }
}

void StandInTnc::handle_data(const SeenFrame& frame) {
  if (!client_.linked || holding_) return;
  if (bits_per_second_ > 0) {
    queued_.push_back(frame.data);
    return;
  }
  deliver_data(frame.data);
}

void StandInTnc::deliver_data(const std::string& data) {
  if (!client_.linked) return;
  const SeenFrame frame{0, 'D', 0xF0, client_.caller, bbs_call_, data};
  // Counted before the tests below, so the frame numbered close_at_ is the one that closes the
  // socket, unseen by the server.
  ++client_.data_frames;
  if (close_at_ != 0 && client_.data_frames == close_at_) {
    close_at_ = 0;
    return close_client();
  }
  // A frame that would pass the limit is lost whole: with a limit of 1000 and 900 bytes through,
  // one of 200 drops the link and the server keeps 900. The limit is then lifted, so the next link
  // is spared.
  if (client_.data_bytes + frame.data.size() > drop_after_) {
    drop_after_ = SIZE_MAX;
    return link_lost("*** DISCONNECTED RETRYOUT With " + bbs_call_ + "\r");
  }
  client_.data_bytes += frame.data.size();
  bool disconnect = false;
  // Answers go out before the link is dropped, so the client gets a NAK ahead of the 'd' frame.
  send_packets(server_.frame(frame.data, disconnect));
  if (disconnect) link_lost("*** DISCONNECTED From Station " + bbs_call_ + "\r");
}

}  // namespace tovrank::test
