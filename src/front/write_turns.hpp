#pragma once
// Writes of this process take turns, in the order they come, and wait for their turn on their
// event loop without holding a thread.
//
//   WriteTurns turns(16);                             // one per server; 16 turns at once
//   WriteTurns::Turn turn = co_await turns.take(deadline);
//   if (turn.held()) ...                              // else the deadline came first
//
// Only as many writes as there are turns run at once, each on a thread: they set up their
// connections side by side, and the store orders their statements. Any further write waits
// here, however many come, for no longer than its deadline. A write that finds no other one
// holding or waiting for a turn may take one at once, without waiting (takeIfAlone), and run
// where it must not wait.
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

  explicit WriteTurns(std::size_t at_once = 1) : at_once_(at_once), free_(at_once) {}
  WriteTurns(const WriteTurns&) = delete;
  WriteTurns& operator=(const WriteTurns&) = delete;

  // Waits for the turn until `deadline`; a turn that is not held when the deadline came first.
  // Must outlive the event loops of the writes that wait.
  asio::awaitable<Turn> take(Clock::time_point deadline);
  // A turn at once when no other write holds or waits for one; else one not held. Does not wait.
  Turn takeIfAlone();

  // Writes waiting for their turn (for tests and figures).
  std::size_t waiting() const;

 private:
  struct Waiter;
  class Leave;
  void pass();
  void passLocked();

  mutable std::mutex mutex_;
  const std::size_t at_once_;
  std::size_t free_;           // turns not held
  std::deque<Waiter*> queue_;  // each in the frame of its waiting take()
};

}  // namespace quorvane::front
