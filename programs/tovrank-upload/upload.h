// tovrank-upload: upload files to a PACSAT server through the TNC's AGW
// port, now (FILE... or one pass over --outbox) or whenever the satellite
// is heard (--watch); --check says what a pass would meet.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tovrank-upload/options.h"
#include "uplink/link.h"
#include "uplink/outbox.h"
#include "uplink/state_dir.h"
#include "uplink/tnc.h"

namespace tovrank::upload {

// args: without the program name. Returns the exit code (see kHelp).
int upload_main(Platform& os, uplink::Connector& connector, const std::vector<std::string>& args);

struct Uploader {
  Platform& os;
  uplink::Connector& connector;
  UploadOptions options;
  uplink::StateRoot root;
  std::vector<std::unique_ptr<uplink::Outbox>> outboxes;
  uplink::Log log;
  bool failed = false;  // a file named could not be taken

  std::string tnc_name() const;
  int timeout_ms() const { return options.timeout * 1000; }
};

// The open outbox of `dir`; nullptr with `code` set (2 held by another
// uploader, 1 another fault), logged.
uplink::Outbox* outbox_for(Uploader& up, const std::string& dir, int& code);

// Connects to the TNC, logs its version and registers our callsign. 0; 1
// not reached or no version (logged unless `quiet`); 3 the callsign not
// registered (logged); -2 on a signal. With `version_line`, the version
// line or the fault goes there instead of the log.
int open_tnc(Uploader& up, std::unique_ptr<uplink::Link>& link, std::unique_ptr<uplink::Tnc>& tnc,
             bool quiet, std::string* version_line = nullptr);

}  // namespace tovrank::upload
