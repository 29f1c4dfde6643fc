// The service killed with SIGKILL while many clients create records: after a restart every
// create that was answered "OK" is in the table, and the database is intact.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "support/records.hpp"
#include "support/service_fixture.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::bodyOf;
using testing::request;
using testing::roundTrip;

constexpr int kClients = 16;
constexpr int kRounds = 3;
constexpr auto kStormLength = 1s;  // of each round, before the kill

// What the clients of one storm saw.
struct Storm {
  std::mutex mutex;
  std::vector<std::string> acknowledged;  // ids of the creates answered "OK"
  std::vector<std::string> refused;       // other whole answers' bodies
  std::atomic<std::size_t> sent{0};
};

std::string recordBody(const std::string& id) {
  // A remark of some length, so that commits span several pages of the log.
  return testing::jsonObject(
      testing::namedBy({"storm", id, "p", "1", "u", "pw", std::string(300, 'r')}));
}

// Creates records with unique ids on one kept-alive connection until the service goes away.
void createUntilCut(const std::string& prefix, Storm& storm) {
  testing::RawClient client(testing::kServicePort);
  const auto until = std::chrono::steady_clock::now() + 30s;  // bound, should the kill not come
  for (int n = 0; client.connected() && std::chrono::steady_clock::now() < until; ++n) {
    const std::string id = prefix + "-" + std::to_string(n);
    if (!client.send(request("POST", "/api/user", "application/json", recordBody(id)))) return;
    storm.sent.fetch_add(1);
    const std::string answer = client.readAnswer(false, 10s);
    const auto head_end = answer.find("\r\n\r\n");
    if (head_end == std::string::npos) return;  // cut off: the service is gone
    const std::string body = bodyOf(answer);
    std::lock_guard lock(storm.mutex);
    if (body == "OK") {
      storm.acknowledged.push_back(id);
    } else if (answer.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") !=
               std::string::npos) {
      storm.refused.push_back(body);  // whole, but not "OK"
    }
  }
}

// The basic_tool_id values of a list answer's body.
std::unordered_set<std::string> listedIds(const std::string& body) {
  std::unordered_set<std::string> ids;
  constexpr std::string_view kKey = R"("basic_tool_id":")";
  for (auto at = body.find(kKey); at != std::string::npos; at = body.find(kKey, at)) {
    at += kKey.size();
    const auto end = body.find('"', at);
    ids.insert(body.substr(at, end - at));
  }
  return ids;
}

class KilledService : public testing::ServiceFixture {};

TEST_F(KilledService, KeepsEveryAcknowledgedCreateAndAnIntactDatabase) {
  testing::provision(database());
  std::vector<std::string> acknowledged;
  std::size_t sent = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    start();
    Storm storm;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back(createUntilCut, "r" + std::to_string(round) + "c" + std::to_string(c),
                           std::ref(storm));
    }
    std::this_thread::sleep_for(kStormLength);
    service_->kill(SIGKILL);
    for (auto& c : clients) c.join();
    EXPECT_GT(storm.acknowledged.size(), 0u) << "the storm created nothing before the kill";
    // A write may fail under load, but it must say so.
    for (const std::string& body : storm.refused) EXPECT_EQ(body, R"("insert failed")");
    acknowledged.insert(acknowledged.end(), storm.acknowledged.begin(), storm.acknowledged.end());
    sent += storm.sent.load();

    // Restarted on the same directory, the service lists everything acknowledged so far.
    start();
    const std::string body = bodyOf(roundTrip(request("GET", "/api/user"), 30s));
    ASSERT_TRUE(body.ends_with(R"(],"stats":"OK"})")) << body.substr(0, 200);
    const auto listed = listedIds(body);
    std::size_t missing = 0;
    for (const std::string& id : acknowledged) {
      if (!listed.contains(id) && ++missing <= 5) ADD_FAILURE() << "acknowledged but lost: " << id;
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_LE(listed.size(), sent);  // nothing stored that was never sent
    EXPECT_EQ(testing::sql(database(), "select count(*) from info"), std::to_string(listed.size()));
    EXPECT_EQ(newReports(), "");
    EXPECT_EQ(testing::sql(database(), "PRAGMA integrity_check"), "ok");
    std::printf("[ figures  ] round %d: %zu creates sent, %zu answered OK, %zu rows listed\n",
                round, storm.sent.load(), storm.acknowledged.size(), listed.size());
    service_->kill(SIGKILL);
  }
}

}  // namespace
}  // namespace quorvane
