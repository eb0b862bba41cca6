// One directory of upload files as the uploader keeps it: its lock, its
// private work directory, its state file, the files it offers, and what
// becomes of each (Falcon's names: NAME.out becomes NAME.YYYYMMDD.ul when
// the server has it, NAME.YYYYMMDD.err when it is refused for good).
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

inline constexpr const char* kLockName = ".tovrank-upload.lock";
inline constexpr const char* kStateName = ".tovrank-upload.state";
inline constexpr const char* kWorkName = ".tovrank-upload.work";

class Outbox {
 public:
  Outbox(Platform& os, std::string dir, Log log);
  // The work directory and its files go.
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Takes the lock, makes the work directory and reads the state. 0; 1
  // when another uploader holds the lock; -1 with `error` set.
  int open(std::string& error);
  const std::string& dir() const { return dir_; }

  // The upload files of the directory, oldest first: names ending in
  // ".out" (any case of it when `any_case`). A file that pfhinfo's reader
  // does not pass is renamed .err, with the reason in the log.
  std::vector<UploadJob> scan(bool any_case);
  // The file `name` of the directory, whatever its name ends in; false when
  // it cannot be sent (and then it is renamed .err when it is not sound,
  // kept when it cannot be read).
  bool take(const std::string& name, UploadJob& job);

  std::string path_of(std::string_view name) const;
  std::string work_path(std::string_view name) const;

  // The record of an upload under way, or nullptr.
  UploadRecord* record(std::string_view name) { return find_record(records_, name); }
  void set_record(const UploadRecord& record);
  void forget(std::string_view name);
  // Writes the state file. 0, or -1 (logged).
  int save();

  // The server holds the file as `file_number`: renamed .ul when it is
  // still the file that was sent, else kept and logged. False when the
  // outbox file changed meanwhile, so what it holds now is not uploaded.
  bool acknowledged(const UploadJob& job, std::uint32_t file_number);
  // Refused for good: renamed .err, `why` in the log.
  void refused(const UploadJob& job, const std::string& why);

  // "NAME.YYYYMMDD.ul" for "NAME.out": the name without its extension, the
  // UTC date and `ext`; "-2", "-3" ... before `ext` when one is there.
  std::string outcome_name(std::string_view name, std::string_view ext);

 private:
  void rename_aside(const std::string& name, std::string_view ext, const std::string& text,
                    Priority priority);
  bool look_at(const std::string& name, UploadJob& job);

  Platform& os_;
  std::string dir_;
  Log log_;
  std::unique_ptr<RawFile> lock_;
  bool work_made_ = false;
  std::vector<UploadRecord> records_;
};

}  // namespace tovrank::uplink
