/*
 * Checks that a reserved descriptor lets one waiting connection be accepted, answered and closed,
 * and is held again afterwards. A small listener on the loopback address supplies real
 * connections, which wait in its queue because nothing else accepts them. The test goes through
 * the outcomes in order: reserve not taken, nobody waiting, then two clients refused one after the
 * other.
 */
#include "front/descriptor_reserve.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace quorvane::front {
namespace {

// A non-blocking listening socket on an ephemeral port of 127.0.0.1, and clients of it.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // In and out: bind() reads it as the length of the address, getsockname() writes the actual
    // length back.
    socklen_t size = sizeof at;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    // The port was left at 0, so the address read back holds the one the system chose.
    address_ = at;
  }
  ~Listener() { ::close(fd_); }
  int fd() const { return fd_; }
  int connect() const {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without a limit, a refusal that did not close the connection would leave readToEnd()
    // blocked.
    const timeval limit{5, 0};  // reads are bounded in time
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0)
      ADD_FAILURE() << "cannot connect";
    return client;
  }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

// Everything until the peer closes.
std::string readToEnd(int fd) {
  std::string got;
  char chunk[256];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) got.append(chunk, n);
  return got;
}

TEST(DescriptorReserve, AnswersAndClosesOneWaitingConnectionAndIsTakenBack) {
  Listener listener;
  DescriptorReserve reserve;
  using Refusal = DescriptorReserve::Refusal;
  EXPECT_EQ(reserve.refuseOne(listener.fd(), "no"), Refusal::no_descriptor);  // not taken yet
  ASSERT_TRUE(reserve.take());
  // The listening socket does not block, so an empty queue is reported at once.
  EXPECT_EQ(reserve.refuseOne(listener.fd(), "no"), Refusal::none_waiting);
  EXPECT_TRUE(reserve.held());

  const int first = listener.connect();
  // Both clients connect before any refusal, so the first call has to leave the second one
  // waiting.
  const int second = listener.connect();
  // The peer's request, sent before the answer, does not reset the connection.
  ASSERT_EQ(::send(first, "GET / HTTP/1.1\r\n\r\n", 18, 0), 18);
  EXPECT_EQ(reserve.refuseOne(listener.fd(), "HTTP/1.1 503 Service Unavailable\r\n\r\n"),
            Refusal::answered);
  EXPECT_EQ(readToEnd(first), "HTTP/1.1 503 Service Unavailable\r\n\r\n");
  EXPECT_TRUE(reserve.held());
  // A second refusal works without another take(), and serves the clients in the order they
  // connected.
  EXPECT_EQ(reserve.refuseOne(listener.fd(), "later"), Refusal::answered);
  EXPECT_EQ(readToEnd(second), "later");
  EXPECT_TRUE(reserve.held());
  ::close(first);
  ::close(second);
}

}  // namespace
}  // namespace quorvane::front
