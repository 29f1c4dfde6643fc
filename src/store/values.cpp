// Time texts accepted in date, datetime and timestamp columns (after one trailing "Z" is removed):
//
//   time-text = date [ sep hour ":" minute [ ":" second [ "." 1*9DIGIT ] [ offset ] ] ]
//   date      = 4DIGIT "-" 2DIGIT "-" 2DIGIT      ; a real calendar day, years 0000 to 9999
//   sep       = " " / "T"
//   hour      = 2DIGIT (00-23)   minute = 2DIGIT (00-59)   second = 2DIGIT (00-59)
//   offset    = ("+" / "-") hour ":" minute
//
// These are the nine accepted forms (with and without offset, fraction, seconds, time) in one
// pass: no text matches two forms that would give different times, so the order in which the
// forms are tried changes nothing. Any other text gives the zero time.
#include "store/values.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "common/ascii.hpp"
#include "common/calendar.hpp"

namespace quorvane::store {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsLimit = 1'000'000'000'000;  // beyond it, integers count milliseconds

// Reads a text strictly from left to right; every read either consumes what it asked for or
// fails and leaves the position unspecified (the caller then gives up).
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  bool takeAnyOf(std::string_view set, char& taken) {
    if (pos_ >= text_.size() || set.find(text_[pos_]) == std::string_view::npos) return false;
    taken = text_[pos_++];
    return true;
  }
  // Exactly `count` decimal digits, as a number no greater than `max`.
  bool number(int count, int max, int& out) {
    int digits = 0;
    if (!digitRun(count, count, out, digits)) return false;
    return out <= max;
  }
  // From `min` to `max` decimal digits (at most 9); `count` tells how many there were.
  bool digitRun(int min, int max, int& out, int& count) {
    out = 0;
    count = 0;
    while (count < max && pos_ < text_.size() && isDigit(text_[pos_])) {
      out = out * 10 + (text_[pos_++] - '0');
      ++count;
    }
    return count >= min && !(pos_ < text_.size() && isDigit(text_[pos_]));
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool parseTime(std::string_view text, TimeValue& out) {
  Scanner in(text);
  int year = 0, month = 0, day = 0;
  if (!in.number(4, 9999, year) || !in.take('-') || !in.number(2, 12, month) || month < 1 ||
      !in.take('-') || !in.number(2, 31, day) || day < 1 || day > daysInMonth(year, month)) {
    return false;
  }
  int hour = 0, minute = 0, second = 0, nanos = 0, offset = 0;
  char separator = 0;
  if (!in.atEnd()) {
    if (!in.takeAnyOf(" T", separator) || !in.number(2, 23, hour) || !in.take(':') ||
        !in.number(2, 59, minute)) {
      return false;
    }
    if (in.take(':')) {
      if (!in.number(2, 59, second)) return false;
      if (in.take('.')) {
        int digits = 0;
        if (!in.digitRun(1, 9, nanos, digits)) return false;
        for (; digits < 9; ++digits) nanos *= 10;
      }
      char sign = 0;
      if (in.takeAnyOf("+-", sign)) {
        int offset_hours = 0, offset_minutes = 0;
        if (!in.number(2, 23, offset_hours) || !in.take(':') || !in.number(2, 59, offset_minutes)) {
          return false;
        }
        offset = (offset_hours * 60 + offset_minutes) * 60 * (sign == '-' ? -1 : 1);
      }
    }
    if (!in.atEnd()) return false;
  }
  const std::int64_t local_seconds =
      daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  out = TimeValue{local_seconds - offset, nanos, offset};
  return true;
}

void appendPadded(std::string& out, std::int64_t number, int width) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  for (auto length = end - digits; length < width; ++length) out += '0';
  out.append(digits, end);
}

void appendYear(std::string& out, std::int64_t year) {
  if (year < 0) {
    out += '-';
    // -year cannot overflow: years stay far inside the int64 range (seconds / 86400 / 365).
    appendPadded(out, -year, 4);
  } else {
    appendPadded(out, year, 4);
  }
}

}  // namespace

ColumnType columnTypeOf(const char* decltype_text) {
  if (decltype_text == nullptr) return ColumnType::kOther;
  const std::string_view type(decltype_text);
  auto is = [&](std::string_view word) { return equalsIgnoreCase(type, word); };
  if (is("date") || is("datetime") || is("timestamp")) return ColumnType::kTime;
  if (is("boolean")) return ColumnType::kBoolean;
  return ColumnType::kOther;
}

Result<> columnText(sqlite3_stmt* statement, int column, std::string& out) {
  // With the connection's mutex held, the value may be read through the sqlite3_value calls.
  sqlite3_mutex* mutex = sqlite3_db_mutex(sqlite3_db_handle(statement));
  sqlite3_mutex_enter(mutex);
  Result<> converted = valueText(sqlite3_column_value(statement, column),
                                 columnTypeOf(sqlite3_column_decltype(statement, column)), out);
  sqlite3_mutex_leave(mutex);
  return converted;
}

std::optional<std::string_view> storedBytes(sqlite3_value* value, ColumnType type) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_TEXT: {
      if (type == ColumnType::kTime) return std::nullopt;
      // Text first, then its length in bytes: the text may hold NUL bytes.
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
      return bytes ? std::string_view(bytes, sqlite3_value_bytes(value)) : std::string_view();
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
      return bytes ? std::string_view(bytes, sqlite3_value_bytes(value)) : std::string_view();
    }
    default:
      return std::nullopt;
  }
}

Result<> valueText(sqlite3_value* value, ColumnType type, std::string& out) {
  if (const auto bytes = storedBytes(value, type)) {
    out.assign(*bytes);
    return {};
  }
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER: {
      const sqlite3_int64 number = sqlite3_value_int64(value);
      switch (type) {
        case ColumnType::kTime:
          out = formatTime(timeFromInteger(number));
          break;
        case ColumnType::kBoolean:
          out = number > 0 ? "true" : "false";
          break;
        case ColumnType::kOther:
          out = std::to_string(number);
          break;
      }
      return {};
    }
    case SQLITE_FLOAT:
      out = formatReal(sqlite3_value_double(value));
      return {};
    case SQLITE_TEXT: {  // in a time column: the others are stored bytes
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
      const std::string_view text(bytes ? bytes : "", bytes ? sqlite3_value_bytes(value) : 0);
      out = formatTime(parseTimeText(text));
      return {};
    }
    default:
      return fail(std::string(kNullError));
  }
}

TimeValue zeroTime() {
  return TimeValue{daysFromCivil(1, 1, 1) * kSecondsPerDay, 0, 0};
}

TimeValue timeFromInteger(std::int64_t number) {
  if (number >= -kSecondsLimit && number <= kSecondsLimit) return TimeValue{number, 0, 0};
  return TimeValue{floorDiv(number, 1000),
                   static_cast<std::int32_t>(floorMod(number, 1000)) * 1'000'000, 0};
}

TimeValue parseTimeText(std::string_view text) {
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  TimeValue time;
  return parseTime(text, time) ? time : zeroTime();
}

std::string formatTime(const TimeValue& time) {
  // Wall-clock time at the offset: day and second of day, each step kept clear of overflow.
  const std::int64_t utc_second_of_day = floorMod(time.unix_seconds, kSecondsPerDay);
  const std::int64_t local = utc_second_of_day + time.offset_seconds;
  const std::int64_t days =
      floorDiv(time.unix_seconds, kSecondsPerDay) + floorDiv(local, kSecondsPerDay);
  const std::int64_t second_of_day = floorMod(local, kSecondsPerDay);
  const CivilDay civil = civilFromDays(days);

  std::string out;
  out.reserve(40);
  appendYear(out, civil.year);
  out += '-';
  appendPadded(out, civil.month, 2);
  out += '-';
  appendPadded(out, civil.day, 2);
  out += 'T';
  appendPadded(out, second_of_day / 3600, 2);
  out += ':';
  appendPadded(out, second_of_day / 60 % 60, 2);
  out += ':';
  appendPadded(out, second_of_day % 60, 2);
  if (time.nanoseconds > 0 && time.nanoseconds < 1'000'000'000) {
    out += '.';
    std::int32_t fraction = time.nanoseconds;
    int width = 9;
    for (; fraction % 10 == 0; fraction /= 10) --width;
    appendPadded(out, fraction, width);
  }
  if (time.offset_seconds == 0) {
    out += 'Z';
  } else {
    const std::int64_t minutes = std::abs(static_cast<std::int64_t>(time.offset_seconds)) / 60;
    out += time.offset_seconds < 0 ? '-' : '+';
    appendPadded(out, minutes / 60, 2);
    out += ':';
    appendPadded(out, minutes % 60, 2);
  }
  return out;
}

std::string formatReal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "+Inf";

  // Shortest round-trip digits in scientific form: [-]d[.ddd]e±XX.
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc()) return {};
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  const bool negative = text.front() == '-';
  std::string digits;
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);

  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent > 5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    appendPadded(out, std::abs(exponent), 2);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
  }
  return out;
}

}  // namespace quorvane::store
