/*
 * Keeps the current second in one atomic shared by all threads and turns it into date text on
 * demand. Each thread caches its last text and formats again only when the second has changed, so
 * most calls cost one load and a compare.
 */
#include "front/date_clock.hpp"

#include <atomic>
#include <ctime>

#include "common/calendar.hpp"

namespace quorvane::front {
namespace {

// Starts at the current time, so dates are right before the first refresh.
std::atomic<std::int64_t> g_seconds{static_cast<std::int64_t>(std::time(nullptr))};

// Writes two digits with a leading zero; the value must lie in 0 to 99.
void two(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

void setDateClock(std::int64_t unix_seconds) {
  // Relaxed order is enough, as no other data is published with this number.
  g_seconds.store(unix_seconds, std::memory_order_relaxed);
}

void refreshDateClock() {
  setDateClock(static_cast<std::int64_t>(std::time(nullptr)));
}

void formatHttpDate(std::int64_t unix_seconds, char out[29]) {
  static constexpr char kDays[] = "ThuFriSatSunMonTueWed";  // 1970-01-01 was a Thursday
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // Floor division keeps the rest in 0 to 86399 before 1970 as well: -1 gives day -1 and rest
  // 86399, and weekday 6, "Wed".
  const std::int64_t days = floorDiv(unix_seconds, 86400);
  const std::int64_t rest = floorMod(unix_seconds, 86400);
  const int weekday = static_cast<int>(floorMod(days, 7));
  const CivilDay civil = civilFromDays(days);
  const int day = civil.day;
  const int month = civil.month;
  const int year = static_cast<int>(civil.year);
  const int hour = static_cast<int>(rest / 3600);
  const int minute = static_cast<int>(rest / 60 % 60);
  const int second = static_cast<int>(rest % 60);

  char* p = out;
  for (int i = 0; i < 3; ++i) *p++ = kDays[weekday * 3 + i];
  *p++ = ',';
  *p++ = ' ';
  two(p, day), p += 2;
  *p++ = ' ';
  for (int i = 0; i < 3; ++i) *p++ = kMonths[(month - 1) * 3 + i];
  *p++ = ' ';
  two(p, year / 100 % 100), two(p + 2, year % 100), p += 4;
  *p++ = ' ';
  two(p, hour), p += 2;
  *p++ = ':';
  two(p, minute), p += 2;
  *p++ = ':';
  two(p, second), p += 2;
  *p++ = ' ';
  *p++ = 'G', *p++ = 'M', *p++ = 'T';
}

std::string_view httpDate() {
  thread_local std::int64_t cached = -1;
  thread_local char text[29];
  const std::int64_t now = g_seconds.load(std::memory_order_relaxed);
  if (now != cached) {
    formatHttpDate(now, text);
    cached = now;
  }
  // The length is given explicitly because the 29 bytes have no terminating null.
  return {text, sizeof text};
}

}  // namespace quorvane::front
