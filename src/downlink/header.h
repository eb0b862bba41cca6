// What the downlink needs from a PACSAT file header held in memory: whether
// it is whole (items read to the end item, its checksum good) and the items
// a station chooses files by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrank::downlink {

struct HeaderSummary {
  std::uint32_t file_number = 0;
  std::uint32_t file_size = 0;
  std::uint32_t upload_time = 0;
  std::uint32_t length = 0;  // bytes up to and including the end item
  std::string source;
  std::string destination;
  std::string title;
  std::string keywords;
};

enum class HeaderState {
  whole,        // read to its end item, the checksum good
  incomplete,   // the bytes end before the end item
  bad,          // not a header: wrong magic or items that cannot be
  bad_checksum  // read to the end, but its checksum does not match
};

// Reads `bytes` from their start: a header and perhaps more behind it.
HeaderState read_header(std::string_view bytes, HeaderSummary& summary);

}  // namespace tovrank::downlink
