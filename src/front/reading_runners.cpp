#include "front/reading_runners.hpp"

#include <system_error>

namespace quorvane::front {

ReadingRunners::ReadingRunners(std::size_t threads, ReadingHooks hooks) : hooks_(std::move(hooks)) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: serve with those there are
    }
  }
}

ReadingRunners::~ReadingRunners() {
  join();
}

void ReadingRunners::join() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void ReadingRunners::push(std::unique_ptr<Task> task, Wake wake) {
  if (threads_.empty()) {
    task->run();
    return;
  }
  bool notify = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // A runner that sleeps gives its connection back, and one that wakes takes one again, maybe
    // a new one: short work waits for the runners awake while there are no more of it queued
    // than there are of them, each of which takes the next when done.
    const std::size_t awake = threads_.size() - sleeping_;
    notify = sleeping_ > 0 && (wake == Wake::at_once || queue_.size() > awake);
  }
  if (notify) work_ready_.notify_one();
}

void ReadingRunners::serve() {
  if (hooks_.start) hooks_.start();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      lock.unlock();
      if (hooks_.pause) hooks_.pause();
      lock.lock();
      if (!queue_.empty()) continue;
      if (stopping_) break;
      ++sleeping_;
      asleep_.store(sleeping_, std::memory_order_relaxed);
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --sleeping_;
      asleep_.store(sleeping_, std::memory_order_relaxed);
      continue;
    }
    std::unique_ptr<Task> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task->run();
      task.reset();
    } catch (...) {
      // The work reports its own faults; nothing else may end the thread.
    }
    lock.lock();
  }
}

}  // namespace quorvane::front
