#pragma once
// The connection set-up that every new database connection of a store handle goes through.
#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"

struct sqlite3;

namespace quorvane::store {

// How long a statement waits for a lock held by another connection before it fails.
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr std::chrono::milliseconds kBusyTimeout{kBusyTimeoutMs};

using Clock = std::chrono::steady_clock;

// Until when the statements of one connection wait for a lock, set before each statement. A
// connection that has one waits in short sleeps (tens of microseconds at first, 200 us for the
// first 20 ms, a millisecond after that) instead of SQLite's default steps of up to 100 ms:
// locks between this process's own connections last about as long as one statement or one
// commit, and a waiter should go on as soon as it is free; a lock held longer (by another
// process) costs few wake-ups. A time in the past: a busy statement fails at once.
struct BusyWait {
  Clock::time_point until;
  Clock::time_point since{};  // of the current wait
  bool gave_up = false;       // a statement met a lock after `until` and failed
};

inline constexpr std::string_view kNotThreadSafe =
    "sqlite library was not compiled for thread-safe operation";

// Fails with kNotThreadSafe when `threadsafe` (a value of sqlite3_threadsafe) is 0.
Result<> checkThreadSafe(int threadsafe);

// Whether a connection has a page cache of its own, or shares one with this process's other
// connections to the same file that share theirs (SQLite's shared-cache mode): the write
// connections of a held file (store/file_hold.hpp). A connection that shares finds the schema
// that the first one read, and the pages that the writes before it read and wrote, so that its
// set-up reads nothing from the file. Connections that share one cache meet in SQLite's table
// locks instead of the file lock, which fail at once instead of waiting: only connections whose
// statements take turns (store/write_gate.hpp) may share.
enum class CacheSharing { own, shared };

// Opens `path` (read-write, create, full mutex, URI filenames, and the shared cache where
// `sharing` says so; a missing file is created empty)
// and sets, in this order, the busy timeout of "PRAGMA busy_timeout = 5000;" (through
// sqlite3_busy_timeout, which the pragma calls), "PRAGMA locking_mode = NORMAL;" and
// "PRAGMA synchronous = NORMAL;" (the last reads the schema, so a file that is not a database or
// is locked fails there). On success the caller owns the connection and closes it with
// sqlite3_close_v2. On any failure the connection is already closed and the error text is
// returned: kNotThreadSafe, or the SQLite error text of the failed step (store/error.hpp).
// With `wait`, the connection waits for locks by it from the busy timeout on, the
// set-up's schema read included; `wait` must outlive the connection.
Result<sqlite3*> openConnection(const std::string& path, BusyWait* wait = nullptr,
                                CacheSharing sharing = CacheSharing::own);

}  // namespace quorvane::store
