#pragma once
// Values of a result row read back as text, by their storage class and the declared type of
// their column:
//
//   INTEGER  in a date, datetime or timestamp column: a time text (timeFromInteger)
//            in a boolean column: "true" when greater than 0, else "false"
//            elsewhere: decimal
//   REAL     anywhere: formatReal
//   TEXT     in a date, datetime or timestamp column: a time text (parseTimeText)
//            elsewhere: the stored bytes
//   BLOB     anywhere: the stored bytes
//   NULL     cannot be converted: kNullError
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

struct sqlite3_stmt;
struct sqlite3_value;

namespace quorvane::store {

inline constexpr std::string_view kNullError = "converting NULL to string is unsupported";

// What the type a column is declared with makes of its values.
enum class ColumnType { kOther, kTime, kBoolean };

// The declared type of a column (sqlite3_column_decltype; null for none) in lower case, compared
// whole with "date", "datetime", "timestamp" (kTime) and "boolean" (kBoolean).
ColumnType columnTypeOf(const char* decltype_text);

// The bytes of a value that reads back as it is stored: TEXT outside a time column, and BLOB.
// Nothing for any other value (it is converted, or a NULL). Valid while the value is.
std::optional<std::string_view> storedBytes(sqlite3_value* value, ColumnType type);

// Converts column `column` of the current row of `statement` into `out` (replacing its
// contents). Fails with kNullError for a NULL, leaving `out` as it was.
Result<> columnText(sqlite3_stmt* statement, int column, std::string& out);
// The same for a value of a row whose column's declared type is known (it is the same for
// every row), read while its connection's mutex is held (sqlite3_db_mutex).
Result<> valueText(sqlite3_value* value, ColumnType type, std::string& out);

// A point in time at a fixed offset from UTC.
struct TimeValue {
  std::int64_t unix_seconds = 0;    // seconds since 1970-01-01T00:00:00Z
  std::int32_t nanoseconds = 0;     // 0 to 999999999
  std::int32_t offset_seconds = 0;  // east of UTC; 0 is UTC
};

// The zero time, 0001-01-01T00:00:00Z.
TimeValue zeroTime();

// A number from -10^12 to 10^12 counts seconds since the Unix epoch, any other milliseconds.
TimeValue timeFromInteger(std::int64_t number);

// Reads a time text after removing one trailing "Z": YYYY-MM-DD, then optionally a blank or "T"
// and hh:mm, or hh:mm:ss with an optional fraction of 1 to 9 digits and an optional offset
// ±hh:mm (the offset only after seconds). UTC without an offset. Anything else gives zeroTime().
TimeValue parseTimeText(std::string_view text);

// RFC 3339 with the fraction's trailing zeros removed: YYYY-MM-DDThh:mm:ss[.f](Z|±hh:mm).
// Years outside 0 to 9999 are written with as many digits as they need (and a "-" when negative).
std::string formatTime(const TimeValue& time);

// The fewest digits that read back as the same double; plain form for a decimal exponent from -4
// to 5 (0.0001, 123456), else d[.ddd]e±XX (1e+06, 1e-05); "+Inf", "-Inf", "NaN".
std::string formatReal(double value);

}  // namespace quorvane::store
