// Dates and times that an operator writes on a command line, in UTC.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovrank {

// "2027-01-31" (midnight) or "2027-01-31T12:00:00Z", UTC, as seconds since
// 1970; false when `text` is neither form or names no such date or time.
bool parse_utc_date(std::string_view text, std::int64_t& seconds);

}  // namespace tovrank
