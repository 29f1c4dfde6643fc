#pragma once
// Writes of this process take turns, in the order they come, and wait for their turn on their
// event loop without holding a thread.
//
//   WriteTurns turns(16);                             // one per server; 16 turns at once
//   WriteTurns::Turn turn = co_await turns.take(deadline);
//   if (turn.held()) ...                              // else the deadline came first
//
// Only as many writes as there are turns run at once, each on a thread: they set up their
// connections side by side (so that a write's close is seldom the file's last one, which would
// check-point), and the store orders their statements. Any further write waits here, however
// many come, for no longer than its deadline.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvane::front {

class WriteTurns {
 public:
  using Clock = std::chrono::steady_clock;

  // This process's turn to write while held; the next waiting write's once it ends.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (turns_ != nullptr) turns_->pass();
    }
    bool held() const { return turns_ != nullptr; }

   private:
    friend class WriteTurns;
    explicit Turn(WriteTurns* turns) : turns_(turns) {}
    WriteTurns* turns_ = nullptr;
  };

  explicit WriteTurns(std::size_t at_once = 1) : free_(at_once) {}
  WriteTurns(const WriteTurns&) = delete;
  WriteTurns& operator=(const WriteTurns&) = delete;

  // Waits for the turn until `deadline`; a turn that is not held when the deadline came first.
  // Must outlive the event loops of the writes that wait.
  asio::awaitable<Turn> take(Clock::time_point deadline);

  // Writes waiting for their turn (for tests and figures).
  std::size_t waiting() const;

 private:
  struct Waiter;
  class Leave;
  void pass();
  void passLocked();

  mutable std::mutex mutex_;
  std::size_t free_;           // turns not held
  std::deque<Waiter*> queue_;  // each in the frame of its waiting take()
};

}  // namespace quorvane::front
