// The AGW side of the TNC program: frames over the Link, and the short
// exchanges before and between connections (version and ports, our
// callsign, the monitor, waiting until the satellite is heard).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "uplink/agw.h"
#include "uplink/link.h"

namespace tovrank::uplink {

enum class Priority { error = 3, warning = 4, info = 6 };
// One line of the log, without time or priority.
using Log = std::function<void(Priority, const std::string&)>;

class Tnc {
 public:
  // `clock`: milliseconds of real time (Platform::steady_ms), so that a
  // frame that trickles in byte by byte cannot stretch a wait; without it
  // every read waits timeout_ms afresh.
  explicit Tnc(Link& link, std::function<std::int64_t()> clock = {})
      : link_(link), clock_(std::move(clock)) {}
  // 0, or -1 when the TNC is gone.
  int send(const AgwFrame& frame);
  // 1 with a frame, 0 when none came within timeout_ms, -1 when the TNC
  // closed the connection or sent bytes out of step, -2 on a signal (not
  // with `after_signal`, which waits on through one already caught).
  int next(AgwFrame& frame, int timeout_ms, bool after_signal = false);
  // The same within one wait of timeout_ms that began at the first call
  // (`end` 0 then; it is set and kept for the next calls).
  int next_within(AgwFrame& frame, std::int64_t& end, int timeout_ms);
  std::string error() const;

 private:
  Link& link_;
  std::function<std::int64_t()> clock_;
  AgwDecoder decoder_;
  bool out_of_step_ = false;
};

// Asks for the version ('R') and the ports ('G'). 1 with both texts; 0 no
// answer within timeout_ms (each wait measured from the question, when the
// Tnc has a clock); -1 or -2 as Tnc::next; -3 a version answer too short
// to read.
int ask_version(Tnc& tnc, int timeout_ms, std::string& version, std::string& ports);
// Registers `call` ('X'). 1 when the TNC took it, 0 refused or no answer
// in time, -1 or -2 as Tnc::next.
int register_call(Tnc& tnc, const std::string& call, int timeout_ms);
// Waits until a monitored frame comes from one of `calls`; 1 with its
// sender in `heard`, 0 after timeout_ms without one, -1 or -2 as Tnc::next.
int wait_heard(Tnc& tnc, const std::vector<std::string>& calls, int timeout_ms, std::string& heard);

// A name or a callsign as one field of a log line: blanks, control bytes,
// DEL and "\" as \xNN.
std::string shown(std::string_view text);

}  // namespace tovrank::uplink
