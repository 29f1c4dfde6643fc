/*
 * Keeps at most one finished write connection open, paired with the identity of its file.
 * StoreHandle hands it in through offer; close and closeIdleNotOf take it out under the mutex and
 * close it after unlocking. Once closed, the hold accepts none again.
 */
#include "store/file_hold.hpp"

#include <sqlite3.h>

#include <utility>

namespace quorvane::store {

FileHold::FileHold(std::string path) : path_(std::move(path)) {
  addPool(path_, this);
}

FileHold::~FileHold() {
  removePool(path_, this);
  close();
}

bool FileHold::writesWithoutWaiting() const {
  if (!wal_.load(std::memory_order_relaxed) ||
      log_pages_.load(std::memory_order_relaxed) >= kCheckpointPages ||
      closed_.load(std::memory_order_relaxed)) {
    return false;
  }
  const std::optional<FileIdentity> current = fileIdentityOf(path_);
  std::lock_guard lock(mutex_);
  return db_ != nullptr && sameFile(file_, current);
}

bool FileHold::offer(sqlite3* db, const std::optional<FileIdentity>& file) {
  std::lock_guard lock(mutex_);
  if (closed_ || db_ != nullptr || !file) return false;
  // Both callbacks were given pointers into the Connection that StoreHandle::writeDone deletes
  // after a successful offer; left set, they would dangle.
  sqlite3_busy_handler(db, nullptr, nullptr);
  sqlite3_wal_hook(db, nullptr, nullptr);
  db_ = db;
  file_ = file;
  return true;
}

void FileHold::closeIdleNotOf(const std::optional<FileIdentity>& current) {
  sqlite3* db = nullptr;
  std::optional<FileIdentity> file;
  {
    std::lock_guard lock(mutex_);
    if (db_ == nullptr || sameFile(file_, current)) return;
    db = std::exchange(db_, nullptr);
    file = std::exchange(file_, std::nullopt);
  }
  closeHeld(db, file);
}

void FileHold::close() {
  sqlite3* db = nullptr;
  std::optional<FileIdentity> file;
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a concurrent offer is either closed here or refused.
    closed_ = true;
    db = std::exchange(db_, nullptr);
    file = std::exchange(file_, std::nullopt);
  }
  if (db != nullptr) closeHeld(db, file);
}

void FileHold::closeHeld(sqlite3* db, const std::optional<FileIdentity>& file) {
  // A path that names no file now counts as replaced too.
  closeCounted(db, path_, file, !sameFile(file, fileIdentityOf(path_)));
}

bool FileHold::holds(const std::optional<FileIdentity>& file) const {
  std::lock_guard lock(mutex_);
  return db_ != nullptr && file && sameFile(file_, file);
}

bool FileHold::holding() const {
  std::lock_guard lock(mutex_);
  return db_ != nullptr;
}

}  // namespace quorvane::store
