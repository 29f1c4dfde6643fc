#include "front/write_turns.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace quorvane::front {

// A write waiting for its turn: its timer runs to the deadline and is cancelled, on its own
// event loop, when the turn passes to it. Shared with that cancel, which may run after the
// write has gone on.
struct WriteTurns::Waiter {
  std::shared_ptr<asio::steady_timer> timer;
  bool granted = false;  // under the mutex
  bool done = false;     // under the mutex: take() has seen how its wait ended
};

// Leaves the queue with the frame of take(), also when the frame ends before the wait does
// (its event loop shut down): a turn granted to it then passes on.
class WriteTurns::Leave {
 public:
  Leave(WriteTurns& turns, Waiter& waiter) : turns_(turns), waiter_(waiter) {}
  Leave(const Leave&) = delete;
  Leave& operator=(const Leave&) = delete;
  ~Leave() {
    std::lock_guard lock(turns_.mutex_);
    if (waiter_.done) return;
    if (waiter_.granted) {
      turns_.passLocked();
      return;
    }
    auto& queue = turns_.queue_;
    queue.erase(std::find(queue.begin(), queue.end(), &waiter_));
  }

 private:
  WriteTurns& turns_;
  Waiter& waiter_;
};

asio::awaitable<WriteTurns::Turn> WriteTurns::take(Clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  Waiter waiter;
  {
    std::lock_guard lock(mutex_);
    if (free_ > 0) {
      --free_;
      co_return Turn(this);
    }
    waiter.timer = std::make_shared<asio::steady_timer>(executor, deadline);
    queue_.push_back(&waiter);
  }
  Leave leave(*this, waiter);
  co_await waiter.timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  std::lock_guard lock(mutex_);
  waiter.done = true;
  if (waiter.granted) co_return Turn(this);
  queue_.erase(std::find(queue_.begin(), queue_.end(), &waiter));
  co_return Turn();
}

WriteTurns::Turn WriteTurns::takeIfAlone() {
  std::lock_guard lock(mutex_);
  if (free_ != at_once_) return Turn();
  --free_;
  return Turn(this);
}

void WriteTurns::pass() {
  std::lock_guard lock(mutex_);
  passLocked();
}

void WriteTurns::passLocked() {
  if (queue_.empty()) {
    ++free_;
    return;
  }
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->granted = true;
  asio::post(next->timer->get_executor(), [timer = next->timer] { timer->cancel(); });
}

std::size_t WriteTurns::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace quorvane::front
