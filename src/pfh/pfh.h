// The PACSAT file header: the item table, the header record, its encoding
// and checksums, and the writer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/platform.h"

namespace tovrank {

// Item ids of the PACSAT file header definition that this program writes.
namespace pfh_id {
inline constexpr std::uint16_t end = 0x00;
inline constexpr std::uint16_t file_number = 0x01;
inline constexpr std::uint16_t file_name = 0x02;
inline constexpr std::uint16_t file_ext = 0x03;
inline constexpr std::uint16_t file_size = 0x04;
inline constexpr std::uint16_t create_time = 0x05;
inline constexpr std::uint16_t last_modified_time = 0x06;
inline constexpr std::uint16_t seu_flag = 0x07;
inline constexpr std::uint16_t file_type = 0x08;
inline constexpr std::uint16_t body_checksum = 0x09;
inline constexpr std::uint16_t header_checksum = 0x0A;
inline constexpr std::uint16_t body_offset = 0x0B;
inline constexpr std::uint16_t source = 0x10;
inline constexpr std::uint16_t ax25_uploader = 0x11;
inline constexpr std::uint16_t upload_time = 0x12;
inline constexpr std::uint16_t download_count = 0x13;
inline constexpr std::uint16_t destination = 0x14;
inline constexpr std::uint16_t ax25_downloader = 0x15;
inline constexpr std::uint16_t download_time = 0x16;
inline constexpr std::uint16_t expire_time = 0x17;
inline constexpr std::uint16_t priority = 0x18;
inline constexpr std::uint16_t compression_type = 0x19;
inline constexpr std::uint16_t title = 0x22;
inline constexpr std::uint16_t keywords = 0x23;
inline constexpr std::uint16_t user_file_name = 0x26;
// Optional: written only where a header is given one.
inline constexpr std::uint16_t bbs_message_type = 0x20;
inline constexpr std::uint16_t bid = 0x21;
inline constexpr std::uint16_t file_description = 0x24;
inline constexpr std::uint16_t compression_description = 0x25;
}  // namespace pfh_id

enum class PfhKind { Number, FixedText, VariableText };

struct PfhItemDef {
  std::uint16_t id;
  std::string_view name;
  std::uint8_t width;  // value bytes; 0 for a variable text
  PfhKind kind;
};

inline constexpr std::size_t pfh_item_count = 24;

// The items in the order they stand in every output file. pfhinfo reads
// files against the same table.
inline constexpr std::array<PfhItemDef, pfh_item_count> pfh_items{{
    {pfh_id::file_number, "file number", 4, PfhKind::Number},
    {pfh_id::file_name, "file name", 8, PfhKind::FixedText},
    {pfh_id::file_ext, "file ext", 3, PfhKind::FixedText},
    {pfh_id::file_size, "file size", 4, PfhKind::Number},
    {pfh_id::create_time, "create time", 4, PfhKind::Number},
    {pfh_id::last_modified_time, "last modified time", 4, PfhKind::Number},
    {pfh_id::seu_flag, "SEU flag", 1, PfhKind::Number},
    {pfh_id::file_type, "file type", 1, PfhKind::Number},
    {pfh_id::body_checksum, "body checksum", 2, PfhKind::Number},
    {pfh_id::header_checksum, "header checksum", 2, PfhKind::Number},
    {pfh_id::body_offset, "body offset", 2, PfhKind::Number},
    {pfh_id::source, "source", 0, PfhKind::VariableText},
    {pfh_id::ax25_uploader, "AX.25 uploader", 6, PfhKind::FixedText},
    {pfh_id::upload_time, "upload time", 4, PfhKind::Number},
    {pfh_id::download_count, "download count", 1, PfhKind::Number},
    {pfh_id::destination, "destination", 0, PfhKind::VariableText},
    {pfh_id::ax25_downloader, "AX.25 downloader", 6, PfhKind::FixedText},
    {pfh_id::download_time, "download time", 4, PfhKind::Number},
    {pfh_id::expire_time, "expire time", 4, PfhKind::Number},
    {pfh_id::priority, "priority", 1, PfhKind::Number},
    {pfh_id::compression_type, "compression type", 1, PfhKind::Number},
    {pfh_id::title, "title", 0, PfhKind::VariableText},
    {pfh_id::keywords, "keywords", 0, PfhKind::VariableText},
    {pfh_id::user_file_name, "user file name", 0, PfhKind::VariableText},
}};

// The entry of `id` in pfh_items, or nullptr.
const PfhItemDef* find_pfh_item(std::uint16_t id);

// Items a header may carry beside the 24; the conversion writes none.
inline constexpr std::array<PfhItemDef, 4> pfh_optional_items{{
    {pfh_id::bbs_message_type, "BBS message type", 1, PfhKind::Number},
    {pfh_id::bid, "BID", 0, PfhKind::VariableText},
    {pfh_id::file_description, "file description", 0, PfhKind::VariableText},
    {pfh_id::compression_description, "compression description", 0, PfhKind::VariableText},
}};

// The entry of `id` in pfh_optional_items, or nullptr.
const PfhItemDef* find_optional_pfh_item(std::uint16_t id);

inline constexpr std::array<std::uint8_t, 2> pfh_magic{0xAA, 0x55};
// Magic, the fixed-size items and the id and length bytes of the variable
// ones, and the end item: the header length when all five texts are empty.
inline constexpr std::uint32_t pfh_fixed_length = 139;

struct PfhItem {
  std::uint16_t id = 0;
  // Count of value bytes; only its low 8 bits are written.
  std::uint16_t length = 0;
  // A number for numeric items, the characters for text items.
  std::variant<std::uint32_t, std::string> value;
};

struct PfhHeader {
  std::array<std::uint8_t, 2> magic{};
  std::array<PfhItem, pfh_item_count> items;
  // Ascending ids of pfh_optional_items, one item each at most. The ids of
  // the 24 ascend too, so each is written at its place among them.
  std::vector<PfhItem> optional_items;

  // The item of `id`; it must be one of pfh_items.
  PfhItem& item(std::uint16_t id);
  const PfhItem& item(std::uint16_t id) const;

  std::uint32_t number(std::uint16_t id) const;
  const std::string& text(std::uint16_t id) const;
  void set_number(std::uint16_t id, std::uint32_t value);
  // A variable text takes its length from the value (at most 255, all a
  // length byte holds); a fixed one keeps its width.
  void set_text(std::uint16_t id, std::string_view value);
  // Adds the item `id` of pfh_optional_items, or replaces the one there;
  // a text takes its length from the value, as set_text does.
  void add_number(std::uint16_t id, std::uint32_t value);
  void add_text(std::uint16_t id, std::string_view value);
};

// Magic, ids, widths and fixed values; numbers 0 and blank fixed texts;
// variable texts empty; no optional items.
void reset_header(PfhHeader& header);

// `width` bytes of `value`, least significant first.
void put_le(std::string& out, std::uint32_t value, int width);
std::uint32_t get_le(std::string_view bytes);

// 139 plus the five text lengths and the optional items: the encoded size,
// end item included.
std::uint32_t header_length(const PfhHeader& header);

// The header as it stands in the file. Fixed texts are blank-filled to their
// width; every text is written with exactly its length byte's count.
std::string encode_header(const PfhHeader& header);

// 16-bit sum of bytes taken as 0 to 255, continuing from `sum`.
std::uint16_t byte_sum(std::string_view bytes, std::uint16_t sum = 0);

// The uploader field holds a bare AX.25 callsign: "Q0XYZ-1" gives "Q0XYZ ",
// the part before the SSID padded with blanks to six.
std::string ax25_address(std::string_view callsign);

// Writes the header from the first byte of `out`, which is left right
// after it. 0, or -1 when the seek or a write failed.
int write_header(RawFile& out, const PfhHeader& header);

// Length and 16-bit sum of everything `file` holds from where it stands.
// -1 on a read error: a body that cannot be read whole is no body. A caught
// signal ends the run in between.
int sum_file(Platform& os, RawFile& file, std::uint64_t& length, std::uint16_t& sum);

// The upload file through the one open file `out`: the header with its
// checksum 0, read back and summed, written again with the sum, then `body`
// from its first byte. False when a step failed or `body` did not hold
// body_length bytes; `out` is left open and unsynced.
bool write_header_and_body(Platform& os, RawFile& out, RawFile& body, PfhHeader& header,
                           std::uint64_t body_length);

// The same in one pass over the body: body_length bytes of `body`, from
// where it stands, written at the header's length and summed on the way,
// then the header with both checksums. The header's length must not change
// with its sums (their widths are fixed). False when a step failed or
// `body` ended early; `out` is left open and unsynced.
bool write_upload_file(Platform& os, RawFile& out, RawFile& body, PfhHeader& header,
                       std::uint64_t body_length);

}  // namespace tovrank
