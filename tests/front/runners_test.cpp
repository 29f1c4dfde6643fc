// The runners run queued work back to back and pause (give back what the work kept)
// only when none is left; they wake for work that would otherwise wait behind busy runners.
#include "front/runners.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace quorvane::front {
namespace {

using namespace std::chrono_literals;
using Wake = Runners::Wake;

// Waits, for 5 s at most, until `done` holds.
template <class Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Runners, WorkQueuedMeanwhileRunsBeforeThePause) {
  std::mutex mutex;
  std::string log;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    log += what;
  };
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Kept by each work in turn on its runner's keep; notes "P" when the runner gives it back.
  struct Noted final : ThreadKeep::Item {
    explicit Noted(std::function<void()> n) : noted(std::move(n)) {}
    void giveBack() noexcept override { noted(); }
    std::function<void()> noted;
  } kept([&] { note("P"); });
  {
    Runners runners(1);
    ASSERT_TRUE(eventually([&] { return runners.sleeping() == 1; }));
    runners.post(
        [&, released](ThreadKeep& keep) {
          note("1");
          keep.keep(&kept, &kept);
          released.wait();
        },
        Wake::when_behind);
    runners.post([&](ThreadKeep& keep) { note(keep.keep(&kept, &kept) ? "2" : "2k"); },
                 Wake::when_behind);
    runners.post([&] { note("3"); }, Wake::when_behind);
    release.set_value();
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return log.size() == 5;
    }));
  }
  // 1, 2 and 3 back to back, what 1 kept still kept for 2, and given back at the pause after them.
  EXPECT_EQ(log, "12k3P");
}

// With one runner busy and one asleep: work that may wait behind the busy one does not wake the
// other while no more is queued than runners are awake; more, or work to start at once, does.
TEST(Runners, SleepersWakeWhenWorkIsBehindOrUrgent) {
  for (const Wake wake : {Wake::when_behind, Wake::at_once}) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    std::atomic<bool> busy{false};
    Runners runners(2);
    ASSERT_TRUE(eventually([&] { return runners.sleeping() == 2; }));
    runners.post(
        [released, &busy] {
          busy = true;
          released.wait();
        },
        Wake::at_once);
    ASSERT_TRUE(eventually([&] { return busy.load(); }));
    runners.post([&] { ++ran; }, wake);
    std::this_thread::sleep_for(50ms);
    if (wake == Wake::at_once) {
      EXPECT_TRUE(eventually([&] { return ran.load() == 1; }));
    } else {
      EXPECT_EQ(ran.load(), 0);            // waits for the busy runner, the one taking it next
      runners.post([&] { ++ran; }, wake);  // two queued, one awake: a sleeper wakes
      EXPECT_TRUE(eventually([&] { return ran.load() == 2; }));
    }
    release.set_value();
  }
}

// Work that comes one piece at a time goes to the runner that slept last, the same one each time.
TEST(Runners, OnePieceAtATimeStaysOnOneThread) {
  Runners runners(4);
  std::set<std::thread::id> seen;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(eventually([&] { return runners.sleeping() == 4; }));
    std::promise<std::thread::id> ran;
    runners.post([&ran] { ran.set_value(std::this_thread::get_id()); });
    seen.insert(ran.get_future().get());
  }
  EXPECT_EQ(seen.size(), 1u);
}

TEST(Runners, JoinRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  Runners runners(2);
  for (int i = 0; i < 100; ++i) runners.post([&] { ++ran; }, Wake::when_behind);
  runners.join();
  EXPECT_EQ(ran.load(), 100);
  runners.join();  // twice: nothing more
}

}  // namespace
}  // namespace quorvane::front
