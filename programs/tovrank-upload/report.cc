/*
 * Formats one uploader event as a log line, giving journal_line the priority as a number.
 */
#include "tovrank-upload/report.h"

#include "core/station_log.h"

namespace tovrank::upload {

std::string log_line(const std::tm& utc, uplink::Priority priority, std::string_view text,
                     bool journal) {
  return journal_line(utc, static_cast<int>(priority), text, journal);
}

}  // namespace tovrank::upload
