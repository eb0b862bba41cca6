// The worked example of a PACSAT file: a message from Q0XYZ to Q9ABC, title
// and body name FF1301T1.IN, keywords "BBS MAIL", written at 740000000 with
// two days' validity and priority 0; the body is "TEST".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pfh/pfh.h"
#include "support/bytes.h"

namespace tovrank::test {

// Each item of its header at its offset.
struct ExampleField {
  std::size_t offset;
  const char* hex;
  const char* item;
};

inline constexpr ExampleField kWorkedExampleFields[] = {
    {0, "AA 55", "start of header"},
    {2, "01 00 04 00 00 00 00", "file number"},
    {9, "02 00 08 20 20 20 20 20 20 20 20", "file name"},
    {20, "03 00 03 20 20 20", "file ext"},
    {26, "04 00 04 B7 00 00 00", "file size"},
    {33, "05 00 04 00 81 1B 2C", "create time"},
    {40, "06 00 04 00 81 1B 2C", "last modified time"},
    {47, "07 00 01 00", "SEU flag"},
    {51, "08 00 01 02", "file type"},
    {55, "09 00 02 40 01", "body checksum"},
    {60, "0A 00 02 82 14", "header checksum"},
    {65, "0B 00 02 B3 00", "body offset"},
    {70, "10 00 05 51 30 58 59 5A", "source"},
    {78, "11 00 06 51 30 58 59 5A 20", "AX.25 uploader"},
    {87, "12 00 04 00 00 00 00", "upload time"},
    {94, "13 00 01 00", "download count"},
    {98, "14 00 05 51 39 41 42 43", "destination"},
    {106, "15 00 06 20 20 20 20 20 20", "AX.25 downloader"},
    {115, "16 00 04 00 00 00 00", "download time"},
    {122, "17 00 04 00 24 1E 2C", "expire time"},
    {129, "18 00 01 00", "priority"},
    {133, "19 00 01 00", "compression type"},
    {137, "22 00 0B 46 46 31 33 30 31 54 31 2E 49 4E", "title"},
    {151, "23 00 08 42 42 53 20 4D 41 49 4C", "keywords"},
    {162, "26 00 0B 46 46 31 33 30 31 54 31 2E 49 4E", "user file name"},
    {176, "00 00 00", "end of header"},
};

inline constexpr std::string_view kWorkedExampleBody = "TEST";

// The 179 bytes of the header.
inline std::string worked_example_header() {
  std::string bytes;
  for (const ExampleField& field : kWorkedExampleFields) bytes += hex_bytes(field.hex);
  return bytes;
}

// The whole file: the header, then the body.
inline std::string worked_example_file() {
  return worked_example_header() + std::string(kWorkedExampleBody);
}

// The header record that encodes to those bytes.
inline PfhHeader worked_example_record() {
  PfhHeader header;
  reset_header(header);
  header.set_number(pfh_id::file_size, 183);
  header.set_number(pfh_id::create_time, 740000000);
  header.set_number(pfh_id::last_modified_time, 740000000);
  header.set_number(pfh_id::file_type, 2);
  header.set_number(pfh_id::body_checksum, 0x0140);
  header.set_number(pfh_id::header_checksum, 0x1482);
  header.set_number(pfh_id::body_offset, 179);
  header.set_text(pfh_id::source, "Q0XYZ");
  header.set_text(pfh_id::ax25_uploader, "Q0XYZ");
  header.set_text(pfh_id::destination, "Q9ABC");
  header.set_number(pfh_id::expire_time, 740172800);
  header.set_text(pfh_id::title, "FF1301T1.IN");
  header.set_text(pfh_id::keywords, "BBS MAIL");
  header.set_text(pfh_id::user_file_name, "FF1301T1.IN");
  return header;
}

}  // namespace tovrank::test
