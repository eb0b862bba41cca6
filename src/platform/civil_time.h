// The UTC calendar, worked out here rather than by the C library: the
// Windows C runtime's gmtime refuses times before 1970, which a 32-bit
// clock of the MS-DOS compiler reaches.
#pragma once

#include <cstdint>
#include <ctime>

namespace tovrank {

// gmtime's fields for `seconds` since 1970-01-01 00:00:00 UTC, on the
// proleptic Gregorian calendar; tm_isdst is 0. All fields 0 when the year
// does not fit tm_year, as gmtime leaves them when it fails.
std::tm utc_breakdown(std::int64_t seconds);

}  // namespace tovrank
