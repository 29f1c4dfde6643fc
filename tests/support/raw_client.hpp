#pragma once
// A raw TCP client for wire tests: sends bytes as they stand and reads answers as they come.
// Every read is bounded in time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::testing {

class RawClient {
 public:
  explicit RawClient(std::uint16_t port, const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  // Everything until the peer closes, or until `limit` passes.
  std::string readAll(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::string out;
    while (fill(out, deadline(limit))) {
    }
    return out;
  }

  // One answer: head and, by its Content-Length, its body (none for `head_request`, 1xx, 204).
  // Empty when none arrives within `limit`.
  std::string readAnswer(bool head_request = false,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = deadline(limit);
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(pending_, until)) return take(pending_.size());
    }
    const std::size_t head_size = end + 4;
    std::size_t length = 0;
    const std::string_view head(pending_.data(), head_size);
    const bool bodiless = head_request || head.substr(9, 1) == "1" || head.substr(9, 3) == "204";
    if (const auto at = head.find("\r\nContent-Length: ");
        at != std::string_view::npos && !bodiless) {
      length = std::stoul(std::string(head.substr(at + 18, head.find("\r\n", at + 2) - at - 18)));
    }
    while (pending_.size() < head_size + length) {
      if (!fill(pending_, until)) break;
    }
    return take(std::min(pending_.size(), head_size + length));
  }

  // True when the peer has closed the connection (within `limit`) and sent nothing more.
  bool closedByPeer(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::string rest;
    const auto until = deadline(limit);
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return pending_.empty() && rest.empty();
      rest.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  static std::chrono::steady_clock::time_point deadline(std::chrono::milliseconds limit) {
    return std::chrono::steady_clock::now() + limit;
  }

  bool fill(std::string& out, std::chrono::steady_clock::time_point until) {
    pollfd p{fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    out.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::string take(std::size_t n) {
    std::string out = pending_.substr(0, n);
    pending_.erase(0, n);
    return out;
  }

  int fd_ = -1;
  std::string pending_;
};

// The IMF-fixdate text of a time, as strftime writes it in the C locale.
inline std::string imfFixdate(std::time_t unix_seconds) {
  std::tm utc{};
  gmtime_r(&unix_seconds, &utc);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return {text, n};
}

// The answer with its Date value replaced by "<date>", for whole-answer comparisons. The value
// must be the time of the last few seconds.
inline std::string withoutDate(std::string answer) {
  const auto at = answer.find("\r\nDate: ");
  if (at == std::string::npos) return answer;
  const std::string date = answer.substr(at + 8, 29);
  const std::time_t now = std::time(nullptr);
  bool recent = false;
  for (std::time_t t = now - 5; t <= now + 1 && !recent; ++t) recent = date == imfFixdate(t);
  EXPECT_TRUE(recent) << "Date: " << date << " at " << imfFixdate(now);
  answer.replace(at + 8, 29, "<date>");
  return answer;
}

}  // namespace quorvane::testing
