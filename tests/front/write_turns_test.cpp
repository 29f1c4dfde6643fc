// Writes take turns in the order they come; one whose deadline comes first gives up its place,
// and a turn passes on when its holder ends, also across event loops.
#include "front/write_turns.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace quorvane::front {
namespace {

using namespace std::chrono_literals;
using Clock = WriteTurns::Clock;

// A write that takes its turn (or not, by `deadline`), holds it for `hold`, and logs
// "<name>+" when it had the turn, "<name>-" when it gave up.
asio::awaitable<void> write(WriteTurns& turns, std::string name, Clock::time_point deadline,
                            std::chrono::milliseconds hold, std::mutex& mutex, std::string& log) {
  WriteTurns::Turn turn = co_await turns.take(deadline);
  {
    std::lock_guard lock(mutex);
    log += name + (turn.held() ? "+" : "-");
  }
  if (turn.held()) {
    asio::steady_timer pause(co_await asio::this_coro::executor, hold);
    co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
}

TEST(WriteTurns, TurnsGoInOrderAndAWaitEndsAtItsDeadline) {
  WriteTurns turns;
  asio::io_context one, two;  // two event loops, as writes come on different ones
  std::mutex mutex;
  std::string log;
  const auto now = Clock::now();
  // a holds the turn for 300 ms; b (on the other loop) waits for it; c gives up at 100 ms; d
  // comes after b.
  asio::co_spawn(one, write(turns, "a", now + 5s, 300ms, mutex, log), asio::detached);
  asio::co_spawn(two, write(turns, "b", now + 5s, 10ms, mutex, log), asio::detached);
  asio::co_spawn(one, write(turns, "c", now + 100ms, 0ms, mutex, log), asio::detached);
  asio::co_spawn(two, write(turns, "d", now + 5s, 0ms, mutex, log), asio::detached);
  while (log.empty()) one.run_one();  // a has the turn before the others come
  std::thread other([&] { two.run(); });
  one.run();
  other.join();
  EXPECT_EQ(log, "a+c-b+d+");
  EXPECT_EQ(turns.waiting(), 0u);

  // Free again: the next write has its turn at once, even with its deadline past.
  log.clear();
  asio::io_context three;
  asio::co_spawn(three, write(turns, "e", Clock::now() - 1s, 0ms, mutex, log), asio::detached);
  three.run();
  EXPECT_EQ(log, "e+");
}

TEST(WriteTurns, AWaitingWriteOfALoopThatShutsDownLeavesTheQueue) {
  WriteTurns turns;
  std::mutex mutex;
  std::string log;
  asio::io_context one;
  asio::co_spawn(one, write(turns, "a", Clock::now() + 5s, 200ms, mutex, log), asio::detached);
  {
    asio::io_context gone;
    asio::co_spawn(gone, write(turns, "b", Clock::now() + 5s, 0ms, mutex, log), asio::detached);
    while (log.empty()) one.run_one();            // a takes the turn
    while (turns.waiting() == 0) gone.run_one();  // b waits
  }                                               // b's frame ends with its loop
  EXPECT_EQ(turns.waiting(), 0u);
  one.run();
  asio::io_context three;
  asio::co_spawn(three, write(turns, "c", Clock::now() + 1s, 0ms, mutex, log), asio::detached);
  three.run();
  EXPECT_EQ(log, "a+c+");
}

}  // namespace
}  // namespace quorvane::front
