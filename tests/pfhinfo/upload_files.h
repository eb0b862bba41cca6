// Sound upload files to show pfhinfo: the worked example's header record,
// changed by the test, with sizes, offset and both checksums made to fit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "pfh/pfh.h"
#include "support/bytes.h"
#include "support/worked_example.h"

namespace tovrank::test {

inline std::string upload_file(const std::function<void(PfhHeader&)>& change,
                               std::size_t body_length = 4) {
  PfhHeader header = worked_example_record();
  change(header);
  const std::string body(body_length, 'B');
  const std::uint32_t length = header_length(header);
  header.set_number(pfh_id::body_offset, length);
  header.set_number(pfh_id::file_size, static_cast<std::uint32_t>(length + body_length));
  header.set_number(pfh_id::body_checksum, checksum_of(body));
  header.set_number(pfh_id::header_checksum, 0);
  header.set_number(pfh_id::header_checksum, checksum_of(encode_header(header)));
  return encode_header(header) + body;
}

// The file whose whole size is `size` bytes.
inline std::string upload_file_of_size(std::size_t size) {
  return upload_file([](PfhHeader&) {}, size - worked_example_header().size());
}

}  // namespace tovrank::test
