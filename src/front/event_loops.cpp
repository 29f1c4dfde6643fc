#include "front/event_loops.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <thread>

namespace quorvane::front {
namespace {

bool prepareLoop(asio::io_context& loop) {
  try {
    asio::steady_timer probe(loop);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Runs an event loop until it stops. Reading handlers run on it too, so it keeps what they keep
// (a list connection) in its lane's keep while its ready work follows back to back, and gives it
// back each time it has run everything ready and would sleep.
void runLoop(asio::io_context& loop, ThreadKeep& keep) {
  while (loop.run_one() != 0) {  // sleeps until something is ready
    loop.poll();                 // then everything ready meanwhile, without sleeping
    keep.giveBack();
  }
  keep.giveBack();
}

}  // namespace

EventLoops::EventLoops(std::size_t count, Runners& reading) {
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i)
    loops_.push_back(std::make_unique<Loop>(reading));
}

EventLoops::~EventLoops() {
  for (auto& l : loops_) l.reset();
}

bool EventLoops::prepare() {
  std::size_t ready = 0;
  while (ready < loops_.size() && prepareLoop(loops_[ready]->context)) ++ready;
  if (ready == 0) return false;
  loops_.resize(ready);
  return true;
}

void EventLoops::run() {
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < loops_.size(); ++i) {
    others.emplace_back([this, i] {
      auto busy = asio::make_work_guard(loop(i));
      runLoop(loop(i), lane(i).keep);
    });
  }
  runLoop(loop(0), lane(0).keep);
  for (auto& t : others) t.join();
}

void EventLoops::stop() {
  for (auto& l : loops_) l->context.stop();
}

asio::awaitable<void> pauseASecond(asio::steady_timer& timer) {
  bool waited = false;
  try {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    waited = true;
  } catch (...) {
  }
  if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace quorvane::front
