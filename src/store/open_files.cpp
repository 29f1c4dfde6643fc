/*
 * Counts this process's open connections per path and closes them by that count: unless the
 * closing one is the path's last, its check-point is switched off first.
 */
#include "store/open_files.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <map>
#include <mutex>

namespace quorvane::store {
namespace {

struct OpenFiles {
  std::mutex mutex;
  std::map<std::string, std::size_t, std::less<>> connections;
};

OpenFiles& openFiles() {
  static OpenFiles files;
  return files;
}

}  // namespace

void countOpened(const std::string& path) {
  OpenFiles& files = openFiles();
  std::lock_guard lock(files.mutex);
  ++files.connections[path];
}

void closeCounted(sqlite3* db, const std::string& path) {
  bool others_stay_open = false;
  {
    OpenFiles& files = openFiles();
    std::lock_guard lock(files.mutex);
    auto it = files.connections.find(path);
    if (it != files.connections.end()) {
      // Read before the decrement: a count of 2 means one other stays open, a count of 1 means
      // none.
      others_stay_open = it->second > 1;
      if (--it->second == 0) files.connections.erase(it);
    }
  }
  if (others_stay_open) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(db);
}

}  // namespace quorvane::store
