#include "store/connection_setup.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/store_fixture.hpp"

namespace quorvane::store {
namespace {

TEST(ConnectionSetup, RequiresAThreadSafeLibrary) {
  auto refused = checkThreadSafe(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "sqlite library was not compiled for thread-safe operation");
  EXPECT_TRUE(checkThreadSafe(1));
  EXPECT_TRUE(checkThreadSafe(2));
  EXPECT_TRUE(checkThreadSafe(sqlite3_threadsafe()));  // the library in use
}

TEST(ConnectionSetup, SetsBusyTimeoutLockingModeAndSynchronous) {
  testing::TempDir dir;
  configureLibrary();
  auto db = openConnection((dir.path() / "set-up.db").string());
  ASSERT_TRUE(db) << db.error().text;
  const struct {
    const char* pragma;
    std::string expected;
  } cases[] = {
      {"pragma busy_timeout", "5000"},
      {"pragma locking_mode", "normal"},
      {"pragma synchronous", "1"},        // NORMAL
      {"pragma journal_mode", "delete"},  // persistent settings are left as the file has them
  };
  for (const auto& c : cases) {
    sqlite3_stmt* statement = nullptr;
    // SQLite hands integer results over as text on request, so one string comparison serves
    // numbers and words alike.
    ASSERT_EQ(sqlite3_prepare_v2(*db, c.pragma, -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // The text belongs to the statement and is gone once that is finalized, so it is compared
    // first.
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), c.expected)
        << c.pragma;
    sqlite3_finalize(statement);
  }
  sqlite3_close_v2(*db);
}

}  // namespace
}  // namespace quorvane::store
