// Faults of the database under the real binary: a lock held by another process, a file or
// directory it may not write, a file that is not a database, a full disk (of large and of small
// blocks). In each case the
// operations give their failure answers and report lines, the process stays up, and nothing
// stored before is lost.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/command.hpp"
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

// One stored row, and the requests that would change it if they could write.
constexpr const char* kStoreRow = "insert into info values('a','b','c','1','d','e','f')";
const testing::Row kStored = {"a", "b", "c", "1", "d", "e", "f"};
const std::string kRowListed = testing::listAnswer({testing::listMember(kStored)});
constexpr std::string_view kFailedList = R"({"data":[],"stats":"query failed"})";
// The stored row as one text, read straight from the file.
const std::string kRowText =
    "select group_concat(" + testing::eachColumn("%", "||") + ") from info";

std::string createRequest(std::string_view remark = "new") {
  return request("POST", "/api/user", "application/json",
                 R"({"basic_tool_type":"n","basic_tool_id":"n","platform_name":"n",)"
                 R"("user_name":"n","remark":")" +
                     std::string(remark) + R"("})");
}
std::string modifyRequest() {
  const testing::Row changed = {"A", "B", "C", "", "D", "", ""};
  return request("PATCH", "/api/user", "application/json",
                 testing::jsonObject(
                     testing::joined(testing::keyOf(kStored, "_old"), testing::keyOf(changed))));
}
std::string deleteRequest() {
  return request("DELETE", "/api/user?" + testing::keyQuery(kStored));
}
std::string listRequest() {
  return request("GET", "/api/user");
}

bool servesOptions() {
  return roundTrip(request("OPTIONS", "/api/user"), 5s).starts_with("HTTP/1.1 204");
}

// The lines of `text`, sorted: report lines of concurrent requests come in any order.
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// ---------------------------------------------------------------------------------------------
// Another process holds a lock on the database for longer than the busy timeout.

struct LockCase {
  const char* name;
  const char* lock;  // run by the other process's connection, and held
  bool lists;        // whether a list is still served (readers are not kept out)
};

void PrintTo(const LockCase& c, std::ostream* out) {
  *out << c.name;
}

class LockedDatabase : public testing::ServiceFixture,
                       public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockedDatabase, WritesFailAfterTheBusyTimeoutWhileOthersAreServed) {
  testing::provision(database());
  sql(database(), kStoreRow);
  start();
  if (GetParam().lists) {
    // The service has the file open already when the other writer comes.
    ASSERT_EQ(bodyOf(roundTrip(listRequest())), kRowListed);
  }
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(database().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, GetParam().lock, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(holder);

  struct Waiting {
    std::string request;
    std::string body;  // of the answer
    std::chrono::milliseconds took{};
  };
  std::vector<Waiting> writes;
  for (std::string r : {createRequest(), modifyRequest(), deleteRequest()}) {
    writes.push_back({std::move(r), "", {}});
  }
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (Waiting& w : writes) {
    threads.emplace_back([&w, &finished] {
      const auto began = std::chrono::steady_clock::now();
      w.body = bodyOf(roundTrip(w.request, 20s));
      w.took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - began);
      finished.fetch_add(1);
    });
  }
  std::string listed;
  threads.emplace_back([&listed] { listed = bodyOf(roundTrip(listRequest(), 20s)); });

  // While they wait, other connections are served.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(servesOptions());
  EXPECT_TRUE(roundTrip(request("GET", "/nowhere"), 5s).starts_with("HTTP/1.1 404"));
  EXPECT_EQ(finished.load(), 0) << "a write did not wait for the lock";
  for (auto& t : threads) t.join();

  EXPECT_EQ(writes[0].body, R"("insert failed")");
  EXPECT_EQ(writes[1].body, R"("update failed")");
  EXPECT_EQ(writes[2].body, R"("delete failed!")");
  for (const Waiting& w : writes) {
    EXPECT_GE(w.took, 4500ms) << w.request;  // the busy timeout is 5 s
    std::printf("[ figures  ] %s waited %lld ms\n",
                w.request.substr(0, w.request.find(' ')).c_str(),
                static_cast<long long>(w.took.count()));
  }
  std::vector<std::string> expected = {"delete failed!", "insert failed:  database is locked",
                                       "update failed:  database is locked"};
  if (GetParam().lists) {
    EXPECT_EQ(listed, kRowListed);  // the other writer's rows are not committed
  } else {
    EXPECT_EQ(listed, kFailedList);
    expected.push_back("query failed:  database is locked");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sortedLines(newReports()), expected);

  // The lock gone, the row is as it was and the service writes again.
  sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(bodyOf(roundTrip(listRequest())), kRowListed);
  EXPECT_EQ(bodyOf(roundTrip(createRequest())), "OK");
  EXPECT_EQ(newReports(), "");
  EXPECT_EQ(sql(database(), "PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Holders, LockedDatabase,
    ::testing::Values(
        // A writer in the middle of a transaction: readers still read the last commit.
        LockCase{"WriteTransaction", "BEGIN IMMEDIATE; insert into info(remark) values('held')",
                 true},
        // Exclusive locking mode keeps readers out as well. It can only be taken while the
        // service has no connection open, so it comes before the first request.
        LockCase{"ExclusiveLock",
                 "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                 "insert into info(remark) values('held')",
                 false}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// A database the service may not write, cannot open, or cannot read.

constexpr uid_t kNobody = 65534;

// Permission bits never stop root, so as root the service runs as nobody. False when that
// cannot be arranged: nobody must be able to reach the binary.
bool canRunUnprivileged() {
  if (::geteuid() != 0) return true;
  for (fs::path p = fs::path(QUORVANE_BINARY); !p.empty() && p != p.root_path();
       p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}
std::optional<testing::RunAs> unprivilegedUser() {
  if (::geteuid() != 0) return std::nullopt;
  return testing::RunAs{kNobody, kNobody};
}

struct StoreFault {
  const char* name;
  // Provisions `dir` (where the service will run as `uid`) and takes away what the case takes.
  void (*arrange)(const fs::path& dir, uid_t uid);
  bool needs_permissions;  // the case is made of permission bits
  const char* list_error;  // nullptr: the list is still served
  const char* write_error;
};

void walDatabase(const fs::path& dir) {
  testing::provision((dir / "quorvane.db").string());
  sql((dir / "quorvane.db").string(), kStoreRow);
}
void rollbackJournalDatabase(const fs::path& dir) {
  sql((dir / "quorvane.db").string(), testing::createInfoTable());
  sql((dir / "quorvane.db").string(), kStoreRow);
}
void readOnlyFile(const fs::path& dir, uid_t uid) {
  walDatabase(dir);
  fs::permissions(dir / "quorvane.db", fs::perms(0444));
  // The directory stays writable for the service: the log and its index live there.
  if (::chown(dir.c_str(), uid, static_cast<gid_t>(-1)) != 0) ADD_FAILURE() << "chown";
  fs::permissions(dir, fs::perms(0755));
}
void lockedDirectory(const fs::path& dir) {
  if (fs::exists(dir / "quorvane.db")) fs::permissions(dir / "quorvane.db", fs::perms(0666));
  fs::permissions(dir, fs::perms(0555));
}

void PrintTo(const StoreFault& f, std::ostream* out) {
  *out << f.name;
}

std::optional<std::string> fileBytes(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  return testing::fileText(file.string());
}

constexpr const char* kReadOnly = "attempt to write a readonly database";

class StoreFaultTest : public testing::ServiceFixture,
                       public ::testing::WithParamInterface<StoreFault> {};

TEST_P(StoreFaultTest, OperationsFailAsDefinedAndNothingStoredIsLost) {
  const StoreFault& fault = GetParam();
  std::optional<testing::RunAs> user;
  if (fault.needs_permissions) {
    if (!canRunUnprivileged())
      GTEST_SKIP() << "running as root, and nobody cannot reach the binary";
    user = unprivilegedUser();
  }
  fault.arrange(dir_.path(), user ? user->uid : ::geteuid());
  const auto before = fileBytes(database());
  start({.user = user});

  EXPECT_EQ(bodyOf(roundTrip(listRequest())), fault.list_error ? kFailedList : kRowListed);
  EXPECT_EQ(bodyOf(roundTrip(createRequest())), R"("insert failed")");
  EXPECT_EQ(bodyOf(roundTrip(modifyRequest())), R"("update failed")");
  EXPECT_EQ(bodyOf(roundTrip(deleteRequest())), R"("delete failed!")");
  EXPECT_TRUE(servesOptions());
  std::string expected;
  if (fault.list_error) expected += "query failed:  " + std::string(fault.list_error) + "\n";
  expected += "insert failed:  " + std::string(fault.write_error) + "\n";
  expected += "update failed:  " + std::string(fault.write_error) + "\n";
  expected += "delete failed!\n";
  EXPECT_EQ(newReports(), expected);

  // The file is as it was, and its row reads back.
  EXPECT_EQ(fileBytes(database()), before);
  if (before && before->starts_with("SQLite format 3")) {
    EXPECT_EQ(sql(database(), kRowText), "abc1def");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StoreFaultTest,
    ::testing::Values(StoreFault{"ReadOnlyFile", readOnlyFile, true, nullptr, kReadOnly},
                      // A log needs its index file beside the database, so not even reading works.
                      StoreFault{"UnwritableDirectory",
                                 [](const fs::path& dir, uid_t) {
                                   walDatabase(dir);
                                   lockedDirectory(dir);
                                 },
                                 true, kReadOnly, kReadOnly},
                      // Without a log, reading works; a write needs its journal beside the file.
                      StoreFault{"UnwritableDirectoryRollbackJournal",
                                 [](const fs::path& dir, uid_t) {
                                   rollbackJournalDatabase(dir);
                                   lockedDirectory(dir);
                                 },
                                 true, nullptr, kReadOnly},
                      // SQLite retries a failed read-write open read-only; the errno it keeps is
                      // the retry's.
                      StoreFault{"UnwritableDirectoryWithoutFile",
                                 [](const fs::path& dir, uid_t) { lockedDirectory(dir); }, true,
                                 "unable to open database file: no such file or directory",
                                 "unable to open database file: no such file or directory"},
                      StoreFault{"NotADatabase",
                                 [](const fs::path& dir, uid_t) {
                                   std::ofstream(dir / "quorvane.db")
                                       << std::string(4096, '#') << "\n";
                                 },
                                 false, "file is not a database", "file is not a database"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// The file system of the database is full.

// Unmounts the file system mounted at `at` when the test ends, however it ends.
struct Unmount {
  const fs::path& at;
  ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
};

// Writes to `file` until the file system has no room left (a bounded number of times).
void fill(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  for (int i = 0; i < 4096 && ::write(fd, block.data(), block.size()) > 0; ++i) {
  }
  ::close(fd);
}

class FullDisk : public testing::ServiceFixture {};

TEST_F(FullDisk, WritesFailReadsGoOnAndWritingResumesWithRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path disk = dir_.path() / "disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  const Unmount unmount{disk};
  const std::string db = (disk / "quorvane.db").string();
  testing::provision(db);
  sql(db, kStoreRow);
  startIn(disk);
  // The first list opens the log and its index, as a running service has them.
  ASSERT_EQ(bodyOf(roundTrip(listRequest())), kRowListed);
  fill(disk / "filler");

  const std::string large(65536, 'x');
  EXPECT_EQ(bodyOf(roundTrip(createRequest(large))), R"("insert failed")");
  EXPECT_EQ(bodyOf(roundTrip(modifyRequest())), R"("update failed")");
  EXPECT_EQ(bodyOf(roundTrip(deleteRequest())), R"("delete failed!")");
  EXPECT_EQ(bodyOf(roundTrip(listRequest())), kRowListed);
  EXPECT_TRUE(servesOptions());
  EXPECT_EQ(newReports(),
            "insert failed:  database or disk is full\n"
            "update failed:  database or disk is full\n"
            "delete failed!\n");

  fs::remove(disk / "filler");
  EXPECT_EQ(bodyOf(roundTrip(createRequest(large))), "OK");
  EXPECT_EQ(newReports(), "");
  EXPECT_EQ(sql(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(sql(db, "select count(*) from info"), "2");
}

// A file system whose blocks are smaller than a memory page (1 KiB ext4), filled while writes
// go on: SQLite writes the WAL index through a mapping whose pages are only partly allocated, and
// on a full disk such a write must fail the statement, never end the process by a signal. Each
// round fills the disk, then frees it a kilobyte at a time with a create after each step, so that
// the writes meet every amount of room left, until one is stored again.
class FullDiskOfSmallBlocks : public testing::ServiceFixture {};

TEST_F(FullDiskOfSmallBlocks, WritesFailWithoutASignalUntilThereIsRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system image needs root";
  const fs::path image = dir_.path() / "disk.img";
  const fs::path disk = dir_.path() / "disk";
  fs::create_directory(disk);
  {
    std::ofstream(image).close();
    fs::resize_file(image, 4 << 20);
  }
  if (!testing::runQuietly({"mkfs.ext4", "-q", "-F", "-b", "1024", image.string()}))
    GTEST_SKIP() << "mkfs.ext4 cannot make a 1 KiB-block file system (e2fsprogs missing?)";
  if (!testing::runQuietly({"mount", "-o", "loop", image.string(), disk.string()}))
    GTEST_SKIP() << "cannot mount a loop image here (no loop device?)";
  const Unmount unmount{disk};
  const std::string db = (disk / "quorvane.db").string();
  testing::provision(db);
  startIn(disk);

  constexpr int kRounds = 10;
  constexpr int kMostSteps = 200;  // kilobytes freed per round at most
  int stored = 0;
  std::size_t refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    fill(disk / "filler");
    bool room = false;
    for (int step = 0; step < kMostSteps && !room; ++step) {
      fs::resize_file(disk / "filler", fs::file_size(disk / "filler") - 1024);
      const std::string body = bodyOf(
          roundTrip(createRequest("r" + std::to_string(round) + "-" + std::to_string(step)), 10s));
      if (body != "OK" && body != R"("insert failed")") {
        // No answer, as a rule: the service has ended (status 128 + signal) or is ending.
        FAIL() << "round " << round << ", step " << step << ": answer \"" << body
               << "\", exit status " << service_->waitForExit(1s);
      }
      room = body == "OK";
      refused += !room;
    }
    EXPECT_TRUE(room) << "round " << round << ": no create was stored again";
    stored += room;
    fs::remove(disk / "filler");
  }
  // Every failure said why; nothing else was reported.
  const std::vector<std::string> lines = sortedLines(newReports());
  EXPECT_EQ(lines.size(), refused);
  for (const std::string& line : lines) EXPECT_EQ(line, "insert failed:  database or disk is full");
  EXPECT_EQ(sql(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(sql(db, "select count(*) from info"), std::to_string(stored));
  std::printf("[ figures  ] %d rounds: %zu creates refused on a full disk, %d stored after\n",
              kRounds, refused, stored);
}

}  // namespace
}  // namespace quorvane
