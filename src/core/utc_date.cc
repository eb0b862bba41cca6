/*
 * Turns a date in one of two fixed forms into seconds since 1970. The pattern match comes first
 * because digits_at reads fixed positions unchecked, then the ranges, then the day count.
 * `seconds` is written only on success.
 */
#include "core/utc_date.h"

namespace tovrank {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// "####-##-##": '#' stands for a digit, anything else for itself.
bool matches(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '#' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

// The digits of text[at, at + count), which matches() has checked.
std::int64_t digits_at(std::string_view text, std::size_t at, std::size_t count) {
  std::int64_t value = 0;
  for (const char c : text.substr(at, count)) value = value * 10 + (c - '0');
  return value;
}

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar
// (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years start in March here, which puts the leap day last; January and February belong to the
  // year before.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  // Days before the month, with March as 0: April gives (153 + 2) / 5 = 31.
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years hold 146097 days. For 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468
  // = 0.
  return era * 146097 + doe - 719468;
}

std::int64_t days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr std::int64_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool parse_utc_date(std::string_view text, std::int64_t& seconds) {
  const bool with_time = matches(text, "####-##-##T##:##:##Z");
  if (!with_time && !matches(text, "####-##-##")) return false;
  const std::int64_t year = digits_at(text, 0, 4), month = digits_at(text, 5, 2),
                     day = digits_at(text, 8, 2);
  const std::int64_t hour = with_time ? digits_at(text, 11, 2) : 0,
                     minute = with_time ? digits_at(text, 14, 2) : 0,
                     second = with_time ? digits_at(text, 17, 2) : 0;
  // The month test must stand before days_in_month, which indexes its table with month - 1.
  // 2027-02-29 is refused, 2028-02-29 passes.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  // A leap second, written as 60, is refused.
  if (hour > 23 || minute > 59 || second > 59) return false;
  seconds = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return true;
}

}  // namespace tovrank
