#include "store/write_gate.hpp"

#include <condition_variable>
#include <mutex>

namespace quorvane::store {
namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable turn_free;
  bool taken = false;
};

Gate& gate() {
  static Gate g;
  return g;
}

}  // namespace

Result<WriteGatePass> WriteGatePass::take(std::chrono::steady_clock::time_point until) {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  if (!g.turn_free.wait_until(lock, until, [&] { return !g.taken; })) {
    return fail("database is locked");
  }
  g.taken = true;
  return WriteGatePass(true);
}

WriteGatePass WriteGatePass::takeIfFree() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  if (g.taken) return WriteGatePass(false);
  g.taken = true;
  return WriteGatePass(true);
}

WriteGatePass::~WriteGatePass() {
  if (!held_) return;
  Gate& g = gate();
  {
    std::lock_guard lock(g.mutex);
    g.taken = false;
  }
  g.turn_free.notify_one();
}

}  // namespace quorvane::store
