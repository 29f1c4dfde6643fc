/*
 * Turns a path into its device and inode; any stat failure gives nullopt, which sameFile never
 * matches.
 */
#include "store/file_identity.hpp"

#include <sys/stat.h>

namespace quorvane::store {

std::optional<FileIdentity> fileIdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace quorvane::store
