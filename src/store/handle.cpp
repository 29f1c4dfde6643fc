#include "store/handle.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <utility>

#include "common/quote.hpp"
#include "store/connection_setup.hpp"
#include "store/error.hpp"
#include "store/file_identity.hpp"
#include "store/open_files.hpp"
#include "store/statements.hpp"
#include "store/values.hpp"
#include "store/write_gate.hpp"

namespace quorvane::store {
namespace {

constexpr int kFieldCount = static_cast<int>(kInfoFieldCount);
constexpr std::string_view kWouldWait = "the list would wait for a connection or a lock";

// A statement whose step checks the connection's schema against the file's.
constexpr const char* kSchemaCheck = "select 1 from sqlite_schema limit 0";

// The mask drops the extended part, so SQLITE_BUSY_SNAPSHOT (517) counts as busy like plain
// SQLITE_BUSY (5).
bool isBusy(int rc) {
  return (rc & 0xff) == SQLITE_BUSY;
}

Error wouldWait() {
  return Error{std::string(kWouldWait), ErrorCode::would_wait};
}

Result<sqlite3_stmt*> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // The length is checked first, so the cast to int cannot cut a longer text short. Only the first
  // statement in `sql` is compiled, as the tail is not asked for.
  if (sql.size() > INT_MAX || sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()),
                                                 &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return fail(sql.size() > INT_MAX ? sqlite3_errstr(SQLITE_TOOBIG) : errorText(db));
  }
  return statement;
}

Result<> stepOnce(sqlite3* db, sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return fail(errorText(db));
  return {};
}

// Whether the connection's file is in WAL mode, as its pager last found it: at the set-up's
// schema read, or, in a shared cache, at the cache's last transaction.
bool inWalMode(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* mode = sqlite3_column_text(statement, 0);
    wal = mode != nullptr && std::string_view(reinterpret_cast<const char*>(mode)) == "wal";
  }
  sqlite3_finalize(statement);
  return wal;
}

// A write's commit in WAL mode: the log's length goes to the hold. Where the write may wait,
// this does what SQLite's own hook (which it replaces) does; where it may not, the check-point
// is left to the next write, which the hold then sends where it may wait.
struct LogNote {
  FileHold* hold = nullptr;
  bool checkpoints = true;
};

int noteLog(void* arg, sqlite3* db, const char* name, int pages) {
  const auto* note = static_cast<const LogNote*>(arg);
  note->hold->noteLogPages(pages);
  if (note->checkpoints && pages >= FileHold::kCheckpointPages) sqlite3_wal_checkpoint(db, name);
  return SQLITE_OK;
}

Result<> bindTexts(sqlite3* db, sqlite3_stmt* statement, std::span<const std::string_view> params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string_view text = params[i];
    if (text.size() > INT_MAX) return fail(sqlite3_errstr(SQLITE_TOOBIG));
    // A non-null pointer even for an empty text: a null one would bind NULL.
    const char* bytes = text.empty() ? "" : text.data();
    // SQLite numbers parameters from 1, so params[0] goes to the first question mark.
    // SQLITE_TRANSIENT makes it copy the bytes, so the caller's texts need not outlive this call.
    if (sqlite3_bind_text(statement, static_cast<int>(i + 1), bytes, static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      return fail(errorText(db));
    }
  }
  return {};
}

}  // namespace

// Kept by a thread between its lists, it goes back to its handle from there.
struct Connection final : ThreadKeep::Item {
  explicit Connection(StoreHandle* h) : owner(h) {}
  void giveBack() noexcept override { owner->giveBack(this); }

  StoreHandle* owner;
  sqlite3* db = nullptr;
  BusyWait wait;
  // The file it opened (nullopt: not known): before each reuse, the path must still name it.
  std::optional<FileIdentity> file;
  LogNote log;  // of a write with a hold
  // A write's with a hold: never pooled, held (store/file_hold.hpp) or closed once it is done.
  CacheSharing sharing = CacheSharing::own;
  // The list statement, prepared at the connection's first list and reset after each one: a
  // prepare costs about as much as fetching a hundred rows.
  sqlite3_stmt* list = nullptr;
};

// ---- Cursor ----

Cursor::Cursor(StoreHandle* owner, Connection* connection, WaitMode mode, ThreadKeep* keep) {
  s_.owner = owner;
  s_.connection = connection;
  s_.db = connection->db;
  s_.statement = connection->list;
  s_.keep = keep;
  s_.mode = mode;
}

Cursor::Cursor(Cursor&& other) noexcept : s_(std::exchange(other.s_, State{})) {}

Cursor& Cursor::operator=(Cursor&& other) noexcept {
  if (this != &other) {
    release();
    s_ = std::exchange(other.s_, State{});
  }
  return *this;
}

Cursor::~Cursor() {
  release();
}

void Cursor::release() {
  // The statement stays with its connection, reset: its result and error are read already.
  if (s_.statement != nullptr) sqlite3_reset(s_.statement);
  s_.statement = nullptr;
  if (s_.connection != nullptr && s_.owner != nullptr) s_.owner->listDone(s_.connection, s_.keep);
  s_.connection = nullptr;
  s_.db = nullptr;
}

bool Cursor::step() {
  if (s_.statement == nullptr) return false;
  const int rc = sqlite3_step(s_.statement);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE)
    s_.fetch_error =
        s_.mode == WaitMode::no_wait && isBusy(rc) ? wouldWait() : fail(errorText(s_.db));
  release();
  return false;
}

Result<> Cursor::finished() const {
  if (s_.fetch_error) return *s_.fetch_error;
  return {};
}

Result<> Cursor::readTexts(RowTexts& row) const {
  row.filled = 0;
  if (s_.statement == nullptr) return fail("no current row");
  const int columns = sqlite3_column_count(s_.statement);
  if (columns != kFieldCount) {
    return fail("row has " + std::to_string(columns) + " columns, " + std::to_string(kFieldCount) +
                " fields to fill");
  }
  if (!s_.types_known) {
    for (int i = 0; i < kFieldCount; ++i) {
      s_.types[i] = columnTypeOf(sqlite3_column_decltype(s_.statement, i));
    }
    s_.types_known = true;
  }
  // The connection's mutex is held for the whole row: the calls inside then re-enter it instead
  // of taking it anew, one atomic operation for the row instead of several per value.
  sqlite3_mutex* mutex = sqlite3_db_mutex(s_.db);
  sqlite3_mutex_enter(mutex);
  for (int i = 0; i < kFieldCount; ++i) {
    sqlite3_value* value = sqlite3_column_value(s_.statement, i);
    if (const auto bytes = storedBytes(value, s_.types[i])) {
      row.columns[i] = *bytes;
    } else if (auto converted = valueText(value, s_.types[i], row.converted[i]); converted) {
      row.columns[i] = row.converted[i];
    } else {
      const char* name = sqlite3_column_name(s_.statement, i);
      sqlite3_mutex_leave(mutex);
      return fail("converting column " + std::to_string(i) + " " + quote(name ? name : "") + ": " +
                  converted.error().text);
    }
    row.filled = static_cast<std::size_t>(i) + 1;
  }
  sqlite3_mutex_leave(mutex);
  return {};
}

Result<> Cursor::read(info& row) const {
  RowTexts texts;
  Result<> outcome = readTexts(texts);
  const auto fields = fieldsOf(row);
  // This runs after a failure too. If column 2 fails, fields 0 and 1 are assigned and the others
  // keep what they held.
  for (std::size_t i = 0; i < texts.filled; ++i) fields[i].value->assign(texts.columns[i]);
  return outcome;
}

// ---- StoreHandle ----

StoreHandle::StoreHandle(std::string path) : path_(std::move(path)) {
  configureLibrary();
  addPool(path_, this);
}

StoreHandle::~StoreHandle() {
  removePool(path_, this);
  close();
}

Result<Connection*> StoreHandle::acquire(Clock::time_point until, WaitMode mode, bool opens,
                                         CacheSharing sharing) {
  // The file the path names now: an idle connection to another one is closed, not reused, and a
  // new connection opens only once no connection of this process to another one is left.
  const std::optional<FileIdentity> current = fileIdentityOf(path_);
  {
    std::unique_lock lock(mutex_);
    if (closed_) return fail("the store handle is closed");
    std::vector<Connection*> other_files;
    Connection* reused = nullptr;
    while (reused == nullptr && !idle_.empty()) {
      Connection* connection = idle_.back();
      idle_.pop_back();
      if (sameFile(connection->file, current)) {
        reused = connection;
      } else {
        other_files.push_back(connection);
        --open_;
      }
    }
    lock.unlock();
    for (Connection* connection : other_files) closeConnection(connection);
    if (reused != nullptr) {
      reused->wait.until = until;
      return reused;
    }
  }
  // A list with a keep opens one even without waiting (the connection serves the keeping thread's
  // next lists), and so does a write: the set-up then gives up at once where it meets a lock.
  if (mode == WaitMode::no_wait && !opens) return wouldWait();
  if (!closeOtherFiles(path_, current, until)) {
    if (mode == WaitMode::no_wait) return wouldWait();
    return fail(sqlite3_errstr(SQLITE_BUSY));  // the old file is still in use: "database is locked"
  }
  // Opened outside the lock: no request waits for another one's set-up.
  auto connection = std::make_unique<Connection>(this);
  connection->wait.until = until;
  connection->sharing = sharing;
  auto db = openConnection(path_, &connection->wait, sharing);
  if (!db) return mode == WaitMode::no_wait && connection->wait.gave_up ? wouldWait() : db.error();
  connection->db = *db;
  // Known only when the path named the same file before and after the open.
  if (const auto opened = fileIdentityOf(path_); sameFile(opened, current))
    connection->file = opened;
  countOpened(path_, connection->file);
  std::lock_guard lock(mutex_);
  ++open_;
  return connection.release();
}

void StoreHandle::closeIdleNotOf(const std::optional<FileIdentity>& current) {
  std::vector<Connection*> other_files;
  {
    std::lock_guard lock(mutex_);
    auto moved = std::stable_partition(idle_.begin(), idle_.end(), [&](const Connection* c) {
      return sameFile(c->file, current);
    });
    other_files.assign(moved, idle_.end());
    idle_.erase(moved, idle_.end());
    open_ -= other_files.size();
  }
  for (Connection* connection : other_files) closeConnection(connection);
}

// With kMaxIdle connections idle already, a further one leaves the count under the lock and is
// closed after the lock is dropped, so other threads do not wait for the closing.
void StoreHandle::giveBack(Connection* connection) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_ && idle_.size() < kMaxIdle) {
      idle_.push_back(connection);
      return;
    }
    --open_;
  }
  closeConnection(connection);
}

void StoreHandle::closeConnection(Connection* connection) {
  sqlite3_finalize(connection->list);
  const bool replaced = !sameFile(connection->file, fileIdentityOf(path_));
  closeCounted(connection->db, path_, connection->file, replaced);
  delete connection;
}

void StoreHandle::listDone(Connection* connection, ThreadKeep* keep) {
  if (keep != nullptr && !closed_.load(std::memory_order_relaxed) && keep->keep(this, connection)) {
    return;
  }
  giveBack(connection);
}

Connection* StoreHandle::takeKept(ThreadKeep& keep, Clock::time_point until) {
  auto* connection = static_cast<Connection*>(keep.takeFor(this));  // only this handle keeps these
  if (connection == nullptr) return nullptr;
  if (closed_.load(std::memory_order_acquire)) {
    giveBack(connection);  // closes it
    return nullptr;
  }
  // One to a file that the path no longer names is closed; the list then takes another.
  if (!sameFile(connection->file, fileIdentityOf(path_))) {
    giveBack(connection);
    return nullptr;
  }
  connection->wait.until = until;
  return connection;
}

Result<Cursor> StoreHandle::list(WaitMode mode, ThreadKeep* keep) {
  noteList();
  const bool no_wait = mode == WaitMode::no_wait;
  // Without waiting: a busy statement gives up at once.
  const auto until = no_wait ? Clock::time_point::min() : Clock::now() + kBusyTimeout;
  Connection* const kept = keep != nullptr ? takeKept(*keep, until) : nullptr;
  Result<Connection*> connection =
      kept != nullptr ? Result<Connection*>(kept) : acquire(until, mode, keep != nullptr);
  if (!connection) return connection.error();
  Connection* held = *connection;
  if (held->list == nullptr) {
    auto statement = prepare(held->db, kListStatement);
    if (!statement) {
      const bool busy = isBusy(sqlite3_errcode(held->db));
      giveBack(held);
      if (no_wait && busy) return wouldWait();
      return statement.error();
    }
    held->list = *statement;
  }
  return Cursor(this, held, mode, keep);
}

Result<> StoreHandle::run(std::string_view sql, std::span<const std::string_view> params,
                          std::optional<Clock::time_point> until, WaitMode mode, FileHold* hold) {
  const bool no_wait = mode == WaitMode::no_wait;
  if (no_wait && (hold == nullptr || !hold->writesWithoutWaiting())) return wouldWait();
  // Without waiting: a busy statement gives up at once.
  const auto deadline =
      no_wait ? Clock::time_point::min() : until.value_or(Clock::now() + kBusyTimeout);
  // With a hold, the write shares the held connection's cache; a pooled one (of a handle that
  // has listed) is taken as it is.
  auto connection =
      acquire(deadline, mode, true, hold != nullptr ? CacheSharing::shared : CacheSharing::own);
  if (!connection) return connection.error();
  Connection* held = *connection;
  sqlite3* db = held->db;
  if (hold != nullptr) {
    const bool in_held_cache = held->sharing == CacheSharing::shared && hold->holds(held->file);
    const bool wal = (in_held_cache && hold->foundWal()) || inWalMode(db);
    hold->noteJournal(wal);
    // A commit in a rollback journal syncs.
    if (no_wait && !wal) {
      writeDone(held, hold);
      return wouldWait();
    }
    held->log = {hold, !no_wait};
    sqlite3_wal_hook(db, noteLog, &held->log);
  }
  auto statement = prepare(db, sql);
  if (!statement && held->sharing == CacheSharing::shared) {
    // A schema that another connection has changed since it was read may fail to compile (a
    // column dropped: "table info has 8 columns ..."), where SQLite checks it again only at a
    // step. Checked against the file, it is read anew where it has changed, and prepared again.
    const int checked = sqlite3_exec(db, kSchemaCheck, nullptr, nullptr, nullptr);
    if (no_wait && isBusy(checked)) {
      writeDone(held, hold);
      return wouldWait();
    }
    statement = prepare(db, sql);
  }
  if (!statement) {
    const bool busy = isBusy(sqlite3_errcode(db));
    writeDone(held, hold);
    if (no_wait && busy) return wouldWait();
    return statement.error();
  }
  Result<> outcome = bindTexts(db, *statement, params);
  if (outcome && *statement != nullptr) {
    // A read needs no turn, unless it would meet the table locks of a shared cache's writer.
    if (sqlite3_stmt_readonly(*statement) != 0 && held->sharing == CacheSharing::own) {
      outcome = stepOnce(db, *statement);
    } else if (no_wait) {
      // A busy step has written nothing: the statement can run again where it may wait.
      const WriteGatePass pass = WriteGatePass::takeIfFree();
      outcome = pass.held() ? stepOnce(db, *statement) : wouldWait();
      if (!outcome && isBusy(sqlite3_errcode(db))) outcome = wouldWait();
    } else {
      // A write steps once it has this process's pass through the write gate, and holds the pass
      // until it is done.
      const Result<WriteGatePass> pass = WriteGatePass::take(held->wait.until);
      outcome = pass ? stepOnce(db, *statement) : pass.error();
    }
  }
  sqlite3_finalize(*statement);
  writeDone(held, hold);
  return outcome;
}

void StoreHandle::writeDone(Connection* connection, FileHold* hold) {
  if (connection->sharing == CacheSharing::shared) {
    {
      std::lock_guard lock(mutex_);
      --open_;
    }
    if (hold != nullptr && hold->offer(connection->db, connection->file)) {
      delete connection;  // the hold has its database connection now
    } else if (hold != nullptr && hold->holds(connection->file)) {
      // Not the cache's last connection: its close touches no file.
      closeCounted(connection->db, path_, connection->file);
      delete connection;
    } else {
      closeConnection(connection);
    }
    return;
  }
  // SQLite's own hook back, as the set-up left it.
  if (connection->log.hold != nullptr)
    sqlite3_wal_autocheckpoint(connection->db, FileHold::kCheckpointPages);
  connection->log = {};
  giveBack(connection);
}

// Flag and swap share one lock, so a connection coming back is either in the swapped list or meets
// the flag in giveBack and is closed there.
void StoreHandle::close() {
  std::vector<Connection*> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    idle.swap(idle_);
    open_ -= idle.size();
  }
  for (Connection* connection : idle) closeConnection(connection);
}

std::size_t StoreHandle::openConnections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t StoreHandle::idleConnections() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void StoreHandle::noteList() {
  // At most once a millisecond: lists on many threads would otherwise pass the line around.
  const auto now = Clock::now().time_since_epoch().count();
  if (now - last_list_.load(std::memory_order_relaxed) > kListNoteStep)
    last_list_.store(now, std::memory_order_relaxed);
}

bool StoreHandle::listedWithin(std::chrono::milliseconds span) const {
  const auto now = Clock::now().time_since_epoch().count();
  return now - last_list_.load(std::memory_order_relaxed) <
         std::chrono::duration_cast<Clock::duration>(span).count() + kListNoteStep;
}

}  // namespace quorvane::store
