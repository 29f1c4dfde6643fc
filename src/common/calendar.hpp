#pragma once
// Days of the proleptic Gregorian calendar, counted from 1970-01-01 (eras of 400 years, so any
// year a 64-bit day count can hold).
#include <cstdint>

namespace quorvane {

struct CivilDay {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Division and remainder rounding towards negative infinity.
std::int64_t floorDiv(std::int64_t a, std::int64_t b);
std::int64_t floorMod(std::int64_t a, std::int64_t b);

std::int64_t daysFromCivil(std::int64_t year, int month, int day);
CivilDay civilFromDays(std::int64_t days);

bool isLeapYear(std::int64_t year);
int daysInMonth(std::int64_t year, int month);

}  // namespace quorvane
