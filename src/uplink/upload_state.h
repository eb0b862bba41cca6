// What must survive a crash or a lost link: for each upload under way, the
// server's file number, the length promised and the bytes the server has
// confirmed. One small text file per outbox, replaced whole (written under
// a temporary name, synced, renamed) at every change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tovrank::uplink {

struct UploadRecord {
  std::string name;       // the outbox file's name in its directory
  FileIdentity identity;  // of the outbox file when the number was given
  std::uint32_t file_number = 0;
  std::uint32_t length = 0;
  std::uint32_t confirmed = 0;  // the offset of the server's last UL_GO_RESP
  // A continue was answered ER_NO_SUCH_FILE_NUMBER: the server may hold the
  // file already (its UL_ACK_RESP lost), so it is not sent again blindly.
  bool unsure = false;
  bool operator==(const UploadRecord&) const = default;
};

// First line "tovrank-upload state 1", then one line per record:
// NUMBER LENGTH CONFIRMED UNSURE DEVICE INODE SIZE MTIME_NS NAME.
std::string encode_records(const std::vector<UploadRecord>& records);
// Lines that do not read as a record are left out; false when the first
// line is not ours.
bool decode_records(std::string_view text, std::vector<UploadRecord>& records);

// `path` missing is no records. 0, or -1 with `error` set.
int read_state(Platform& os, const std::string& path, std::vector<UploadRecord>& records,
               std::string& error);
// Written as `temp` (a name in a private directory, created exclusively),
// synced, renamed over `path`, whose directory `dir` is synced then. 0, or
// -1 with `error` set; `path` is then as it was.
int write_state(Platform& os, const std::string& temp, const std::string& path,
                const std::string& dir, const std::vector<UploadRecord>& records,
                std::string& error);

UploadRecord* find_record(std::vector<UploadRecord>& records, std::string_view name);
void drop_record(std::vector<UploadRecord>& records, std::string_view name);

}  // namespace tovrank::uplink
