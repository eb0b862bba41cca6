// What survives a restart or waits for the next pass: the directory's whole
// headers with their t_old..t_new, the files under way with the byte ranges
// received (their bytes in NAME.part beside the state), the files stored and
// those the server refused. One text file, replaced whole (temporary,
// synced, renamed). Each line stands alone and is checked as it is read: a
// file cut anywhere gives fewer lines, never a wrong one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "downlink/directory.h"
#include "downlink/ranges.h"

namespace tovrank::downlink {

struct PartialFile {
  std::uint32_t file_id = 0;
  std::uint32_t upload_time = 0;
  std::uint32_t size = 0;
  RangeSet have;
  bool operator==(const PartialFile&) const = default;
};

struct DoneFile {
  std::uint32_t file_id = 0;
  std::uint32_t upload_time = 0;
  std::string name;  // in the download directory
  bool operator==(const DoneFile&) const = default;
};

// Given up, not by the server: the file's checks failed again and again.
inline constexpr int kRefusedBadFile = 0;

struct RefusedFile {
  std::uint32_t file_id = 0;
  std::uint32_t upload_time = 0;
  int error = 0;  // the N of NO -N, or kRefusedBadFile
  bool operator==(const RefusedFile&) const = default;
};

struct DownlinkState {
  std::vector<DirEntry> headers;
  std::vector<PartialFile> partial;
  std::vector<DoneFile> done;
  std::vector<RefusedFile> refused;
};

// First line "tovrank-download state 1", then one line per record:
//   header ID T_OLD T_NEW HEX
//   file ID UPLOAD_TIME SIZE RANGES
//   done ID UPLOAD_TIME NAME
//   refused ID UPLOAD_TIME N
std::string encode_state(const DownlinkState& state);
// The lines one at a time, for a writer that does not hold the whole text.
std::string state_first_line();
std::string state_line(const DirEntry& entry);
std::string state_line(const PartialFile& file);
std::string state_line(const DoneFile& file);
std::string state_line(const RefusedFile& file);
// Lines that are not whole records (no newline, a header that is not whole,
// ranges beyond the file) are left out; false when the first line is not
// ours.
bool decode_state(std::string_view text, DownlinkState& state);

}  // namespace tovrank::downlink
