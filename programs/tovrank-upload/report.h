// The log lines of tovrank-upload: one per event, the time in UTC first,
// and the sd-daemon priority prefix when standard output is the journal.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "uplink/tnc.h"

namespace tovrank::upload {

// "<6>" ... when `journal`, then the stamp, the text and a newline. Bytes of
// the text below 0x20 and DEL are written as \xNN, so one event stays one
// line.
std::string log_line(const std::tm& utc, uplink::Priority priority, std::string_view text,
                     bool journal);

}  // namespace tovrank::upload
