#pragma once
// Which file a path names: its device and inode. A connection remembers the file it opened, so
// that before it is used again it can tell whether the path still names that file, or whether
// the file was deleted or replaced (moved over, restored) under the running service: SQLite
// itself keeps using the file it opened, and finds its journal, log and index by the path.
#include <sys/types.h>

#include <optional>
#include <string>

namespace quorvane::store {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The file `path` names now, by one stat(); nullopt when it names none (missing, unreachable).
std::optional<FileIdentity> fileIdentityOf(const std::string& path);

// Whether `opened`, the file a connection opened (nullopt: not known), is the file `now`, the one
// the path names (nullopt: none).
inline bool sameFile(const std::optional<FileIdentity>& opened,
                     const std::optional<FileIdentity>& now) {
  return opened && now && *opened == *now;
}

}  // namespace quorvane::store
