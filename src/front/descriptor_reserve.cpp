#include "front/descriptor_reserve.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::front {

DescriptorReserve::~DescriptorReserve() {
  if (fd_ >= 0) ::close(fd_);
}

bool DescriptorReserve::take() {
  if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

DescriptorReserve::Refusal DescriptorReserve::refuseOne(int listener, std::string_view answer) {
  if (fd_ < 0) return Refusal::no_descriptor;
  ::close(fd_);
  fd_ = -1;
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  const bool none_waiting = peer < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  if (peer >= 0) {
    // A small answer fits into the socket's send buffer: it is written whole or not at all.
    [[maybe_unused]] const ssize_t sent =
        ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(peer, SHUT_WR);
    // What the peer has sent already is read first: closing with unread bytes would reset the
    // connection, and the peer could lose the answer with it.
    char discard[4096];
    for (int i = 0; i < 16 && ::recv(peer, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(peer);
  }
  take();
  if (peer >= 0) return Refusal::answered;
  return none_waiting ? Refusal::none_waiting : Refusal::no_descriptor;
}

}  // namespace quorvane::front
