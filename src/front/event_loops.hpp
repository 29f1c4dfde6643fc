#pragma once
// The event loops of a server, one per I/O thread, each with the reading lane of its
// connections. A connection lives on one loop, so nothing of it is shared between threads and no
// loop wakes the others. Loops are numbered from 0; loop 0 runs on the thread that calls run(),
// and also runs the acceptor and the housekeeping.
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "front/connection.hpp"
#include "front/runners.hpp"

namespace quorvane::front {

class EventLoops {
 public:
  // `count` loops (at least one), whose reading handlers go on on `reading` where they would wait.
  EventLoops(std::size_t count, Runners& reading);
  ~EventLoops();  // loop 0 first: a pending accept on it holds a socket of another loop
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  std::size_t size() const { return loops_.size(); }
  asio::io_context& loop(std::size_t i) { return loops_[i]->context; }
  ReadingLane& lane(std::size_t i) { return loops_[i]->lane; }
  // The loop for the next accepted connection, round robin over all of them. Loop 0's thread only.
  std::size_t next() { return next_++ % loops_.size(); }

  // Makes each loop's reactor (its epoll, interrupter and timer descriptors) now, so that running
  // out of descriptors later can never leave a loop without one; drops the loops from the first
  // whose reactor cannot be made. False when not even loop 0 has one.
  bool prepare();
  // Runs every loop on a thread of its own (loop 0 on the calling thread) until they stop.
  void run();
  // Ends run() from any thread; connections in flight are cut off.
  void stop();
  // Runs `work` on each loop's thread.
  template <class Work>
  void postToEach(const Work& work) {
    for (auto& l : loops_) asio::post(l->context, work);
  }

 private:
  struct Loop {
    explicit Loop(Runners& reading) : lane(reading) {}
    ReadingLane lane;
    asio::io_context context{1};  // goes first, with the connections that use the lane
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  std::size_t next_ = 0;
};

// Waits a second on `timer`, or until it is cancelled; when the wait cannot even begin (memory
// exhausted), sleeps a little instead, so that a loop that retries does not spin.
asio::awaitable<void> pauseASecond(asio::steady_timer& timer);

}  // namespace quorvane::front
