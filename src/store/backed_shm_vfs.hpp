#pragma once
// A thin layer over SQLite's default VFS whose only change is in the shared memory of WAL mode:
// every region of the `-shm` file that SQLite maps is backed by storage before SQLite gets the
// pointer, so that a full disk fails the statement ("database or disk is full") instead of
// ending the process.
//
// Why: SQLite grows `-shm` by writing one byte at the end of each 4 KiB page and then writes the
// rest of the page through its mapping. On a file system with blocks smaller than a page (1 KiB
// ext4), the other blocks of the page are allocated only when the mapping is first written, and
// on a full disk that write raises SIGBUS. Here each mapped region is prefaulted writable
// (madvise MADV_POPULATE_WRITE, Linux 5.14 on), which allocates or reserves those blocks, and
// which reports a failure as a value where the write would raise the signal. No second
// descriptor on `-shm` is opened: closing one would drop the POSIX locks SQLite holds on it.
//
// Only the main database files are wrapped; journals and logs are the default VFS's own files.
// On a kernel without MADV_POPULATE_WRITE the layer passes regions through as they are.

namespace quorvane::store {

inline constexpr const char* kBackedShmVfsName = "quorvane-backed-shm";

// Registers the layer over the current default VFS and makes it the default, once per process;
// later calls do nothing. Called by configureLibrary() before the first connection. False when
// there is no default VFS to wrap or registering fails (connections then use the default).
bool registerBackedShmVfs();

}  // namespace quorvane::store
