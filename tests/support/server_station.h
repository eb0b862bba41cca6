// The satellite's side of a real TNC: an AGW client of the far direwolf
// that registers the server's callsign, takes the AX.25 connections that
// come in for it and runs a StandInServer over them, as pi_pacsat's
// uplink does through its AGW switch. It ends a link where the server
// would (the server's answer, or about 31 s without a frame), refuses a
// connection while a link is up (a 'd', no LOGIN_RESP), and can send a UI
// beacon now and then while no link is up, so an uploader that waits to
// hear the satellite hears it. It parses every byte itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/stand_in_tnc.h"

namespace tovrank::test {

class ServerStation {
 public:
  struct Connection {
    std::string caller;
    std::chrono::steady_clock::time_point start;
    int data_packets = 0;  // FTL0 DATA packets received whole
    std::size_t data_bytes = 0;
    std::string end;  // how it ended: direwolf's text, "server", "T3"; empty while up
  };

  explicit ServerStation(std::string bbs_call = "Q9SAT-12");
  // Leaves the TNC and ends its thread.
  ~ServerStation();
  ServerStation(const ServerStation&) = delete;
  ServerStation& operator=(const ServerStation&) = delete;

  // Reaches the AGW port on loopback and registers the callsign; empty
  // when done, else why not.
  std::string start(int agw_port);
  // While no link is up, a UI frame to QST every `interval` (0: none).
  void beacon_every(std::chrono::seconds interval);

  template <typename F>
  auto with(F f) {
    std::lock_guard<std::mutex> hold(mutex_);
    return f(server_);
  }
  bool wait_until(const std::function<bool(const StandInServer&)>& done,
                  std::chrono::milliseconds limit);
  std::vector<Connection> connections() const;
  int beacons() const;
  // Connections refused because a link was up already.
  int refused() const;
  const std::string& bbs_call() const { return bbs_call_; }

 private:
  void run();
  void read_tnc();
  void handle(char kind, const std::string& from, const std::string& to, const std::string& data);
  void send_frame(char kind, std::uint8_t pid, const std::string& from, const std::string& to,
                  const std::string& data);
  void send_packets(const std::vector<std::string>& packets);
  void end_link(const std::string& why, bool tell_tnc);

  std::string bbs_call_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::string input_;
  mutable std::mutex mutex_;
  StandInServer server_;
  bool linked_ = false;
  std::string caller_;
  std::chrono::steady_clock::time_point last_frame_;
  std::vector<Connection> connections_;
  std::chrono::seconds beacon_interval_{0};
  std::chrono::steady_clock::time_point next_beacon_;
  int beacons_ = 0;
  int refused_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tovrank::test
