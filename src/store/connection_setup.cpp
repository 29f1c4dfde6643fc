#include "store/connection_setup.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "store/backed_shm_vfs.hpp"
#include "store/error.hpp"
#include "store/handle.hpp"

namespace quorvane::store {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;

// After the busy timeout, which goes first so that the schema read of the last one waits for a
// lock like any statement does. "PRAGMA busy_timeout = 5000;" is set through the function that
// the pragma calls: the same setting, without parsing a statement (about 2 % of a set-up; the
// rest is opening the file and the schema read that the synchronous pragma makes, which the
// first statement would need anyway).
constexpr const char* kSetupPragmas[] = {
    "PRAGMA locking_mode = NORMAL;",
    "PRAGMA synchronous = NORMAL;",
};

// The sleeps of a busy wait: short ones while a lock of this process's own connections is the
// likely cause, then a millisecond each.
constexpr std::array<int, 4> kFirstSleepsUs = {20, 50, 100, 200};
constexpr auto kShortSleeps = std::chrono::milliseconds(20);

int waitWhileBusy(void* arg, int count) {
  auto* wait = static_cast<BusyWait*>(arg);
  const auto now = Clock::now();
  if (now >= wait->until) {
    wait->gave_up = true;
    return 0;
  }
  if (count == 0) wait->since = now;
  const auto step = static_cast<std::size_t>(count) < kFirstSleepsUs.size()
                        ? std::chrono::microseconds(kFirstSleepsUs[count])
                    : now - wait->since < kShortSleeps ? std::chrono::microseconds(200)
                                                       : std::chrono::microseconds(1000);
  std::this_thread::sleep_for(std::min<Clock::duration>(step, wait->until - now));
  return 1;
}

}  // namespace

void configureLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Fails harmlessly (SQLITE_MISUSE) when the library was initialized already.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
    // Before the first connection, so that every connection of the process maps its WAL index
    // through it.
    registerBackedShmVfs();
  });
}

Result<> checkThreadSafe(int threadsafe) {
  if (threadsafe == 0) return fail(std::string(kNotThreadSafe));
  return {};
}

Result<sqlite3*> openConnection(const std::string& path, BusyWait* wait, CacheSharing sharing) {
  if (auto safe = checkThreadSafe(sqlite3_threadsafe()); !safe) return safe.error();

  sqlite3* db = nullptr;
  const int flags = kOpenFlags | (sharing == CacheSharing::shared ? SQLITE_OPEN_SHAREDCACHE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string text = errorText(db);  // before the half-opened connection goes away
    sqlite3_close_v2(db);
    return fail(std::move(text));
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // The busy timeout set, waits go by `wait` from here on.
  if (wait != nullptr) sqlite3_busy_handler(db, waitWhileBusy, wait);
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
