#pragma once
// The threads that run reading handlers off the event loops: one queue for all loops, so that a
// few threads run them back to back while reads come in faster than one thread serves them.
//
// What a handler leaves for the next one on its thread (a database connection, say) stays there
// while more work is queued: the pause hook runs on a thread each time it finds the queue empty,
// before it sleeps, and gives such things back.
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

struct ReadingHooks {
  std::function<void()> start{};  // on each runner thread, before its first work
  std::function<void()> pause{};  // on a runner thread that has no work left, before it sleeps
};

class ReadingRunners {
 public:
  // Starts up to `threads` threads (as many as can be made; with none, posted work runs at once
  // on the caller's thread).
  ReadingRunners(std::size_t threads, ReadingHooks hooks);
  ~ReadingRunners();  // join()
  ReadingRunners(const ReadingRunners&) = delete;
  ReadingRunners& operator=(const ReadingRunners&) = delete;

  // How soon a sleeping runner is woken for new work: at once (for long work), or only when
  // more is queued than the runners awake will take next.
  enum class Wake { at_once, when_behind };

  // Queues `work` (a move-only callable) for the first free runner.
  template <class Work>
  void post(Work work, Wake wake) {
    push(std::make_unique<Job<Work>>(std::move(work)), wake);
  }

  // True while every runner sleeps: no reading work is under way or queued.
  bool allAsleep() const { return asleep_.load(std::memory_order_relaxed) == threads_.size(); }

  // Runs what is queued, then ends the threads. Safe to call twice.
  void join();

  std::size_t threads() const { return threads_.size(); }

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

  void push(std::unique_ptr<Task> task, Wake wake);
  void serve();

  ReadingHooks hooks_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::unique_ptr<Task>> queue_;
  std::size_t sleeping_ = 0;
  std::atomic<std::size_t> asleep_{0};  // sleeping_, for reading without the lock
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorvane::front
