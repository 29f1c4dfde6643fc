#pragma once
// Write statements of this process pass a gate one at a time before they reach SQLite.
//
// A busy wait sleeps (however briefly) when writers collide, so writers of one process that
// meet in the file lock wait longer than the write takes. Queuing them here first lets each go
// as soon as the one before is done; SQLite's locking and busy timeout still order them against
// other processes. A writer that cannot get its turn by its deadline fails as SQLite would:
// "database is locked".
#include <chrono>

#include "common/result.hpp"

namespace quorvane::store {

// This process's pass through the gate: one write statement at a time holds it.
class WriteGatePass {
 public:
  // Waits until `until` at most for the pass. The pass is given up with the object.
  static Result<WriteGatePass> take(std::chrono::steady_clock::time_point until);
  // The pass if no write holds it now; else none (held() false), without waiting.
  static WriteGatePass takeIfFree();
  bool held() const { return held_; }
  WriteGatePass(WriteGatePass&& other) noexcept : held_(other.held_) { other.held_ = false; }
  WriteGatePass& operator=(WriteGatePass&&) = delete;
  ~WriteGatePass();

 private:
  explicit WriteGatePass(bool held) : held_(held) {}
  bool held_;
};

}  // namespace quorvane::store
