#include "store/file_hold.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "store/handle.hpp"
#include "store/statements.hpp"
#include "store/store_fixture.hpp"
#include "store/write_gate.hpp"

namespace quorvane::store {
namespace {

using testing::Direct;
using testing::kCreateInfo;
using testing::TempDir;

const InsertParams kValues = {"t", "i", "p", "d", "u", "w", "r"};

class FileHoldTest : public ::testing::Test {
 protected:
  std::string dbPath() const { return (dir_.path() / "quorvane.db").string(); }
  void provision(const std::string& journal) {
    Direct(dbPath()).exec("pragma journal_mode = " + journal + "; " + std::string(kCreateInfo));
  }
  // The same in an emptied directory, for each case of a table.
  void provisionAnew(const std::string& journal) {
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    provision(journal);
  }
  // One write through a handle of its own, as the write operations make them.
  Result<> write(FileHold& hold, WaitMode mode = WaitMode::may_wait,
                 std::string_view sql = kInsertStatement) {
    StoreHandle handle(hold.path());
    std::span<const std::string_view> params;
    if (sql == kInsertStatement) params = kValues;
    return handle.run(sql, params, std::nullopt, mode, &hold);
  }
  std::string rows() { return Direct(dbPath()).scalar("select count(*) from info"); }
  static ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
  }

  TempDir dir_;
};

// The first write's connection stays open in the hold: the next write's close is not the file's
// last, so the log and its index stay, and are not made anew. Closing the hold closes it, the
// file's last connection, which folds the log into the file and removes both.
TEST_F(FileHoldTest, KeepsTheFileOpenBetweenWritesUntilClosed) {
  provision("wal");
  const std::string index = dbPath() + "-shm";
  const std::string log = dbPath() + "-wal";
  FileHold hold(dbPath());
  EXPECT_FALSE(hold.holding());
  ASSERT_TRUE(write(hold));
  EXPECT_TRUE(hold.holding());
  const ino_t first = inodeOf(index);
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(write(hold));
  EXPECT_EQ(inodeOf(index), first);
  EXPECT_TRUE(std::filesystem::exists(log));

  hold.close();
  EXPECT_FALSE(hold.holding());
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_FALSE(std::filesystem::exists(index));
  EXPECT_EQ(rows(), "2");
  // Closed, it keeps nothing more: writes open and close their own connections as before.
  ASSERT_TRUE(write(hold));
  EXPECT_FALSE(hold.holding());
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(rows(), "3");
}

// The descriptors of this process open on the file of inode `inode`.
int descriptorsOn(ino_t inode) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) == 0 && status.st_ino == inode) ++count;
  }
  return count;
}

// A file put in the place of the held one: no write runs without waiting until one that may wait
// has closed the held connection to the old file and keeps its own to the new one.
TEST_F(FileHoldTest, AFileReplacedUnderItGetsItsHeldConnectionClosed) {
  provision("wal");
  FileHold hold(dbPath());
  ASSERT_TRUE(write(hold));
  ASSERT_TRUE(hold.holding());
  const std::string old_file = (dir_.path() / "old.db").string();
  std::filesystem::create_hard_link(dbPath(), old_file);  // keeps the old file reachable
  const ino_t old_inode = inodeOf(old_file);
  EXPECT_GE(descriptorsOn(old_inode), 1);

  const std::string other = (dir_.path() / "other.db").string();
  Direct(other).exec("pragma journal_mode = wal; " + std::string(kCreateInfo));
  std::filesystem::rename(other, dbPath());
  EXPECT_FALSE(hold.writesWithoutWaiting());
  const Result<> quick = write(hold, WaitMode::no_wait);
  ASSERT_FALSE(quick);
  EXPECT_EQ(quick.error().code, ErrorCode::would_wait);

  ASSERT_TRUE(write(hold));
  EXPECT_EQ(descriptorsOn(old_inode), 0);
  EXPECT_TRUE(hold.holding());
  EXPECT_TRUE(hold.writesWithoutWaiting());
  EXPECT_EQ(rows(), "1");
  EXPECT_EQ(Direct(old_file).scalar("select count(*) from info"), "1");
}

// A hold opens nothing itself: with no file at the path, nothing is made until a write that
// may wait makes it (as its set-up does without a hold), and a write that may not fails first.
TEST_F(FileHoldTest, MakesNothingWhereNoWriteFoundAFile) {
  {
    FileHold hold(dbPath());
    EXPECT_FALSE(hold.writesWithoutWaiting());
    const Result<> early = write(hold, WaitMode::no_wait);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().code, ErrorCode::would_wait);
    EXPECT_FALSE(std::filesystem::exists(dbPath()));
  }
  EXPECT_FALSE(std::filesystem::exists(dbPath()));
}

// A write may run without waiting only on a file that the last write found in WAL mode, whose
// commits do not sync; on a rollback journal it fails with would_wait and changes nothing.
TEST_F(FileHoldTest, WritesWithoutWaitingOnlyOnAWalFile) {
  const struct {
    const char* journal;
    bool without_waiting;
  } cases[] = {{"wal", true}, {"delete", false}, {"truncate", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.journal);
    provisionAnew(c.journal);
    FileHold hold(dbPath());
    ASSERT_TRUE(write(hold));
    EXPECT_EQ(hold.writesWithoutWaiting(), c.without_waiting);
    const Result<> quick = write(hold, WaitMode::no_wait);
    EXPECT_EQ(static_cast<bool>(quick), c.without_waiting);
    if (!quick) {
      EXPECT_EQ(quick.error().code, ErrorCode::would_wait);
    }
    EXPECT_EQ(rows(), c.without_waiting ? "2" : "1");
  }
}

// Without waiting, a write that meets a lock of another connection, or this process's write gate
// taken, fails at once with would_wait and stores nothing; it then runs where it may wait.
TEST_F(FileHoldTest, WriteWithoutWaitingFailsAtOnceWhereItWouldWait) {
  provision("wal");
  FileHold hold(dbPath());
  ASSERT_TRUE(write(hold));
  for (const bool by_gate : {false, true}) {
    SCOPED_TRACE(by_gate ? "write gate taken" : "write lock held");
    Direct blocker(dbPath());
    std::optional<WriteGatePass> pass;
    if (by_gate) {
      pass.emplace(WriteGatePass::takeIfFree());
      ASSERT_TRUE(pass->held());
    } else {
      blocker.exec("begin immediate");
    }
    const auto start = std::chrono::steady_clock::now();
    const Result<> quick = write(hold, WaitMode::no_wait);
    ASSERT_FALSE(quick);
    EXPECT_EQ(quick.error().code, ErrorCode::would_wait) << quick.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    if (!by_gate) blocker.exec("rollback");
  }
  EXPECT_EQ(rows(), "1");
  EXPECT_TRUE(write(hold, WaitMode::no_wait));
  EXPECT_EQ(rows(), "2");
}

// A commit that leaves the log at the check-point length sends the next write where it may
// wait, which check-points it; once the log starts over, writes may go without waiting again.
TEST_F(FileHoldTest, ALongLogSendsTheNextWriteWhereItMayWait) {
  provision("wal");
  FileHold hold(dbPath());
  const std::string large =
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1200) "
      "insert into info select 'x', i, 'p', 'd', 'u', 'w', hex(randomblob(2000)) from n";
  ASSERT_TRUE(write(hold, WaitMode::may_wait, large));
  EXPECT_FALSE(hold.writesWithoutWaiting());
  const Result<> quick = write(hold, WaitMode::no_wait);
  ASSERT_FALSE(quick);
  EXPECT_EQ(quick.error().code, ErrorCode::would_wait);
  ASSERT_TRUE(write(hold));  // check-points the log
  ASSERT_TRUE(write(hold));  // starts it over
  EXPECT_TRUE(hold.writesWithoutWaiting());
  EXPECT_TRUE(write(hold, WaitMode::no_wait));
  EXPECT_EQ(rows(), "1203");
}

// The writes of a held file share its cache: what another connection changed in between, rows or
// the table's shape, is what the next write sees, in either journal mode.
TEST_F(FileHoldTest, WritesSeeWhatAnotherConnectionChangedMeanwhile) {
  for (const char* journal : {"wal", "delete"}) {
    SCOPED_TRACE(journal);
    provisionAnew(journal);
    FileHold hold(dbPath());
    ASSERT_TRUE(write(hold));
    ASSERT_TRUE(hold.holding());
    Direct(dbPath()).exec("insert into info values('o', 'o', 'o', 'o', 'o', 'o', 'o')");
    ASSERT_TRUE(write(hold));
    EXPECT_EQ(rows(), "3");
    ASSERT_TRUE(write(hold, WaitMode::may_wait, "delete from info where basic_tool_type = 'o'"));
    EXPECT_EQ(rows(), "2");

    Direct(dbPath()).exec("alter table info add column extra text");
    const Result<> wider = write(hold);
    ASSERT_FALSE(wider);
    EXPECT_EQ(wider.error().text, "table info has 8 columns but 7 values were supplied");
    Direct(dbPath()).exec("alter table info drop column extra");
    const Result<> narrower = write(hold);
    EXPECT_TRUE(narrower) << narrower.error().text;
    EXPECT_EQ(rows(), "3");
  }
}

// Writes that set up their connections side by side, sharing the held file's cache, still take
// turns for their statements: none fails on another's lock, in either journal mode.
TEST_F(FileHoldTest, WritesSideBySideAllSucceed) {
  constexpr int kThreads = 8;
  constexpr int kWritesEach = 25;
  for (const char* journal : {"wal", "delete"}) {
    SCOPED_TRACE(journal);
    provisionAnew(journal);
    FileHold hold(dbPath());
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < kWritesEach && failures[t].empty(); ++i) {
          if (const Result<> done = write(hold); !done) failures[t] = done.error().text;
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_EQ(rows(), std::to_string(kThreads * kWritesEach));
    EXPECT_TRUE(hold.holding());
  }
}

}  // namespace
}  // namespace quorvane::store
