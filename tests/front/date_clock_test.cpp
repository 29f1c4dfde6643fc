/*
 * Checks the HTTP date text, first for given Unix times through a fixed buffer, then as the text
 * of a clock that the test sets by hand.
 */
#include "front/date_clock.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorvane::front {
namespace {

std::string formatted(std::int64_t unix_seconds) {
  // An HTTP date has 29 characters and no terminator is written, so the length is passed along.
  char out[29];
  formatHttpDate(unix_seconds, out);
  return {out, sizeof out};
}

TEST(DateClock, FormatsImfFixdate) {
  const struct {
    std::int64_t unix_seconds;
    const char* text;
  } cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1709251199, "Thu, 29 Feb 2024 23:59:59 GMT"},
      {1798761600, "Fri, 01 Jan 2027 00:00:00 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatted(c.unix_seconds), c.text) << c.unix_seconds;
}

TEST(DateClock, AnswersTheTextOfTheClock) {
  setDateClock(784111777);
  EXPECT_EQ(httpDate(), "Sun, 06 Nov 1994 08:49:37 GMT");
  setDateClock(784111778);
  EXPECT_EQ(httpDate(), "Sun, 06 Nov 1994 08:49:38 GMT");
  // Ends the 1994 clock, which would outlive this test.
  refreshDateClock();
}

}  // namespace
}  // namespace quorvane::front
