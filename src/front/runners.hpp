#pragma once
// Threads that run work which may wait (statements, locks) off the event loops, from one queue
// for all loops, back to back. The most recently idle thread is woken first: its caches and
// its allocator's free lists are still warm, and fewer threads share the work.
//
// What one piece of work leaves for the next on its thread (a database connection, say) stays
// there while more work is queued: the pause hook runs on a thread each time it finds the queue
// empty, before it sleeps, and gives such things back.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::front {

struct RunnerHooks {
  std::function<void()> start{};  // on each runner thread, before its first work
  std::function<void()> pause{};  // on a runner thread that has no work left, before it sleeps
};

class Runners {
 public:
  // Starts up to `threads` threads (as many as can be made; with none, posted work runs at once
  // on the caller's thread).
  explicit Runners(std::size_t threads, RunnerHooks hooks = {});
  ~Runners();  // join()
  Runners(const Runners&) = delete;
  Runners& operator=(const Runners&) = delete;

  // How soon a sleeping runner is woken for new work: at once, or only when more is queued
  // than the runners awake will take next (for short work, which then runs on fewer threads).
  enum class Wake { at_once, when_behind };

  // Queues `work` (a move-only callable) for the first free runner.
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
    virtual void run() = 0;
  };
  template <class Work>
  struct Job final : Task {
    explicit Job(Work w) : work(std::move(w)) {}
    void run() override { work(); }
    Work work;
  };
  // A sleeping runner, woken alone.
  struct Sleeper {
    std::condition_variable woken_up;
    bool woken = false;
  };

  void push(std::unique_ptr<Task> task, Wake wake);
  void serve();

  RunnerHooks hooks_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Task>> queue_;
  std::vector<Sleeper*> sleepers_;      // the most recent last
  std::atomic<std::size_t> asleep_{0};  // sleepers_.size(), for reading without the lock
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorvane::front
