// A stand-in for a PACSAT server's broadcast side (PB), following
// pi_pacsat's pacsat_broadcast.c and pacsat_dir.c as read in their code:
// the directory sorted by upload time (each file given the next upload
// second as it is added, its header checksum made again), the PB list of
// 10 stations (one entry per callsign, 10 minutes at most), "OK CALL" and
// "NO -N CALL" answers, PB status to PBLIST/PBFULL/PBSHUT, and one
// broadcast frame per turn, round robin: a directory header (182 bytes a
// frame, the E bit only on a header shorter than that) or 191 bytes of a
// file, for the holes each station asked for. It parses and builds every
// byte itself, apart from the client's codecs.
//
// StandInBroadcast is the logic, driven by the caller's clock;
// BroadcastDriver runs it on a StandInTnc, paced at a bit rate, with
// frames lost or spoiled on request.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tovrank::test {

class StandInTnc;

// One UI frame on the air.
struct AirFrame {
  std::string from;
  std::string to;
  std::uint8_t pid = 0;
  std::string info;
};

// The UI frame in AGW raw ('K') data: the port byte, destination, source
// (its end-of-addresses bit set), control 0x03, PID, information. False
// for anything else.
bool from_raw(const std::string& data, AirFrame& air);

class StandInBroadcast {
 public:
  // --- Settings.
  std::string broadcast_call = "Q9SAT-11";
  std::uint32_t first_upload_time = 1700000000;
  int pb_most_seconds = 600;
  bool shut = false;
  // Answers from this PID (pi_pacsat and PacSatSW send their OK/NO with
  // 0xBB; their comments say 0xF0).
  std::uint8_t answer_pid = 0xBB;
  // Some PacSatSW builds answer nothing to a file request from a station
  // already on the PB.
  bool silent_when_listed = false;

  // Adds a file as the server's directory does: its number from item 0x01,
  // the next upload second written into item 0x12 and the header checksum
  // made again. The bytes as stored.
  std::string add_file(std::string bytes);
  void remove_file(std::uint32_t number);
  const std::map<std::uint32_t, std::string>& files() const { return files_; }

  // A frame from the ground to the broadcast callsign: the answers.
  std::vector<AirFrame> request(const AirFrame& frame, std::int64_t now);
  AirFrame status() const;
  // The next broadcast frame of the PB, if a station is on it.
  std::optional<AirFrame> next(std::int64_t now);

  std::vector<std::string> pb_calls() const;
  int requests_seen = 0;
  int dir_requests = 0;
  int file_requests = 0;

 private:
  struct Entry {
    bool dir = false;
    std::string call;
    std::uint32_t file = 0;
    std::uint32_t offset = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> holes;  // dir: times; file: offset, length
    std::size_t hole = 0;
    std::int64_t since = 0;
    std::optional<std::uint32_t> node;  // dir: the upload time of the file to send next
  };
  struct Node {
    std::uint32_t number = 0;
    std::uint32_t body_offset = 0;
  };
  bool add(Entry entry);
  void remove(std::size_t at);
  AirFrame answer(const std::string& call, const std::string& text) const;
  std::optional<AirFrame> dir_action(Entry& entry, bool& done);
  std::optional<AirFrame> file_action(Entry& entry, bool& done);
  std::string dir_frame(std::uint32_t upload_time, std::uint32_t& offset) const;

  std::map<std::uint32_t, std::string> files_;  // by number
  std::map<std::uint32_t, Node> by_time_;       // upload time -> file
  std::uint32_t last_time_ = 0;
  std::vector<Entry> pb_;
  std::size_t current_ = 0;
};

class BroadcastDriver {
 public:
  // Sends `broadcast`'s frames through `tnc` (raw frames to a client that
  // asked for them with 'k'), status every `status_ms`, each frame followed
  // by its time on the air at `bits_per_second` (0: 1 ms).
  BroadcastDriver(StandInTnc& tnc, StandInBroadcast& broadcast, int bits_per_second = 0,
                  int status_ms = 200);
  ~BroadcastDriver();
  BroadcastDriver(const BroadcastDriver&) = delete;
  BroadcastDriver& operator=(const BroadcastDriver&) = delete;

  // Broadcast frames numbered (1 the first) in `lose` never reach the
  // client; those in `spoil` reach it with a byte changed.
  void lose(std::set<long> frames);
  void spoil(std::set<long> frames);
  long frames_sent() const { return sent_.load(); }
  long air_bytes() const { return air_bytes_.load(); }
  // Runs `f` on the broadcast under its lock.
  template <typename F>
  auto with(F f) {
    std::lock_guard<std::mutex> hold(mutex_);
    return f(broadcast_);
  }

 private:
  void run();

  StandInTnc& tnc_;
  StandInBroadcast& broadcast_;
  int bits_per_second_;
  int status_ms_;
  std::mutex mutex_;
  std::deque<AirFrame> ground_;
  std::set<long> lose_;
  std::set<long> spoil_;
  std::atomic<long> sent_{0};
  std::atomic<long> air_bytes_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tovrank::test
