#include "platform/civil_time.h"

#include <limits>

namespace tovrank {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

std::tm utc_breakdown(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, 86400);
  // Not seconds - days * 86400, which overflows at the far ends.
  const std::int64_t in_day = seconds % 86400 < 0 ? seconds % 86400 + 86400 : seconds % 86400;
  // Days to year, month and day in eras of 400 years that start on
  // 1 March, so the leap day comes last.
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = floor_div(shifted, 146097);
  const std::int64_t day_of_era = shifted - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 is March
  const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  std::tm broken{};
  if (year - 1900 > std::numeric_limits<int>::max() ||
      year - 1900 < std::numeric_limits<int>::min()) {
    return broken;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Day of the year from 1 January: March onwards follows January and February.
  const std::int64_t from_january =
      month_index < 10 ? day_of_year + 59 + (leap ? 1 : 0) : day_of_year - 306;
  broken.tm_sec = static_cast<int>(in_day % 60);
  broken.tm_min = static_cast<int>(in_day / 60 % 60);
  broken.tm_hour = static_cast<int>(in_day / 3600);
  broken.tm_mday = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  broken.tm_mon = static_cast<int>(month - 1);
  broken.tm_year = static_cast<int>(year - 1900);
  // 1970-01-01 was a Thursday.
  broken.tm_wday = static_cast<int>(days + 4 - floor_div(days + 4, 7) * 7);
  broken.tm_yday = static_cast<int>(from_january);
  broken.tm_isdst = 0;
  return broken;
}

}  // namespace tovrank
