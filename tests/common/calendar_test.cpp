/*
 * Checks the conversion between day numbers, counted from 1970-01-01, and calendar dates in both
 * directions. Fixed pairs cover leap days, year 0 and negative years, and a walk over five
 * centuries looks for gaps. Month lengths and the rounding of negative divisions are tested
 * separately.
 */
#include "common/calendar.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Calendar, KnownDays) {
  const struct {
    std::int64_t days;
    std::int64_t year;
    int month, day;
  } cases[] = {
      {0, 1970, 1, 1},         {-1, 1969, 12, 31},    {59, 1970, 3, 1},      {11016, 2000, 2, 29},
      {11017, 2000, 3, 1},     {-25508, 1900, 3, 1},  {-719162, 1, 1, 1},    {-719528, 0, 1, 1},
      {2932896, 9999, 12, 31}, {20443, 2025, 12, 21}, {-719529, -1, 12, 31},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month;
    const CivilDay civil = civilFromDays(c.days);
    EXPECT_EQ(civil.year, c.year) << c.days;
    EXPECT_EQ(civil.month, c.month) << c.days;
    EXPECT_EQ(civil.day, c.day) << c.days;
  }
}

TEST(Calendar, EveryDayOfFiveCenturiesRoundTrips) {
  // Computed once and then only counted up, so a day skipped or counted twice at a month or year
  // border shows as a mismatch.
  std::int64_t days = daysFromCivil(1800, 1, 1);
  for (std::int64_t year = 1800; year < 2300; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= daysInMonth(year, month); ++day, ++days) {
        // ASSERT ends the walk at the first wrong day; later days would probably fail too and
        // flood the output.
        ASSERT_EQ(daysFromCivil(year, month, day), days);
        const CivilDay civil = civilFromDays(days);
        ASSERT_EQ(civil.year, year);
        ASSERT_EQ(civil.month, month);
        ASSERT_EQ(civil.day, day);
      }
    }
  }
}

TEST(Calendar, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(isLeapYear(2000));
  EXPECT_TRUE(isLeapYear(2024));
  EXPECT_TRUE(isLeapYear(0));
  EXPECT_FALSE(isLeapYear(1900));
  EXPECT_FALSE(isLeapYear(2025));
  EXPECT_EQ(daysInMonth(2024, 2), 29);
  EXPECT_EQ(daysInMonth(2100, 2), 28);
  EXPECT_EQ(daysInMonth(2025, 4), 30);
  EXPECT_EQ(daysInMonth(2025, 12), 31);
}

TEST(Calendar, FloorDivisionRoundsDown) {
  // The remainder takes the divisor's sign: -7 is 2 * -4 + 1. Second -1 thus falls on day -1 at
  // second 86399.
  const struct {
    std::int64_t a, b, quotient, remainder;
  } cases[] = {
      {7, 2, 3, 1},    {-7, 2, -4, 1},         {7, -2, -4, -1},
      {-7, -2, 3, -1}, {-86400, 86400, -1, 0}, {-1, 86400, -1, 86399},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floorDiv(c.a, c.b), c.quotient) << c.a << "/" << c.b;
    EXPECT_EQ(floorMod(c.a, c.b), c.remainder) << c.a << "%" << c.b;
  }
}

}  // namespace
}  // namespace quorvane
