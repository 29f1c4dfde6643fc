#pragma once
// Fuzz target of the text forms of values. The first eight bytes are read as a double and as a
// 64-bit integer, the next sixteen as a time value, and the whole input as a time text:
//
// - formatReal of a finite double reads back (strtod) as the same double, with no more digits
//   than the shortest correctly rounded form needs, plain exactly for decimal exponents -4 to 5;
// - timeFromInteger counts seconds up to 10^12 either way, milliseconds beyond;
// - formatTime of any time value is a well-formed time text, and parseTimeText of what it
//   writes gives the time back whenever the year has four digits;
// - parseTimeText of any text gives a time whose text reads back as the same time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "check.hpp"
#include "store/values.hpp"

namespace quorvane::fuzz {
namespace values {

inline bool sameTime(const store::TimeValue& a, const store::TimeValue& b) {
  return a.unix_seconds == b.unix_seconds && a.nanoseconds == b.nanoseconds &&
         a.offset_seconds == b.offset_seconds;
}

inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads `count` digits at `i` as a number from `low` to `high` into `out`.
inline bool number(std::string_view s, std::size_t& i, std::size_t count, int low, int high,
                   int& out) {
  if (i + count > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (!isDigit(s[i + k])) return false;
    out = out * 10 + (s[i + k] - '0');
  }
  i += count;
  return out >= low && out <= high;
}

// YYYY-MM-DDThh:mm:ss[.f](Z|±hh:mm), the year with four digits or more (no leading zero then),
// "-" before a negative year, a real calendar day, the fraction without trailing zeros.
// Sets `four_digit_year` when the year is 0000 to 9999.
inline bool isTimeText(std::string_view s, bool& four_digit_year) {
  std::size_t i = 0;
  auto sep = [&](char c) { return i < s.size() && s[i++] == c; };
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++i;
  const std::size_t year_start = i;
  std::int64_t year = 0;
  while (i < s.size() && isDigit(s[i]) && i - year_start < 18) year = year * 10 + (s[i++] - '0');
  const std::size_t year_digits = i - year_start;
  if (year_digits < 4 || (year_digits > 4 && s[year_start] == '0')) return false;
  if (negative && year == 0) return false;
  four_digit_year = !negative && year_digits == 4;
  if (negative) year = -year;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!sep('-') || !number(s, i, 2, 1, 12, month)) return false;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (!sep('-') || !number(s, i, 2, 1, days, day) || !sep('T') || !number(s, i, 2, 0, 23, hour) ||
      !sep(':') || !number(s, i, 2, 0, 59, minute) || !sep(':') ||
      !number(s, i, 2, 0, 59, second)) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == start || i - start > 9 || s[i - 1] == '0') return false;
  }
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
  ++i;
  return number(s, i, 2, 0, 23, hour) && sep(':') && number(s, i, 2, 0, 59, minute) &&
         i == s.size();
}

inline void checkFormatted(const store::TimeValue& time, bool round_trips) {
  const std::string text = store::formatTime(time);
  bool four_digit_year = false;
  require(isTimeText(text, four_digit_year), "formatTime writes a well-formed time text");
  if (round_trips && four_digit_year) {
    require(sameTime(store::parseTimeText(text), time), "a time text reads back as its time");
  }
}

inline void checkReal(double value) {
  const std::string text = store::formatReal(value);
  if (std::isnan(value)) return require(text == "NaN", "NaN");
  if (std::isinf(value)) return require(text == (value < 0 ? "-Inf" : "+Inf"), "infinities");

  char* end = nullptr;
  const double back = std::strtod(text.c_str(), &end);
  require(*end == '\0' && std::memcmp(&back, &value, sizeof value) == 0,
          "formatReal reads back as the same double");

  // The decimal exponent and significant digits of the text.
  const std::string_view body = std::string_view(text).substr(text[0] == '-' ? 1 : 0);
  const std::size_t e = body.find('e');
  const std::string_view mantissa = body.substr(0, e);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  if (e != std::string_view::npos) {
    require(isDigit(mantissa[0]) && mantissa[0] != '0', "a mantissa from 1 to 9");
    require(mantissa.size() == 1 || (mantissa[1] == '.' && mantissa.size() > 2), "d[.ddd]");
    const std::string_view power = body.substr(e + 1);
    require(power.size() >= 3 && (power[0] == '+' || power[0] == '-') && isDigit(power[1]) &&
                isDigit(power[2]),
            "an exponent with a sign and two digits or more");
    exponent = std::atoi(std::string(power).c_str());
  } else if (mantissa.starts_with("0.")) {
    exponent = -static_cast<int>(mantissa.find_first_not_of('0', 2) - 1);
  } else {
    exponent = static_cast<int>(mantissa.find('.') == std::string_view::npos ? mantissa.size()
                                                                             : mantissa.find('.')) -
               1;
  }
  if (value != 0) {
    require((e != std::string_view::npos) == (exponent < -4 || exponent > 5),
            "plain form exactly for exponents -4 to 5");
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  const std::size_t significant = digits.empty() ? 1 : digits.size();

  std::size_t shortest = 17;
  for (int p = 1; p < 17; ++p) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", p - 1, value);
    if (std::strtod(buffer, nullptr) == value) {
      shortest = static_cast<std::size_t>(p);
      break;
    }
  }
  require(significant <= shortest, "no more digits than the shortest form");
}

}  // namespace values

inline void valuesTarget(std::string_view data) {
  unsigned char bytes[24] = {};
  std::memcpy(bytes, data.data(), std::min(data.size(), sizeof bytes));

  double real = 0;
  std::memcpy(&real, bytes, sizeof real);
  values::checkReal(real);

  std::int64_t integer = 0;
  std::memcpy(&integer, bytes, sizeof integer);
  const store::TimeValue from_integer = store::timeFromInteger(integer);
  constexpr std::int64_t kSecondsLimit = 1'000'000'000'000;
  if (integer >= -kSecondsLimit && integer <= kSecondsLimit) {
    require(from_integer.unix_seconds == integer && from_integer.nanoseconds == 0,
            "integers up to 10^12 count seconds");
  } else {
    const std::int64_t remainder = integer % 1000;  // floor division, written out
    const std::int64_t seconds = integer / 1000 - (remainder < 0 ? 1 : 0);
    const std::int64_t millis = remainder < 0 ? remainder + 1000 : remainder;
    require(from_integer.unix_seconds == seconds && from_integer.nanoseconds == millis * 1'000'000,
            "other integers count milliseconds");
  }
  require(from_integer.offset_seconds == 0, "integers give UTC");
  values::checkFormatted(from_integer, true);

  store::TimeValue any;
  std::uint32_t nanos = 0;
  std::int32_t offset = 0;
  std::memcpy(&any.unix_seconds, bytes + 8, sizeof any.unix_seconds);
  std::memcpy(&nanos, bytes + 16, sizeof nanos);
  std::memcpy(&offset, bytes + 20, sizeof offset);
  any.nanoseconds = static_cast<std::int32_t>(nanos % 1'000'000'000);
  any.offset_seconds = (offset % 86400) / 60 * 60;
  values::checkFormatted(any, true);

  const store::TimeValue parsed = store::parseTimeText(data);
  require(parsed.nanoseconds >= 0 && parsed.nanoseconds < 1'000'000'000, "a fraction below 1 s");
  values::checkFormatted(parsed, true);
}

}  // namespace quorvane::fuzz
