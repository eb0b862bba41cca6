/*
 * Checks callsigns and builds log lines for the station's programs. journal_line joins an optional
 * priority, the stamp from utc_stamp and the escaped text, while output_is_journal tells whether
 * that priority is wanted. No state is kept between calls.
 */
#include "core/station_log.h"

#include "core/common.h"
#include "platform/platform.h"

namespace tovrank {

namespace {

bool is_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_callsign(std::string_view call) {
  const std::size_t dash = call.find('-');
  // Without a dash the count is npos, so the base is the whole call.
  const std::string_view base = call.substr(0, dash);
  if (base.empty() || base.size() > 6) return false;
  for (const char c : base) {
    if (!is_alnum(c)) return false;
  }
  if (dash == std::string_view::npos) return true;
  const std::string_view ssid = call.substr(dash + 1);
  // Two digits at most keep `number` within 99: "-05" passes as 5, "-16" fails the range, "-015"
  // fails here.
  if (ssid.empty() || ssid.size() > 2) return false;
  int number = 0;
  for (const char c : ssid) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return number <= 15;
}

std::string utc_stamp(const std::tm& utc) {
  return format("%04ld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long>(utc.tm_year) + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string journal_line(const std::tm& utc, int priority, std::string_view text, bool journal) {
  std::string line = journal ? format("<%d>", priority) : std::string();
  line += utc_stamp(utc) + " ";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would compare below ' ' and be escaped; unsigned,
    // they pass unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte == 0x7F) {
      line += format("\\x%02X", byte);
    } else {
      line += c;
    }
  }
  return line + "\n";
}

bool output_is_journal(Platform& os) {
  const std::string stream = os.environment("JOURNAL_STREAM");
  FileIdentity output;
  return !stream.empty() && os.output_identity(output) == 0 &&
         stream == std::to_string(output.device) + ":" + std::to_string(output.inode);
}

}  // namespace tovrank
