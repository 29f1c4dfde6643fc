// The database file deleted, replaced or restored under the running service, in both journal
// modes: the next request works on the file that is there now, never on the one it replaced, and
// writes to a file moved in place never mix with the old file's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/records.hpp"
#include "support/service_fixture.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::bodyOf;
using testing::request;
using testing::roundTrip;
using testing::sql;
namespace fs = std::filesystem;

constexpr std::string_view kFailedList = R"({"data":[],"stats":"query failed"})";

enum class Journal { wal, rollback };

void PrintTo(Journal journal, std::ostream* out) {
  *out << (journal == Journal::wal ? "Wal" : "Rollback");
}

// A database of `rows` rows whose remarks begin with `tag`, made beside the service's and closed
// again (so a log has been check-pointed into it and removed).
void makeDatabase(const fs::path& file, Journal journal, const std::string& tag, int rows) {
  fs::remove(file);
  if (journal == Journal::wal) {
    testing::provision(file.string());
  } else {
    sql(file.string(), testing::createInfoTable());
  }
  sql(file.string(), "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                         std::to_string(rows) +
                         ") insert into info select 't', 'id' || i, 'p', '1', 'u', 'pw', '" + tag +
                         "' || i from n");
}

std::string createRequest(const std::string& remark) {
  return request("POST", "/api/user", "application/json",
                 R"({"basic_tool_type":"new","basic_tool_id":"1","platform_name":"p",)"
                 R"("user_name":"u","remark":")" +
                     remark + R"("})");
}
std::string list() {
  return bodyOf(roundTrip(request("GET", "/api/user")));
}

// The remarks of a list answer that begin with `tag`, counted.
std::size_t listed(const std::string& body, const std::string& tag) {
  std::size_t count = 0;
  const std::string needle = R"("remark":")" + tag;
  for (auto at = body.find(needle); at != std::string::npos; at = body.find(needle, at + 1))
    ++count;
  return count;
}
bool listedOk(const std::string& body) {
  return body.ends_with(R"(],"stats":"OK"})");
}

// ---------------------------------------------------------------------------------------------
// Another database moved over the file while the service has it open: creates go to the new
// file, which stays intact, with every row answered "OK" in it; the old file, moved aside first,
// keeps every row it had.

class MovedOver : public testing::ServiceFixture, public ::testing::WithParamInterface<Journal> {};

TEST_P(MovedOver, CreatesGoToTheNewFileWhichStaysIntact) {
  makeDatabase(database(), GetParam(), "old", 200);
  start();
  // The service has the old file open, and its log holds a commit.
  ASSERT_EQ(bodyOf(roundTrip(createRequest("old-201"))), "OK");
  ASSERT_EQ(listed(list(), "old"), 201u);
  makeDatabase(dir_.file("other.db"), GetParam(), "other", 300);
  fs::rename(database(), dir_.file("old.db"));  // kept aside, as an operator would
  fs::rename(dir_.file("other.db"), database());

  // Creates on a few connections, lists beside them.
  constexpr int kWriters = 4;
  constexpr int kCreatesEach = 25;
  std::mutex mutex;
  std::set<std::string> acknowledged;
  std::vector<std::string> others;  // answers that were neither "OK" nor a list
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kCreatesEach; ++i) {
        const std::string remark = "created-" + std::to_string(w) + "-" + std::to_string(i);
        const std::string body = bodyOf(roundTrip(createRequest(remark)));
        std::lock_guard lock(mutex);
        if (body == "OK") {
          acknowledged.insert(remark);
        } else {
          others.push_back(body);
        }
      }
    });
  }
  std::size_t lists = 0;
  std::thread lister([&] {
    while (writing.load()) {
      const std::string body = list();
      std::lock_guard lock(mutex);
      ++lists;
      if (!listedOk(body) || listed(body, "old") != 0 || listed(body, "other") != 300)
        others.push_back(body.substr(0, 200));
    }
  });
  for (auto& t : threads) t.join();
  writing.store(false);
  lister.join();

  EXPECT_TRUE(others.empty()) << others.size() << " answers, first: " << others.front();
  EXPECT_EQ(acknowledged.size(), static_cast<std::size_t>(kWriters * kCreatesEach));
  EXPECT_EQ(newReports(), "");
  // The new file, read by another connection: intact, its rows and every row answered "OK".
  EXPECT_EQ(sql(database(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(sql(database(), "select count(*) from info where remark like 'other%'"), "300");
  EXPECT_EQ(sql(database(), "select count(*) from info where remark like 'old%'"), "0");
  std::size_t found = 0;
  for (const std::string& remark : acknowledged)
    found += sql(database(), "select count(*) from info where remark = '" + remark + "'") == "1";
  EXPECT_EQ(found, acknowledged.size());
  // The old file, moved aside, holds all its rows, the one that was in its log included.
  EXPECT_EQ(sql(dir_.file("old.db"), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(sql(dir_.file("old.db"), "select count(*) from info"), "201");
  const std::string after = list();
  EXPECT_EQ(listed(after, "created-"), acknowledged.size());
  std::printf("[ figures  ] %zu creates answered \"OK\", all in the new file; %zu lists beside\n",
              acknowledged.size(), lists);
}

INSTANTIATE_TEST_SUITE_P(Journals, MovedOver, ::testing::Values(Journal::wal, Journal::rollback),
                         [](const auto& test) {
                           return std::string(test.param == Journal::wal ? "Wal" : "Rollback");
                         });

// ---------------------------------------------------------------------------------------------
// The file deleted, then restored, or replaced, or restored through SQLite: the next list shows
// what is there now.

struct Change {
  const char* name;
  Journal journal;
  // Changes the file under the running service; `dir` holds backup.db (the rows "backup"),
  // other.db (the rows "other") and text (not a database).
  void (*change)(const fs::path& dir);
  const char* tag;             // the rows listed afterwards; nullptr: the list fails
  const char* report;          // the list's report line afterwards, when it fails
  bool deleted_first = false;  // the file was deleted first, and listed while missing
};

void PrintTo(const Change& c, std::ostream* out) {
  *out << c.name;
}

void restoreByCopy(const fs::path& dir) {
  fs::copy_file(dir / "backup.db", dir / "quorvane.db", fs::copy_options::overwrite_existing);
}
void restoreByMove(const fs::path& dir) {
  fs::rename(dir / "backup.db", dir / "quorvane.db");
}
// SQLite's backup API, as `sqlite3 quorvane.db ".restore backup.db"` runs it: the file stays,
// its pages are written through SQLite's locks and log.
void restoreThroughSqlite(const fs::path& dir) {
  sqlite3* to = nullptr;
  sqlite3* from = nullptr;
  if (sqlite3_open((dir / "quorvane.db").c_str(), &to) == SQLITE_OK &&
      sqlite3_open((dir / "backup.db").c_str(), &from) == SQLITE_OK) {
    sqlite3_busy_timeout(to, 5000);
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    EXPECT_NE(backup, nullptr) << sqlite3_errmsg(to);
    if (backup != nullptr) {
      EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE) << sqlite3_errmsg(to);
      sqlite3_backup_finish(backup);
    }
  }
  sqlite3_close(from);
  sqlite3_close(to);
}
void moveOtherOver(const fs::path& dir) {
  fs::rename(dir / "other.db", dir / "quorvane.db");
}
void moveTextOver(const fs::path& dir) {
  fs::rename(dir / "text", dir / "quorvane.db");
}

class ChangedFile : public testing::ServiceFixture, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangedFile, TheNextListShowsTheFileThatIsThere) {
  const Change& c = GetParam();
  makeDatabase(database(), c.journal, "first", 5);
  makeDatabase(dir_.file("backup.db"), c.journal, "backup", 7);
  makeDatabase(dir_.file("other.db"), c.journal, "other", 9);
  std::ofstream(dir_.file("text")) << std::string(4096, '#') << "\n";
  start();
  ASSERT_EQ(listed(list(), "first"), 5u);
  ASSERT_EQ(bodyOf(roundTrip(createRequest("before"))), "OK");
  ASSERT_EQ(listed(list(), "before"), 1u);

  if (c.deleted_first) {
    fs::remove(database());
    // Missing: the list creates it empty, as at any start without a file.
    EXPECT_EQ(list(), kFailedList);
    EXPECT_EQ(newReports(), "query failed:  no such table: info\n");
  }
  c.change(dir_.path());
  const std::string body = list();
  if (c.tag != nullptr) {
    EXPECT_TRUE(listedOk(body)) << body.substr(0, 300);
    EXPECT_EQ(listed(body, c.tag), std::string(c.tag) == "backup" ? 7u : 9u);
    EXPECT_EQ(listed(body, "first") + listed(body, "before"), 0u) << "the old file was listed";
    EXPECT_EQ(newReports(), "");
    // Writes go there too, and the next list shows them.
    EXPECT_EQ(bodyOf(roundTrip(createRequest("after"))), "OK");
    EXPECT_EQ(listed(list(), "after"), 1u);
    EXPECT_EQ(sql(database(), "PRAGMA integrity_check"), "ok");
  } else {
    EXPECT_EQ(body, kFailedList);
    EXPECT_EQ(newReports(), std::string(c.report) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFile,
    ::testing::Values(
        Change{"WalDeletedRestoredByCopy", Journal::wal, restoreByCopy, "backup", nullptr, true},
        Change{"WalDeletedRestoredByMove", Journal::wal, restoreByMove, "backup", nullptr, true},
        Change{"WalRestoredByMove", Journal::wal, restoreByMove, "backup", nullptr},
        Change{"WalRestoredThroughSqlite", Journal::wal, restoreThroughSqlite, "backup", nullptr},
        Change{"WalReplacedByAnother", Journal::wal, moveOtherOver, "other", nullptr},
        Change{"WalReplacedByText", Journal::wal, moveTextOver, nullptr,
               "query failed:  file is not a database"},
        Change{"RollbackDeletedRestoredByCopy", Journal::rollback, restoreByCopy, "backup", nullptr,
               true},
        Change{"RollbackDeletedRestoredByMove", Journal::rollback, restoreByMove, "backup", nullptr,
               true},
        Change{"RollbackRestoredByMove", Journal::rollback, restoreByMove, "backup", nullptr},
        Change{"RollbackRestoredThroughSqlite", Journal::rollback, restoreThroughSqlite, "backup",
               nullptr},
        Change{"RollbackReplacedByAnother", Journal::rollback, moveOtherOver, "other", nullptr},
        Change{"RollbackReplacedByText", Journal::rollback, moveTextOver, nullptr,
               "query failed:  file is not a database"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quorvane
