#pragma once
// Giving memory back to the system. The allocator keeps what threads free in per-thread arenas,
// and small blocks in lists that are never merged or returned by themselves; so a thread that
// once decoded a large body would keep its peak for good. After such work, releaseFreeMemory()
// merges what is free and returns its pages, in every arena. What an arena keeps at its end is
// returned only by the arena itself, beyond a threshold that by default grows with the largest
// block freed; so limitArenas() at start-up, before any thread is made, allows fewer arenas and
// fixes the thresholds.
//
//   limitArenas(2 * usableCores() + 1);
//   ...
//   if (large) releaseFreeMemory();   // after the work, once its memory has been freed
#include <cstddef>
#include <string>

namespace quorvane {

// Texts from this size on are large: see keepOutOfArenas.
inline constexpr std::size_t kLargeText = 256 << 10;

// Gives a large text (kLargeText or more) room beyond the largest size that the allocator ever
// keeps in its arenas (32 MiB), so that its block is mapped by itself and unmapped when freed:
// it never stays behind in an arena, and freeing it never teaches the allocator to keep more
// (without the thresholds that limitArenas fixes, freeing a smaller mapped block raises the
// size from which it maps, and with it how much an arena keeps). Pages that are never touched cost
// nothing. Does nothing to a smaller text or to one that has the room already.
void keepOutOfArenas(std::string& text);

// At most `arenas` allocator arenas, shared by all threads (by default there are up to eight
// per core, one for nearly every thread). Blocks from kLargeText on are mapped by themselves,
// so that freeing one gives it back at once, and an arena returns what it keeps at its end
// beyond twice that: a burst of large answers leaves no arena holding its peak.
void limitArenas(std::size_t arenas);

// Returns the free memory of every arena to the system. Takes a moment (each arena is locked in
// turn while it is walked): meant for after large requests, not for every one.
void releaseFreeMemory();

}  // namespace quorvane
