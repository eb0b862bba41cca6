// A stand-in for the station's TNC program and the PACSAT server behind it,
// for the uploader's tests. StandInServer follows the servers' FTL0 upload
// state machine as read in their code (pi_pacsat's ftl0.c), in memory.
// StandInTnc is an AGW server on a loopback port of the test's choosing that
// connects by callsign, passes connected data to the server and back, and
// can drop the link, close, delay, and pass on monitored frames. Both parse
// every byte themselves, apart from the uploader's own codecs.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovrank::test {

// An upload file: the worked example's header with `body` behind it, its
// file size and both checksums made for it, file number 0.
std::string upload_file_bytes(const std::string& body);
// `file` with `number` in item 0x01 and the header checksum made again, as
// the server must store it.
std::string with_file_number(std::string file, std::uint32_t number);
// As upload_file_bytes, with `items` (whole items: id, length, value) put
// before the end item, and the body offset, size and checksums made again.
std::string upload_file_with_items(const std::string& body, const std::string& items);
// `file` (of the worked example's header) expiring at `expire`, its header
// checksum made again: for tests on the real clock.
std::string with_expire_time(std::string file, std::uint32_t expire);

class StandInServer {
 public:
  struct Upload {
    std::uint32_t length = 0;
    std::string bytes;  // the whole packets received so far
    std::string caller;
  };

  // --- Settings.
  int login_info_length = 8;  // pi_pacsat's, not the protocol's 5
  std::uint32_t next_number = 0x0301;
  std::uint32_t max_file_size = 153600;
  // Answers the next UPLOAD_CMDs with these codes (0: as the server would).
  std::deque<int> upload_errors;
  // NAKs the next DATA_ENDs with these codes (0: checks the file).
  std::deque<int> data_end_naks;
  bool silent = false;    // answers no UPLOAD_CMD
  bool nonsense = false;  // answers UPLOAD_CMD with a packet of type 9
  // A continue of a file stored already: ER_FILE_COMPLETE. Off, it answers
  // ER_NO_SUCH_FILE_NUMBER, as pi_pacsat does once it has stored the file.
  bool complete_on_continue = false;
  // pi_pacsat's table of uploads: this many numbers, finished or not; a new
  // UPLOAD_CMD past it evicts the oldest and deletes its partial file. 0:
  // no limit.
  std::size_t table_size = 0;
  // A new file's UL_GO_RESP at an offset of its length, as no server should.
  bool go_at_end_for_new = false;
  // Its uplink closed: every UPLOAD_CMD gets ER_ILL_FORMED_CMD.
  bool uplink_closed = false;

  // --- What it holds and saw.
  std::map<std::uint32_t, std::string> files;  // stored, by number
  std::map<std::uint32_t, Upload> uploads;     // under way
  std::vector<std::string> faults;             // where a real server would break
  std::vector<std::pair<std::uint32_t, std::uint32_t>> upload_cmds;  // continue, length
  int logins = 0;

  // The packets to send when `caller` connects.
  std::vector<std::string> connected(const std::string& caller);
  // The packets that answer one connected frame; `disconnect` is set when
  // the server ends the link after them.
  std::vector<std::string> frame(const std::string& data, bool& disconnect);
  // The link went down: what was received stays for a continue.
  void link_down();

 private:
  enum class State { none, cmd_ok, data_rx };
  std::vector<std::string> upload_cmd(const std::string& info);
  std::vector<std::string> data_end();
  State state_ = State::none;
  std::string caller_;
  std::uint32_t file_ = 0;
  std::deque<std::uint32_t> table_;
};

// One AGW frame as the stand-in saw it from the uploader.
struct SeenFrame {
  std::uint8_t port = 0;
  char kind = 0;
  std::uint8_t pid = 0;
  std::string call_from;
  std::string call_to;
  std::string data;
};

class StandInTnc {
 public:
  explicit StandInTnc(std::string bbs_call = "Q9SAT-12");
  // Closes every socket and ends its thread.
  ~StandInTnc();
  StandInTnc(const StandInTnc&) = delete;
  StandInTnc& operator=(const StandInTnc&) = delete;

  int port() const { return port_; }
  const std::string& bbs_call() const { return bbs_call_; }

  // Runs `f` on the server and the TNC's records under the lock.
  template <typename F>
  auto with(F f) {
    std::lock_guard<std::mutex> hold(mutex_);
    return f(server_);
  }
  // Waits (at most timeout_ms) until `done` holds; false when it never did.
  bool wait_until(const std::function<bool(const StandInServer&)>& done, int timeout_ms = 10000);
  bool wait_monitoring(int timeout_ms = 10000);

  // Once: the link goes down when the connected data received would pass
  // `bytes`; the frame that would pass it is lost.
  void drop_after(std::size_t bytes);
  // Once: the TNC closes its TCP connection at the connected frame number
  // `frames` (1 the first), which is lost.
  void close_at_frame(int frames);
  // Once: a connect finds the old link still up, and no LOGIN_RESP comes.
  void hold_old_link_once();
  // Each frame of the uploader waits this long before it is handled.
  void set_delay(std::chrono::milliseconds delay);
  // What 'Y' answers.
  void set_outstanding(int frames);
  // As direwolf 1.6: once a link of an AGW connection is lost, 'Y' on that
  // connection counts `frames` more for good; a new connection starts clean.
  void keep_counting_lost_frames(int frames);
  // Every byte to the uploader goes one a second.
  void trickle();
  // The server's packets go one byte a connected frame, a frame a second.
  void trickle_packets();
  // The radio as it is: connected frames queue at the TNC and go on the air
  // at `bits_per_second`, up to `maxframe` in one transmission, each
  // transmission keying up for `txdelay`; the far end's acknowledgement
  // takes another key-up. 'Y' counts the frames queued and unacknowledged.
  void pace(int bits_per_second, int maxframe, std::chrono::milliseconds txdelay);
  struct Air {
    int transmissions = 0;
    int frames = 0;
    std::size_t bytes = 0;  // on the air: each frame with its AX.25 header, FCS and flag
  };
  Air air() const;
  // The answer to the uploader's disconnect comes this much later.
  void confirm_disconnect_after(std::chrono::milliseconds delay);
  // Whether that answer reached an uploader still connected.
  bool confirmation_reached() const;
  // A UI frame from `from`, passed on when the client monitors. False when
  // monitoring was off.
  bool monitor(const std::string& from, const std::string& to, const std::string& text);

  std::vector<SeenFrame> frames() const;
  int tcp_clients() const;

  // The broadcast side. Unproto ('M') and raw ('K') frames of the client
  // go to `handler`, called with the TNC's lock held (it must not call
  // back into the TNC).
  void on_ui(std::function<void(const SeenFrame&)> handler);
  // A UI frame heard on the air, passed on as a raw 'K' frame (port byte,
  // AX.25 addresses, control, PID, info) when the client asked for raw
  // frames with 'k'. False when it did not.
  bool send_ui(const std::string& from, const std::string& to, std::uint8_t pid,
               const std::string& info);
  bool wait_raw(int timeout_ms = 10000);

 private:
  struct Client {
    int fd = -1;
    int stale = 0;  // frames of a lost link still counted
    std::string input;
    bool monitoring = false;
    bool linked = false;
    std::uint8_t link_port = 0;
    std::string caller;
    std::size_t data_bytes = 0;
    int data_frames = 0;
    bool raw = false;
  };
  void run();
  void accept_client();
  void read_client();
  void handle(const SeenFrame& frame);
  void handle_data(const SeenFrame& frame);
  void send_frame(char kind, std::uint8_t port, std::uint8_t pid, const std::string& from,
                  const std::string& to, const std::string& data);
  void send_packets(const std::vector<std::string>& packets);
  void link_lost(const std::string& text);
  void close_client();
  void wake();

  std::string bbs_call_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  StandInServer server_;
  Client client_;
  std::vector<SeenFrame> frames_;
  std::vector<std::string> pending_monitor_;
  std::size_t drop_after_ = SIZE_MAX;
  int close_at_ = 0;
  bool hold_old_link_ = false;
  bool holding_ = false;
  std::chrono::milliseconds delay_{0};
  int outstanding_ = 0;
  int lost_frames_ = 0;
  bool trickle_ = false;
  bool trickle_packets_ = false;
  std::deque<std::string> slow_packets_;  // one-byte packets' parts, one a second
  std::string trickled_;                  // bytes still to go, one a second
  std::chrono::steady_clock::time_point next_byte_{};
  std::chrono::milliseconds confirm_delay_{0};
  std::chrono::steady_clock::time_point confirm_at_{};
  std::string confirm_text_;
  bool confirm_pending_ = false;
  bool confirmation_reached_ = false;
  void send_bytes(const std::string& bytes);
  void deliver_data(const std::string& data);
  void pace_due(std::chrono::steady_clock::time_point now);
  int bits_per_second_ = 0;
  int maxframe_ = 7;
  std::chrono::milliseconds txdelay_{0};
  std::deque<std::string> queued_;      // at the TNC, not yet on the air
  std::vector<std::string> in_flight_;  // sent, not yet acknowledged
  std::chrono::steady_clock::time_point acked_at_{};
  bool keyed_ = false;
  std::chrono::steady_clock::time_point frames_at_{};
  Air air_;
  void send_due();
  int clients_ = 0;
  bool stopping_ = false;
  std::function<void(const SeenFrame&)> ui_handler_;
  std::thread thread_;
};

}  // namespace tovrank::test
