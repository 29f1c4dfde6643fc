#pragma once
// What this process keeps of its database file between writes, from the first write that has
// set up a connection to it until serving ends.
//
//   store::FileHold hold("./quorvane.db");        // opens nothing, touches no file
//   store::StoreHandle handle(hold.path());      // a write's own handle ...
//   handle.run(sql, params, until, mode, &hold);  // ... whose connection the hold may keep
//   hold.close();                                 // when serving ends
//
// The file held open: the first write's connection, once its statement is done, stays open here
// instead of closing, and serves no statement from then on. In WAL mode the close of a file's
// last connection check-points the log and deletes the log and its index, which the next
// connection's set-up then makes anew; with one held here, no write's close is the file's last.
// The writes' connections share the held one's cache (store/connection_setup.hpp): the schema
// and the pages that the writes before them read stay loaded in it.
// Nothing is opened for it: where no write has found a file, none is held (and none made).
// It is closed when the path no longer names the file it opened (device and inode,
// store/file_identity.hpp): like the idle connections of the store handles, before a connection
// to the file there now opens (store/open_files.hpp); the next write's connection is then held.
//
// What the last write found: whether the file is in WAL mode, and how long its log is. A write
// may run where it must not wait (an event loop's thread) only on a file in WAL mode, whose
// commits do not sync, and not when its commit would check-point the log (which syncs), nor
// unless the file that the path names is the one held open (so that its close is not the last).
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "store/file_identity.hpp"
#include "store/open_files.hpp"

struct sqlite3;

namespace quorvane::store {

class FileHold final : IdlePool {
 public:
  // Records the path. Opens nothing.
  explicit FileHold(std::string path);
  ~FileHold();  // close()
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;

  const std::string& path() const { return path_; }

  // Whether the next write may be tried without waiting (see above): the last write found the
  // file in WAL mode, with a log shorter than the length at which a commit check-points it, and
  // the file that the path names now (one stat()) is the one held open.
  bool writesWithoutWaiting() const;

  // Closes the held connection (errors ignored); none is held after that. Safe to call twice.
  void close();
  // Whether a connection is held now (for tests and figures).
  bool holding() const;
  // Whether the last write found the file in WAL mode.
  bool foundWal() const { return wal_.load(std::memory_order_relaxed); }
  // Whether a connection to `file` is held now: a write connection to it that shares the held
  // one's cache then closes without its close being the cache's last, and, in WAL mode, finds
  // the file in that mode still (each connection in WAL mode holds a shared lock on the file,
  // and leaving WAL mode takes an exclusive one).
  bool holds(const std::optional<FileIdentity>& file) const;

  // What a write found (for the store's writes): the file's journal mode, and the log's length
  // in pages after its commit.
  void noteJournal(bool wal) { wal_.store(wal, std::memory_order_relaxed); }
  void noteLogPages(int pages) { log_pages_.store(pages, std::memory_order_relaxed); }

  // SQLite's default: a commit that leaves the log at least this many pages long check-points
  // it. The connection set-up does not change it.
  static constexpr int kCheckpointPages = 1000;

 private:
  friend class StoreHandle;
  // Keeps `db`, a connection to the path that went through the set-up and is counted as open to
  // `file` (store/open_files.hpp), when none is held, the hold is not closed and `file` is
  // known. False, taking nothing, otherwise. Its busy handler and log hook are removed: it
  // serves no statement.
  bool offer(sqlite3* db, const std::optional<FileIdentity>& file);
  void closeIdleNotOf(const std::optional<FileIdentity>& current) override;
  // Closes `db`, held for `file`, as store/open_files.hpp says.
  void closeHeld(sqlite3* db, const std::optional<FileIdentity>& file);
  std::string path_;
  mutable std::mutex mutex_;  // guards db_ and file_, and closed_ while one is offered
  sqlite3* db_ = nullptr;
  std::optional<FileIdentity> file_;  // the one db_ opened
  std::atomic<bool> closed_{false};
  std::atomic<bool> wal_{false};
  std::atomic<int> log_pages_{0};
};

}  // namespace quorvane::store
