// The real Link: a TCP connection to the TNC's AGW port. The one file of
// src/uplink that calls the OS; everything else goes through Link and
// Platform.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "uplink/link.h"

namespace tovrank::uplink {

class TcpConnector : public Connector {
 public:
  // `signalled`: whether a signal of ours is pending (Platform::
  // pending_signal); a wait gives up when one comes.
  explicit TcpConnector(std::function<bool()> signalled) : signalled_(std::move(signalled)) {}
  std::unique_ptr<Link> connect(const std::string& host, int port, std::string& error) override;

 private:
  std::function<bool()> signalled_;
};

// Files this process creates from now on are its user's alone (umask 077):
// the work copies, the state file and the lock file.
void restrict_new_files();

}  // namespace tovrank::uplink
