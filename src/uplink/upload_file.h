// What goes over the air for one upload file: the outbox file's bytes with
// the server's file number in item 0x01 and the header checksum (item 0x0A)
// made again. The servers store the file as sent, and one sent with number
// 0 (or another file's) breaks the server.
#pragma once

#include <cstdint>
#include <string>

#include "pfh/pfh_reader.h"
#include "platform/platform.h"

namespace tovrank::uplink {

// Why pfhinfo's reader does not pass `report` (the first failed check and
// its detail), or why its header has no room for the server's number; ""
// when the file can be sent.
std::string unsendable_reason(const pfhinfo::FileReport& report);

// The 16-bit sum of `header` with the checksum item's value bytes (at
// `checksum_at`) taken as zero.
std::uint16_t header_sum(const std::string& header, std::size_t checksum_at);

// Writes the bytes to send into `out` from its first byte, reading `in`
// (the outbox file that `report` was made of) from its first byte. 0, or
// -1 with `error` set, also when `in` no longer holds report.file_size
// bytes.
int write_sendable_copy(RawFile& in, const pfhinfo::FileReport& report, std::uint32_t file_number,
                        RawFile& out, std::string& error);
// Puts `file_number` into the header of a copy made by write_sendable_copy
// and makes its checksum again. 0, or -1 with `error` set.
int renumber_copy(RawFile& copy, const pfhinfo::FileReport& report, std::uint32_t file_number,
                  std::string& error);

}  // namespace tovrank::uplink
