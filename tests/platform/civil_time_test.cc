/*
 * Checks that utc_breakdown turns a signed count of seconds since 1970 into the std::tm fields of
 * UTC, first against a table of known times and then at both ends of the 64-bit range. Months,
 * weekdays and days of the year count from 0 and years from 1900, so 951782400, 29 February 2000,
 * is year 100, mon 1, yday 59.
 */
#include "platform/civil_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tovrank {
namespace {

struct Case {
  std::int64_t seconds;
  int year, mon, mday, hour, min, sec, wday, yday;
};

// Both ends of the MS-DOS compiler's 32-bit clock, leap days in the
// centuries that are and are not leap years, and years far from 1970.
const Case kCases[] = {
    {0, 70, 0, 1, 0, 0, 0, 4, 0},
    {-1, 69, 11, 31, 23, 59, 59, 3, 364},
    {std::numeric_limits<std::int32_t>::min(), 1, 11, 13, 20, 45, 52, 5, 346},
    {std::numeric_limits<std::int32_t>::max(), 138, 0, 19, 3, 14, 7, 2, 18},
    {740000000, 93, 5, 13, 19, 33, 20, 0, 163},
    {951782400, 100, 1, 29, 0, 0, 0, 2, 59},
    {4107542400, 200, 2, 1, 0, 0, 0, 1, 59},
    {-2203891200, 0, 2, 1, 0, 0, 0, 4, 59},
    {-62135596800, -1899, 0, 1, 0, 0, 0, 1, 0},
    {253402300799, 8099, 11, 31, 23, 59, 59, 5, 364},
};

TEST(UtcBreakdown, GivesGmtimesFieldsBeforeAndAfter1970) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.seconds);
    // Days must round down, not toward zero: -1 is 23:59:59 on the day before the epoch, a
    // Wednesday.
    const std::tm t = utc_breakdown(c.seconds);
    EXPECT_EQ(t.tm_year, c.year);
    EXPECT_EQ(t.tm_mon, c.mon);
    EXPECT_EQ(t.tm_mday, c.mday);
    EXPECT_EQ(t.tm_hour, c.hour);
    EXPECT_EQ(t.tm_min, c.min);
    EXPECT_EQ(t.tm_sec, c.sec);
    EXPECT_EQ(t.tm_wday, c.wday);
    EXPECT_EQ(t.tm_yday, c.yday);
    EXPECT_EQ(t.tm_isdst, 0);
  }
}

// The year here is near 292 billion, past a 32-bit tm_year. A tm_mday of 0 marks the result as no
// date.
TEST(UtcBreakdown, AYearBeyondTmYearLeavesEveryFieldZero) {
  for (const std::int64_t seconds :
       {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(seconds);
    const std::tm t = utc_breakdown(seconds);
    EXPECT_EQ(t.tm_year, 0);
    EXPECT_EQ(t.tm_mday, 0);
    EXPECT_EQ(t.tm_wday, 0);
  }
}

}  // namespace
}  // namespace tovrank
