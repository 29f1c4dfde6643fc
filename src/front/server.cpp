#include "front/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/cpu_count.hpp"
#include "front/connection.hpp"
#include "front/date_clock.hpp"
#include "front/wire_writer.hpp"

namespace quorvane::front {
namespace {

using asio::ip::tcp;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::size_t orDefault(std::size_t value, std::size_t fallback) {
  return value ? value : fallback;
}

std::size_t cores() {
  return usableCores();
}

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

struct Server::State {
  State(const Router& r, ServerOptions o)
      : router(r),
        options(std::move(o)),
        writing(orDefault(options.writing_threads, std::max<std::size_t>(16, 4 * cores()))),
        acceptor(io) {
    // One event loop per I/O thread: a connection lives on one loop, so nothing of it is shared
    // between threads and no loop wakes the others.
    const std::size_t threads = orDefault(options.io_threads, cores());
    for (std::size_t i = 1; i < threads; ++i)
      loops.push_back(std::make_unique<asio::io_context>(1));
    // Each loop hands its reads to a thread of its own, so that no two loops meet in one queue.
    for (std::size_t i = 0; i < threads; ++i) readers.push_back(std::make_unique<ReadingLane>());
  }

  // The loop for the next accepted connection, round robin over all of them.
  std::size_t nextLoop() { return next_loop++ % (loops.size() + 1); }
  asio::io_context& loopAt(std::size_t i) { return i == 0 ? io : *loops[i - 1]; }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      const std::size_t lane = nextLoop();
      asio::io_context& loop = loopAt(lane);
      auto [ec, accepted] = co_await acceptor.async_accept(loop, kTuple);
      if (ec) {
        if (stopping.load()) co_return;
        const AcceptFailure kind = classify(ec);
        if (kind == AcceptFailure::retry_now) continue;
        if (kind == AcceptFailure::retry_later) {
          asio::steady_timer pause(io, std::chrono::seconds(1));
          co_await pause.async_wait(kTuple);
          continue;
        }
        {
          std::lock_guard lock(mutex);
          failure = Error{"accept failed: " + ec.message()};
        }
        stopLoops();
        co_return;
      }
      tcp::socket socket(std::move(accepted));
      if (active.load(std::memory_order_relaxed) >= options.max_connections) {
        refuse(std::move(socket));
        continue;
      }
      active.fetch_add(1, std::memory_order_relaxed);
      setKeepAliveProbes(socket);
      asio::co_spawn(
          loop, serveConnection(std::move(socket), router, Pools{*readers[lane], writing}),
          [this](std::exception_ptr) { active.fetch_sub(1, std::memory_order_relaxed); });
    }
  }

  // The answer to a connection beyond the limit, written before anything is read from it.
  void refuse(tcp::socket socket) {
    auto answer = std::make_shared<std::string>(overLimitAnswer());
    auto peer = std::make_shared<tcp::socket>(std::move(socket));
    asio::async_write(*peer, asio::buffer(*answer), [answer, peer](std::error_code, std::size_t) {
      std::error_code ignored;
      peer->shutdown(tcp::socket::shutdown_send, ignored);
      peer->close(ignored);
    });
  }

  asio::awaitable<void> dateLoop() {
    asio::steady_timer timer(io);
    for (;;) {
      refreshDateClock();
      timer.expires_after(std::chrono::seconds(1));
      auto [ec] = co_await timer.async_wait(kTuple);
      if (ec || stopping.load()) co_return;
    }
  }

  void stopLoops() {
    io.stop();
    for (auto& loop : loops) loop->stop();
  }

  // Members go in reverse order: the acceptor and `io` first (a pending accept holds a socket of
  // one of the loops), then the loops with their connections (whose ends count `active`), then
  // the pools, whose work has been joined by then.
  const Router& router;
  ServerOptions options;
  std::atomic<std::size_t> active{0};
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::optional<Error> failure;
  asio::thread_pool writing;
  std::vector<std::unique_ptr<ReadingLane>> readers;  // one per loop
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::size_t next_loop = 0;
  asio::io_context io{1};  // also runs the accept loop and the Date clock
  tcp::acceptor acceptor;
};

Server::Server(const Router& router, ServerOptions options)
    : state_(std::make_unique<State>(router, std::move(options))) {}

Server::~Server() {
  stop();
  for (auto& reader : state_->readers) reader->pool.join();
  state_->writing.join();
}

Result<> Server::listen() {
  auto& s = *state_;
  std::error_code ec;
  const auto address = asio::ip::make_address_v4(s.options.address, ec);
  const std::string where = s.options.address + ":" + std::to_string(s.options.port);
  if (ec) return fail("cannot listen on " + where + ": " + ec.message());
  const tcp::endpoint endpoint(address, s.options.port);
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::error_code ignored;
    s.acceptor.close(ignored);
    return fail("cannot listen on " + where + ": " + ec.message());
  }
  return {};
}

std::uint16_t Server::port() const {
  std::error_code ec;
  const auto endpoint = state_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

Result<> Server::serve() {
  auto& s = *state_;
  asio::co_spawn(s.io, s.acceptLoop(), asio::detached);
  asio::co_spawn(s.io, s.dateLoop(), asio::detached);
  std::vector<std::thread> extra;
  for (auto& loop : s.loops) {
    extra.emplace_back([&loop] {
      auto busy = asio::make_work_guard(*loop);
      loop->run();
    });
  }
  s.io.run();
  for (auto& t : extra) t.join();
  std::lock_guard lock(s.mutex);
  if (s.failure) return *s.failure;
  return {};
}

void Server::stop() {
  auto& s = *state_;
  s.stopping.store(true);
  asio::post(s.io, [&s] {
    std::error_code ignored;
    s.acceptor.close(ignored);
    s.stopLoops();
  });
}

std::size_t Server::activeConnections() const {
  return state_->active.load(std::memory_order_relaxed);
}

}  // namespace quorvane::front
