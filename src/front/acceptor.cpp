/*
 * Opens the listening socket and runs the accept loop on loop 0, handing each accepted connection
 * to a coroutine on one of the event loops. Each round tries one accept, and its outcome tells the
 * loop to go on, pause or stop. Listening has to succeed before the accept loop is started.
 * Connection ends may come from other loops' threads, so they meet the accept loop only through
 * atomics and work posted to loop 0.
 */
#include "front/acceptor.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <exception>
#include <memory>
#include <utility>

#include "front/console.hpp"
#include "front/settings.hpp"
#include "front/wire_writer.hpp"

namespace quorvane::front {
namespace {

using asio::ip::tcp;
// Failures come back as a value beside the result instead of being thrown, so each accept or wait
// is judged by its code on the spot.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Errors are ignored because a connection without these options can still be served. A peer that
// falls silent is given up after roughly the idle time plus the probe count times the interval.
void setKeepAliveProbes(tcp::socket& socket) {
  std::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof(int));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds, sizeof(int));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof(int));
}

enum class AcceptFailure { retry_now, retry_later, fatal };

// EMFILE is the limit of this process, ENFILE that of the whole system; the reserve is tried for
// both.
bool outOfDescriptors(const std::error_code& ec) {
  return ec.value() == EMFILE || ec.value() == ENFILE;
}

// Failures of one connection (it went away before it was accepted) are retried at once; a
// time-out, or a shortage of descriptors or memory, after a pause; anything else means the
// listening socket itself is broken.
AcceptFailure classify(const std::error_code& ec) {
  switch (ec.value()) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return AcceptFailure::retry_now;
    case ETIMEDOUT:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::retry_later;
    default:
      return AcceptFailure::fatal;
  }
}

}  // namespace

Acceptor::Acceptor(EventLoops& loops, ConnectionLimit& limit, const Router& router,
                   WritePools writes, const std::atomic<bool>& stopping)
    : loops_(loops),
      limit_(limit),
      router_(router),
      writes_(writes),
      stopping_(stopping),
      acceptor_(loops.loop(0)),
      pause_(loops.loop(0)) {}

Result<> Acceptor::listen(const std::string& address_text, std::uint16_t port) {
  std::error_code ec;
  const auto address = asio::ip::make_address_v4(address_text, ec);
  const std::string where = address_text + ":" + std::to_string(port);
  if (ec) return fail("cannot listen on " + where + ": " + ec.message());
  const tcp::endpoint endpoint(address, port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  // A false result carries no reason of its own, so it is reported as a shortage of descriptors.
  if (!ec && !loops_.prepare()) ec = std::make_error_code(std::errc::too_many_files_open);
  // Without waiting: the reserve accepts on the descriptor itself.
  if (!ec) acceptor_.native_non_blocking(true, ec);
  if (!ec) reserve_.take();
  if (ec) {
    // `close` uses an error code of its own, so `ec` still holds the first failure for the message
    // below.
    close();
    return fail("cannot listen on " + where + ": " + ec.message());
  }
  return {};
}

// Asks the socket itself, so after listening on port 0 this gives the port the system picked; 0
// when there is no open socket.
std::uint16_t Acceptor::port() const {
  std::error_code ec;
  const auto endpoint = acceptor_.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void Acceptor::close() {
  std::error_code ignored;
  acceptor_.close(ignored);
}

asio::awaitable<void> Acceptor::acceptLoop(std::function<void(Error)> failed) {
  for (;;) {
    // Stays at pause if `acceptOne` throws. The pause itself comes after the handler, since a
    // coroutine cannot await inside a catch block.
    Next next = Next::pause;
    try {
      next = co_await acceptOne(failed);
    } catch (...) {
    }
    if (next == Next::stop) co_return;
    if (next == Next::pause) {
      paused_.store(true, std::memory_order_relaxed);
      co_await pauseASecond(pause_);
      paused_.store(false, std::memory_order_relaxed);
    }
  }
}

asio::awaitable<Acceptor::Next> Acceptor::acceptOne(const std::function<void(Error)>& failed) {
  const std::size_t lane = loops_.next();
  asio::io_context& loop = loops_.loop(lane);
  // The new socket belongs to `loop`, the same one whose lane serves it below, although the accept
  // is started on loop 0's acceptor.
  auto [ec, accepted] = co_await acceptor_.async_accept(loop, kTuple);
  if (ec) {
    // Checked before the error is classified, so an accept cut short by stopping ends quietly and
    // `failed` is not called.
    if (stopping_.load()) co_return Next::stop;
    if (outOfDescriptors(ec) && co_await answerOnReserve(ec)) co_return Next::accept;
    const AcceptFailure kind = classify(ec);
    if (kind == AcceptFailure::retry_now) co_return Next::accept;
    if (kind == AcceptFailure::retry_later) co_return Next::pause;
    failed(fail("accept failed: " + ec.message()));
    co_return Next::stop;
  }
  tcp::socket socket(std::move(accepted));
  // An ordinary accept ends the run of refusals: after three refusals and one success, the next
  // refusal is reported again.
  out_of_descriptors_ = false;
  if (!reserve_.held()) reserve_.take();
  if (!limit_.enter()) {
    answerOverLimit(std::move(socket));
    co_return Next::accept;
  }
  // The place taken by `enter` is given back once: by the completion handler when the connection
  // ends, or here when it could not be started. The handler holds a bare `this`, so the acceptor
  // must outlive the connections.
  try {
    setKeepAliveProbes(socket);
    asio::co_spawn(loop,
                   serveConnection(std::move(socket), router_, Pools{loops_.lane(lane), writes_}),
                   [this](const std::exception_ptr&) { connectionEnded(); });
  } catch (...) {
    limit_.leave();
    throw;
  }
  co_return Next::accept;
}

asio::awaitable<bool> Acceptor::answerOnReserve(const std::error_code& ec) {
  switch (reserve_.refuseOne(acceptor_.native_handle(), overLimitAnswer())) {
    case DescriptorReserve::Refusal::answered:
      if (!out_of_descriptors_) {
        out_of_descriptors_ = true;
        report("connections refused with 503: ", ec.message());
      }
      co_return true;
    case DescriptorReserve::Refusal::none_waiting:
      // Accepting failed before it looked at the queue: the next connection is answered on the
      // reserve as soon as it comes.
      co_await acceptor_.async_wait(tcp::acceptor::wait_read, kTuple);
      // The result of the wait is not looked at; if the socket has failed or been closed, the next
      // accept meets the error and decides.
      co_return true;
    case DescriptorReserve::Refusal::no_descriptor:
      break;
  }
  co_return false;
}

// Runs on the loop of the connection that ended. The timer is not safe to use from several threads
// at once, so cancelling it is posted to loop 0, where the accept loop waits on it.
void Acceptor::connectionEnded() {
  limit_.leave();
  if (!paused_.load(std::memory_order_relaxed) || stopping_.load()) return;
  try {
    asio::post(loops_.loop(0), [this] { pause_.cancel(); });
  } catch (...) {
    // memory exhausted: the pause ends by its time instead
  }
}

// The write is not awaited, so a slow peer does not hold up accepting. The handler shares
// ownership of the text and the socket, which keeps both alive until the write finishes or fails.
void Acceptor::answerOverLimit(tcp::socket socket) {
  auto answer = std::make_shared<std::string>(overLimitAnswer());
  auto peer = std::make_shared<tcp::socket>(std::move(socket));
  asio::async_write(*peer, asio::buffer(*answer), [answer, peer](std::error_code, std::size_t) {
    std::error_code ignored;
    peer->shutdown(tcp::socket::shutdown_send, ignored);
    peer->close(ignored);
  });
}

}  // namespace quorvane::front
