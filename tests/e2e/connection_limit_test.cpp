// Many connections at once to the real binary, from several loopback source addresses: every
// one is served while all are open, the memory they cost stays small, a connection past the
// connection limit gets the 503 answer, and so does one past the last descriptor.
//
// The limit is 262144 unless the build lowers it (QUORVANE_MAX_CONNECTIONS); the tests go as far
// as the descriptor limits of this machine allow and say how far that was.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "front/settings.hpp"
#include "support/proc_figures.hpp"
#include "support/service_fixture.hpp"

namespace quorvane {

// The binary's connection limit: a test build may lower it (-DQUORVANE_MAX_CONNECTIONS=N).
#ifdef QUORVANE_TEST_MAX_CONNECTIONS
constexpr std::size_t kConnectionLimit = QUORVANE_TEST_MAX_CONNECTIONS;
#else
constexpr std::size_t kConnectionLimit = front::kMaxConnections;
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSourceAddresses = 8;      // 127.0.0.2 ... 127.0.0.9
constexpr std::size_t kMostConnections = 30000;  // keeps the test short where limits are high
constexpr auto kOpeningTime = 20s;
constexpr std::size_t kBytesPerConnection = 8192;  // bound on the service's memory for each
// Under sanitizers no memory bound holds; and their own checks need descriptors (a pipe to probe
// memory), so they report false faults in a process that has none left.
using testing::kSanitized;
constexpr std::string_view kOptions = "OPTIONS /api/user HTTP/1.1\r\nHost: x\r\n\r\n";

// The soft limit of open files of this process, raised to the hard limit.
rlim_t raiseOwnDescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

using testing::openDescriptors;
using testing::procFigure;
using testing::residentBytes;

// A connection to the service from `source`; -1 when it cannot be made.
int connectFrom(const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  // The port is chosen at connect time, so that ports are shared across destinations.
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(testing::kServicePort);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What arrives on `fd` within `limit`, until the head of an answer is whole or the peer closes.
std::string answerHead(int fd, std::chrono::milliseconds limit) {
  std::string got;
  const auto until = Clock::now() + limit;
  while (got.find("\r\n\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[1024];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

// The status line of the answer each of `fds` receives within `limit` (empty: none), waiting on
// all at once.
std::vector<std::string> statusesWithin(const std::vector<int>& fds,
                                        std::chrono::milliseconds limit) {
  std::vector<std::string> got(fds.size());
  std::vector<bool> done(fds.size(), false);
  const auto until = Clock::now() + limit;
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!done[i]) {
        waiting.push_back({fds[i], POLLIN, 0});
        which.push_back(i);
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (waiting.empty() || left.count() <= 0) break;
    if (::poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) <= 0) break;
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      if (waiting[k].revents == 0) continue;
      const std::size_t i = which[k];
      char chunk[1024];
      const ssize_t n = ::recv(fds[i], chunk, sizeof chunk, 0);
      if (n > 0) got[i].append(chunk, static_cast<std::size_t>(n));
      done[i] = n <= 0 || got[i].find("\r\n\r\n") != std::string::npos;
    }
  }
  std::vector<std::string> statuses(fds.size());
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (got[i].find("\r\n\r\n") != std::string::npos)
      statuses[i] = got[i].substr(0, got[i].find("\r\n"));
  }
  return statuses;
}

// Sends `raw` on `fd` and reads the answer, its body too; whether its head starts with
// `status` (such as "HTTP/1.1 204").
bool answers(int fd, std::string_view raw, std::string_view status,
             std::chrono::milliseconds limit = 5s) {
  if (::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(raw.size())) {
    return false;
  }
  std::string got = answerHead(fd, limit);
  const auto head_end = got.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  std::size_t length = 0;
  if (const auto at = got.find("\r\nContent-Length: "); at != std::string::npos && at < head_end) {
    length = std::stoul(got.substr(at + 18));
  }
  const auto until = Clock::now() + limit;
  while (got.size() < head_end + 4 + length && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got.starts_with(status) && got.size() == head_end + 4 + length;
}
bool servesOptions(int fd, std::chrono::milliseconds limit = 5s) {
  return answers(fd, kOptions, "HTTP/1.1 204", limit);
}

std::string sourceAddress(std::size_t i) {
  return "127.0.0." + std::to_string(2 + i);
}

// Connections held open, spread over the source addresses, each served one OPTIONS request.
class Connections {
 public:
  ~Connections() {
    for (int fd : fds_) ::close(fd);
  }
  // Opens up to `count` connections, one thread per source address, until `until`. Empty when
  // all went well, else what went wrong first on each address that failed.
  // Each is served one `raw` request, whose answer must start with `status`.
  std::string open(std::size_t count, Clock::time_point until = Clock::now() + 60s,
                   std::string_view raw = kOptions, std::string_view status = "HTTP/1.1 204") {
    std::vector<std::vector<int>> opened(kSourceAddresses);
    std::vector<std::string> failures(kSourceAddresses);
    std::vector<std::thread> threads;
    for (std::size_t a = 0; a < kSourceAddresses; ++a) {
      threads.emplace_back([&, a] {
        const std::size_t share = count / kSourceAddresses + (a < count % kSourceAddresses);
        for (std::size_t i = 0; i < share && Clock::now() < until; ++i) {
          const int fd = connectFrom(sourceAddress(a));
          if (fd < 0) {
            failures[a] = sourceAddress(a) + ": connect: " + std::strerror(errno) + "; ";
            return;
          }
          opened[a].push_back(fd);
          if (!answers(fd, raw, status)) {
            failures[a] = sourceAddress(a) + ": not served, connection " + std::to_string(i) + "; ";
            return;
          }
        }
      });
    }
    std::string failed;
    for (std::size_t a = 0; a < kSourceAddresses; ++a) {
      threads[a].join();
      fds_.insert(fds_.end(), opened[a].begin(), opened[a].end());
      failed += failures[a];
    }
    return failed;
  }
  std::vector<int>& fds() { return fds_; }

 private:
  std::vector<int> fds_;
};

class ManyConnections : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    own_limit_ = raiseOwnDescriptorLimit();
    start();
  }
  // How many connections both processes can hold at once, besides what they have open now.
  std::size_t reachable() const {
    const pid_t service = service_->pid();
    const std::size_t service_limit = procFigure(service, "limits", "Max open files");
    const std::size_t own_free = own_limit_ - openDescriptors(::getpid()) - 32;
    const std::size_t service_free = service_limit - openDescriptors(service) - 32;
    return std::min(own_free, service_free);
  }

  rlim_t own_limit_ = 0;
};

TEST_F(ManyConnections, AreAllServedWhileOpenWithBoundedMemory) {
  // Warm up first: the service's threads, their event descriptors and buffer caches.
  {
    Connections warm;
    ASSERT_EQ(warm.open(512), "");
  }
  std::this_thread::sleep_for(300ms);
  const std::size_t count = std::min({reachable(), kConnectionLimit, kMostConnections});
  const std::size_t before = residentBytes(service_->pid());

  Connections held;
  const auto began = Clock::now();
  // Bounded in time: on a busy machine the test goes as far as it gets in that time.
  ASSERT_EQ(held.open(count, began + kOpeningTime), "") << "opened " << held.fds().size();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  const std::size_t opened = held.fds().size();
  ASSERT_GT(opened, 0u);
  // With all of them open, the first, the last and a sample between are still served.
  for (std::size_t i = 0; i < opened; i += std::max<std::size_t>(1, opened / 100)) {
    EXPECT_TRUE(servesOptions(held.fds()[i])) << "connection " << i;
  }
  EXPECT_TRUE(servesOptions(held.fds().back()));
  const std::size_t after = residentBytes(service_->pid());
  const std::size_t per_connection = after > before ? (after - before) / opened : 0;
  if (!kSanitized) {
    EXPECT_LT(per_connection, kBytesPerConnection);
  }
  std::printf(
      "[ figures  ] %zu of %zu connections open at once (limit %zu, descriptors %zu), opened "
      "and served in %lld ms; service memory %zu -> %zu KiB, %zu bytes each\n",
      opened, count, kConnectionLimit, static_cast<std::size_t>(own_limit_),
      static_cast<long long>(took.count()), before / 1024, after / 1024, per_connection);
}

// An idle connection keeps nothing of its last request or answer, however large it was.
TEST_F(ManyConnections, StayLeanWhenIdleAfterLargeAnswers) {
  // 200 rows: a list answer of some 50 KB, below the sizes at which buffers are dropped anyway.
  testing::provision(database());
  testing::sql(database(),
               "with recursive n(i) as (select 1 union all select i + 1 from n where i < 200) "
               "insert into info select 'type', 'id' || i, 'platform', '1', 'user', 'password', "
               "printf('%.100c', 'r') from n");
  const std::string list = testing::request("GET", "/api/user");
  const std::size_t answer = testing::bodyOf(testing::roundTrip(list)).size();
  ASSERT_GT(answer, 40000u);
  ASSERT_LT(answer, 60000u);
  {
    Connections warm;
    ASSERT_EQ(warm.open(64, Clock::now() + kOpeningTime, list, "HTTP/1.1 200"), "");
  }
  std::this_thread::sleep_for(300ms);
  const std::size_t count = std::min<std::size_t>(reachable(), 2000);
  const std::size_t before = residentBytes(service_->pid());
  Connections held;
  ASSERT_EQ(held.open(count, Clock::now() + kOpeningTime, list, "HTTP/1.1 200"), "");
  const std::size_t after = residentBytes(service_->pid());
  const std::size_t per_connection = after > before ? (after - before) / held.fds().size() : 0;
  if (!kSanitized) {
    EXPECT_LT(per_connection, 2 * kBytesPerConnection);
  }
  std::printf("[ figures  ] %zu idle connections after %zu-byte answers: %zu bytes each\n",
              held.fds().size(), answer, per_connection);
}

TEST_F(ManyConnections, TheOnePastTheLimitGetsServiceUnavailable) {
  const std::size_t limit = kConnectionLimit;
  if (reachable() < limit + 1 || limit > kMostConnections) {
    GTEST_SKIP() << "the connection limit is " << limit << " and this machine lets " << reachable()
                 << " connections be open at once; build with -DQUORVANE_MAX_CONNECTIONS=1000 "
                    "to test the limit";
  }
  Connections held;
  ASSERT_EQ(held.open(limit), "");
  const int past = connectFrom(sourceAddress(0));
  ASSERT_GE(past, 0);
  const std::string answer = answerHead(past, 5s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answerHead(past, 5s), "");  // and closed
  ::close(past);

  // One connection gone, a new one is served again (once the service has seen the close).
  ::close(held.fds().back());
  held.fds().pop_back();
  bool served = false;
  for (const auto until = Clock::now() + 5s; !served && Clock::now() < until;) {
    const int fd = connectFrom(sourceAddress(1));
    if (fd >= 0) {
      served = servesOptions(fd, 1s);
      ::close(fd);
    }
    if (!served) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(served);
  EXPECT_TRUE(servesOptions(held.fds().front()));
}

// With few descriptors the service runs out of them before the connection limit: each
// connection it has no descriptor for is answered at once with the connection limit's 503, on
// the descriptor it keeps in reserve, and one report line says so; once some connections close,
// new ones are served again.
class FewDescriptors : public ManyConnections {
 protected:
  static constexpr rlim_t kServiceDescriptors = 256;
  void SetUp() override {
    own_limit_ = raiseOwnDescriptorLimit();
    start({.user = std::nullopt, .descriptors = kServiceDescriptors});
  }
};

constexpr std::string_view kServed = "HTTP/1.1 204 No Content";
constexpr std::string_view kRefused = "HTTP/1.1 503 Service Unavailable";
constexpr std::string_view kOutOfDescriptors =
    "connections refused with 503:  Too many open files\n";

TEST_F(FewDescriptors, ConnectionsPastTheLastDescriptorGetServiceUnavailable) {
  if (kConnectionLimit <= kServiceDescriptors) GTEST_SKIP() << "the limit comes first";
  if (kSanitized) GTEST_SKIP() << "sanitizers need descriptors of their own";
  const std::size_t count = kServiceDescriptors + 100;
  ASSERT_LT(count + 64, own_limit_);
  std::vector<int> fds;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = connectFrom(sourceAddress(i % kSourceAddresses));
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    ::send(fd, kOptions.data(), kOptions.size(), MSG_NOSIGNAL);
  }
  // Those accepted are served; every other one is answered 503 and closed, none is left waiting.
  std::vector<int> served;
  std::size_t refused = 0;
  const auto statuses = statusesWithin(fds, 5s);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (statuses[i] == kServed) {
      served.push_back(fds[i]);
    } else {
      EXPECT_EQ(statuses[i], kRefused) << "connection " << i;
      refused += statuses[i] == kRefused;
      ::close(fds[i]);
    }
  }
  EXPECT_GT(served.size(), kServiceDescriptors / 2);
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(served.size() + refused, count);
  EXPECT_EQ(newReports(), kOutOfDescriptors);  // one line for the run, not one per connection

  // Descriptors freed, new connections are served again (once the service has seen the closes).
  for (std::size_t i = 0; i < 10; ++i) {
    ::close(served.back());
    served.pop_back();
  }
  bool again = false;
  for (const auto until = Clock::now() + 5s; !again && Clock::now() < until;) {
    const int fd = connectFrom(sourceAddress(0));
    ASSERT_GE(fd, 0);
    again = servesOptions(fd, 1s);
    ::close(fd);
    if (!again) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(again);
  for (int fd : served) EXPECT_TRUE(servesOptions(fd));
  std::printf("[ figures  ] with %zu descriptors: %zu connections served, %zu answered 503\n",
              static_cast<std::size_t>(kServiceDescriptors), served.size() + 10, refused);
  for (int fd : served) ::close(fd);
}

// A storm of `count` connections opened at once, each sending one OPTIONS request; each answered
// one is closed at once, which frees a descriptor for those still waiting. How many were
// answered within `limit`, served (204) or refused (503).
struct StormAnswers {
  std::size_t served = 0;
  std::size_t refused = 0;
};
StormAnswers weatherStorm(std::size_t count, std::chrono::milliseconds limit) {
  std::vector<int> fds;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = connectFrom(sourceAddress(i % kSourceAddresses));
    if (fd < 0) break;
    fds.push_back(fd);
  }
  for (int fd : fds) ::send(fd, kOptions.data(), kOptions.size(), MSG_NOSIGNAL);
  StormAnswers answered;
  std::vector<std::string> got(fds.size());
  const auto until = Clock::now() + limit;
  for (std::size_t open = fds.size(); open > 0 && Clock::now() < until;) {
    std::vector<pollfd> waiting;
    for (int fd : fds) {
      if (fd >= 0) waiting.push_back({fd, POLLIN, 0});
    }
    if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (const pollfd& p : waiting) {
      if (p.revents == 0) continue;
      const std::size_t i = std::find(fds.begin(), fds.end(), p.fd) - fds.begin();
      char chunk[1024];
      const ssize_t n = ::recv(p.fd, chunk, sizeof chunk, 0);
      if (n > 0) got[i].append(chunk, static_cast<std::size_t>(n));
      if (n > 0 && got[i].find("\r\n\r\n") == std::string::npos) continue;
      answered.served += got[i].starts_with(kServed);
      answered.refused += got[i].starts_with(kRefused);
      ::close(p.fd);
      fds[i] = -1;
      --open;
    }
  }
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  return answered;
}

// At any descriptor limit from 16 up, the service starts with most descriptors free, and storms
// of connections far beyond the limit are all answered, those without a descriptor with 503;
// the service lives on and serves normally afterwards.
class LowDescriptorLimits : public testing::ServiceFixture {
 protected:
  void SetUp() override { raiseOwnDescriptorLimit(); }
};

TEST_F(LowDescriptorLimits, StormsAreServedAndTheServiceLivesOn) {
  if (kSanitized) GTEST_SKIP() << "sanitizers need descriptors of their own";
  constexpr std::size_t kStorm = 60;
  for (const rlim_t limit : {16, 24, 40, 100}) {
    service_.reset();
    start({.user = std::nullopt, .descriptors = limit});
    ASSERT_TRUE(service_) << limit;
    const pid_t pid = service_->pid();
    EXPECT_LE(openDescriptors(pid), limit / 2) << "at limit " << limit;
    StormAnswers all;
    for (int round = 0; round < 3; ++round) {
      const StormAnswers storm = weatherStorm(kStorm, 20s);
      EXPECT_EQ(storm.served + storm.refused, kStorm) << "limit " << limit << ", round " << round;
      EXPECT_GT(storm.served, 0u) << "limit " << limit << ", round " << round;
      all.served += storm.served;
      all.refused += storm.refused;
      ASSERT_EQ(service_->waitForExit(50ms), -1) << "ended at limit " << limit;
    }
    int fd = -1;
    for (const auto until = Clock::now() + 5s; Clock::now() < until;
         std::this_thread::sleep_for(50ms)) {
      fd = connectFrom(sourceAddress(0));
      if (servesOptions(fd)) break;
      ::close(fd);
      fd = -1;
    }
    EXPECT_GE(fd, 0) << "not served again at limit " << limit;
    if (fd >= 0) ::close(fd);
    // Report lines only for the runs of refusals.
    std::istringstream lines(newReports());
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(line + "\n", kOutOfDescriptors) << limit;
    std::printf(
        "[ figures  ] limit %zu: %zu descriptors open when idle, 3 storms of %zu: %zu "
        "served, %zu answered 503\n",
        static_cast<std::size_t>(limit), openDescriptors(pid), kStorm, all.served, all.refused);
  }
}

}  // namespace
}  // namespace quorvane
