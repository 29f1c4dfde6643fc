#include "store/connection_setup.hpp"

#include <sqlite3.h>

#include <mutex>

#include "store/error.hpp"
#include "store/handle.hpp"

namespace quorvane::store {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;

// Busy timeout first, so that the schema read of the last one waits for a lock like any
// statement does.
constexpr const char* kSetupPragmas[] = {
    "PRAGMA busy_timeout = 5000;",
    "PRAGMA locking_mode = NORMAL;",
    "PRAGMA synchronous = NORMAL;",
};

}  // namespace

void configureLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Fails harmlessly (SQLITE_MISUSE) when the library was initialized already.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
  });
}

Result<> checkThreadSafe(int threadsafe) {
  if (threadsafe == 0) return fail(std::string(kNotThreadSafe));
  return {};
}

Result<sqlite3*> openConnection(const std::string& path) {
  if (auto safe = checkThreadSafe(sqlite3_threadsafe()); !safe) return safe.error();

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr) != SQLITE_OK) {
    std::string text = errorText(db);  // before the half-opened connection goes away
    sqlite3_close_v2(db);
    return fail(std::move(text));
  }
  for (const char* pragma : kSetupPragmas) {
    if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::string text = errorText(db);
      sqlite3_close_v2(db);
      return fail(std::move(text));
    }
  }
  return db;
}

}  // namespace quorvane::store
