/*
 * Converts between dates and day counts by splitting time into 400-year eras of 146097 days. Years
 * start in March inside the calculations, which puts the leap day last; floor division keeps dates
 * before the epoch right.
 */
#include "common/calendar.hpp"

namespace quorvane {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  // Division truncates towards zero, so -1 / 400 gives 0 and is corrected to -1; b must not be 0.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return (r != 0 && (r < 0) != (b < 0)) ? r + b : r;
}

std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floorDiv(year, 400);
  const std::int64_t year_of_era = year - era * 400;                            // 0..399
  const int month_from_march = month > 2 ? month - 3 : month + 9;               // 0..11
  const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + day - 1;  // 0..365
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01, era 4 and day_of_era 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

CivilDay civilFromDays(std::int64_t days) {
  days += 719468;  // from 0000-03-01
  const std::int64_t era = floorDiv(days, 146097);
  const std::int64_t day_of_era = days - era * 146097;  // 0..146096
  // Leap days are taken out before dividing: day 146096 gives 145999 / 365 = 399, where plain
  // division would give 400.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const int month =
      static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isLeapYear(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must be 1 to 12, as it indexes the table unchecked.
int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace quorvane
