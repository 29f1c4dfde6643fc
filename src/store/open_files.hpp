#pragma once
// The connections of this process to each database file, counted from the end of their set-up
// to their close. In WAL mode each of them holds a shared lock on its file while it is open, so
// a connection that closes while another counted one stays open is never the file's last one:
// its attempt to check-point on close would only fail, after marking the file as pending an
// exclusive lock for a moment, during which every connection reading the schema in its set-up
// sleeps in its busy handler. Such a close skips the attempt; the file's last close still
// check-points.
#include <string>

struct sqlite3;

namespace quorvane::store {

// Counts `db`, a connection to `path` that has gone through the connection set-up.
void countOpened(const std::string& path);

// Closes `db`, counted for `path`, and ignores errors of closing.
void closeCounted(sqlite3* db, const std::string& path);

}  // namespace quorvane::store
