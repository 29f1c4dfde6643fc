// The real binary on port 8081, in a working directory of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/http_exchange.hpp"
#include "support/records.hpp"
#include "support/service_fixture.hpp"

namespace quorvane {
namespace {

using testing::bodyOf;
using testing::createInfoTable;
using testing::joined;
using testing::jsonObject;
using testing::keyOf;
using testing::keyQuery;
using testing::kServicePort;
using testing::listAnswer;
using testing::listMember;
using testing::namedBy;
using testing::RawClient;
using testing::request;
using testing::roundTrip;
using testing::Row;
using testing::ServiceProcess;
using testing::sql;
using testing::TempDir;

// Adds to the shared fixture a start that can lay down the database first, and shorthands for a
// single request and its answer. A test calls startService() before its first exchange, since the
// requests go to the process which that call starts.
class Service : public testing::ServiceFixture {
 protected:
  // Provisioning runs before the process starts, so the first request already finds the info
  // table. Tests that pass false have either made a table of their own through sql() or want the
  // file to be missing.
  void startService(bool provision = true) {
    if (provision) testing::provision(database());
    start();
  }
  // The bytes go out as given, so a test can send a request line with no fields at all, which
  // post() leaves to request() to build.
  static std::string exchange(const std::string& raw) { return roundTrip(raw); }
  static std::string post(std::string_view method, std::string_view target, std::string_view type,
                          std::string_view body) {
    return roundTrip(request(method, target, type, body));
  }
  // Returns the body alone; a test that cares about the status line or the fields uses exchange()
  // instead.
  static std::string list() { return bodyOf(exchange("GET /api/user HTTP/1.1\r\n\r\n")); }
};

// The whole output is compared, so one stray line, a colour escape or a column too many fails the
// test.
TEST_F(Service, PrintsThePlainBannerOnAPipe) {
  startService();
  const std::string side = "\xe2\x94\x82";  // │
  std::string rule;
  // Each box character takes three bytes in UTF-8, so the rule is built by appending strings; a
  // std::string of 51 repeated chars could not hold it.
  for (int i = 0; i < 51; ++i) rule += "\xe2\x94\x80";  // ─
  // The inner text has to be 51 columns wide, as the rule is, or the right edge would not line up.
  auto line = [&](std::string_view inner) { return side + std::string(inner) + side + "\n"; };
  // Dots and digits share 44 columns: with the 5 of " PID " and the two blanks around the number
  // that makes 51, so a pid of 4 digits follows 40 dots.
  const std::string pid = std::to_string(service_->pid());
  // Six handlers: the cross-origin middleware and the five routes.
  const std::string expected = "\n\xe2\x94\x8c" + rule + "\xe2\x94\x90\n" +  // ┌ ┐
                               line("               Quorvane HTTP v1.0.0                ") +
                               line("               http://127.0.0.1:8081               ") +
                               line("       (bound on host 0.0.0.0 and port 8081)       ") +
                               line("                                                   ") +
                               line(" Handlers ...................................... 6 ") +
                               line(" Processes ..................................... 1 ") +
                               line(" Multi-process .......................... disabled ") +
                               line(" PID " + std::string(44 - pid.size(), '.') + " " + pid + " ") +
                               "\xe2\x94\x94" + rule + "\xe2\x94\x98\n";  // └ ┘
  EXPECT_EQ(service_->output(), expected);
}

TEST_F(Service, ListsCreatesModifiesAndDeletes) {
  startService();
  // newReports() gives what was reported since it was last called, so reading here leaves the
  // check at the end with the lines of the requests below.
  newReports();
  EXPECT_EQ(list(), R"({"data":[],"stats":"OK"})");

  const Row record = {"a", "b", "c", "d", "e", "f", "<g>"};
  const std::string created =
      post("POST", "/api/user", "application/json", jsonObject(namedBy(record)));
  EXPECT_TRUE(created.find("Content-Type: text/plain; charset=utf-8\r\n") != std::string::npos);
  // A create answers in plain text, without quotes, whereas modify and delete answer with a JSON
  // string whose quotes are part of the body.
  EXPECT_EQ(bodyOf(created), "OK");
  EXPECT_EQ(list(), listAnswer({listMember({"a", "b", "c", "d", "e", "f", R"(\u003cg\u003e)"})}));

  // Only the record key, old and new, is given: the other fields become empty.
  const Row changed = {"A", "B", "C", "", "E", "", ""};
  // One object carries both keys: the names ending in _old pick the row, the plain names give its
  // new values.
  const std::string modified = post("PATCH", "/api/user", "application/json",
                                    jsonObject(joined(keyOf(record, "_old"), keyOf(changed))));
  EXPECT_EQ(bodyOf(modified), R"("the operation was done")");
  // In SQLite a concatenation with NULL is NULL, so the answer "A" shows that the fields left out
  // were stored as empty strings and not as NULL.
  EXPECT_EQ(sql(database(),
                "select basic_tool_type||danger_level||user_password||remark "
                "from info"),
            "A");

  // The new key is complete but user_name_old is missing from the old one, and that is enough for
  // a refusal.
  EXPECT_EQ(bodyOf(post("PATCH", "/api/user", "application/json",
                        R"({"basic_tool_type_old":"A","basic_tool_id_old":"B",)"
                        R"("platform_name_old":"C","basic_tool_type":"x","basic_tool_id":"y",)"
                        R"("platform_name":"z","user_name":"w"})")),
            R"("must be pass in pramaters!")");
  // Two of the four key fields are given; the delete is refused and the row stays for the next
  // request to remove.
  EXPECT_EQ(bodyOf(post("DELETE", "/api/user?basic_tool_type=A&basic_tool_id=B", "", "")),
            R"("must be pass in pramaters!")");
  // The row is found under its new key, so this also confirms that the modification replaced all
  // four key fields.
  EXPECT_EQ(bodyOf(post("DELETE", "/api/user?" + keyQuery(changed), "", "")),
            R"("the operation was done")");
  EXPECT_EQ(sql(database(), "select count(*) from info"), "0");
  // Only the two refusals leave a report, in the order of the requests; the operations that
  // succeeded are silent.
  EXPECT_EQ(newReports(), "must be pass in pramaters!\nmust be pass in pramaters!\n");
}

// With no list before them, each write's own connection closing would be the file's last: the
// first one's stays open instead, so the log's index is not made anew for every write.
TEST_F(Service, WritesKeepTheFileOpenBetweenThem) {
  startService();
  const Row record = {"a", "b", "c", "d", "e", "f", "g"};
  const std::string body = jsonObject(namedBy(record));
  ASSERT_EQ(bodyOf(post("POST", "/api/user", "application/json", body)), "OK");
  // SQLite keeps this shared-memory index beside a database in write-ahead-log mode and removes it
  // when the last connection closes.
  const std::filesystem::path index = database() + "-shm";
  struct stat first {};
  ASSERT_EQ(::stat(index.c_str(), &first), 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(bodyOf(post("POST", "/api/user", "application/json", body)), "OK");
  // The four creates stored the same record, and one delete by its key has to take away all the
  // copies for the count below to be 0.
  EXPECT_EQ(bodyOf(post("DELETE", "/api/user?" + keyQuery(record), "", "")),
            R"("the operation was done")");
  struct stat after {};
  ASSERT_EQ(::stat(index.c_str(), &after), 0);
  // The inode is compared because an index removed and made again would have the same name.
  EXPECT_EQ(after.st_ino, first.st_ino);
  EXPECT_EQ(sql(database(), "select count(*) from info"), "0");
  EXPECT_EQ(newReports(), "");
}

// The body is well-formed JSON, but the type passed is empty. Both methods answer with the same
// text and the table stays untouched.
TEST_F(Service, RefusesBodiesThatCannotBeDecoded) {
  startService();
  newReports();
  EXPECT_EQ(bodyOf(post("POST", "/api/user", "", "{}")), R"("parse failed")");
  EXPECT_EQ(bodyOf(post("PATCH", "/api/user", "", "{}")), R"("parse failed")");
  EXPECT_EQ(sql(database(), "select count(*) from info"), "0");
  // The two handlers word their reports differently: the create puts a colon and two blanks before
  // the reason, the modification a single blank.
  EXPECT_EQ(newReports(),
            "parse failed:  Unprocessable Entity\nparse failed Unprocessable Entity\n");
}

TEST_F(Service, HeadAnswersLikeGetWithoutABody) {
  startService();
  const std::string get = exchange("GET /api/user HTTP/1.1\r\n\r\n");
  const std::string head = exchange("HEAD /api/user HTTP/1.1\r\n\r\n");
  // The cut keeps the four bytes of the empty line, so the HEAD answer must end right there, and a
  // Content-Length in it must be the one GET sends. The date is taken out because the two answers
  // may fall in different seconds.
  EXPECT_EQ(testing::withoutDate(head),
            testing::withoutDate(get.substr(0, get.find("\r\n\r\n") + 4)));
}

TEST_F(Service, MissingDatabaseIsCreatedEmptyAndReported) {
  startService(/*provision=*/false);
  newReports();
  EXPECT_FALSE(std::filesystem::exists(database()));  // start-up touched nothing
  EXPECT_EQ(list(), R"({"data":[],"stats":"query failed"})");
  // SQLite creates the file when it opens it but writes no page until something is stored, hence a
  // size of zero.
  EXPECT_EQ(std::filesystem::file_size(database()), 0u);
  EXPECT_EQ(newReports(), "query failed:  no such table: info\n");
  // The key is complete, so the delete gets past the parameter check and fails on the missing
  // table instead.
  EXPECT_EQ(
      bodyOf(post("DELETE", "/api/user?" + keyQuery({"a", "b", "c", "", "d", "", ""}), "", "")),
      R"("delete failed!")");
  EXPECT_EQ(newReports(), "delete failed!\n");
}

// The second of three rows has a NULL in danger_level. The row after it must still be listed, so
// one bad row does not end the list, and the list's status stays "OK".
TEST_F(Service, UnreadableRowsAreReportedAndLeftOut) {
  sql(database(), createInfoTable() +
                      ";"
                      "insert into info values('1','b','c','d','e','f','g');"
                      "insert into info values('2','b','c',NULL,'e','f','g');"
                      "insert into info values('3','b','c','d','e','f','g');");
  startService(/*provision=*/false);
  newReports();
  const std::string body = list();
  EXPECT_NE(body.find(R"("basic_tool_type":"1")"), std::string::npos);
  EXPECT_EQ(body.find(R"("basic_tool_type":"2")"), std::string::npos);
  EXPECT_NE(body.find(R"("basic_tool_type":"3")"), std::string::npos);
  EXPECT_TRUE(body.ends_with(R"(],"stats":"OK"})"));
  const std::string reports = newReports();
  EXPECT_TRUE(reports.starts_with("scan failed:  ")) << reports;
  EXPECT_NE(reports.find("3"), std::string::npos);
  EXPECT_NE(reports.find("danger_level"), std::string::npos);
  EXPECT_NE(reports.find("converting NULL to string is unsupported\n"), std::string::npos);
}

TEST_F(Service, ValuesOfOtherWritersListAsText) {
  // The column types are given in field order, so each value is stored under its column's
  // affinity: the text '0042' becomes the integer 42 in the INTEGER column before the service
  // reads it.
  sql(database(),
      createInfoTable({"", "REAL", "BOOLEAN", "DATETIME", "INTEGER", "BLOB", "TIMESTAMP"}) +
          ";"
          "insert into info values(-12, 1000000.0, 2, '2024-05-01 10:20:30.500+02:00', '0042', "
          "x'41', 1000000000001)");
  startService(/*provision=*/false);
  // The declared type decides the text: any nonzero BOOLEAN is "true", the DATETIME keeps its
  // offset but loses the trailing zeros of its fraction, the blob x'41' is the letter A, and the
  // TIMESTAMP counts milliseconds, so 1000000000001 is 1000000000 seconds and 1 ms.
  EXPECT_EQ(list(), listAnswer({listMember({"-12", "1e+06", "true", "2024-05-01T10:20:30.5+02:00",
                                            "42", "A", "2001-09-09T01:46:40.001Z"})}));
}

TEST_F(Service, ALockedDatabaseDelaysOnlyItsOwnRequests) {
  // A rollback journal, so that an exclusive lock keeps readers out too.
  sql(database(), createInfoTable());
  startService(/*provision=*/false);
  newReports();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(database().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);

  std::string waited;
  // The list blocks until it gives up on the lock, so it has a thread of its own. That thread
  // alone writes `waited`, which is read only after the join.
  std::thread waiting([&] { waited = list(); });
  // Gives the list time to reach the lock before the other requests are sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Meanwhile other connections are served.
  EXPECT_TRUE(exchange("OPTIONS /api/user HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 204"));
  EXPECT_TRUE(exchange("GET /nowhere HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404"));
  // The lock is held until the list has answered; a rollback before the join could let the list
  // succeed.
  waiting.join();
  sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(waited, R"({"data":[],"stats":"query failed"})");
  EXPECT_EQ(newReports(), "query failed:  database is locked\n");
}

// Descriptors of process `pid` open on `file`.
std::size_t descriptorsOn(pid_t pid, const std::string& file) {
  // The links under /proc show resolved paths, so the name is resolved too before comparing. The
  // weak form also accepts a file that does not exist.
  const auto target = std::filesystem::weakly_canonical(file);
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code gone;
    // A descriptor may be closed between listing the directory and reading its link; the error
    // then yields an empty path, which matches nothing.
    if (std::filesystem::read_symlink(entry.path(), gone) == target) ++count;
  }
  return count;
}

// Threads that list over and over keep a connection each while their lists follow back to
// back; once the burst is over, at most two stay open, idle, beside the one that the writes keep
// open since the first one. Each connection to a file in write-ahead-log mode holds a descriptor
// on the log of its own (SQLite closes those on the file itself lazily, while other connections
// of the process hold locks on it).
TEST_F(Service, AfterABurstOfListsAtMostTwoConnectionsStayOpen) {
  startService();
  // The write comes first so that the connection kept for writes is open, and counted, throughout
  // the burst.
  ASSERT_TRUE(post("POST", "/api/user", "application/json", R"({"basic_tool_type":"a"})")
                  .starts_with("HTTP/1.1 200"));
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&answered] {
      RawClient client(kServicePort);
      for (int i = 0; i < 50; ++i) {
        // A client that fails leaves its thread early and the total falls short of 800, which the
        // check after the joins reports.
        if (!client.send("GET /api/user HTTP/1.1\r\n\r\n")) return;
        if (!client.readAnswer().starts_with("HTTP/1.1 200")) return;
        ++answered;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered.load(), 16 * 50);
  // Connections may be closed a little after the last answer, so the count is polled every 20 ms
  // for up to 5 seconds rather than read once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const std::string log = database() + "-wal";
  while (descriptorsOn(service_->pid(), log) > 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Three is two idle connections for lists plus the one for writes. The lower bound after it
  // shows that the burst leaves at least one open besides that one.
  EXPECT_LE(descriptorsOn(service_->pid(), log), 3u);
  EXPECT_GE(descriptorsOn(service_->pid(), log), 2u);
  EXPECT_EQ(newReports(), "");
}

TEST(ServiceStart, EndsWithStatusOneWhenThePortIsTaken) {
  TempDir dir;
  RawClient probe(kServicePort);
  // Without this check, another program on the port would make the first service fail and the test
  // would blame the wrong process.
  ASSERT_FALSE(probe.connected()) << "port 8081 is in use by something else";
  // Declared after its directory, the process object is destroyed before it.
  ServiceProcess first(QUORVANE_BINARY, dir.path());
  // The second process starts only after the banner of the first, which the test takes as the sign
  // that the port is held.
  ASSERT_TRUE(first.waitForOutput("PID"));
  // A directory of its own leaves the port as the one thing the two processes share.
  TempDir other;
  ServiceProcess second(QUORVANE_BINARY, other.path());
  EXPECT_EQ(second.waitForExit(), 1);
  const std::string out = second.output();
  EXPECT_TRUE(out.starts_with("listen failed:  ")) << out;
  // Exactly one line: the failure is reported and no banner is printed.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

}  // namespace
}  // namespace quorvane
