#include "common/free_memory.hpp"

#include <malloc.h>

namespace quorvane {

void limitArenas(std::size_t arenas) {
  ::mallopt(M_ARENA_MAX, static_cast<int>(arenas));
  // Fixed, the thresholds no longer follow the largest block freed: each large block is mapped
  // by itself and unmapped when freed, and an arena gives back what it keeps at its end beyond
  // twice that size.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeText));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kLargeText));
}

void keepOutOfArenas(std::string& text) {
  constexpr std::size_t kBeyondArenas = (32u << 20) + (64u << 10);
  if (text.size() >= kLargeText && text.capacity() < kBeyondArenas) text.reserve(kBeyondArenas);
}

void releaseFreeMemory() {
  ::malloc_trim(0);
}

}  // namespace quorvane
