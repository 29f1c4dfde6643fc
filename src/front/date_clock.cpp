#include "front/date_clock.hpp"

#include <atomic>
#include <ctime>

namespace quorvane::front {
namespace {

std::atomic<std::int64_t> g_seconds{static_cast<std::int64_t>(std::time(nullptr))};

void two(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

void setDateClock(std::int64_t unix_seconds) {
  g_seconds.store(unix_seconds, std::memory_order_relaxed);
}

void refreshDateClock() {
  setDateClock(static_cast<std::int64_t>(std::time(nullptr)));
}

void formatHttpDate(std::int64_t unix_seconds, char out[29]) {
  static constexpr char kDays[] = "ThuFriSatSunMonTueWed";  // 1970-01-01 was a Thursday
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::int64_t days = unix_seconds / 86400;
  std::int64_t rest = unix_seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  const int weekday = static_cast<int>(((days % 7) + 7) % 7);
  // Civil date from days since 1970-01-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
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
  return {text, sizeof text};
}

}  // namespace quorvane::front
