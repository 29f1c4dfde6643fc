/*
 * Checks how error messages are put together: the text of a failed call, followed by the system's
 * reason where one applies. The first two tests pass codes in directly, so they need no real
 * failure; the last one provokes an error on an in-memory database.
 */
#include "store/error.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>

namespace quorvane::store {
namespace {

TEST(ErrorText, NamesTheSystemErrorOfOpenAndIoFailuresOnly) {
  // The reason is added only for a nonzero errno. Running out of memory during I/O and a busy
  // database keep the bare message although errno is set, and 99999, which has no description,
  // shows as its number.
  const struct {
    int primary;
    int extended;
    int system_errno;
    std::string_view expected;
  } cases[] = {
      {SQLITE_CANTOPEN, SQLITE_CANTOPEN, ENOENT, "m: no such file or directory"},
      {SQLITE_CANTOPEN, SQLITE_CANTOPEN_ISDIR, EISDIR, "m: is a directory"},
      {SQLITE_IOERR, SQLITE_IOERR_READ, EACCES, "m: permission denied"},
      {SQLITE_IOERR, SQLITE_IOERR_NOMEM, ENOMEM, "m"},
      {SQLITE_CANTOPEN, SQLITE_CANTOPEN, 0, "m"},
      {SQLITE_BUSY, SQLITE_BUSY, EAGAIN, "m"},
      {SQLITE_IOERR, SQLITE_IOERR_WRITE, 99999, "m: errno 99999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorTextOf("m", c.primary, c.extended, c.system_errno), c.expected) << c.extended;
  }
}

TEST(ErrorText, SystemErrorDescriptionsAreLowerCase) {
  EXPECT_EQ(systemErrorText(EROFS), "read-only file system");
  EXPECT_EQ(systemErrorText(ENOSPC), "no space left on device");
  EXPECT_EQ(systemErrorText(-3), "errno -3");
}

TEST(ErrorText, ComesFromTheConnection) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // The failed query leaves its message on the connection, where a later call could replace it, so
  // it is read straight away.
  EXPECT_NE(sqlite3_exec(db, "select * from nowhere", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(errorText(db), "no such table: nowhere");
  sqlite3_close_v2(db);
  EXPECT_EQ(errorText(nullptr), "out of memory");  // no connection could be allocated
}

}  // namespace
}  // namespace quorvane::store
