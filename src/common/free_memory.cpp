#include "common/free_memory.hpp"

#include <malloc.h>

namespace quorvane {

void limitArenas(std::size_t arenas) {
  ::mallopt(M_ARENA_MAX, static_cast<int>(arenas));
}

void keepOutOfArenas(std::string& text) {
  constexpr std::size_t kBeyondArenas = (32u << 20) + (64u << 10);
  if (text.size() >= kLargeText && text.capacity() < kBeyondArenas) text.reserve(kBeyondArenas);
}

void releaseFreeMemory() {
  ::malloc_trim(0);
}

}  // namespace quorvane
