/*
 * Checks how stored SQLite values become text, from two sides. The fixture sends literals through
 * a real in-memory database, so SQLite's own storage rules and columnText act together, while the
 * plain tests call the number and time helpers directly for limits that are easier to state as C++
 * values. Each case table pairs an input with its exact expected text, which makes any change of
 * format show up here. A time text that cannot be parsed is expected to give the zero time rather
 * than an error, whereas NULL is expected to be an error.
 */
#include "store/values.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "store/handle.hpp"

namespace quorvane::store {
namespace {

// Stores `literal` in a column declared `declared` and reads it back as text.
class StoredValue : public ::testing::Test {
 protected:
  void SetUp() override {
    configureLibrary();
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
  }
  // Runs even when the assertion in SetUp failed; a handle from a failed open still has to be
  // closed, and closing null does nothing. Closing also discards the in-memory database, so each
  // test starts empty.
  void TearDown() override { sqlite3_close_v2(db_); }

  // Fails with SQLite's message when the SQL is rejected, with "no row" when nothing could be
  // fetched, and otherwise with columnText's own error.
  Result<std::string> readBack(const std::string& declared, const std::string& literal) {
    // The drop lets one test call this repeatedly on the same connection. An empty `declared`
    // leaves the column without a type, so SQLite keeps the literal's storage class as it is.
    const std::string sql = "drop table if exists v; create table v(x " + declared +
                            "); insert into v values(" + literal + ")";
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return fail(sqlite3_errmsg(db_));
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "select x from v", -1, &statement, nullptr);
    // A marker that no case expects: a conversion that reports success without writing its output
    // would be noticed.
    std::string out = "unchanged";
    Result<> converted = fail("no row");
    if (sqlite3_step(statement) == SQLITE_ROW) converted = columnText(statement, 0, out);
    // Finalized before either return, since an open statement would get in the way of the next
    // call's drop.
    sqlite3_finalize(statement);
    if (!converted) return converted.error();
    return out;
  }

  sqlite3* db_ = nullptr;
};

// The declared type counts twice: SQLite's affinity may change the value when it is stored, then
// the conversion looks at the declared type and the storage class found. So '0012' reads back as
// 12 from an integer column but stays 0012 in a text one.
TEST_F(StoredValue, ReadsBackByStorageClassAndDeclaredType) {
  const struct {
    std::string declared;
    std::string literal;
    std::string expected;
  } cases[] = {
      // Integers, reals, texts and blobs in an ordinary column.
      {"", "-12", "-12"},
      {"integer", "'0012'", "12"},  // numeric affinity stores a number
      {"text", "'0012'", "0012"},
      {"", "3.0", "3"},
      {"real", "1000000", "1e+06"},
      {"", "-2.5", "-2.5"},
      {"", "'caf\xc3\xa9 <&>'", "caf\xc3\xa9 <&>"},
      {"", "x'610062'", std::string("a\0b", 3)},
      {"", "x''", ""},
      {"", "''", ""},
      // Booleans: only integers are turned into words.
      {"BOOLEAN", "2", "true"},
      {"boolean", "1", "true"},
      {"Boolean", "0", "false"},
      {"BOOLEAN", "-1", "false"},
      {"BOOLEAN", "'yes'", "yes"},
      {"BOOLEAN", "0.5", "0.5"},
      // Time columns: integers count seconds, beyond 10^12 milliseconds.
      {"DATETIME", "0", "1970-01-01T00:00:00Z"},
      {"DATETIME", "-1", "1969-12-31T23:59:59Z"},
      {"date", "1000000000000", "33658-09-27T01:46:40Z"},
      {"timestamp", "1000000000001", "2001-09-09T01:46:40.001Z"},
      {"DATETIME", "-1000000000000", "-29719-04-05T22:13:20Z"},
      {"DATETIME", "-1000000000001", "1938-04-24T22:13:19.999Z"},
      {"DATETIME", "9223372036854775807", "292278994-08-17T07:12:55.807Z"},
      {"DATETIME", "-9223372036854775808", "-292275055-05-16T16:47:04.192Z"},
      // Time columns: texts are parsed, reals and blobs are not.
      {"DATETIME", "'2024-05-01 10:20:30Z'", "2024-05-01T10:20:30Z"},
      {"DATETIME", "'2024-05-01'", "2024-05-01T00:00:00Z"},
      {"DATETIME", "'2024-05-01 10:20:30.500+02:00'", "2024-05-01T10:20:30.5+02:00"},
      {"DATETIME", "'yesterday'", "0001-01-01T00:00:00Z"},
      {"DATETIME", "''", "0001-01-01T00:00:00Z"},
      {"DATETIME", "1.5", "1.5"},
      {"DATETIME", "x'31'", "1"},
      // Only the whole declared type counts.
      {"datetime2", "'2024-05-01'", "2024-05-01"},
      {"bool", "2", "2"},
  };
  for (const auto& c : cases) {
    auto text = readBack(c.declared, c.literal);
    ASSERT_TRUE(text) << c.declared << " " << c.literal << ": " << text.error().text;
    EXPECT_EQ(*text, c.expected) << c.declared << " " << c.literal;
  }
}

// The inserted row exists, so the error comes from the conversion and not from the "no row"
// default. No declared type gives NULL a substitute text.
TEST_F(StoredValue, NullCannotBeConverted) {
  for (const char* declared : {"", "text", "datetime", "boolean"}) {
    auto text = readBack(declared, "null");
    ASSERT_FALSE(text) << declared;
    EXPECT_EQ(text.error().text, "converting NULL to string is unsupported");
  }
}

// The form depends on magnitude, not on the number of digits: 123456.7 stays plain while 1e6
// becomes 1e+06, and 0.0001 stays plain while 0.00001 becomes 1e-05. Exponents have at least two
// digits, and negative zero keeps its sign.
TEST(FormatReal, ShortestDigitsInPlainOrExponentForm) {
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {3.0, "3"},
      {0.5, "0.5"},
      {100.0, "100"},
      {123456.0, "123456"},
      {123456.7, "123456.7"},
      {1e6, "1e+06"},
      {1234567.5, "1.2345675e+06"},
      {0.0001, "0.0001"},
      {0.001234, "0.001234"},
      {0.00001, "1e-05"},
      {-0.000012, "-1.2e-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatReal(c.value), c.expected) << c.expected;
}

// Offsets are kept rather than converted to UTC, except that +00:00 is written as Z. Trailing
// zeros of a fraction are dropped, so .120 becomes .12 and .000 disappears.
TEST(TimeText, NineFormsAndTheZeroTime) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"2024-05-01 10:20:30.123456789+02:00", "2024-05-01T10:20:30.123456789+02:00"},
      {"2024-05-01T10:20:30.120-05:30", "2024-05-01T10:20:30.12-05:30"},
      {"2024-05-01 10:20:30+00:00", "2024-05-01T10:20:30Z"},
      {"2024-05-01T23:59:59-23:59Z", "2024-05-01T23:59:59-23:59"},
      {"2024-05-01 10:20:30.000", "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30.5Z", "2024-05-01T10:20:30.5Z"},
      {"2024-05-01 10:20:30", "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30", "2024-05-01T10:20:30Z"},
      {"2024-05-01 10:20", "2024-05-01T10:20:00Z"},
      {"2024-05-01T10:20Z", "2024-05-01T10:20:00Z"},
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"0000-01-01", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999", "9999-12-31T23:59:59.999999999Z"},
      // No form matches: the zero time.
      {"2023-02-29", "0001-01-01T00:00:00Z"},
      {"2024-13-01", "0001-01-01T00:00:00Z"},
      {"2024-05-01 24:00:00", "0001-01-01T00:00:00Z"},
      {"2024-05-01 10:20+02:00", "0001-01-01T00:00:00Z"},  // an offset needs seconds
      {"2024-05-01 10:20:30ZZ", "0001-01-01T00:00:00Z"},   // only one Z is removed
      {"2024-05-01 10:20:30.", "0001-01-01T00:00:00Z"},
      {"2024-05-01 10:20:30.1234567891", "0001-01-01T00:00:00Z"},
      {"2024-05-01t10:20", "0001-01-01T00:00:00Z"},
      {"2024-5-01", "0001-01-01T00:00:00Z"},
      {"12024-05-01", "0001-01-01T00:00:00Z"},
      {" 2024-05-01", "0001-01-01T00:00:00Z"},
      {"Z", "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatTime(parseTimeText(c.text)), c.expected) << c.text;
}

TEST(TimeText, IntegersAtTheSecondsBoundary) {
  EXPECT_EQ(timeFromInteger(1'000'000'000'000).unix_seconds, 1'000'000'000'000);
  EXPECT_EQ(timeFromInteger(-1'000'000'000'000).unix_seconds, -1'000'000'000'000);
  // One past the boundary is read as milliseconds: 1,000,000,000,001 splits into 1,000,000,000
  // seconds and 1 millisecond, which is 1,000,000 nanoseconds.
  EXPECT_EQ(timeFromInteger(1'000'000'000'001).unix_seconds, 1'000'000'000);
  EXPECT_EQ(timeFromInteger(1'000'000'000'001).nanoseconds, 1'000'000);
  EXPECT_EQ(formatTime(zeroTime()), "0001-01-01T00:00:00Z");
  // Offsets that cross midnight move the day.
  EXPECT_EQ(formatTime({0, 0, -3600}), "1969-12-31T23:00:00-01:00");
  // The largest second count falls at 15:30:07 UTC on 4 December; 14 hours more gives 05:30:07 the
  // next day. Adding the 50400 to the count in 64 bits would overflow.
  EXPECT_EQ(formatTime({std::numeric_limits<std::int64_t>::max(), 0, 50400}),
            "292277026596-12-05T05:30:07+14:00");
}

}  // namespace
}  // namespace quorvane::store
