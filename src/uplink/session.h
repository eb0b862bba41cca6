// One AX.25 connection to the PACSAT server and the FTL0 uploads in it, as
// a state machine with one function per state and event, the shape of the
// servers' own FTL0 code. Each file is copied into the private work
// directory before its UPLOAD_CMD, and the server's number goes into that
// copy's header before it is sent; every step that changes what the server
// holds is saved before it is taken, so a lost link resumes at the next
// pass and a crash never sends a file twice.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pfh/pfh_reader.h"
#include "platform/platform.h"
#include "uplink/agw.h"
#include "uplink/ftl0.h"
#include "uplink/outbox.h"
#include "uplink/tnc.h"

namespace tovrank::uplink {

struct SessionConfig {
  std::string mycall;
  std::string satellite;  // the server's BBS callsign
  std::uint8_t port = 0;  // the TNC's radio port, 0 the first
  int paclen = 256;       // bytes of one connected frame: one FTL0 packet at most
  int timeout_seconds = 60;
  int window = 7;       // frames we leave queued at the TNC: one transmission's worth
  bool resend = false;  // send again the files that may already be stored
};

// The server's idle timer: about 31 s without a frame and it disconnects.
inline constexpr int kServerIdleMs = 30000;
// The longest wait for LOGIN_RESP, and for the TNC to confirm a disconnect.
inline constexpr int kLoginMs = 10000;
inline constexpr int kDisconnectMs = 10000;

enum class SessionState {
  connecting,
  awaiting_login,
  reconnecting,
  awaiting_go,
  sending,
  awaiting_ack,
  disconnecting,
  done,
};

struct SessionResult {
  bool logged_in = false;
  // Paths of the files the server holds now (acknowledged, or
  // ER_FILE_COMPLETE), as their Outbox::path_of gives them.
  std::set<std::string> uploaded;
  bool link_lost = false;  // the AX.25 link went down under us
  bool tnc_lost = false;   // the TNC closed its connection or went out of step
  // Ended with our disconnect confirmed by the TNC: its AGW connection can
  // take the next link. Anything else is followed by a fresh one.
  bool clean = false;
  int signal = 0;  // a signal ended the connection
};

class Session {
 public:
  Session(Platform& os, Tnc& tnc, const SessionConfig& config, Log log);
  ~Session();
  // Connects and uploads `jobs` in their order while the link holds, then
  // disconnects.
  SessionResult run(std::vector<UploadJob> jobs);
  SessionState state() const { return state_; }

 private:
  // Events from the TNC and the clock, dispatched on the state.
  void on_frame(const AgwFrame& frame);
  void on_packet(const Ftl0Packet& packet);
  void on_timeout();
  void on_link_down(const AgwFrame& frame);
  void on_signal();

  // One function per state and event.
  void connecting_on_connected();
  void connecting_on_timeout();
  void awaiting_login_on_login(const Ftl0Packet& packet);
  void awaiting_login_on_timeout();
  void reconnecting_on_disconnected();
  void awaiting_go_on_go(const Ftl0Packet& packet);
  void awaiting_go_on_error(const Ftl0Packet& packet);
  void sending_on_outstanding(const AgwFrame& frame);
  void sending_on_nak(const Ftl0Packet& packet);
  void sending_on_timeout();
  void awaiting_ack_on_ack();
  void awaiting_ack_on_nak(const Ftl0Packet& packet);
  void disconnecting_on_disconnected();

  // Actions.
  void enter(SessionState state);
  void start_next_file();
  void send_upload_cmd(std::uint32_t continue_file);
  bool make_work_copy(std::uint32_t file_number, std::string& error, bool& changed);
  void pump();
  void report_progress();
  void ask_outstanding();
  void nonsense(const std::string& what);
  void disconnect(const std::string& why, Priority priority);
  void file_failed(int code, const std::string& when, bool final_refusal);
  void link_fault(const std::string& what);
  void close_work_copy();
  bool send_frame(const AgwFrame& frame);
  bool send_data(const std::string& packet);
  AgwFrame to_server(char kind) const;
  bool ours(const AgwFrame& frame) const;
  const UploadJob& job() const { return jobs_[current_]; }
  UploadRecord* job_record();
  std::string file_text() const;

  Platform& os_;
  Tnc& tnc_;
  SessionConfig config_;
  Log log_;
  SessionState state_ = SessionState::done;
  std::int64_t deadline_ = 0;  // steady_ms at which the state's wait ends
  SessionResult result_;
  Ftl0Decoder decoder_;
  std::vector<UploadJob> jobs_;
  std::size_t current_ = 0;
  bool reconnected_ = false;
  // The file under way.
  std::uint32_t continue_file_ = 0;
  bool started_again_ = false;  // once per file
  std::uint32_t file_number_ = 0;
  std::uint32_t sent_ = 0;
  int progress_tenths_ = 0;  // tenths of the file logged as sent
  std::unique_ptr<RawFile> work_;
  WorkDir* work_dir_ = nullptr;  // where work_ stands
  pfhinfo::FileReport report_;   // of the work copy
  // Files of this length or more find no room this time.
  std::uint64_t room_below_ = UINT64_MAX;
  // Flow: frames we may queue before asking again how many are queued.
  int allowance_ = 0;
  bool asked_ = false;
  // What the TNC counts for this link before we queued anything: frames of
  // an earlier link it may still count.
  std::int64_t baseline_ = -1;
  bool baseline_asked_ = false;
  std::int64_t last_queued_ms_ = 0;  // when we last queued a frame
};

}  // namespace tovrank::uplink
