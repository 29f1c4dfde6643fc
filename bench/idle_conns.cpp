// Opens many kept-alive connections to a local server and reports the server's memory per idle
// connection, read from /proc/PID/status.
//
//   idle_conns PORT COUNT SOURCES PIDS never|used [ORIGIN]
//     Opens COUNT connections to 127.0.0.1:PORT, binding the source addresses 127.0.0.2 up to
//     127.0.0.(1+SOURCES) in turn (one address has too few ephemeral ports). With "used", each
//     connection then sends one OPTIONS /api/user (with ORIGIN, default http://127.0.0.1) and
//     reads its answer, so that the server has served a request on it; with "never", nothing is
//     sent. After a settling pause it prints the server's VmRSS and VmHWM before and after, and
//     the growth of VmRSS per connection, then closes every connection. PIDS is one process id
//     or several separated by commas (their figures are summed).
//
// The caller raises RLIMIT_NOFILE for both ends; this raises its own soft limit to the hard one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBatch = 1000;  // connections in flight at once

struct Memory {
  long rss_kb = -1;
  long hwm_kb = -1;
};

// Summed over the processes of `pids` (a comma-separated list: a server of several processes).
Memory readMemory(const std::string& pids) {
  Memory m{0, 0};
  std::size_t start = 0;
  while (start < pids.size()) {
    std::size_t end = pids.find(',', start);
    if (end == std::string::npos) end = pids.size();
    std::ifstream in("/proc/" + pids.substr(start, end - start) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("VmRSS:")) m.rss_kb += std::atol(line.c_str() + 6);
      if (line.starts_with("VmHWM:")) m.hwm_kb += std::atol(line.c_str() + 6);
    }
    start = end + 1;
  }
  return m;
}

void raiseLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Waits until every socket of `fds` reports `events` (or an error); returns how many failed.
std::size_t waitAll(const std::vector<int>& fds, short events) {
  std::vector<pollfd> polls;
  for (int fd : fds) polls.push_back({fd, events, 0});
  std::size_t failed = 0;
  std::size_t pending = polls.size();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (pending > 0 && Clock::now() < deadline) {
    if (::poll(polls.data(), polls.size(), 1000) < 0) break;
    for (pollfd& p : polls) {
      if (p.fd < 0 || p.revents == 0) continue;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ++failed;
      p.fd = -1;
      --pending;
    }
  }
  return failed + pending;
}

std::size_t connectBatch(std::vector<int>& fds, std::size_t count, int port, int sources,
                         std::size_t first) {
  std::vector<int> batch;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      std::perror("socket");
      std::exit(1);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7f000002u + static_cast<unsigned>((first + i) % sources));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      std::perror("bind");
      std::exit(1);
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
        errno != EINPROGRESS) {
      std::perror("connect");
      std::exit(1);
    }
    batch.push_back(fd);
  }
  std::size_t failed = waitAll(batch, POLLOUT);
  for (int fd : batch) {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0 && failed == 0) failed = 1;
  }
  fds.insert(fds.end(), batch.begin(), batch.end());
  return failed;
}

// Sends one preflight on each connection of the batch and reads each answer's head whole.
std::size_t useBatch(const std::vector<int>& batch, const std::string& request) {
  std::size_t failed = 0;
  for (int fd : batch) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      ++failed;
    }
  }
  for (int fd : batch) {
    std::string answer;
    char buffer[1024];
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (answer.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (!answer.starts_with("HTTP/1.1 204")) ++failed;
  }
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: idle_conns PORT COUNT SOURCES PIDS never|used [ORIGIN]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::size_t count = std::strtoul(argv[2], nullptr, 10);
  const int sources = std::max(1, std::atoi(argv[3]));
  const std::string pids = argv[4];
  const std::string_view mode = argv[5];
  const std::string origin = argc > 6 ? argv[6] : "http://127.0.0.1";
  const bool used = mode == "used";
  const std::string request =
      "OPTIONS /api/user HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nOrigin: " + origin + "\r\nAccess-Control-Request-Method: PATCH\r\n\r\n";
  raiseLimit();

  const Memory before = readMemory(pids);
  const auto start = Clock::now();
  std::vector<int> fds;
  fds.reserve(count);
  std::size_t failed = 0;
  while (fds.size() < count) {
    const std::size_t first = fds.size();
    failed += connectBatch(fds, std::min(kBatch, count - first), port, sources, first);
    if (used) {
      failed += useBatch(std::vector<int>(fds.begin() + first, fds.end()), request);
    }
  }
  const double open_s = std::chrono::duration<double>(Clock::now() - start).count();
  // Let the server accept the last ones and settle.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Memory after = readMemory(pids);

  // Connections the server has closed meanwhile read as end of stream.
  std::size_t closed = 0;
  for (int fd : fds) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
  }
  const double per_conn =
      count > 0 ? static_cast<double>(after.rss_kb - before.rss_kb) * 1024.0 / count : 0;
  std::printf(
      "mode=%s connections=%zu failed=%zu closed_by_server=%zu open_seconds=%.1f "
      "rss_before_kb=%ld rss_after_kb=%ld hwm_kb=%ld bytes_per_conn=%.0f\n",
      used ? "used" : "never", count, failed, closed, open_s, before.rss_kb, after.rss_kb,
      after.hwm_kb, per_conn);
  for (int fd : fds) ::close(fd);
  return failed == 0 && closed == 0 ? 0 : 1;
}
