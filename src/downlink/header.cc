/*
 * Walks a PACSAT header item by item from its two magic bytes to the end item, collecting the
 * chosen values in a summary, then checks the sum of its bytes. Running out of bytes is told apart
 * from a malformed header, and Directory::take relies on that to go on waiting for pieces.
 */
#include "downlink/header.h"

#include "pfh/pfh.h"

namespace tovrank::downlink {

namespace {

// Values longer than four bytes give their low four; an empty one gives 0.
std::uint32_t get_le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width && i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

HeaderState read_header(std::string_view bytes, HeaderSummary& summary) {
  summary = HeaderSummary{};
  if (bytes.size() < 2) return HeaderState::incomplete;
  if (static_cast<unsigned char>(bytes[0]) != 0xAA || static_cast<unsigned char>(bytes[1]) != 0x55)
    return HeaderState::bad;
  std::size_t at = 2;
  std::size_t sum_at = 0;
  bool has_sum = false;
  for (;;) {
    // Each item is a 2-byte id, a length byte and the value, so a title of 5 bytes takes 8.
    if (at + 3 > bytes.size()) return HeaderState::incomplete;
    const std::uint32_t id = get_le(bytes, at, 2);
    const std::size_t length = static_cast<unsigned char>(bytes[at + 2]);
    if (at + 3 + length > bytes.size()) return HeaderState::incomplete;
    const std::string_view value = bytes.substr(at + 3, length);
    switch (id) {
      case pfh_id::file_number:
        summary.file_number = get_le(value, 0, length);
        break;
      case pfh_id::file_size:
        summary.file_size = get_le(value, 0, length);
        break;
      case pfh_id::upload_time:
        summary.upload_time = get_le(value, 0, length);
        break;
      case pfh_id::header_checksum:
        // The place is remembered because the checksum's own bytes are left out of the sum.
        if (length == 2) {
          sum_at = at + 3;
          has_sum = true;
        }
        break;
      case pfh_id::source:
        summary.source = value;
        break;
      case pfh_id::destination:
        summary.destination = value;
        break;
      case pfh_id::title:
        summary.title = value;
        break;
      case pfh_id::keywords:
        summary.keywords = value;
        break;
      default:
        break;
    }
    at += 3 + length;
    if (id == pfh_id::end) {
      if (length != 0) return HeaderState::bad;
      break;
    }
    if (at > 65535) return HeaderState::bad;
  }
  // Set before the checksum is judged; bytes behind the end item do not count.
  summary.length = static_cast<std::uint32_t>(at);
  if (!has_sum) return HeaderState::bad;
  unsigned total = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (i == sum_at || i == sum_at + 1) continue;
    total += static_cast<unsigned char>(bytes[i]);
  }
  // Only the low 16 bits of the sum are compared.
  if ((total & 0xFFFF) != get_le(bytes, sum_at, 2)) return HeaderState::bad_checksum;
  return HeaderState::whole;
}

}  // namespace tovrank::downlink
