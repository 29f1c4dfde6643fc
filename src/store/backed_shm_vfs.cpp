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

// ---- the other methods of a wrapped file go to the inner one ----

int fileClose(sqlite3_file* file) {
  sqlite3_file* inner = innerOf(file);
  const int rc = inner->pMethods->xClose(inner);
  file->pMethods = nullptr;
  return rc;
}
int fileRead(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  return innerOf(f)->pMethods->xRead(innerOf(f), data, amount, offset);
}
int fileWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  return innerOf(f)->pMethods->xWrite(innerOf(f), data, amount, offset);
}
int fileTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return innerOf(f)->pMethods->xTruncate(innerOf(f), size);
}
int fileSync(sqlite3_file* f, int flags) {
  return innerOf(f)->pMethods->xSync(innerOf(f), flags);
}
int fileSize(sqlite3_file* f, sqlite3_int64* size) {
  return innerOf(f)->pMethods->xFileSize(innerOf(f), size);
}
int fileLock(sqlite3_file* f, int level) {
  return innerOf(f)->pMethods->xLock(innerOf(f), level);
}
int fileUnlock(sqlite3_file* f, int level) {
  return innerOf(f)->pMethods->xUnlock(innerOf(f), level);
}
int fileCheckReservedLock(sqlite3_file* f, int* out) {
  return innerOf(f)->pMethods->xCheckReservedLock(innerOf(f), out);
}
int fileControl(sqlite3_file* f, int op, void* arg) {
  return innerOf(f)->pMethods->xFileControl(innerOf(f), op, arg);
}
int fileSectorSize(sqlite3_file* f) {
  return innerOf(f)->pMethods->xSectorSize(innerOf(f));
}
int fileDeviceCharacteristics(sqlite3_file* f) {
  return innerOf(f)->pMethods->xDeviceCharacteristics(innerOf(f));
}
int fileShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return innerOf(f)->pMethods->xShmLock(innerOf(f), offset, n, flags);
}
void fileShmBarrier(sqlite3_file* f) {
  innerOf(f)->pMethods->xShmBarrier(innerOf(f));
}
int fileShmUnmap(sqlite3_file* f, int delete_flag) {
  return innerOf(f)->pMethods->xShmUnmap(innerOf(f), delete_flag);
}
int fileFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return innerOf(f)->pMethods->xFetch(innerOf(f), offset, amount, out);
}
int fileUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* at) {
  return innerOf(f)->pMethods->xUnfetch(innerOf(f), offset, at);
}

// The methods of wrapped files, as far as the inner file's version has them. Set once, from the
// first main database file opened (the default VFS gives all its files the same version).
void fillMethods(const sqlite3_io_methods& inner) {
  g_methods = sqlite3_io_methods{};
  g_methods.iVersion = inner.iVersion;
  g_methods.xClose = fileClose;
  g_methods.xRead = fileRead;
  g_methods.xWrite = fileWrite;
  g_methods.xTruncate = fileTruncate;
  g_methods.xSync = fileSync;
  g_methods.xFileSize = fileSize;
  g_methods.xLock = fileLock;
  g_methods.xUnlock = fileUnlock;
  g_methods.xCheckReservedLock = fileCheckReservedLock;
  g_methods.xFileControl = fileControl;
  g_methods.xSectorSize = fileSectorSize;
  g_methods.xDeviceCharacteristics = fileDeviceCharacteristics;
  if (inner.iVersion >= 2) {
    g_methods.xShmMap = inner.xShmMap ? fileShmMap : nullptr;
    g_methods.xShmLock = inner.xShmLock ? fileShmLock : nullptr;
    g_methods.xShmBarrier = inner.xShmBarrier ? fileShmBarrier : nullptr;
    g_methods.xShmUnmap = inner.xShmUnmap ? fileShmUnmap : nullptr;
  }
  if (inner.iVersion >= 3) {
    g_methods.xFetch = inner.xFetch ? fileFetch : nullptr;
    g_methods.xUnfetch = inner.xUnfetch ? fileUnfetch : nullptr;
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

// ---- the VFS's own calls go to the inner VFS ----

int vfsDelete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_inner->xDelete(g_inner, name, sync_dir);
}
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_inner->xAccess(g_inner, name, flags, out);
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_inner->xFullPathname(g_inner, name, size, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) {
  return g_inner->xDlOpen(g_inner, name);
}
void vfsDlError(sqlite3_vfs*, int size, char* out) {
  g_inner->xDlError(g_inner, size, out);
}
void (*vfsDlSym(sqlite3_vfs*, void* library, const char* symbol))() {
  return g_inner->xDlSym(g_inner, library, symbol);
}
void vfsDlClose(sqlite3_vfs*, void* library) {
  g_inner->xDlClose(g_inner, library);
}
int vfsRandomness(sqlite3_vfs*, int size, char* out) {
  return g_inner->xRandomness(g_inner, size, out);
}
int vfsSleep(sqlite3_vfs*, int microseconds) {
  return g_inner->xSleep(g_inner, microseconds);
}
int vfsCurrentTime(sqlite3_vfs*, double* out) {
  return g_inner->xCurrentTime(g_inner, out);
}
int vfsGetLastError(sqlite3_vfs*, int size, char* out) {
  return g_inner->xGetLastError ? g_inner->xGetLastError(g_inner, size, out) : 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_inner->xCurrentTimeInt64(g_inner, out);
}
int vfsSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return g_inner->xSetSystemCall(g_inner, name, call);
}
sqlite3_syscall_ptr vfsGetSystemCall(sqlite3_vfs*, const char* name) {
  return g_inner->xGetSystemCall(g_inner, name);
}
const char* vfsNextSystemCall(sqlite3_vfs*, const char* name) {
  return g_inner->xNextSystemCall(g_inner, name);
}

bool registerOnce() {
  g_inner = sqlite3_vfs_find(nullptr);
  if (g_inner == nullptr) return false;
  g_vfs.iVersion = g_inner->iVersion;
  g_vfs.szOsFile = static_cast<int>(kInnerOffset) + g_inner->szOsFile;
  g_vfs.mxPathname = g_inner->mxPathname;
  g_vfs.zName = kBackedShmVfsName;
  g_vfs.xOpen = vfsOpen;
  g_vfs.xDelete = vfsDelete;
  g_vfs.xAccess = vfsAccess;
  g_vfs.xFullPathname = vfsFullPathname;
  g_vfs.xDlOpen = g_inner->xDlOpen ? vfsDlOpen : nullptr;
  g_vfs.xDlError = g_inner->xDlError ? vfsDlError : nullptr;
  g_vfs.xDlSym = g_inner->xDlSym ? vfsDlSym : nullptr;
  g_vfs.xDlClose = g_inner->xDlClose ? vfsDlClose : nullptr;
  g_vfs.xRandomness = vfsRandomness;
  g_vfs.xSleep = vfsSleep;
  g_vfs.xCurrentTime = vfsCurrentTime;
  g_vfs.xGetLastError = vfsGetLastError;
  if (g_inner->iVersion >= 2)
    g_vfs.xCurrentTimeInt64 = g_inner->xCurrentTimeInt64 ? vfsCurrentTimeInt64 : nullptr;
  if (g_inner->iVersion >= 3) {
    g_vfs.xSetSystemCall = g_inner->xSetSystemCall ? vfsSetSystemCall : nullptr;
    g_vfs.xGetSystemCall = g_inner->xGetSystemCall ? vfsGetSystemCall : nullptr;
    g_vfs.xNextSystemCall = g_inner->xNextSystemCall ? vfsNextSystemCall : nullptr;
  }
  return sqlite3_vfs_register(&g_vfs, 1) == SQLITE_OK;
}

}  // namespace

bool registerBackedShmVfs() {
  static const bool registered = registerOnce();
  return registered;
}

}  // namespace quorvane::store
