#include "front/server.hpp"

#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <exception>
#include <mutex>

#include "common/cpu_count.hpp"
#include "front/acceptor.hpp"
#include "front/event_loops.hpp"
#include "front/housekeeping.hpp"
#include "front/write_turns.hpp"

namespace quorvane::front {
namespace {

std::size_t orDefault(std::size_t value, std::size_t fallback) {
  return value ? value : fallback;
}

std::size_t descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return static_cast<std::size_t>(-1);
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

std::size_t eventLoopsFor(std::size_t cores, std::size_t descriptors) {
  return std::clamp<std::size_t>(descriptors / kDescriptorsPerLoopShare, 1,
                                 std::max<std::size_t>(1, cores));
}

struct Server::State {
  State(const Router& router, ServerOptions o)
      : options(std::move(o)),
        writing(orDefault(options.writing_threads, kWritesAtOnce + 2)),
        threads(orDefault(options.io_threads, eventLoopsFor(usableCores(), descriptorLimit()))),
        reading(threads),
        limit(options.max_connections),
        loops(threads, reading),
        acceptor(loops, limit, router,
                 WritePools{writing, serial_writing, turns, &options.serial_writes}, stopping),
        housekeeping(loops, stopping) {}

  // Serving ends with `error`.
  void failed(Error error) {
    {
      std::lock_guard lock(mutex);
      outcome = std::move(error);
    }
    loops.stop();
  }

  // Members go in reverse order: the acceptor and the housekeeping first (their socket and
  // timers are on loop 0), then the loops with their connections (whose ends count `limit`),
  // then the pools, whose work has been joined by then.
  ServerOptions options;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  Result<> outcome;  // of serving: a success until it fails
  Runners writing;
  // Writes of small bodies beside others, one after another (front/connection.hpp, WritePools).
  Runners serial_writing{1};
  // Outlives the loops, whose connections may hold or wait for a turn.
  WriteTurns turns{kWritesAtOnce};
  std::size_t threads;  // one per event loop
  // As many threads as loops, shared by all loops: a list waits for the first free one.
  Runners reading;
  ConnectionLimit limit;
  EventLoops loops;
  Acceptor acceptor;
  Housekeeping housekeeping;
};

Server::Server(const Router& router, ServerOptions options)
    : state_(std::make_unique<State>(router, std::move(options))) {}

Server::~Server() {
  stop();
  state_->reading.join();
  state_->writing.join();
  state_->serial_writing.join();
}

Result<> Server::listen() {
  return state_->acceptor.listen(state_->options.address, state_->options.port);
}

std::uint16_t Server::port() const {
  return state_->acceptor.port();
}

Result<> Server::serve() {
  auto& s = *state_;
  // Both catch what they meet; should one end by an exception all the same, serving ends with it
  // rather than going on without accepting.
  auto ended = [&s](const std::exception_ptr& fault) {
    if (fault) s.failed(fail("serve failed: unexpected fault"));
  };
  asio::co_spawn(s.loops.loop(0), s.acceptor.acceptLoop([&s](Error e) { s.failed(std::move(e)); }),
                 ended);
  asio::co_spawn(s.loops.loop(0), s.housekeeping.run(), ended);
  s.loops.run();
  std::lock_guard lock(s.mutex);
  return s.outcome;
}

void Server::stop() {
  auto& s = *state_;
  s.stopping.store(true);
  asio::post(s.loops.loop(0), [&s] {
    s.acceptor.close();
    s.loops.stop();
  });
}

std::size_t Server::activeConnections() const {
  return state_->limit.active();
}

}  // namespace quorvane::front
