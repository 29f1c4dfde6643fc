#include "store/handle.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "store/statements.hpp"
#include "store/store_fixture.hpp"

namespace quorvane::store {
namespace {

using testing::Direct;
using testing::kCreateInfo;
using testing::TempDir;

class StoreHandleTest : public ::testing::Test {
 protected:
  std::string dbPath() const { return (dir_.path() / "quorvane.db").string(); }

  // Every row of the list statement, or the error of the statement.
  static Result<std::vector<info>> readAll(StoreHandle& handle, WaitMode mode = WaitMode::may_wait,
                                           ThreadKeep* keep = nullptr) {
    auto cursor = handle.list(mode, keep);
    if (!cursor) return cursor.error();
    std::vector<info> rows;
    while (cursor->step()) {
      info row;
      if (auto read = cursor->read(row); !read) return read.error();
      rows.push_back(row);
    }
    if (auto end = cursor->finished(); !end) return end.error();
    return rows;
  }

  static std::string errorOf(const Result<>& result) { return result ? "" : result.error().text; }

  TempDir dir_;
};

TEST_F(StoreHandleTest, MissingFileIsCreatedEmptyAndHasNoTable) {
  StoreHandle handle(dbPath());
  EXPECT_FALSE(std::filesystem::exists(dbPath()));

  auto cursor = handle.list();
  ASSERT_FALSE(cursor);
  EXPECT_EQ(cursor.error().text, "no such table: info");
  ASSERT_TRUE(std::filesystem::exists(dbPath()));
  EXPECT_EQ(std::filesystem::file_size(dbPath()), 0u);

  const InsertParams values{};
  EXPECT_EQ(errorOf(handle.run(kInsertStatement, values)), "no such table: info");
  EXPECT_EQ(handle.openConnections(), 1u);  // the connection went back to the pool
  EXPECT_EQ(handle.idleConnections(), 1u);
}

TEST_F(StoreHandleTest, StoredTextsReadBackUnchanged) {
  Direct(dbPath()).exec(kCreateInfo);
  const info records[] = {
      {},  // seven empty texts
      {"a", std::string("b\0b", 3), "caf\xc3\xa9", "\"<&>\"", "\xff\xfe", "p@ss word",
       "line\nnext"},
  };
  {
    StoreHandle handle(dbPath());
    // Views without any storage behind them, as well as views of strings.
    const std::array<std::string_view, kInfoFieldCount> empty{};
    ASSERT_EQ(errorOf(handle.run(kInsertStatement, empty)), "");
    ASSERT_EQ(errorOf(handle.run(kInsertStatement, valuesOf(records[1]))), "");
  }
  Direct check(dbPath());
  // Every column a text, the last one of length 0.
  std::string texts;
  for (std::size_t i = 0; i < kInfoFieldCount; ++i) texts += "text";
  EXPECT_EQ(
      check.scalar("select group_concat(" + quorvane::testing::eachColumn("typeof(%)", " || ") +
                   " || length(" + quorvane::testing::fieldName(kInfoFieldCount - 1) +
                   ")) from info where rowid = 1"),
      texts + "0");

  StoreHandle handle(dbPath());
  auto rows = readAll(handle);
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(valuesOf((*rows)[0]), valuesOf(records[0]));
  EXPECT_EQ(valuesOf((*rows)[1]), valuesOf(records[1]));
}

TEST_F(StoreHandleTest, StatementsActOnEveryMatchingRow) {
  Direct direct(dbPath());
  direct.exec(kCreateInfo);
  direct.exec(
      "insert into info values('t','1','p','low','u','x','first'),"
      "('t','1','p','high','u','y','second'),('t','2','p','low','u','z','other')");
  StoreHandle handle(dbPath());

  const std::array<std::string_view, 11> update{"t",   "1", "q", "mid", "v", "w",
                                                "new", "t", "1", "p",   "u"};
  ASSERT_EQ(errorOf(handle.run(kUpdateStatement, update)), "");
  EXPECT_EQ(direct.scalar("select count(*) from info where platform_name = 'q' and remark = 'new'"),
            "2");

  const std::array<std::string_view, 4> no_match{"t", "9", "q", "v"};
  EXPECT_EQ(errorOf(handle.run(kDeleteStatement, no_match)), "");
  const std::array<std::string_view, 4> key{"t", "1", "q", "v"};
  EXPECT_EQ(errorOf(handle.run(kDeleteStatement, key)), "");
  EXPECT_EQ(direct.scalar("select group_concat(remark) from info"), "other");
}

TEST_F(StoreHandleTest, PoolKeepsAtMostTwoIdleConnections) {
  Direct(dbPath()).exec(std::string(kCreateInfo) + "; insert into info values(1,2,3,4,5,6,7)");
  StoreHandle handle(dbPath());

  std::vector<Cursor> cursors;
  for (int i = 0; i < 4; ++i) {
    auto cursor = handle.list();
    ASSERT_TRUE(cursor) << cursor.error().text;
    cursors.push_back(std::move(*cursor));
  }
  EXPECT_EQ(handle.openConnections(), 4u);  // overlapping statements each open their own
  EXPECT_EQ(handle.idleConnections(), 0u);

  for (auto& cursor : cursors) {
    ASSERT_TRUE(cursor.step());
    EXPECT_FALSE(cursor.step());  // end of rows: the connection goes back
  }
  EXPECT_EQ(handle.openConnections(), 2u);  // the last two coming back were closed at once
  EXPECT_EQ(handle.idleConnections(), 2u);

  {
    auto cursor = handle.list();  // reuses an idle connection
    ASSERT_TRUE(cursor);
    EXPECT_EQ(handle.openConnections(), 2u);
    EXPECT_EQ(handle.idleConnections(), 1u);
  }  // dropped before its end: still given back
  EXPECT_EQ(handle.idleConnections(), 2u);

  auto late = handle.list();
  ASSERT_TRUE(late);
  handle.close();
  EXPECT_EQ(handle.openConnections(), 1u);  // the lent one stays open until it comes back
  while (late->step()) {
  }
  EXPECT_EQ(handle.openConnections(), 0u);  // given back after close: closed
  EXPECT_EQ(handle.idleConnections(), 0u);
  EXPECT_FALSE(handle.list());
}

// The list statement kept with its connection follows the table: a table dropped, or made anew
// with other columns, after the connection's first list fails or reads as it is now.
// A handle tells whether a list started on it lately: a write that syncs then leaves readers
// time between commits.
TEST_F(StoreHandleTest, TellsWhetherAListStartedLately) {
  Direct(dbPath()).exec(std::string(kCreateInfo));
  StoreHandle handle(dbPath());
  EXPECT_FALSE(handle.listedWithin(std::chrono::milliseconds(100)));
  ASSERT_TRUE(readAll(handle));
  EXPECT_TRUE(handle.listedWithin(std::chrono::milliseconds(100)));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(handle.listedWithin(std::chrono::milliseconds(10)));
}

TEST_F(StoreHandleTest, KeptListStatementFollowsTheSchema) {
  Direct(dbPath()).exec(std::string(kCreateInfo) + "; insert into info values(1,2,3,4,5,6,7)");
  StoreHandle handle(dbPath());
  ASSERT_TRUE(readAll(handle));

  Direct(dbPath()).exec("drop table info");
  auto dropped = readAll(handle);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().text, "no such table: info");

  Direct(dbPath()).exec(
      "create table info(a, b, c, d, e, f, g, h); insert into info values(1,2,3,4,5,6,7,8)");
  auto wider = readAll(handle);
  ASSERT_FALSE(wider);
  EXPECT_EQ(wider.error().text, "row has 8 columns, 7 fields to fill");
  EXPECT_EQ(handle.openConnections(), 1u);  // one connection throughout, given back each time
}

// A thread that runs lists back to back keeps its connection lent out between them, and gives it
// back when told; after close() the kept one is closed, not reused.
TEST_F(StoreHandleTest, KeepHoldsItsListConnectionUntilItGivesItBack) {
  Direct(dbPath()).exec(std::string(kCreateInfo) + "; insert into info values(1,2,3,4,5,6,7)");
  StoreHandle handle(dbPath());
  ThreadKeep keep;
  auto listAll = [&handle, &keep] {
    auto cursor = handle.list(WaitMode::may_wait, &keep);
    ASSERT_TRUE(cursor) << cursor.error().text;
    while (cursor->step()) {
    }
    EXPECT_TRUE(cursor->finished());
  };
  for (int i = 0; i < 3; ++i) {
    listAll();
    EXPECT_EQ(handle.openConnections(), 1u);  // the same one each time, kept, not idle
    EXPECT_EQ(handle.idleConnections(), 0u);
  }
  keep.giveBack();
  EXPECT_EQ(handle.idleConnections(), 1u);
  keep.giveBack();  // keeps none now: nothing
  EXPECT_EQ(handle.idleConnections(), 1u);

  listAll();  // takes the idle one and keeps it
  EXPECT_EQ(handle.idleConnections(), 0u);
  handle.close();
  EXPECT_EQ(handle.openConnections(), 1u);
  EXPECT_FALSE(handle.list(WaitMode::may_wait, &keep));  // closed: the kept one is closed
  EXPECT_EQ(handle.openConnections(), 0u);
}

// Connections closed beside other open ones skip the check-point on close; the file's last one
// must still fold the log into the file and remove it, with every row kept.
TEST_F(StoreHandleTest, LastConnectionClosedChecksPointsTheLog) {
  Direct(dbPath()).exec("pragma journal_mode = wal; " + std::string(kCreateInfo));
  const std::filesystem::path log = dbPath() + "-wal";
  {
    StoreHandle handle(dbPath());
    const InsertParams values = {"t", "i", "p", "d", "u", "w", "r"};
    std::vector<Cursor> cursors;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(handle.run(kInsertStatement, values));
      auto cursor = handle.list();
      ASSERT_TRUE(cursor) << cursor.error().text;
      cursors.push_back(std::move(*cursor));
    }
    cursors.clear();  // two stay idle, two close beside them
    EXPECT_EQ(handle.openConnections(), 2u);
    EXPECT_TRUE(std::filesystem::exists(log));
    handle.close();
  }
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(Direct(dbPath()).scalar("select count(*) from info"), "4");

  // The same across handles: a write's own handle closing beside another handle's idle
  // connection, then that one.
  StoreHandle shared(dbPath());
  ASSERT_TRUE(readAll(shared));
  {
    StoreHandle write(dbPath());
    const InsertParams values = {"t", "i", "p", "d", "u", "w", "r"};
    ASSERT_TRUE(write.run(kInsertStatement, values));
  }
  EXPECT_TRUE(std::filesystem::exists(log));
  shared.close();
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(Direct(dbPath()).scalar("select count(*) from info"), "5");
}

TEST_F(StoreHandleTest, NullColumnFailsThatRowOnly) {
  Direct(dbPath()).exec(std::string(kCreateInfo) +
                        "; insert into info values('a','b','c','d','e','f','g'),"
                        "('a','b','c',null,'e','f','g'),('h','i','j','k','l','m','n')");
  StoreHandle handle(dbPath());
  auto cursor = handle.list();
  ASSERT_TRUE(cursor);
  std::vector<std::string> outcomes;
  for (info row; cursor->step();) {
    auto read = cursor->read(row);
    outcomes.push_back(read ? row.basic_tool_type : read.error().text);
  }
  EXPECT_TRUE(cursor->finished());
  EXPECT_EQ(outcomes, (std::vector<std::string>{
                          "a",
                          R"(converting column 3 "danger_level": converting NULL to string is )"
                          "unsupported",
                          "h"}));
}

TEST_F(StoreHandleTest, TableOfEightColumnsFailsEveryRow) {
  Direct(dbPath()).exec(
      "create table info(a, b, c, d, e, f, g, h); insert into info values(1,2,3,4,5,6,7,8)");
  StoreHandle handle(dbPath());
  auto cursor = handle.list();
  ASSERT_TRUE(cursor);
  ASSERT_TRUE(cursor->step());
  info row;
  EXPECT_EQ(errorOf(cursor->read(row)), "row has 8 columns, 7 fields to fill");
}

TEST_F(StoreHandleTest, FetchFailingPartWayIsKeptAndGivesTheConnectionBack) {
  // abs() of the smallest integer fails while the second row is fetched.
  Direct(dbPath()).exec(
      "create table t(n integer); insert into t values(1), (-9223372036854775808);"
      "create view info as select abs(n), 2, 3, 4, 5, 6, 7 from t");
  StoreHandle handle(dbPath());
  auto cursor = handle.list();
  ASSERT_TRUE(cursor);
  EXPECT_TRUE(cursor->step());
  EXPECT_FALSE(cursor->step());
  EXPECT_EQ(errorOf(cursor->finished()), "integer overflow");
  EXPECT_FALSE(cursor->step());
  EXPECT_EQ(handle.idleConnections(), 1u);
}

TEST_F(StoreHandleTest, FailedSetupLeavesNoConnection) {
  const struct {
    const char* name;
    std::function<std::string(const std::filesystem::path&)> arrange;  // gives the path to open
    std::string expected;
  } cases[] = {
      {"not a database",
       [](const std::filesystem::path& dir) {
         std::ofstream(dir / "plain.txt") << std::string(2000, 'x');
         return (dir / "plain.txt").string();
       },
       "file is not a database"},
      {"directory", [](const std::filesystem::path& dir) { return dir.string(); },
       "unable to open database file: is a directory"},
      {"missing directory",
       [](const std::filesystem::path& dir) { return (dir / "none" / "quorvane.db").string(); },
       "unable to open database file: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHandle handle(c.arrange(dir_.path()));
    auto cursor = handle.list();
    ASSERT_FALSE(cursor);
    EXPECT_EQ(cursor.error().text, c.expected);
    const InsertParams values{};
    EXPECT_EQ(errorOf(handle.run(kInsertStatement, values)), c.expected);  // tried again
    EXPECT_EQ(handle.openConnections(), 0u);
    EXPECT_EQ(handle.idleConnections(), 0u);
  }
}

TEST_F(StoreHandleTest, LockedDatabaseFailsAfterTheBusyTimeout) {
  Direct blocker(dbPath());
  blocker.exec(kCreateInfo);
  blocker.exec("begin exclusive");

  StoreHandle handle(dbPath());
  const InsertParams values{"a", "b", "c", "d", "e", "f", "g"};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf(handle.run(kInsertStatement, values)), "database is locked");
  // It waited for the lock rather than failing at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
  EXPECT_EQ(handle.openConnections(), 0u);
  blocker.exec("rollback");
}

// A list that may not wait never opens a connection nor waits for a lock: it fails at once with
// would_wait; one that may wait waits as before.
TEST_F(StoreHandleTest, ListsWithoutWaitingFailAtOnceWhereTheyWouldWait) {
  Direct(dbPath()).exec(std::string(kCreateInfo) + "; insert into info values(1,2,3,4,5,6,7)");
  StoreHandle handle(dbPath());
  auto cursor = handle.list(WaitMode::no_wait);
  ASSERT_FALSE(cursor);
  EXPECT_EQ(cursor.error().code, ErrorCode::would_wait) << cursor.error().text;
  EXPECT_EQ(handle.openConnections(), 0u);  // an empty pool: nothing was opened
  ASSERT_TRUE(readAll(handle));             // opens one, which stays idle
  {
    auto rows = readAll(handle, WaitMode::no_wait);  // an idle connection and no lock
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u);
  }

  Direct blocker(dbPath());
  blocker.exec("begin exclusive");
  {
    const auto start = std::chrono::steady_clock::now();
    auto rows = readAll(handle, WaitMode::no_wait);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().code, ErrorCode::would_wait) << rows.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  EXPECT_EQ(handle.idleConnections(), 1u);  // given back, and waits again when it may
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    blocker.exec("rollback");
  });
  const auto start = std::chrono::steady_clock::now();
  auto rows = readAll(handle);
  release.join();
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

// A list with a keep opens a connection even without waiting, as long as the set-up meets no
// lock; with a lock held, the set-up's schema read gives up at once.
TEST_F(StoreHandleTest, ListWithAKeepOpensWithoutWaitingWhereNoLockIsHeld) {
  Direct(dbPath()).exec(std::string(kCreateInfo) + "; insert into info values(1,2,3,4,5,6,7)");
  StoreHandle handle(dbPath());
  ThreadKeep keep;
  {
    {
      Direct blocker(dbPath());
      blocker.exec("begin exclusive");
      const auto start = std::chrono::steady_clock::now();
      auto cursor = handle.list(WaitMode::no_wait, &keep);
      ASSERT_FALSE(cursor);
      EXPECT_EQ(cursor.error().code, ErrorCode::would_wait) << cursor.error().text;
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
      EXPECT_EQ(handle.openConnections(), 0u);  // the half-made one is closed
      blocker.exec("rollback");
    }
    auto rows = readAll(handle, WaitMode::no_wait, &keep);
    ASSERT_TRUE(rows) << rows.error().text;
    EXPECT_EQ(rows->size(), 1u);
    EXPECT_EQ(handle.openConnections(), 1u);  // opened, and kept for the next list
    keep.giveBack();
    EXPECT_EQ(handle.idleConnections(), 1u);
  }
}

TEST_F(StoreHandleTest, ConcurrentListsShareOneHandle) {
  Direct direct(dbPath());
  direct.exec(kCreateInfo);
  for (int i = 0; i < 20; ++i) direct.exec("insert into info values('a','b','c','d','e','f','g')");

  StoreHandle handle(dbPath());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto rows = readAll(handle);
        if (rows && rows->size() == 20) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 8 * 25);
  EXPECT_LE(handle.idleConnections(), StoreHandle::kMaxIdle);
  EXPECT_EQ(handle.openConnections(), handle.idleConnections());
}

// Another database moved over the file while a list of the old one is still running and another
// connection to it is idle: a write on a handle of its own waits for the list to end, and then
// writes to the new file without taking the old file's log (which holds a commit) for its own.
TEST_F(StoreHandleTest, ConnectionsToAReplacedFileAreClosedBeforeANewOneOpens) {
  const std::array<std::string_view, 7> old_row{"t", "1", "p", "1", "u", "pw", "old"};
  const std::array<std::string_view, 7> new_row{"t", "2", "p", "1", "u", "pw", "new"};
  {
    Direct direct(dbPath());
    direct.exec("PRAGMA journal_mode = WAL");
    direct.exec(kCreateInfo);
  }
  StoreHandle shared(dbPath());
  ASSERT_TRUE(readAll(shared));
  ASSERT_TRUE(shared.run(kInsertStatement, old_row));  // in the log: the shared handle has it open
  auto idle = shared.list();  // two connections: one idle, one lent to this list
  auto running = shared.list();
  ASSERT_TRUE(idle && running);
  idle = fail("done");
  ASSERT_TRUE(running->step());
  ASSERT_EQ(shared.openConnections(), 2u);

  const std::string other = (dir_.path() / "other.db").string();
  {
    Direct direct(other);
    direct.exec("PRAGMA journal_mode = WAL");
    direct.exec(kCreateInfo);
    direct.exec("insert into info values('t','0','p','1','u','pw','other')");
  }
  std::filesystem::rename(other, dbPath());

  std::atomic<bool> written{false};
  std::string error = "not run";
  std::thread writer([&] {
    StoreHandle own(dbPath());
    error = errorOf(own.run(kInsertStatement, new_row));
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(written.load()) << "a write opened the new file beside the old one";
  EXPECT_EQ(shared.openConnections(), 1u);  // the idle one is closed already
  running = fail("done");                   // the list ends; its connection comes back
  writer.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(shared.openConnections(), 0u);

  auto rows = readAll(shared);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  Direct direct(dbPath());
  EXPECT_EQ(direct.scalar("select group_concat(remark, ',') from info"), "other,new");
  EXPECT_EQ(direct.scalar("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace quorvane::store
