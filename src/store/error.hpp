#pragma once
// Error texts of the store: the one text that a store failure carries to the callers.
#include <string>
#include <string_view>

struct sqlite3;

namespace quorvane::store {

// The error text of the last SQLite failure on `db` (which may be a half-opened connection, or
// null when SQLite could not even allocate one): sqlite3_errmsg, or sqlite3_errstr of the code
// when that message is empty, completed by errorTextOf below from the connection's primary and
// extended codes and its sqlite3_system_errno.
std::string errorText(sqlite3* db);

// `message`, followed by ": " and systemErrorText(system_errno) when `primary` is SQLITE_CANTOPEN,
// or SQLITE_IOERR with `extended` other than SQLITE_IOERR_NOMEM, and `system_errno` is not 0.
// Otherwise `message` alone.
std::string errorTextOf(std::string_view message, int primary, int extended, int system_errno);

// Lower-case description of an operating-system error number ("no such file or directory");
// "errno N" for a number that has none.
std::string systemErrorText(int number);

}  // namespace quorvane::store
