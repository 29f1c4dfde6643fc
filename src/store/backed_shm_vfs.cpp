#include "store/backed_shm_vfs.hpp"

#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quorvane::store {
namespace {

// A wrapped main database file: SQLite's handle, followed in the same allocation by the default
// VFS's own file, to which every call goes.
struct WrappedFile {
  sqlite3_file base;
  sqlite3_file* inner;
};

sqlite3_vfs* g_inner = nullptr;  // the default VFS, set once before registering
sqlite3_vfs g_vfs{};
sqlite3_io_methods g_methods{};

sqlite3_file* innerOf(sqlite3_file* file) {
  return reinterpret_cast<WrappedFile*>(file)->inner;
}

// A method of a wrapped file that makes the same call on the inner file, or a call of this VFS
// that is made on the inner VFS: forwarded<&sqlite3_io_methods::xRead>,
// forwarded<&sqlite3_vfs::xAccess>.
template <auto Method>
struct Forward;
template <typename R, typename... Args, R (*sqlite3_io_methods::*Method)(sqlite3_file*, Args...)>
struct Forward<Method> {
  static R call(sqlite3_file* file, Args... args) {
    sqlite3_file* inner = innerOf(file);
    return (inner->pMethods->*Method)(inner, args...);
  }
};
template <typename R, typename... Args, R (*sqlite3_vfs::*Method)(sqlite3_vfs*, Args...)>
struct Forward<Method> {
  static R call(sqlite3_vfs*, Args... args) { return (g_inner->*Method)(g_inner, args...); }
};
template <auto Method>
constexpr auto forwarded = &Forward<Method>::call;

// Where the inner file starts: after the wrapper, aligned as SQLite aligns its allocations.
constexpr std::size_t kInnerOffset = (sizeof(WrappedFile) + 7) & ~std::size_t{7};

// Prefaults `size` bytes at `region` writable, allocating or reserving the storage behind them.
// SQLITE_OK when they are backed, or when the kernel cannot prefault (nothing to gain then).
int backRegion(volatile void* region, int size) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(region) & ~(page - 1);
  const auto end =
      (reinterpret_cast<std::uintptr_t>(region) + static_cast<std::uintptr_t>(size) + page - 1) &
      ~(page - 1);
  for (int attempt = 0; attempt < 8; ++attempt) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the region's own address, page-aligned
    if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0)
      return SQLITE_OK;
    switch (errno) {
      case EINTR:
      case EAGAIN:
        continue;
      case EFAULT:  // the write would have raised SIGBUS: no room for the page
        return SQLITE_FULL;
      case ENOMEM:
        return SQLITE_NOMEM;
      case EINVAL:  // a kernel before 5.14, or a read-only mapping: nothing to prefault
        return SQLITE_OK;
      default:
        return SQLITE_IOERR_SHMMAP;
    }
  }
  return SQLITE_IOERR_SHMMAP;
}

int fileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  sqlite3_file* inner = innerOf(file);
  int rc = inner->pMethods->xShmMap(inner, region, size, extend, out);
  // Growing the file by its one-byte writes failed for want of room: a full disk, said so.
  if (rc == SQLITE_IOERR_SHMSIZE && (errno == ENOSPC || errno == EDQUOT)) rc = SQLITE_FULL;
  if (rc == SQLITE_OK && *out != nullptr) rc = backRegion(*out, size);
  // SQLite keeps what it is given even on failure and would write there later: give nothing.
  if (rc != SQLITE_OK) *out = nullptr;
  return rc;
}

// ---- the other methods of a wrapped file go to the inner one: this one, the rest forwarded ----

int fileClose(sqlite3_file* file) {
  sqlite3_file* inner = innerOf(file);
  const int rc = inner->pMethods->xClose(inner);
  file->pMethods = nullptr;
  return rc;
}

// The methods of wrapped files, as far as the inner file's version has them. Set once, from the
// first main database file opened (the default VFS gives all its files the same version).
void fillMethods(const sqlite3_io_methods& inner) {
  using M = sqlite3_io_methods;
  g_methods = sqlite3_io_methods{};
  g_methods.iVersion = inner.iVersion;
  g_methods.xClose = fileClose;
  g_methods.xRead = forwarded<&M::xRead>;
  g_methods.xWrite = forwarded<&M::xWrite>;
  g_methods.xTruncate = forwarded<&M::xTruncate>;
  g_methods.xSync = forwarded<&M::xSync>;
  g_methods.xFileSize = forwarded<&M::xFileSize>;
  g_methods.xLock = forwarded<&M::xLock>;
  g_methods.xUnlock = forwarded<&M::xUnlock>;
  g_methods.xCheckReservedLock = forwarded<&M::xCheckReservedLock>;
  g_methods.xFileControl = forwarded<&M::xFileControl>;
  g_methods.xSectorSize = forwarded<&M::xSectorSize>;
  g_methods.xDeviceCharacteristics = forwarded<&M::xDeviceCharacteristics>;
  if (inner.iVersion >= 2) {
    g_methods.xShmMap = inner.xShmMap ? fileShmMap : nullptr;
    g_methods.xShmLock = inner.xShmLock ? forwarded<&M::xShmLock> : nullptr;
    g_methods.xShmBarrier = inner.xShmBarrier ? forwarded<&M::xShmBarrier> : nullptr;
    g_methods.xShmUnmap = inner.xShmUnmap ? forwarded<&M::xShmUnmap> : nullptr;
  }
  if (inner.iVersion >= 3) {
    g_methods.xFetch = inner.xFetch ? forwarded<&M::xFetch> : nullptr;
    g_methods.xUnfetch = inner.xUnfetch ? forwarded<&M::xUnfetch> : nullptr;
  }
}

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  // Other files (journals, logs, temporary files) are the inner VFS's own, in place: the room
  // SQLite gives is larger than theirs.
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0)
    return g_inner->xOpen(g_inner, name, file, flags, out_flags);
  auto* wrapped = reinterpret_cast<WrappedFile*>(file);
  wrapped->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kInnerOffset);
  wrapped->base.pMethods = nullptr;
  const int rc = g_inner->xOpen(g_inner, name, wrapped->inner, flags, out_flags);
  // A failed open may still leave methods to close with (SQLite calls xClose then).
  if (wrapped->inner->pMethods == nullptr) return rc;
  static std::once_flag methods_filled;
  std::call_once(methods_filled, [&] { fillMethods(*wrapped->inner->pMethods); });
  wrapped->base.pMethods = &g_methods;
  return rc;
}

// ---- the VFS's own calls go to the inner VFS: forwarded, this one only where it has it ----

int vfsGetLastError(sqlite3_vfs*, int size, char* out) {
  return g_inner->xGetLastError ? g_inner->xGetLastError(g_inner, size, out) : 0;
}

bool registerOnce() {
  using V = sqlite3_vfs;
  g_inner = sqlite3_vfs_find(nullptr);
  if (g_inner == nullptr) return false;
  g_vfs.iVersion = g_inner->iVersion;
  g_vfs.szOsFile = static_cast<int>(kInnerOffset) + g_inner->szOsFile;
  g_vfs.mxPathname = g_inner->mxPathname;
  g_vfs.zName = kBackedShmVfsName;
  g_vfs.xOpen = vfsOpen;
  g_vfs.xDelete = forwarded<&V::xDelete>;
  g_vfs.xAccess = forwarded<&V::xAccess>;
  g_vfs.xFullPathname = forwarded<&V::xFullPathname>;
  g_vfs.xDlOpen = g_inner->xDlOpen ? forwarded<&V::xDlOpen> : nullptr;
  g_vfs.xDlError = g_inner->xDlError ? forwarded<&V::xDlError> : nullptr;
  g_vfs.xDlSym = g_inner->xDlSym ? forwarded<&V::xDlSym> : nullptr;
  g_vfs.xDlClose = g_inner->xDlClose ? forwarded<&V::xDlClose> : nullptr;
  g_vfs.xRandomness = forwarded<&V::xRandomness>;
  g_vfs.xSleep = forwarded<&V::xSleep>;
  g_vfs.xCurrentTime = forwarded<&V::xCurrentTime>;
  g_vfs.xGetLastError = vfsGetLastError;
  if (g_inner->iVersion >= 2)
    g_vfs.xCurrentTimeInt64 =
        g_inner->xCurrentTimeInt64 ? forwarded<&V::xCurrentTimeInt64> : nullptr;
  if (g_inner->iVersion >= 3) {
    g_vfs.xSetSystemCall = g_inner->xSetSystemCall ? forwarded<&V::xSetSystemCall> : nullptr;
    g_vfs.xGetSystemCall = g_inner->xGetSystemCall ? forwarded<&V::xGetSystemCall> : nullptr;
    g_vfs.xNextSystemCall = g_inner->xNextSystemCall ? forwarded<&V::xNextSystemCall> : nullptr;
  }
  return sqlite3_vfs_register(&g_vfs, 1) == SQLITE_OK;
}

}  // namespace

bool registerBackedShmVfs() {
  static const bool registered = registerOnce();
  return registered;
}

}  // namespace quorvane::store
