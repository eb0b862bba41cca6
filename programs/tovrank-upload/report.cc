/*
 * Builds log lines: an optional priority prefix, the UTC stamp, then the text with control bytes
 * escaped.
 */
#include "tovrank-upload/report.h"

#include "core/common.h"

namespace tovrank::upload {

std::string utc_stamp(const std::tm& utc) {
  return format("%04ld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long>(utc.tm_year) + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string log_line(const std::tm& utc, uplink::Priority priority, std::string_view text,
                     bool journal) {
  std::string line = journal ? format("<%d>", static_cast<int>(priority)) : std::string();
  line += utc_stamp(utc) + " ";
  for (const char c : text) {
    // Without the cast, a signed char would make bytes from 0x80 up negative, below ' ', and UTF-8
    // text would be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte == 0x7F) {
      line += format("\\x%02X", byte);
    } else {
      line += c;
    }
  }
  return line + "\n";
}

}  // namespace tovrank::upload
