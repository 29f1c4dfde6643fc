#include "store/open_files.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::store {
namespace {

// The open connections to one path, by the file they opened.
struct PathFiles {
  std::size_t connections = 0;
  std::vector<std::pair<std::optional<FileIdentity>, std::size_t>> by_file;
};

struct OpenFiles {
  // Lock order: `pools_mutex` before a pool's own lock, before `mutex`.
  std::mutex pools_mutex;
  std::multimap<std::string, IdlePool*, std::less<>> pools;
  std::mutex mutex;
  std::map<std::string, PathFiles, std::less<>> paths;
};

OpenFiles& openFiles() {
  static OpenFiles files;
  return files;
}

// Whether a connection to a file other than `current` is open at `path`.
bool othersOpen(OpenFiles& files, const std::string& path,
                const std::optional<FileIdentity>& current) {
  std::lock_guard lock(files.mutex);
  const auto it = files.paths.find(path);
  if (it == files.paths.end()) return false;
  return std::any_of(it->second.by_file.begin(), it->second.by_file.end(),
                     [&](const auto& entry) { return !sameFile(entry.first, current); });
}

}  // namespace

void addPool(const std::string& path, IdlePool* pool) {
  OpenFiles& files = openFiles();
  std::lock_guard lock(files.pools_mutex);
  files.pools.emplace(path, pool);
}

void removePool(const std::string& path, IdlePool* pool) {
  OpenFiles& files = openFiles();
  std::lock_guard lock(files.pools_mutex);
  auto [begin, end] = files.pools.equal_range(path);
  for (auto it = begin; it != end; ++it) {
    if (it->second == pool) {
      files.pools.erase(it);
      return;
    }
  }
}

void countOpened(const std::string& path, const std::optional<FileIdentity>& file) {
  OpenFiles& files = openFiles();
  std::lock_guard lock(files.mutex);
  PathFiles& at = files.paths[path];
  ++at.connections;
  for (auto& [opened, count] : at.by_file) {
    if (opened == file) {
      ++count;
      return;
    }
  }
  at.by_file.emplace_back(file, 1);
}

void closeCounted(sqlite3* db, const std::string& path, const std::optional<FileIdentity>& file,
                  bool replaced) {
  if (replaced) {
    // Nothing in rollback-journal mode. Fails harmlessly where another connection still reads
    // the old log; the last one to close empties it.
    sqlite3_busy_handler(db, nullptr, nullptr);
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  bool others_stay_open = false;
  {
    OpenFiles& files = openFiles();
    std::lock_guard lock(files.mutex);
    auto it = files.paths.find(path);
    if (it != files.paths.end()) {
      PathFiles& at = it->second;
      others_stay_open = at.connections > 1;
      auto entry = std::find_if(at.by_file.begin(), at.by_file.end(),
                                [&](const auto& e) { return e.first == file; });
      if (entry != at.by_file.end() && --entry->second == 0) at.by_file.erase(entry);
      if (--at.connections == 0) files.paths.erase(it);
    }
  }
  if (others_stay_open) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(db);
}

bool closeOtherFiles(const std::string& path, const std::optional<FileIdentity>& current,
                     std::chrono::steady_clock::time_point until) {
  OpenFiles& files = openFiles();
  // The usual case, a path that names the file every connection opened: one look.
  if (!othersOpen(files, path, current)) return true;
  for (;;) {
    {
      std::lock_guard lock(files.pools_mutex);
      auto [begin, end] = files.pools.equal_range(path);
      for (auto it = begin; it != end; ++it) it->second->closeIdleNotOf(current);
    }
    if (!othersOpen(files, path, current)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    // Those in use are closed within one statement or list, where they are reused or given back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace quorvane::store
