#pragma once
// What the server does once a second on loop 0: refreshes the Date clock, and gives memory back
// after a burst of large answers.
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>

#include "front/event_loops.hpp"

namespace quorvane::front {

class Housekeeping {
 public:
  Housekeeping(EventLoops& loops, const std::atomic<bool>& stopping);

  // Runs once a second until the server stops; memory running out only pauses it.
  asio::awaitable<void> run();

 private:
  // The large reading answers of all loops so far.
  std::uint64_t largeAnswers();
  // After a second without a large answer, following some: every loop lets go of the room of
  // large answers that its free exchanges keep, and the allocator gives back what is free
  // (database pages of the lists, among others).
  void giveBackAfterLargeAnswers();

  EventLoops& loops_;
  const std::atomic<bool>& stopping_;
  std::uint64_t large_answers_seen_ = 0;
  bool given_back_ = true;
  asio::steady_timer pause_;
};

}  // namespace quorvane::front
