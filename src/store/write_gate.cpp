#include "store/write_gate.hpp"

namespace quorvane::store {

Result<WriteTurn> WriteTurn::take(std::chrono::milliseconds limit) {
  static std::timed_mutex gate;
  std::unique_lock lock(gate, std::defer_lock);
  if (!lock.try_lock_for(limit)) return fail("database is locked");
  return WriteTurn(std::move(lock));
}

}  // namespace quorvane::store
