// The byte stream to the TNC program, narrow enough to fake: the uploader
// talks through a Link and never calls the OS for it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tovrank::uplink {

class Link {
 public:
  virtual ~Link() = default;
  // 0 when every byte went, -1 when the connection is gone (see error()).
  virtual int send(std::string_view bytes) = 0;
  // Appends what has come to `into`. 1 when bytes came, 0 when none came
  // within timeout_ms, -1 when the TNC closed the connection or it failed,
  // -2 when a signal was caught (Platform::catch_signals) before or during
  // the wait.
  virtual int receive(std::string& into, int timeout_ms) = 0;
  // The same, but a signal caught does not end the wait: for the last
  // exchange after one (the TNC's confirmation of our disconnect).
  virtual int receive_after_signal(std::string& into, int timeout_ms) {
    return receive(into, timeout_ms);
  }
  // What went wrong last: "connection closed by the TNC", a system text.
  virtual std::string error() const = 0;
};

class Connector {
 public:
  virtual ~Connector() = default;
  // nullptr, with `error` set, when no connection could be made.
  virtual std::unique_ptr<Link> connect(const std::string& host, int port, std::string& error) = 0;
};

}  // namespace tovrank::uplink
