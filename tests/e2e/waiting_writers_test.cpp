// Many writes at once against a database whose write lock another process holds: each write
// waits for the lock no longer than the busy timeout from its arrival, whatever the number of
// writes before it, and a lock released within that time lets every one of them through. Lists
// are served meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/service_fixture.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::bodyOf;
using testing::request;
using testing::roundTrip;
using testing::sql;

constexpr int kWriters = 200;

struct WaitCase {
  const char* name;
  std::optional<std::chrono::milliseconds> release_after;  // none: held throughout
  const char* answer;                                      // the body of every write's answer
  std::chrono::milliseconds at_least;                      // each answer's time
  std::chrono::milliseconds at_most;
};

void PrintTo(const WaitCase& c, std::ostream* out) {
  *out << c.name;
}

class WaitingWriters : public testing::ServiceFixture,
                       public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitingWriters, AnswerWithinTheBusyTimeoutOfTheirArrival) {
  const WaitCase& c = GetParam();
  testing::provision(database());
  start();
  ASSERT_EQ(bodyOf(roundTrip(request("GET", "/api/user"))), R"({"data":[],"stats":"OK"})");

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(database().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; insert into info(remark) values('held')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(holder);

  struct Write {
    std::string answer;
    std::chrono::milliseconds took{};
  };
  std::vector<Write> writes(kWriters);
  std::vector<std::thread> threads;
  std::atomic<int> connected{0};
  std::atomic<bool> go{false};
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      testing::RawClient client(testing::kServicePort);
      connected.fetch_add(1);
      while (!go.load()) std::this_thread::sleep_for(1ms);
      const std::string body = R"({"basic_tool_type":"t","remark":")" + std::to_string(i) + "\"}";
      const auto began = Clock::now();
      if (client.connected() &&
          client.send(request("POST", "/api/user", "application/json", body))) {
        writes[i].answer = bodyOf(client.readAnswer(false, 20s));
      }
      writes[i].took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    });
  }
  while (connected.load() < kWriters) std::this_thread::sleep_for(1ms);
  const auto began = Clock::now();
  go.store(true);

  // Lists are served while the writes wait.
  std::this_thread::sleep_for(500ms);
  const auto list_began = Clock::now();
  EXPECT_EQ(bodyOf(roundTrip(request("GET", "/api/user"), 3s)), R"({"data":[],"stats":"OK"})");
  EXPECT_LT(Clock::now() - list_began, 2s);

  if (c.release_after) {
    std::this_thread::sleep_until(began + *c.release_after);
    sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
  }
  for (auto& t : threads) t.join();
  sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  std::chrono::milliseconds slowest{0};
  for (const Write& w : writes) {
    EXPECT_EQ(w.answer, c.answer);
    EXPECT_GE(w.took, c.at_least);
    EXPECT_LE(w.took, c.at_most);
    slowest = std::max(slowest, w.took);
  }
  std::printf("[ figures  ] %d writes, slowest answer after %lld ms\n", kWriters,
              static_cast<long long>(slowest.count()));
  const std::string stored = c.release_after ? std::to_string(kWriters) : "0";
  EXPECT_EQ(sql(database(), "select count(*) from info"), stored);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, WaitingWriters,
    ::testing::Values(
        // Every write meets the lock until the busy timeout from its arrival has passed.
        WaitCase{"HeldThroughout", std::nullopt, R"("insert failed")", 4500ms, 7000ms},
        // Released within the busy timeout: all writes go through, after the release.
        WaitCase{"ReleasedAfterThreeSeconds", 3000ms, "OK", 2500ms, 7000ms}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quorvane
