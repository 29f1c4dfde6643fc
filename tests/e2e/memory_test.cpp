// What requests cost the real binary in memory, read from /proc: a declared body length that is
// never sent reserves nothing; decoding a large body, whatever its shape, takes a bounded
// multiple of it, and the memory comes back once the answers are out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "front/settings.hpp"
#include "support/http_exchange.hpp"
#include "support/proc_figures.hpp"
#include "support/service_fixture.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;
using testing::residentBytes;

using testing::kSanitized;

constexpr std::size_t kStalledBytesEach = 64 * 1024;  // bound on the memory of a stalled head

std::string largePostHead() {
  return "POST /api/user HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(front::kMaxBodySize) + "\r\n\r\n";
}

// A JSON body of exactly `size` bytes: an object padded with blanks.
std::string paddedJson(std::size_t size) {
  std::string body = R"({"remark":"r"})";
  body.resize(size, ' ');
  return body;
}

class Memory : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    testing::provision(database());
    start();
    // Warm up: every event loop and pool thread has served a request and has its buffers.
    std::vector<std::unique_ptr<RawClient>> warm;
    for (int i = 0; i < 64; ++i) {
      warm.push_back(std::make_unique<RawClient>(testing::kServicePort));
      warm.back()->send(testing::request("POST", "/api/user", "application/json", "{}"));
    }
    for (auto& c : warm) ASSERT_NE(c->readAnswer(), "");
    std::this_thread::sleep_for(300ms);
  }
  std::size_t resident() const { return residentBytes(service_->pid()); }
};

// Heads that declare the largest body and then send nothing, or only its first bytes, hold
// about as little as idle connections; the bodies, once they come, are read whole.
TEST_F(Memory, StalledHeadsReserveNoBody) {
  const struct {
    const char* label;
    std::size_t sent;  // bytes of the body sent after the head
  } cases[] = {{"head only", 0}, {"head and a few bytes", 100}, {"head and 20000 bytes", 20000}};
  constexpr std::size_t kEach = 100;
  const std::string head = largePostHead();
  const std::string body = paddedJson(front::kMaxBodySize);
  for (const auto& c : cases) {
    const std::size_t before = resident();
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (std::size_t i = 0; i < kEach; ++i) {
      stalled.push_back(std::make_unique<RawClient>(testing::kServicePort));
      ASSERT_TRUE(stalled.back()->send(head + body.substr(0, c.sent))) << c.label;
    }
    std::this_thread::sleep_for(500ms);  // the service reads what came
    const std::size_t after = resident();
    const std::size_t each = after > before ? (after - before) / kEach : 0;
    if (!kSanitized) {
      EXPECT_LT(each, kStalledBytesEach) << c.label;
    }
    std::printf("[ figures  ] %zu stalled heads declaring %zu bytes, %s: %zu bytes each\n", kEach,
                static_cast<std::size_t>(front::kMaxBodySize), c.label, each);
    // The rest of the body, once sent, makes a whole request that is answered.
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(stalled[i]->send(std::string_view(body).substr(c.sent))) << c.label;
      EXPECT_TRUE(stalled[i]->readAnswer(false, 10s).starts_with("HTTP/1.1 200 ")) << c.label;
    }
  }
  EXPECT_EQ(newReports(), "");
}

// The peak of resident memory starts again from the current figure.
void resetPeak(pid_t pid) {
  std::ofstream(std::filesystem::path("/proc") / std::to_string(pid) / "clear_refs") << "5";
}

std::string repeated(std::string_view piece, std::size_t size) {
  std::string text;
  text.reserve(size);
  while (text.size() + piece.size() <= size) text += piece;
  return text;
}

std::string multipartOfManyParts(std::size_t parts, std::size_t size) {
  const std::string value(size / parts - 64, 'v');
  std::string body;
  for (std::size_t i = 0; i < parts; ++i) {
    body += "--b\r\nContent-Disposition: form-data; name=\"p" + std::to_string(i) + "\"\r\n\r\n" +
            value + "\r\n";
  }
  return body + "--b--\r\n";
}

// Sequences of large bodies of the shapes that cost decoders the most, each request on a
// connection of its own (so that they meet every event loop and pool thread): no request takes
// more than eight times its body and a megabyte while it is decoded, and a second after the last
// answer the service is back within 64 MiB of its idle figure.
TEST_F(Memory, ComesBackAfterSequencesOfLargeBodies) {
  constexpr std::size_t kMiB = 1 << 20;
  constexpr std::size_t kMax = front::kMaxBodySize;
  const struct {
    const char* label;
    std::string method, type, body;
    int count;
  } cases[] = {
      {"unclosed XML elements", "PATCH", "application/xml", "<r>" + repeated("<a>", 3000000), 48},
      {"invalid JSON", "POST", "application/json",
       "{\"remark\":\"" + std::string(kMax - 12, 'x') + "\x01", 48},
      {"nested JSON", "POST", "application/json", std::string(kMax, '['), 16},
      {"many form pairs", "POST", "application/x-www-form-urlencoded", repeated("a&", kMax), 16},
      {"many multipart parts", "POST", "multipart/form-data; boundary=b",
       multipartOfManyParts(1000, kMax), 16},
  };
  const pid_t pid = service_->pid();
  const std::size_t idle = resident();
  for (const auto& c : cases) {
    ASSERT_LE(c.body.size(), kMax) << c.label;
    const std::string raw = testing::request(c.method, "/api/user", c.type, c.body);
    std::size_t worst = 0;
    for (int i = 0; i < c.count; ++i) {
      const std::size_t before = resident();
      resetPeak(pid);
      RawClient client(testing::kServicePort);
      ASSERT_TRUE(client.send(raw)) << c.label;
      ASSERT_TRUE(client.readAnswer(false, 20s).starts_with("HTTP/1.1 200 ")) << c.label;
      const std::size_t peak = testing::procFigure(pid, "status", "VmHWM:") * 1024;
      worst = std::max(worst, peak > before ? peak - before : 0);
    }
    // Back within a second: read until it is, or the second is over.
    std::size_t after = resident();
    for (const auto until = std::chrono::steady_clock::now() + 1s;
         after > idle + 64 * kMiB && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
      after = resident();
    }
    if (!kSanitized) {
      EXPECT_LE(worst, 8 * c.body.size() + kMiB) << c.label;
      EXPECT_LE(after, idle + 64 * kMiB) << c.label;
    }
    std::printf(
        "[ figures  ] %d x %s of %zu bytes: peak %.2f times the body, then %+.1f MiB "
        "against idle\n",
        c.count, c.label, c.body.size(), static_cast<double>(worst) / c.body.size(),
        (static_cast<double>(after) - static_cast<double>(idle)) / kMiB);
  }
}

// A burst of lists of megabytes each, on many connections at once: while it lasts each answer's
// room is reused, and a few seconds after it the service is back near its idle figure.
TEST_F(Memory, ComesBackAfterABurstOfLargeLists) {
  constexpr std::size_t kMiB = 1 << 20;
  std::string rows = "begin;";
  for (int i = 0; i < 2000; ++i) {
    rows += "insert into info values('t','" + std::to_string(i) + "','p','1','u','w','" +
            std::string(1000, 'r') + "');";
  }
  testing::sql(database(), rows + "commit;");
  const std::size_t idle = resident();
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&answered] {
      RawClient client(testing::kServicePort);
      for (int i = 0; i < 8; ++i) {
        if (!client.send("GET /api/user HTTP/1.1\r\n\r\n")) return;
        const std::string answer = client.readAnswer(false, 20s);
        if (!answer.starts_with("HTTP/1.1 200 ") || answer.size() < 2 * kMiB) return;
        ++answered;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered.load(), 16 * 8);
  const std::size_t end = resident();
  std::size_t after = end;
  for (const auto until = std::chrono::steady_clock::now() + 4s;
       after > idle + 24 * kMiB && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    after = resident();
  }
  if (!kSanitized) {
    EXPECT_LE(after, idle + 24 * kMiB);
  }
  std::printf(
      "[ figures  ] 128 lists of 2 MiB: %+.1f MiB at the end, %+.1f MiB after, against idle\n",
      (static_cast<double>(end) - static_cast<double>(idle)) / kMiB,
      (static_cast<double>(after) - static_cast<double>(idle)) / kMiB);
}

}  // namespace
}  // namespace quorvane
