#pragma once
// One connection's worker: reads a request whole, dispatches it, writes the answer, and goes on
// while the connection persists. Internal to the server.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/thread_keep.hpp"
#include "front/router.hpp"
#include "front/runners.hpp"
#include "front/write_turns.hpp"

namespace quorvane::front {

// Where the reading handlers of one event loop's connections run when not on the loop itself
// (the runners, shared by all loops), what they keep on the loop's own thread, and the size of
// the loop's last reading answer, which tells how long the next one may take.
struct ReadingLane {
  explicit ReadingLane(Runners& r) : runners(r) {}
  Runners& runners;
  ThreadKeep keep;  // touched on the loop's thread only
  std::atomic<std::size_t> last_answer_bytes{0};
  // Reading answers so far whose room a free exchange keeps (see dropLargeAnswers), to tell when
  // they stop coming.
  std::atomic<std::uint64_t> large_answers{0};
};

// Where writing handlers run, after taking a turn: those of small bodies one after another on one
// thread (`serial`) while `serial_now` says so, the others on `pool`.
struct WritePools {
  Runners& pool;
  Runners& serial;
  WriteTurns& turns;
  const std::function<bool()>* serial_now;  // empty: never
  bool goSerial() const { return serial_now != nullptr && *serial_now && (*serial_now)(); }
};

// Where handlers that may wait run (see Runs).
struct Pools {
  ReadingLane& reading;
  WritePools writes;
};

// Serves `socket` until it closes. Never throws; every failure of the connection ends only it.
asio::awaitable<void> serveConnection(asio::ip::tcp::socket socket, const Router& router,
                                      Pools pools);

}  // namespace quorvane::front
