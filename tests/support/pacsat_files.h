// PACSAT files of any header length for the broadcast tests, built item by
// item here rather than by the toolkit's writer: the mandatory items, the
// source, destination, title and keywords given, the sizes and both
// checksums made for them.
#pragma once

#include <cstdint>
#include <string>

#include "support/bytes.h"

namespace tovrank::test {

inline std::string pfh_item(std::uint16_t id, const std::string& value) {
  return le(id, 2) + std::string(1, static_cast<char>(value.size())) + value;
}

struct PacsatFile {
  std::uint32_t number = 0;
  std::string source = "Q0XYZ";
  std::string destination = "Q9ABC";
  std::string title = "Hello";
  std::string keywords;
  std::string body = "TEST";
  std::uint32_t upload_time = 0;
};

inline std::string pacsat_file(const PacsatFile& f) {
  std::string header = "\xAA\x55";
  header += pfh_item(0x01, le(f.number, 4));
  header += pfh_item(0x02, "MSG     ");
  header += pfh_item(0x03, "TXT");
  const std::size_t size_at = header.size() + 3;
  header += pfh_item(0x04, le(0, 4));
  header += pfh_item(0x05, le(1700000000, 4));
  header += pfh_item(0x06, le(1700000000, 4));
  header += pfh_item(0x07, std::string(1, '\0'));
  header += pfh_item(0x08, std::string(1, '\0'));
  header += pfh_item(0x09, le(checksum_of(f.body), 2));
  const std::size_t sum_at = header.size() + 3;
  header += pfh_item(0x0A, le(0, 2));
  const std::size_t offset_at = header.size() + 3;
  header += pfh_item(0x0B, le(0, 2));
  header += pfh_item(0x10, f.source);
  header += pfh_item(0x12, le(f.upload_time, 4));
  header += pfh_item(0x14, f.destination);
  header += pfh_item(0x22, f.title);
  if (!f.keywords.empty()) header += pfh_item(0x23, f.keywords);
  header += pfh_item(0x00, "");
  header.replace(size_at, 4, le(static_cast<std::uint32_t>(header.size() + f.body.size()), 4));
  header.replace(offset_at, 2, le(static_cast<std::uint32_t>(header.size()), 2));
  header.replace(sum_at, 2, le(checksum_of(header), 2));
  return header + f.body;
}

// A header of exactly `length` bytes: the title fills it out.
inline std::string pacsat_file_with_header(std::uint32_t number, std::size_t length,
                                           const std::string& body = "TEST") {
  PacsatFile f;
  f.number = number;
  f.body = body;
  f.title = "";
  const std::size_t bare = pacsat_file(f).size() - body.size();
  std::string title;
  f.title = std::string(length - bare, 'T');
  return pacsat_file(f);
}

}  // namespace tovrank::test
