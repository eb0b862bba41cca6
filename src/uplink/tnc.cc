/*
 * Turns the link's bytes into AGW frames and runs the short exchanges on top of them. Bytes go
 * from the Link into the decoder and leave as frames through next. The exchanges read through
 * next_within under one deadline each, and drop the frames they are not waiting for.
 */
#include "uplink/tnc.h"

#include "core/common.h"

namespace tovrank::uplink {

int Tnc::send(const AgwFrame& frame) { return link_.send(encode_agw(frame)); }

int Tnc::next(AgwFrame& frame, int timeout_ms, bool after_signal) {
  const std::int64_t end = clock_ ? clock_() + timeout_ms : 0;
  for (;;) {
    // The decoder is asked before the link and the clock: one chunk of bytes may hold several
    // frames, and a whole frame already held is returned even when time is up.
    const int decoded = decoder_.next(frame);
    if (decoded == 1) return 1;
    if (decoded < 0) {
      out_of_step_ = true;
      return -1;
    }
    int wait = timeout_ms;
    if (clock_) {
      // With timeout_ms 1000 begun at clock 5000, part of a frame arriving at 5400 leaves a wait
      // of 600, not a fresh 1000.
      const std::int64_t left = end - clock_();
      if (left <= 0) return 0;
      wait = static_cast<int>(left);
    }
    std::string bytes;
    const int got =
        after_signal ? link_.receive_after_signal(bytes, wait) : link_.receive(bytes, wait);
    if (got != 1) return got;
    decoder_.feed(bytes);
  }
}

std::string Tnc::error() const {
  // The flag is never cleared, so this text stays in front of any later link error.
  return out_of_step_ ? "the TNC sent a frame longer than any AGW frame" : link_.error();
}

int Tnc::next_within(AgwFrame& frame, std::int64_t& end, int timeout_ms) {
  if (!clock_) return next(frame, timeout_ms);
  // An `end` of 0 means the wait has not begun, so each exchange starts its own variable at 0.
  if (end == 0) end = clock_() + timeout_ms;
  const std::int64_t left = end - clock_();
  return left <= 0 ? 0 : next(frame, static_cast<int>(left));
}

int ask_version(Tnc& tnc, int timeout_ms, std::string& version, std::string& ports) {
  // Both questions go out before any reading, so the answers may come in either order.
  if (tnc.send(agw_frame(agw_kind::version)) != 0 || tnc.send(agw_frame(agw_kind::ports)) != 0)
    return -1;
  bool have_version = false;
  bool have_ports = false;
  std::int64_t end = 0;
  while (!have_version || !have_ports) {
    AgwFrame frame;
    const int got = tnc.next_within(frame, end, timeout_ms);
    if (got != 1) return got;
    if (frame.kind == agw_kind::version) {
      version = version_text(frame.data);
      have_version = true;
    } else if (frame.kind == agw_kind::ports) {
      ports = ports_text(frame.data);
      have_ports = true;
    }
  }
  return 1;
}

int register_call(Tnc& tnc, const std::string& call, int timeout_ms) {
  if (tnc.send(agw_frame(agw_kind::register_call, call)) != 0) return -1;
  std::int64_t end = 0;
  for (;;) {
    AgwFrame frame;
    const int got = tnc.next_within(frame, end, timeout_ms);
    if (got != 1) return got;
    if (frame.kind == agw_kind::register_call)
      return !frame.data.empty() && frame.data[0] == 1 ? 1 : 0;
  }
}

int wait_heard(Tnc& tnc, const std::vector<std::string>& calls, int timeout_ms,
               std::string& heard) {
  std::int64_t end = 0;
  for (;;) {
    AgwFrame frame;
    const int got = tnc.next_within(frame, end, timeout_ms);
    if (got != 1) return got;
    if (!is_monitored(frame.kind)) continue;
    for (const std::string& call : calls) {
      if (same_call(frame.call_from, call)) {
        // The sender as the frame spells it, not the entry of `calls`.
        heard = frame.call_from;
        return 1;
      }
    }
  }
}

std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // "A B" becomes "A\x20B". The backslash is escaped too, so a literal \x20 comes out as \x5Cx20
    // and cannot be taken for a blank.
    if (byte <= ' ' || byte == 0x7F || c == '\\') {
      out += format("\\x%02X", byte);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tovrank::uplink
