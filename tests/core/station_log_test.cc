// The callsign form and the log line the station's programs share.
#include "core/station_log.h"

#include <gtest/gtest.h>

namespace tovrank {
namespace {

// One to six letters or digits in either case, then optionally "-" and an SSID from 0 to 15. The
// SSID is one or two plain digits: "001" and "+1" are refused although a number parser could read
// both as 1.
TEST(IsCallsign, FormsAsAx25HasThem) {
  const struct {
    const char* call;
    bool ok;
  } cases[] = {
      {"Q0XYZ", true},      {"q0xyz-1", true},   {"Q9SAT-12", true},  {"Q0XYZ-0", true},
      {"Q0XYZ-15", true},   {"ABCDEF", true},    {"", false},         {"ABCDEFG", false},
      {"Q0XYZ-16", false},  {"Q0XYZ-", false},   {"-1", false},       {"Q0X/Z", false},
      {"Q0XYZ-001", false}, {"Q0XYZ-1a", false}, {"Q0XYZ-+1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(is_callsign(c.call), c.ok);
  }
}

TEST(JournalLine, StampPriorityAndOneLine) {
  std::tm utc{};
  utc.tm_year = 126;
  utc.tm_mon = 11;
  utc.tm_mday = 23;
  utc.tm_hour = 10;
  utc.tm_min = 49;
  utc.tm_sec = 25;
  EXPECT_EQ(journal_line(utc, 6, "plain", false), "2026-12-23T10:49:25Z plain\n");
  // The flag puts the priority in front as "<4>"; without it the priority is not shown. The line
  // end inside the text is escaped, so one call gives one line.
  EXPECT_EQ(journal_line(utc, 4, "two\nlines\x7F", true),
            "<4>2026-12-23T10:49:25Z two\\x0Alines\\x7F\n");
}

}  // namespace
}  // namespace tovrank
