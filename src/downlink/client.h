// The broadcast client's protocol, as the servers act: it takes the UI
// frames heard from the satellite and says when to send which request.
// One request outstanding at a time; a request goes only while the PB is
// open and not full; after OK it waits until our callsign has left the PB
// list (or the servers' 10 minutes have passed); NO -1 backs off, NO -2
// and NO -3 give a file up. Time comes in as seconds; no I/O but the
// Station's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "downlink/frames.h"
#include "downlink/station.h"

namespace tovrank::downlink {

struct ClientConfig {
  std::string mycall;
  std::string satellite;  // the BBS callsign
  std::string broadcast;  // the broadcast callsign, sender of the broadcasts
  Want want;
  bool watch = false;
  int answer_timeout = 30;     // no OK or NO within it: the request is lost
  int pb_most = 600;           // both servers drop a PB entry after 10 minutes
  int status_fresh = 120;      // a PB status older than this is not current
  int temporary_backoff = 60;  // after NO -1
  int directory_every = 600;   // with watch: the directory asked again for new files
};

struct Counters {
  long dir_frames = 0;
  long file_frames = 0;
  long bad_frames = 0;
  long headers = 0;  // whole headers taken, new ones
  long requests = 0;
};

class Client {
 public:
  Client(ClientConfig config, Station& station, Log log);

  void heard(const UiFrame& frame, std::int64_t now);
  // True with `request` (a UI frame to the broadcast callsign) when one is
  // to go now.
  bool due(std::int64_t now, UiFrame& request);
  // Once: the directory is current and every wanted file is stored or
  // given up.
  bool finished() const;
  // Every wanted file stored (none given up).
  bool complete() const;
  // The wanted files not stored yet, and those given up.
  std::vector<const DirEntry*> missing() const;
  std::vector<const DirEntry*> wanted_files() const;
  const Counters& counters() const { return counters_; }
  bool directory_current() const;
  // Wanted files that arrived and were stored this run.
  const std::vector<std::string>& stored() const { return stored_; }

 private:
  enum class Phase { idle, asked, on_pb };
  enum class Asked { directory, file };

  void take_status(const PbStatus& status, std::int64_t now);
  void take_answer(const Answer& answer, std::int64_t now);
  void take_dir(const DirFrame& frame);
  void take_file(const FileFrame& frame);
  void served(std::int64_t now);
  const DirEntry* next_file() const;
  UiFrame directory_request();
  UiFrame file_request(const DirEntry& entry);
  bool from_satellite(const UiFrame& frame) const;
  const std::vector<std::uint32_t>& wanted_ids() const;

  ClientConfig config_;
  Station& station_;
  Log log_;
  Counters counters_;
  Phase phase_ = Phase::idle;
  Asked asked_ = Asked::directory;
  std::uint32_t asked_file_ = 0;
  std::int64_t since_ = 0;  // when the phase began
  std::int64_t backoff_until_ = 0;
  // The last PB status: when, its state, whether we were on the list.
  std::int64_t status_at_ = -1;
  PbState pb_state_ = PbState::shut;
  bool listed_ = false;
  // Directory requests served; those after which gaps below the newest
  // file stayed (a server that sends nothing for a hole without files).
  int dir_served_ = 0;
  int dir_rounds_left_gaps_ = 0;
  std::int64_t dir_served_at_ = 0;
  long dir_frames_at_request_ = 0;
  long headers_at_request_ = 0;
  int dir_quiet_ = 0;  // directory requests served in a row that brought no new header
  std::vector<std::string> stored_;
  mutable std::vector<std::uint32_t> wanted_ids_;
  mutable std::pair<std::size_t, long> wanted_made_for_{SIZE_MAX, -1};
};

}  // namespace tovrank::downlink
