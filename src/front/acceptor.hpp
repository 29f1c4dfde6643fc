#pragma once
// Accepting connections, and the limit on how many are served at once.
//
// Each accepted connection is served by one coroutine (its worker) on the next event loop; one
// beyond the limit gets the 503 answer at once, before anything is read from it. So does one
// that comes while no descriptor is left: it is accepted on the descriptor held in reserve
// (front/descriptor_reserve.hpp), answered and closed, and one report line says so for each run
// of such answers ("connections refused with 503:  Too many open files"). Nothing thrown while
// accepting one connection (memory exhausted, the reserve lost) ends accepting: it pauses (a
// second at most, or until a connection ends and frees a descriptor), the new connections
// waiting meanwhile in the listen queue.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "front/connection.hpp"
#include "front/descriptor_reserve.hpp"
#include "front/event_loops.hpp"
#include "front/router.hpp"

namespace quorvane::front {

// How many connections are served now, and how many may be.
class ConnectionLimit {
 public:
  explicit ConnectionLimit(std::size_t max) : max_(max) {}
  // Counts one more connection; false, counting nothing, when the limit is reached.
  bool enter() {
    if (active_.load(std::memory_order_relaxed) >= max_) return false;
    active_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  void leave() { active_.fetch_sub(1, std::memory_order_relaxed); }
  std::size_t active() const { return active_.load(std::memory_order_relaxed); }

 private:
  const std::size_t max_;
  std::atomic<std::size_t> active_{0};
};

class Acceptor {
 public:
  // Accepts on loop 0 of `loops` and serves each connection on one of them, counted by `limit`,
  // until `stopping` is set. `limit` must outlive the loops (their connections' ends count it).
  Acceptor(EventLoops& loops, ConnectionLimit& limit, const Router& router, WritePools writes,
           const std::atomic<bool>& stopping);

  // Opens the listening socket (IPv4, address reuse) on `address`:`port`. Fails with the reason,
  // e.g. "cannot listen on 0.0.0.0:8081: Address already in use".
  Result<> listen(const std::string& address, std::uint16_t port);
  std::uint16_t port() const;
  void close();

  // Accepts until accepting fails for good (calls `failed` with the failure, then returns) or
  // the server stops.
  asio::awaitable<void> acceptLoop(std::function<void(Error)> failed);

 private:
  enum class Next { accept, pause, stop };
  asio::awaitable<Next> acceptOne(const std::function<void(Error)>& failed);
  // A connection has ended: its descriptor is free, so a pause for want of descriptors ends now.
  void connectionEnded();
  // The answer to a connection beyond the limit, written before anything is read from it.
  static void answerOverLimit(asio::ip::tcp::socket socket);
  // Out of descriptors: answers the next waiting connection on the reserve. False when the
  // reserve cannot serve (lost to another thread); accepting then pauses.
  asio::awaitable<bool> answerOnReserve(const std::error_code& ec);

  EventLoops& loops_;
  ConnectionLimit& limit_;
  const Router& router_;
  WritePools writes_;
  const std::atomic<bool>& stopping_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> paused_{false};  // the accept loop waits on pause_
  asio::steady_timer pause_;
  // Answers connections while no descriptor is left; the accept loop's alone, as the next.
  DescriptorReserve reserve_;
  bool out_of_descriptors_ = false;  // the last connection was answered on the reserve
};

}  // namespace quorvane::front
