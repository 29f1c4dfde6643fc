// What requests cost the real binary in memory, read from /proc: a declared body length that is
// never sent reserves nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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

// Sanitizers keep freed memory in quarantine and add shadow memory: no memory bound holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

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

}  // namespace
}  // namespace quorvane
