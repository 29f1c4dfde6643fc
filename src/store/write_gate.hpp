#pragma once
// Write statements of this process take turns before they reach SQLite.
//
// A busy wait sleeps (however briefly) when writers collide, so writers of one process that
// meet in the file lock wait longer than the write takes. Queuing them here first lets each go
// as soon as the one before is done; SQLite's locking and busy timeout still order them against
// other processes. A writer that cannot get its turn by its deadline fails as SQLite would:
// "database is locked".
#include <chrono>

#include "common/result.hpp"

namespace quorvane::store {

class WriteTurn {
 public:
  // Waits until `until` at most for this process's turn to write. The turn ends with the object.
  static Result<WriteTurn> take(std::chrono::steady_clock::time_point until);
  WriteTurn(WriteTurn&& other) noexcept : held_(other.held_) { other.held_ = false; }
  WriteTurn& operator=(WriteTurn&&) = delete;
  ~WriteTurn();

 private:
  WriteTurn() : held_(true) {}
  bool held_;
};

}  // namespace quorvane::store
