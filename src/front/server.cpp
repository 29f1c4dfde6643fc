#include "front/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/cpu_count.hpp"
#include "common/free_memory.hpp"
#include "front/connection.hpp"
#include "front/date_clock.hpp"
#include "front/exchange_pool.hpp"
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

std::size_t descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return static_cast<std::size_t>(-1);
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

// Makes the loop's reactor (its epoll, interrupter and timer descriptors) now, so that running
// out of descriptors later can never leave a loop without one. False when it cannot be made.
bool prepareLoop(asio::io_context& loop) {
  try {
    asio::steady_timer probe(loop);
    return true;
  } catch (const std::exception&) {
    return false;
  }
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

// Runs an event loop until it stops. Reading handlers run on it too, so it keeps what they keep
// (a list connection) in `keep` while its ready work follows back to back, and gives it back
// each time it has run everything ready and would sleep.
void runLoop(asio::io_context& loop, ThreadKeep& keep) {
  while (loop.run_one() != 0) {  // sleeps until something is ready
    loop.poll();                 // then everything ready meanwhile, without sleeping
    keep.giveBack();
  }
  keep.giveBack();
}

}  // namespace

std::size_t eventLoopsFor(std::size_t cores, std::size_t descriptors) {
  return std::clamp<std::size_t>(descriptors / kDescriptorsPerLoopShare, 1,
                                 std::max<std::size_t>(1, cores));
}

struct Server::State {
  State(const Router& r, ServerOptions o)
      : router(r),
        options(std::move(o)),
        writing(orDefault(options.writing_threads, kWritesAtOnce + 2)),
        acceptor(io) {
    // One event loop per I/O thread: a connection lives on one loop, so nothing of it is shared
    // between threads and no loop wakes the others.
    const std::size_t threads =
        orDefault(options.io_threads, eventLoopsFor(cores(), descriptorLimit()));
    for (std::size_t i = 1; i < threads; ++i)
      loops.push_back(std::make_unique<asio::io_context>(1));
    runners.emplace(threads);
    for (std::size_t i = 0; i < threads; ++i)
      readers.push_back(std::make_unique<ReadingLane>(*runners));
  }

  // The loop for the next accepted connection, round robin over all of them.
  std::size_t nextLoop() { return next_loop++ % (loops.size() + 1); }
  asio::io_context& loopAt(std::size_t i) { return i == 0 ? io : *loops[i - 1]; }

  enum class Next { accept, pause, stop };

  // Accepts connections until accepting fails for good or the server stops. Nothing thrown
  // while accepting one connection (memory or descriptors exhausted) ends the loop: it pauses,
  // and the connections meanwhile wait in the listen queue.
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      Next next = Next::pause;
      try {
        next = co_await acceptOne();
      } catch (...) {
      }
      if (next == Next::stop) co_return;
      if (next == Next::pause) {
        accept_paused.store(true, std::memory_order_relaxed);
        co_await pause(accept_pause);
        accept_paused.store(false, std::memory_order_relaxed);
      }
    }
  }

  asio::awaitable<Next> acceptOne() {
    const std::size_t lane = nextLoop();
    asio::io_context& loop = loopAt(lane);
    auto [ec, accepted] = co_await acceptor.async_accept(loop, kTuple);
    if (ec) {
      if (stopping.load()) co_return Next::stop;
      const AcceptFailure kind = classify(ec);
      if (kind == AcceptFailure::retry_now) co_return Next::accept;
      if (kind == AcceptFailure::retry_later) co_return Next::pause;
      {
        std::lock_guard lock(mutex);
        outcome = fail("accept failed: " + ec.message());
      }
      stopLoops();
      co_return Next::stop;
    }
    tcp::socket socket(std::move(accepted));
    if (active.load(std::memory_order_relaxed) >= options.max_connections) {
      refuse(std::move(socket));
      co_return Next::accept;
    }
    active.fetch_add(1, std::memory_order_relaxed);
    try {
      setKeepAliveProbes(socket);
      asio::co_spawn(
          loop, serveConnection(std::move(socket), router, Pools{*readers[lane], writing, turns}),
          [this](const std::exception_ptr&) { connectionEnded(); });
    } catch (...) {
      active.fetch_sub(1, std::memory_order_relaxed);
      throw;
    }
    co_return Next::accept;
  }

  // Waits a second on `timer`, or until it is cancelled; when the wait cannot even begin (memory
  // exhausted), sleeps a little instead, so that the loop does not spin.
  asio::awaitable<void> pause(asio::steady_timer& timer) {
    bool waited = false;
    try {
      timer.expires_after(std::chrono::seconds(1));
      co_await timer.async_wait(kTuple);
      waited = true;
    } catch (...) {
    }
    if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // A connection has ended: its descriptor is free, so a pause for want of descriptors ends now.
  void connectionEnded() {
    active.fetch_sub(1, std::memory_order_relaxed);
    if (!accept_paused.load(std::memory_order_relaxed) || stopping.load()) return;
    try {
      asio::post(io, [this] { accept_pause.cancel(); });
    } catch (...) {
      // memory exhausted: the pause ends by its time instead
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

  // The large reading answers of all loops so far.
  std::uint64_t largeAnswers() const {
    std::uint64_t sum = 0;
    for (const auto& lane : readers) sum += lane->large_answers.load(std::memory_order_relaxed);
    return sum;
  }

  // After a second without a large answer, following some: every loop lets go of the room of
  // large answers that its free exchanges keep, and the allocator gives back what is free
  // (database pages of the lists, among others).
  void giveBackAfterLargeAnswers(std::uint64_t& seen, bool& given_back) {
    if (const std::uint64_t now = largeAnswers(); now != seen) {
      seen = now;
      given_back = false;
      return;
    }
    if (given_back) return;
    given_back = true;
    for (std::size_t i = 0; i <= loops.size(); ++i)
      asio::post(loopAt(i), [] { dropLargeAnswers(); });
    asio::post(io, [] { releaseFreeMemory(); });
  }

  // Once a second: the Date clock, and the memory of a burst of large answers.
  asio::awaitable<void> dateLoop() {
    std::uint64_t large_answers = 0;
    bool given_back = true;
    for (;;) {
      bool faulted = false;
      try {
        asio::steady_timer timer(io);
        for (;;) {
          refreshDateClock();
          giveBackAfterLargeAnswers(large_answers, given_back);
          timer.expires_after(std::chrono::seconds(1));
          auto [ec] = co_await timer.async_wait(kTuple);
          if (ec || stopping.load()) co_return;
        }
      } catch (...) {
        faulted = true;  // memory ran out: the clock goes on after a pause
      }
      if (faulted) co_await pause(date_pause);
      if (stopping.load()) co_return;
    }
  }

  // Drops the loops (and their read pools) from the first one whose reactor cannot be made.
  // False when not even the first loop has one.
  bool prepareLoops() {
    if (!prepareLoop(io)) return false;
    std::size_t ready = 0;
    while (ready < loops.size() && prepareLoop(*loops[ready])) ++ready;
    loops.resize(ready);
    readers.resize(ready + 1);
    return true;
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
  std::atomic<bool> accept_paused{false};  // the accept loop waits on accept_pause
  std::mutex mutex;
  Result<> outcome;  // of serving: a success until it fails
  Runners writing;
  // Outlives the loops, whose connections may hold or wait for a turn.
  WriteTurns turns{kWritesAtOnce};
  // One thread per loop, shared by all loops: a list waits for the first free one.
  std::optional<Runners> runners;
  std::vector<std::unique_ptr<ReadingLane>> readers;  // one per loop
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::size_t next_loop = 0;
  asio::io_context io{1};  // also runs the accept loop and the Date clock
  tcp::acceptor acceptor;
  asio::steady_timer accept_pause{io};
  asio::steady_timer date_pause{io};
};

Server::Server(const Router& router, ServerOptions options)
    : state_(std::make_unique<State>(router, std::move(options))) {}

Server::~Server() {
  stop();
  state_->runners->join();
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
  if (!ec && !s.prepareLoops()) ec = std::make_error_code(std::errc::too_many_files_open);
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
  // Both catch what they meet; should one end by an exception all the same, serving ends with it
  // rather than going on without accepting.
  auto ended = [&s](const std::exception_ptr& fault) {
    if (!fault) return;
    {
      std::lock_guard lock(s.mutex);
      s.outcome = fail("serve failed: unexpected fault");
    }
    s.stopLoops();
  };
  asio::co_spawn(s.io, s.acceptLoop(), ended);
  asio::co_spawn(s.io, s.dateLoop(), ended);
  std::vector<std::thread> extra;
  for (std::size_t i = 0; i < s.loops.size(); ++i) {
    extra.emplace_back([&s, i] {
      auto busy = asio::make_work_guard(*s.loops[i]);
      runLoop(*s.loops[i], s.readers[i + 1]->keep);
    });
  }
  runLoop(s.io, s.readers[0]->keep);
  for (auto& t : extra) t.join();
  std::lock_guard lock(s.mutex);
  return s.outcome;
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
