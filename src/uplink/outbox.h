// One directory of upload files as the uploader keeps it: the files it
// offers, what becomes of each (NAME.out becomes NAME.YYYYMMDD.ul when the
// server has it, NAME.YYYYMMDD.err when it is not to be sent), and, in the
// outbox's private state directory, its lock, its state and its work copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "uplink/tnc.h"
#include "uplink/upload_state.h"

namespace tovrank::uplink {

class Outbox;

// One file to send, as it was when it was looked at.
struct UploadJob {
  Outbox* outbox = nullptr;
  std::string name;
  FileIdentity identity;
  std::uint32_t length = 0;
};

struct OutboxConfig {
  std::string state_dir;    // the outbox's private state directory (see state_dir.h)
  std::string server;       // the callsign records are kept for (--satellite)
  std::string server_type;  // a name of server_rules ("pi_pacsat"), or empty
  int settle_seconds = 2;   // a file changed within this is left for later
  bool any_case = false;    // NAME.OUT too
  bool force = false;       // send what no known reader takes whole
  bool resend = false;      // offer again what is held or was refused for room
};

// Where a state file of an earlier version stood, in the outbox itself.
inline constexpr const char* kOldStateName = ".tovrank-upload.state";

class Outbox {
 public:
  Outbox(Platform& os, std::string dir, OutboxConfig config, Log log);
  // The work directory and its files go.
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Takes the lock, makes the work directory, reads the state (a damaged
  // one is set aside and logged) and takes over a state file an earlier
  // version left in the outbox. 0; 1 when another uploader holds the lock;
  // -1 with `error` set.
  int open(std::string& error);
  const std::string& dir() const { return dir_; }
  const std::string& state_dir() const { return config_.state_dir; }

  // The upload files of the directory that are quiet and pass every check,
  // oldest first: names ending in ".out" (any case of it when any_case).
  // A file that is not to be sent is renamed .err, with the reason in the
  // log; one still being written is left for a later pass. Marks first
  // what the server acknowledged in an earlier pass.
  std::vector<UploadJob> scan();
  // The file `name` of the directory, whatever its name ends in; false when
  // it cannot be sent (renamed .err when it is not to be sent, kept when it
  // cannot be read or is still being written).
  bool take(const std::string& name, UploadJob& job);
  // What scan would do with each upload file, without doing it: for a check.
  struct Outlook {
    std::string name;
    std::string outcome;  // "sent", "held", "not sent", "being written", "unreadable"
    std::string why;
  };
  std::vector<Outlook> outlook();

  std::string path_of(std::string_view name) const;
  WorkDir& work() { return *work_; }

  // The record of `name` with `server`, or nullptr.
  UploadRecord* record(std::string_view name, std::string_view server);
  void set_record(const UploadRecord& record);
  void forget(std::string_view name, std::string_view server);
  // Writes the state file. 0, or -1 (logged).
  int save();
  // Why the file is not to be offered to `server` now (held after a lost
  // ACK, acknowledged and waiting to be marked, refused for room); "" when
  // it may be offered.
  std::string held_reason(const UploadJob& job, std::string_view server) const;

  // The server holds the file as `file_number`: recorded first, then
  // renamed .ul when it is still the file that was sent. False when the
  // outbox file changed meanwhile, so what it holds now is not uploaded.
  bool acknowledged(const UploadJob& job, std::string_view server, std::uint32_t file_number);
  // Refused for good: renamed .err, `why` in the log.
  void refused(const UploadJob& job, const std::string& why);
  // Whether the last mark (.ul) failed and waits for a later pass.
  bool mark_pending() const { return mark_pending_; }

  // "NAME.YYYYMMDD.ul" for "NAME.out": the name without its extension, the
  // UTC date and `ext`; "-2", "-3" ... before `ext` when one is there.
  std::string outcome_name(std::string_view name, std::string_view ext);

 private:
  bool rename_aside(const std::string& name, std::string_view ext, const std::string& text,
                    Priority priority);
  // The reason not to send the file at all; "" when it may go.
  std::string judge(const std::string& name, UploadJob& job, std::string& unreadable);
  bool look_at(const std::string& name, UploadJob& job);
  bool quiet(const DirFile& file) const;
  void mark_acknowledged();
  void take_over_old_state();
  void set_aside_damaged_state();
  std::vector<DirFile> upload_files();

  Platform& os_;
  std::string dir_;
  OutboxConfig config_;
  Log log_;
  std::unique_ptr<RawFile> lock_;
  std::shared_ptr<WorkDir> work_;
  std::vector<UploadRecord> records_;
  bool mark_pending_ = false;
};

}  // namespace tovrank::uplink
