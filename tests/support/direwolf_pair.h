// Two real direwolf instances joined by a 1200 bit/s AFSK radio channel
// with no sound card: each reads its received audio from a UDP port and
// writes what it transmits through ALSA's "file" PCM (over "null", both
// built into libasound) into a FIFO; a relay thread plays each side's
// transmissions into the other's UDP port. Each instance has its own
// directory, configuration, ALSA configuration (ALSA_CONFIG_PATH: nothing
// of the machine's) and AGW port; the destructor ends them.
//
// What had to be right for frames to decode and be answered:
// - The receiver gets one continuous stream in real time: silence while
//   nobody transmits, and a transmission only once it is whole (its FIFO
//   dry for 0.1 s), played without a break. The "null" output takes the
//   samples at once, and direwolf holds its transmitter on for the time
//   they take, so real-time play keeps both sides' timing. Silence put
//   into a transmission's dry gaps broke every frame.
// - Silence after each transmission: without it the receiver's carrier
//   detect stays on after the last sample and it never transmits again.
// - 16-bit little-endian mono samples at the rate both configurations
//   name, in UDP datagrams of at most 2000 bytes (direwolf's buffer).
// - AGW ports between 1024 and 49151: direwolf takes 8000 for any other.
// - The relay opens each FIFO (read and write) before direwolf starts, so
//   ALSA's open for writing does not wait for a reader.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace tovrank::test {

class DirewolfPair {
 public:
  enum Side { kNear = 0, kFar = 1 };

  // Empty when direwolf can be run here, else why not.
  static std::string why_unavailable();

  DirewolfPair(std::string near_call, std::string far_call);
  // Ends both instances (SIGTERM, then SIGKILL) and the relay.
  ~DirewolfPair();
  DirewolfPair(const DirewolfPair&) = delete;
  DirewolfPair& operator=(const DirewolfPair&) = delete;

  // Starts both and waits (bounded) until their AGW ports answer; empty
  // when they did, else why not, with the instances' output.
  std::string start();

  int agw_port(Side side) const { return sides_[side].agw_port; }
  // From now on, for `length`, nothing either side transmits is heard.
  void fade(std::chrono::milliseconds length);
  // Whole transmissions of `side` played to the other side so far.
  int transmissions(Side side) const;
  // What the instance printed so far.
  std::string log(Side side) const;

 private:
  struct Instance {
    std::string call;
    std::string dir;
    int agw_port = 0;
    int udp_port = 0;  // where it hears
    pid_t pid = -1;
    int fifo = -1;  // what it transmits, read end
  };
  // One direction of the channel: from a side's FIFO to the other's port.
  struct Direction {
    std::string captured;  // the transmission being written
    std::chrono::steady_clock::time_point last_read;
    std::string playing;  // whole transmissions waiting to be played
    std::size_t played = 0;
    std::int64_t samples_sent = 0;
    int transmissions = 0;
  };
  std::string start_instance(Instance& instance);
  void relay();
  void pump(Side from, std::chrono::steady_clock::time_point now, bool faded);
  void stop_instance(Instance& instance);

  TempDir dir_;
  std::array<Instance, 2> sides_;
  std::array<Direction, 2> directions_;
  int udp_socket_ = -1;
  std::chrono::steady_clock::time_point relay_start_;
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point fade_end_;
  bool stopping_ = false;
  std::thread relay_;
};

}  // namespace tovrank::test
