#pragma once
// The connections of this process to each database file, counted from the end of their set-up
// to their close, by path and by the file they opened there.
//
// Closing: in WAL mode each connection holds a shared lock on its file while it is open, so a
// connection that closes while another counted one to the same path stays open is never the
// file's last one: its attempt to check-point on close would only fail, after marking the file
// as pending an exclusive lock for a moment, during which every connection reading the schema
// in its set-up sleeps in its busy handler. Such a close skips the attempt; the file's last
// close still check-points.
//
// Replacing: SQLite finds a database's log and index files by the path. While a connection to a
// file that the path no longer names (deleted, or another file moved there) stays open, that
// file's log and index stay at the path, and a new connection to the file there now would take
// them for its own (and mix two databases into one). So before a new connection opens, every
// connection of this process to another file at the path is closed first: the idle ones of every
// pool at once, those in use when they are next reused or come back to their pool.
#include <chrono>
#include <optional>
#include <string>

#include "store/file_identity.hpp"

struct sqlite3;

namespace quorvane::store {

// A pool of idle connections to one path (a store handle's), as the registry sees it.
class IdlePool {
 public:
  // Takes the idle connections that are not to `current` (the file the path names; nullopt:
  // none) out of the pool and closes them.
  virtual void closeIdleNotOf(const std::optional<FileIdentity>& current) = 0;

 protected:
  IdlePool() = default;
  IdlePool(const IdlePool&) = default;
  IdlePool& operator=(const IdlePool&) = default;
  ~IdlePool() = default;
};

// A pool of connections to `path`, from its creation to its end (remove before it goes).
void addPool(const std::string& path, IdlePool* pool);
void removePool(const std::string& path, IdlePool* pool);

// Counts `db`, a connection to `path` that has gone through the connection set-up, as one to
// `file` (nullopt: not known, for instance because the path changed during the set-up).
void countOpened(const std::string& path, const std::optional<FileIdentity>& file);

// Closes `db`, counted for `path` and `file`, and ignores errors of closing.
// With `replaced` (the path no longer names `file`), first check-points the old file's log into
// it and empties the log, without waiting: SQLite does not check-point a moved file when it
// closes, and leaves its log at the path, where a connection to the new file would read it as
// its own.
void closeCounted(sqlite3* db, const std::string& path, const std::optional<FileIdentity>& file,
                  bool replaced = false);

// Before a new connection to `path` opens, `current` being the file the path names now: closes
// the idle connections to other files in every pool of the path, and waits until `until` (not at
// all when it has passed) for those in use to be closed where they are reused or come back.
// False when some are still open then.
bool closeOtherFiles(const std::string& path, const std::optional<FileIdentity>& current,
                     std::chrono::steady_clock::time_point until);

}  // namespace quorvane::store
