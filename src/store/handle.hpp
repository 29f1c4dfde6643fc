#pragma once
// The record store: a store handle stands for one database file and keeps a pool of connections
// to it. Start here.
//
//   store::StoreHandle handle("./quorvane.db");   // opens nothing, touches no file
//   auto cursor = handle.list();                  // Result<Cursor>, waiting where it must
//   if (!cursor) report("query failed: ", cursor.error().text);
//   while (cursor->step()) { info row; if (auto r = cursor->read(row); !r) ...; }
//   if (auto end = cursor->finished(); !end) ...  // fetching failed part-way
//   auto next = handle.list(mode, &keep);         // on a thread that keeps its list connection
//
//   auto done = handle.run(kInsertStatement, insertParams(record));  // Result<>
//   auto on_loop = handle.run(sql, params, until, WaitMode::no_wait, &hold);  //
//   store/file_hold.hpp
//
// Every connection goes through the connection set-up: the thread-safety check,
// sqlite3_open_v2 (read-write, create, full mutex, URI filenames), then the busy timeout of
// "PRAGMA busy_timeout = 5000;", "PRAGMA locking_mode = NORMAL;", "PRAGMA synchronous = NORMAL;".
// A failed set-up leaves no connection behind; the next statement tries again.
//
// A connection is reused (from the pool, or kept by a thread) only while the path still names the
// file it opened (device and inode, one stat() per reuse): after the file was deleted or another
// one put in its place, the old connection is closed and the statement runs on a new one to the
// file there now (or fails as the set-up does where there is none). Before any new connection
// opens, the connections of this process to another file at the path are closed
// (store/open_files.hpp), so that the new one never takes the old file's log for its own.
//
// Error texts: sqlite3_errmsg of the connection (sqlite3_errstr of the code when that is empty);
// for SQLITE_CANTOPEN, and SQLITE_IOERR other than SQLITE_IOERR_NOMEM, followed by ": " and the
// lower-case description of sqlite3_system_errno ("errno N" without one; nothing when it is 0).
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/thread_keep.hpp"
#include "common/wait_mode.hpp"
#include "store/connection_setup.hpp"
#include "store/file_hold.hpp"
#include "store/open_files.hpp"
#include "store/records.hpp"
#include "store/values.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvane::store {

class StoreHandle;
struct Connection;  // one connection of a handle and its busy wait

// Once per process, before the first connection: turns off SQLite's memory statistics, whose
// process-wide lock on every allocation stalls concurrent readers, and makes the layer of
// store/backed_shm_vfs.hpp the default VFS.
void configureLibrary();

// The texts of one row, as Cursor::readTexts sees them.
struct RowTexts {
  std::array<std::string_view, kInfoFieldCount> columns;  // in column order
  std::array<std::string, kInfoFieldCount> converted;     // made by conversion, kept between rows
  std::size_t filled = 0;
};

// The rows of one list statement. Move-only; gives its connection back to its handle when the
// rows are used up, when fetching fails, or when it is destroyed.
class Cursor {
 public:
  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  ~Cursor();

  // Fetches the next row. False at the end of the rows and when fetching fails; from then on the
  // statement is released and the connection is back in the pool.
  bool step();
  // After step() gave false: success at the end of the rows, else the error of the failed fetch.
  Result<> finished() const;
  // Reads the current row into `row`, each column as text into the field of its position.
  // Fails with the column-count error (the row's columns, then the record's fields) for a row
  // with another number of columns than the record has fields, or
  // with the column error (index from 0, quoted column name, inner error) at the first column
  // that cannot be converted (a NULL: "converting NULL to string is unsupported"); `row` then
  // holds the columns converted before that one. Fails with "no current row" once the statement
  // is released.
  Result<> read(info& row) const;
  // The same without copying: the texts of the current row's columns in `row.columns`,
  // valid until the next step(). A text (in a column not declared as a time) or a blob is seen
  // where SQLite keeps it; any other value is converted into `row.converted`. On failure,
  // `row.filled` columns were read.
  Result<> readTexts(RowTexts& row) const;

 private:
  friend class StoreHandle;
  Cursor(StoreHandle* owner, Connection* connection, WaitMode mode, ThreadKeep* keep);
  void release();

  struct State {
    StoreHandle* owner = nullptr;
    Connection* connection = nullptr;
    sqlite3* db = nullptr;  // the connection's
    sqlite3_stmt* statement = nullptr;
    ThreadKeep* keep = nullptr;          // where the connection goes when done, if anywhere
    std::optional<Error> fetch_error;    // of a failed fetch
    WaitMode mode = WaitMode::may_wait;  // no_wait: a busy fetch would have waited
    // The declared types of the columns, read once per statement.
    std::array<ColumnType, kInfoFieldCount> types{};
    bool types_known = false;
  };
  mutable State s_;
};

class StoreHandle final : IdlePool {
 public:
  // Records the path and an empty pool. Opens nothing; has no failure. Calls configureLibrary().
  explicit StoreHandle(std::string path);
  ~StoreHandle();  // closes
  StoreHandle(const StoreHandle&) = delete;
  StoreHandle& operator=(const StoreHandle&) = delete;

  // Runs "select * from info": takes an idle connection or opens a new one, prepares, binds
  // nothing. The statement is prepared once per connection and kept with it, reset after each
  // list. Fails when the set-up fails or the statement does not prepare (no such table ...).
  // The handle must outlive the cursor. After close() it fails with "the store handle is closed".
  // With WaitMode::no_wait it never waits for a lock: where it would have to (a lock held by
  // another connection, in the set-up, the prepare or a fetch) it fails at once with
  // ErrorCode::would_wait, and a later call that may wait then does the same work.
  // With a `keep`, the list takes the connection kept there for this handle, if any, and leaves
  // its connection there when its rows are done (when the keep holds none already). Without
  // waiting, it opens a connection only with a keep, which will use it again; without one, and
  // with no idle connection, it fails with would_wait too.
  Result<Cursor> list(WaitMode mode = WaitMode::may_wait, ThreadKeep* keep = nullptr);

  // Runs one statement with text parameters bound by position (sqlite3_bind_text, an empty text
  // as a zero-length text, never NULL), once, in autocommit mode, and gives the connection back.
  // The number of rows changed is not looked at. Fails with the error text of the set-up, the
  // prepare, the binding or the step ("database is locked" ...); after close(), as list() does.
  // Waits for a lock (in the set-up too) until `until`: by default the busy timeout from the
  // call; a caller that has waited already passes what is left of it.
  // With a `hold` for the same path, the connection shares its cache with the held one
  // (CacheSharing::shared: no schema read in its set-up once a write has read it), stays open
  // there when the hold keeps none yet, and tells the hold what it found (store/file_hold.hpp).
  // Its statement, read or write, then takes its turn at the write gate.
  // With WaitMode::no_wait (and a hold) it never waits and never syncs: it fails at once with
  // ErrorCode::would_wait, having changed nothing, where the hold does not allow it
  // (FileHold::writesWithoutWaiting), where the file turns out not to be in WAL mode, and where
  // it would wait for a lock or for this process's write gate; a later call that may wait then
  // does the same work. Its commit leaves a check-point due to the next write, which runs where
  // it may wait.
  Result<> run(std::string_view sql, std::span<const std::string_view> params,
               std::optional<std::chrono::steady_clock::time_point> until = std::nullopt,
               WaitMode mode = WaitMode::may_wait, FileHold* hold = nullptr);

  // Closes all idle connections and marks the handle closed; a connection lent out (to a cursor
  // or a keep) when it is called is closed when it comes back. Errors of closing are ignored. Safe
  // to call twice.
  void close();

  // Connections currently open for this handle (idle or lent out).
  std::size_t openConnections() const;
  std::size_t idleConnections() const;
  // Whether a list started within `span` (to a millisecond).
  bool listedWithin(std::chrono::milliseconds span) const;

  static constexpr std::size_t kMaxIdle = 2;

 private:
  friend class Cursor;
  friend struct Connection;
  void closeIdleNotOf(const std::optional<FileIdentity>& current) override;
  // An idle connection, or a new one, waiting for locks until `until`. With WaitMode::no_wait it
  // opens one only when `opens` (a list with a keep, a write), and a set-up that met a lock
  // fails with would_wait; otherwise, with no idle connection, it fails with would_wait.
  // A new one shares the cache with the held connection where `sharing` says so.
  Result<Connection*> acquire(std::chrono::steady_clock::time_point until, WaitMode mode,
                              bool opens, CacheSharing sharing = CacheSharing::own);
  void giveBack(Connection* connection);
  // Where a write's connection goes when done: into `hold` when it keeps it, else back.
  void writeDone(Connection* connection, FileHold* hold);
  // The connection `keep` holds for this handle, if any (one of a closed handle is closed).
  Connection* takeKept(ThreadKeep& keep, std::chrono::steady_clock::time_point until);
  // Where a cursor's connection goes: into its keep, or back to the pool.
  void listDone(Connection* connection, ThreadKeep* keep);
  // One whose path no longer names its file is closed as store/open_files.hpp says (closeCounted).
  void closeConnection(Connection* connection);

  std::string path_;
  mutable std::mutex mutex_;  // guards the pool and the counts
  std::vector<Connection*> idle_;
  std::size_t open_ = 0;
  std::atomic<bool> closed_{false};  // written under mutex_
  void noteList();
  static constexpr std::chrono::steady_clock::rep kListNoteStep =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(1))
          .count();
  // When a list last started (steady clock ticks; a millisecond late at most); none: long ago.
  std::atomic<std::chrono::steady_clock::rep> last_list_{
      std::numeric_limits<std::chrono::steady_clock::rep>::min() / 2};
};

}  // namespace quorvane::store
