/*
 * Runs a once-a-second coroutine on loop 0 that refreshes the date text and compares the
 * large-answer count with the last tick's. The first tick without a change posts the memory
 * release to the loops, whose free lists are per thread.
 */
#include "front/housekeeping.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

#include "common/free_memory.hpp"
#include "front/date_clock.hpp"
#include "front/exchange_pool.hpp"

namespace quorvane::front {

Housekeeping::Housekeeping(EventLoops& loops, const std::atomic<bool>& stopping)
    : loops_(loops), stopping_(stopping), pause_(loops.loop(0)) {}

std::uint64_t Housekeeping::largeAnswers() {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < loops_.size(); ++i)
    sum += loops_.lane(i).large_answers.load(std::memory_order_relaxed);
  return sum;
}

void Housekeeping::giveBackAfterLargeAnswers() {
  // Counts of 0, 3, 3, 3 on successive ticks arm the release at the second, post it at the third
  // and do nothing at the fourth.
  if (const std::uint64_t now = largeAnswers(); now != large_answers_seen_) {
    large_answers_seen_ = now;
    given_back_ = false;
    return;
  }
  if (given_back_) return;
  given_back_ = true;
  loops_.postToEach([] { dropLargeAnswers(); });
  // Posted after the drops, so loop 0's own runs first; other loops may still be dropping theirs.
  asio::post(loops_.loop(0), [] { releaseFreeMemory(); });
}

asio::awaitable<void> Housekeeping::run() {
  for (;;) {
    bool faulted = false;
    try {
      asio::steady_timer timer(loops_.loop(0));
      for (;;) {
        refreshDateClock();
        giveBackAfterLargeAnswers();
        timer.expires_after(std::chrono::seconds(1));
        auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec || stopping_.load()) co_return;
      }
    } catch (...) {
      // A handler cannot co_await, so the flag carries the fault out to the pause below.
      faulted = true;  // memory ran out: the clock goes on after a pause
    }
    if (faulted) co_await pauseASecond(pause_);
    if (stopping_.load()) co_return;
  }
}

}  // namespace quorvane::front
