#pragma once
// Threads that run work which may wait (statements, locks) off the event loops, from one queue
// for all loops, back to back. The most recently idle thread is woken first: its caches and
// its allocator's free lists are still warm, and fewer threads share the work.
//
// What one piece of work leaves for the next on its thread (a database connection, say) stays
// there while more work is queued: each runner owns a ThreadKeep, hands it to the work that takes
// one, and gives back what it holds each time it finds the queue empty, before it sleeps.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/thread_keep.hpp"

namespace quorvane::front {

class Runners {
 public:
  // Starts up to `threads` threads (as many as can be made; with none, posted work runs at once
  // on the caller's thread).
  explicit Runners(std::size_t threads);
  ~Runners();  // join()
  Runners(const Runners&) = delete;
  Runners& operator=(const Runners&) = delete;

  // How soon a sleeping runner is woken for new work: at once, or only when more is queued
  // than the runners awake will take next (for short work, which then runs on fewer threads).
  enum class Wake { at_once, when_behind };

  // Queues `work` (a move-only callable, of no arguments or of its runner's ThreadKeep&) for the
  // first free runner.
  template <class Work>
  void post(Work work, Wake wake = Wake::at_once) {
    push(std::make_unique<Job<Work>>(std::move(work)), wake);
  }

  // How many runners sleep now.
  std::size_t sleeping() const { return asleep_.load(std::memory_order_relaxed); }

  // Runs what is queued, then ends the threads. Safe to call twice.
  void join();

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void run(ThreadKeep& keep) = 0;
  };
  template <class Work>
  struct Job final : Task {
    explicit Job(Work w) : work(std::move(w)) {}
    void run(ThreadKeep& keep) override {
      if constexpr (std::is_invocable_v<Work&, ThreadKeep&>) {
        work(keep);
      } else {
        work();
      }
    }
    Work work;
  };
  // A sleeping runner, woken alone.
  struct Sleeper {
    std::condition_variable woken_up;
    bool woken = false;
  };

  void push(std::unique_ptr<Task> task, Wake wake);
  void serve();

  std::mutex mutex_;
  std::deque<std::unique_ptr<Task>> queue_;
  std::vector<Sleeper*> sleepers_;      // the most recent last
  std::atomic<std::size_t> asleep_{0};  // sleepers_.size(), for reading without the lock
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorvane::front
