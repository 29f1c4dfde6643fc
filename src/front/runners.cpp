#include "front/runners.hpp"

#include <system_error>

namespace quorvane::front {

Runners::Runners(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: serve with those there are
    }
  }
}

Runners::~Runners() {
  join();
}

void Runners::join() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Sleeper* sleeper : sleepers_) {
      sleeper->woken = true;
      sleeper->woken_up.notify_one();
    }
    sleepers_.clear();
    asleep_.store(0, std::memory_order_relaxed);
  }
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void Runners::push(std::unique_ptr<Task> task, Wake wake) {
  if (threads_.empty()) {
    ThreadKeep keep;  // nothing to keep for: what the work leaves goes back at once
    task->run(keep);
    return;
  }
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  if (sleepers_.empty()) return;
  // A runner that sleeps gives back what it kept, and one that wakes takes it anew, maybe by
  // opening a new connection: short work waits for the runners awake while there is no more of
  // it queued than there are of them, each of which takes the next when done.
  const std::size_t awake = threads_.size() - sleepers_.size();
  if (wake == Wake::when_behind && queue_.size() <= awake) return;
  Sleeper* sleeper = sleepers_.back();
  sleepers_.pop_back();
  asleep_.store(sleepers_.size(), std::memory_order_relaxed);
  sleeper->woken = true;
  sleeper->woken_up.notify_one();  // under the lock: the sleeper may end once it sees `woken`
}

void Runners::serve() {
  ThreadKeep keep;
  Sleeper self;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      lock.unlock();
      keep.giveBack();
      lock.lock();
      if (!queue_.empty()) continue;
      if (stopping_) break;
      self.woken = false;
      sleepers_.push_back(&self);
      asleep_.store(sleepers_.size(), std::memory_order_relaxed);
      self.woken_up.wait(lock, [&self] { return self.woken; });
      continue;
    }
    std::unique_ptr<Task> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task->run(keep);
      task.reset();
    } catch (...) {
      // The work reports its own faults; nothing else may end the thread.
    }
    lock.lock();
  }
}

}  // namespace quorvane::front
