#include "store/handle.hpp"

#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <utility>

#include "common/quote.hpp"
#include "store/connection_setup.hpp"
#include "store/error.hpp"
#include "store/open_files.hpp"
#include "store/statements.hpp"
#include "store/values.hpp"
#include "store/write_gate.hpp"

namespace quorvane::store {
namespace {

constexpr int kFieldCount = static_cast<int>(kInfoFieldCount);
constexpr std::string_view kWouldWait = "the list would wait for a connection or a lock";

bool isBusy(int rc) {
  return (rc & 0xff) == SQLITE_BUSY;
}

Error wouldWait() {
  return Error{std::string(kWouldWait), ErrorCode::would_wait};
}

Result<sqlite3_stmt*> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sql.size() > INT_MAX || sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()),
                                                 &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return fail(sql.size() > INT_MAX ? sqlite3_errstr(SQLITE_TOOBIG) : errorText(db));
  }
  return statement;
}

Result<> bindTexts(sqlite3* db, sqlite3_stmt* statement, std::span<const std::string_view> params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string_view text = params[i];
    if (text.size() > INT_MAX) return fail(sqlite3_errstr(SQLITE_TOOBIG));
    // A non-null pointer even for an empty text: a null one would bind NULL.
    const char* bytes = text.empty() ? "" : text.data();
    if (sqlite3_bind_text(statement, static_cast<int>(i + 1), bytes, static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      return fail(errorText(db));
    }
  }
  return {};
}

// The connection a thread keeps between its lists, and whether it keeps one at all.
struct KeptConnection {
  StoreHandle* owner = nullptr;
  Connection* connection = nullptr;
  bool keeps = false;
};
thread_local KeptConnection t_kept;

}  // namespace

struct Connection {
  sqlite3* db = nullptr;
  BusyWait wait;
  // The list statement, prepared at the connection's first list and reset after each one: a
  // prepare costs about as much as fetching a hundred rows.
  sqlite3_stmt* list = nullptr;
};

// ---- Cursor ----

Cursor::Cursor(StoreHandle* owner, Connection* connection, sqlite3_stmt* statement, WaitMode mode)
    : owner_(owner),
      connection_(connection),
      db_(connection->db),
      statement_(statement),
      mode_(mode) {}

Cursor::Cursor(Cursor&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      connection_(std::exchange(other.connection_, nullptr)),
      db_(std::exchange(other.db_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)),
      fetch_error_(std::move(other.fetch_error_)),
      mode_(other.mode_),
      types_(other.types_),
      types_known_(other.types_known_) {}

Cursor& Cursor::operator=(Cursor&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    connection_ = std::exchange(other.connection_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
    fetch_error_ = std::move(other.fetch_error_);
    mode_ = other.mode_;
    types_ = other.types_;
    types_known_ = other.types_known_;
  }
  return *this;
}

Cursor::~Cursor() {
  release();
}

void Cursor::release() {
  // The statement stays with its connection, reset: its result and error are read already.
  if (statement_ != nullptr) sqlite3_reset(statement_);
  statement_ = nullptr;
  if (connection_ != nullptr && owner_ != nullptr) owner_->listDone(connection_);
  connection_ = nullptr;
  db_ = nullptr;
}

bool Cursor::step() {
  if (statement_ == nullptr) return false;
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE)
    fetch_error_ = mode_ == WaitMode::no_wait && isBusy(rc) ? wouldWait() : fail(errorText(db_));
  release();
  return false;
}

Result<> Cursor::finished() const {
  if (fetch_error_) return *fetch_error_;
  return {};
}

Result<> Cursor::readTexts(RowTexts& row) const {
  row.filled = 0;
  if (statement_ == nullptr) return fail("no current row");
  const int columns = sqlite3_column_count(statement_);
  if (columns != kFieldCount) {
    return fail("row has " + std::to_string(columns) + " columns, " + std::to_string(kFieldCount) +
                " fields to fill");
  }
  if (!types_known_) {
    for (int i = 0; i < kFieldCount; ++i) {
      types_[i] = declaredTypeOf(sqlite3_column_decltype(statement_, i));
    }
    types_known_ = true;
  }
  // The connection's mutex is held for the whole row: the calls inside then re-enter it instead
  // of taking it anew, one atomic operation for the row instead of several per value.
  sqlite3_mutex* mutex = sqlite3_db_mutex(db_);
  sqlite3_mutex_enter(mutex);
  for (int i = 0; i < kFieldCount; ++i) {
    sqlite3_value* value = sqlite3_column_value(statement_, i);
    if (const auto bytes = storedBytes(value, types_[i])) {
      row.columns[i] = *bytes;
    } else if (auto converted = valueText(value, types_[i], row.converted[i]); converted) {
      row.columns[i] = row.converted[i];
    } else {
      const char* name = sqlite3_column_name(statement_, i);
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
  for (std::size_t i = 0; i < texts.filled; ++i) fields[i].value->assign(texts.columns[i]);
  return outcome;
}

// ---- StoreHandle ----

StoreHandle::StoreHandle(std::string path) : path_(std::move(path)) {
  configureLibrary();
}

StoreHandle::~StoreHandle() {
  close();
}

Result<Connection*> StoreHandle::acquire(Clock::time_point until, WaitMode mode) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("the store handle is closed");
    if (!idle_.empty()) {
      Connection* connection = idle_.back();
      idle_.pop_back();
      connection->wait.until = until;
      return connection;
    }
  }
  // A thread that keeps its connection opens one even without waiting: the set-up then gives up
  // at once where it meets a lock, and the connection serves the thread's next lists.
  if (mode == WaitMode::no_wait && !t_kept.keeps) return wouldWait();
  // Opened outside the lock: no request waits for another one's set-up.
  auto connection = std::make_unique<Connection>();
  connection->wait.until = until;
  auto db = openConnection(path_, &connection->wait);
  if (!db) return mode == WaitMode::no_wait && connection->wait.gave_up ? wouldWait() : db.error();
  connection->db = *db;
  countOpened(path_);
  std::lock_guard lock(mutex_);
  ++open_;
  return connection.release();
}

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
  closeCounted(connection->db, path_);
  delete connection;
}

void StoreHandle::keepListConnectionsOnThisThread() {
  t_kept.keeps = true;
}

void StoreHandle::releaseKeptConnection() {
  if (t_kept.connection == nullptr) return;
  StoreHandle* owner = std::exchange(t_kept.owner, nullptr);
  owner->giveBack(std::exchange(t_kept.connection, nullptr));
}

void StoreHandle::listDone(Connection* connection) {
  if (t_kept.keeps && t_kept.connection == nullptr && !closed_.load(std::memory_order_relaxed)) {
    t_kept.owner = this;
    t_kept.connection = connection;
    return;
  }
  giveBack(connection);
}

std::optional<Connection*> StoreHandle::takeKept(Clock::time_point until) {
  // One kept for another handle, or for this one after close(), goes back (to be closed there).
  if (t_kept.connection != nullptr &&
      (t_kept.owner != this || closed_.load(std::memory_order_acquire))) {
    releaseKeptConnection();
  }
  if (t_kept.connection == nullptr) return std::nullopt;
  t_kept.owner = nullptr;
  Connection* connection = std::exchange(t_kept.connection, nullptr);
  connection->wait.until = until;
  return connection;
}

Result<Cursor> StoreHandle::list(WaitMode mode) {
  const bool no_wait = mode == WaitMode::no_wait;
  // Without waiting: a busy statement gives up at once.
  const auto until = no_wait ? Clock::time_point::min() : Clock::now() + kBusyTimeout;
  const std::optional<Connection*> kept = takeKept(until);
  Result<Connection*> connection = kept ? Result<Connection*>(*kept) : acquire(until, mode);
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
  return Cursor(this, held, held->list, mode);
}

Result<> StoreHandle::run(std::string_view sql, std::span<const std::string_view> params,
                          std::optional<Clock::time_point> until) {
  auto connection = acquire(until.value_or(Clock::now() + kBusyTimeout), WaitMode::may_wait);
  if (!connection) return connection.error();
  sqlite3* db = (*connection)->db;
  auto statement = prepare(db, sql);
  if (!statement) {
    giveBack(*connection);
    return statement.error();
  }
  Result<> outcome = bindTexts(db, *statement, params);
  if (outcome && *statement != nullptr) {
    std::optional<Result<WriteTurn>> turn;
    if (sqlite3_stmt_readonly(*statement) == 0) {
      turn.emplace(WriteTurn::take((*connection)->wait.until));
      if (!*turn) outcome = turn->error();
    }
    if (outcome) {
      const int rc = sqlite3_step(*statement);
      if (rc != SQLITE_DONE && rc != SQLITE_ROW) outcome = fail(errorText(db));
    }
  }
  sqlite3_finalize(*statement);
  giveBack(*connection);
  return outcome;
}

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

}  // namespace quorvane::store
