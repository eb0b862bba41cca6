// What must survive a crash or a lost link: for each outbox file and
// server, the number the server gave, the last step sent, and what the
// server answered that must not be asked again. One small text file per
// outbox in the uploader's private state directory, replaced whole
// (written under a temporary name, synced, renamed) at every change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tovrank::uplink {

// Where an outbox file stands with one server.
enum class UploadStep {
  fresh,         // no number held: only the count of link faults
  data,          // a number given, data may have gone
  data_end,      // DATA_END sent: the server may hold the file whole
  acknowledged,  // the server holds it; the outbox file is not marked yet
  unsure,        // the server may hold it (its UL_ACK_RESP lost): held
  no_room,       // ER_NO_ROOM for this length: not offered again
};

// "new", "data", "data_end", "acked", "unsure", "no_room": the state file's words.
std::string_view step_word(UploadStep step);

struct UploadRecord {
  std::string name;       // the outbox file's name in its directory
  std::string server;     // the server's callsign
  FileIdentity identity;  // of the outbox file when the record was made
  UploadStep step = UploadStep::data;
  std::uint32_t file_number = 0;
  std::uint32_t length = 0;
  std::uint32_t confirmed = 0;  // the offset of the server's last UL_GO_RESP
  int link_faults = 0;          // refusals that point at the link, not the file
  std::int64_t since = 0;       // when the step was recorded, seconds since 1970
  bool operator==(const UploadRecord&) const = default;
};

// First line "tovrank-upload state 2", then one line per record:
// SERVER STEP NUMBER LENGTH CONFIRMED FAULTS SINCE DEVICE INODE SIZE
// MTIME_NS NAME (the name last: it may hold blanks).
std::string encode_records(const std::vector<UploadRecord>& records);

enum class StateRead { sound, damaged };
// Every line that reads as a record goes into `records`. Damaged: the first
// line is not ours, a line is not a record, or the last line has no end.
// A state of the earlier format ("tovrank-upload state 1") is sound; its
// records are given `server`.
StateRead decode_records(std::string_view text, const std::string& server,
                         std::vector<UploadRecord>& records);
// What can still be trusted of a damaged state's records: a number under
// way may have been stored, so it is held (unsure); an acknowledged file
// and a refusal stay as they were.
void salvage(std::vector<UploadRecord>& records);

// Reads `path` (missing: no records). 0 sound, 1 damaged (the records that
// could be read, see decode_records), -1 with `error` set when it cannot
// be read.
int read_state(Platform& os, const std::string& path, const std::string& server,
               std::vector<UploadRecord>& records, std::string& error);
// Written as `temp` in `work` (created exclusively), synced, moved out over
// `target` in the directory `dir` that holds `work`, and `dir` synced. 0, or
// -1 with `error` set; the state is then as it was.
int write_state(Platform& os, WorkDir& work, const std::string& dir, const std::string& target,
                const std::vector<UploadRecord>& records, std::string& error);

}  // namespace tovrank::uplink
