/*
 * Serves blocks from malloc or mmap, chosen by size alone. The size in the header is the only
 * record of that choice, so resizing and freeing read it back to pick the matching call. A resize
 * with a mapped block on either side copies into a fresh one.
 */
#include "decode/parser_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorvane::decode {
namespace {

// A full alignment unit, not just sizeof(std::size_t), so the pointer handed out stays aligned
// like the raw one.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::size_t& sizeOf(void* raw) {
  return *static_cast<std::size_t*>(raw);
}
void* rawOf(const void* block) {
  return const_cast<char*>(static_cast<const char*>(block)) - kHeader;
}
bool mapped(std::size_t size) {
  return size >= kMappedParserBlock;
}

void* mapRaw(std::size_t size) {
  void* raw =
      ::mmap(nullptr, size + kHeader, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return raw == MAP_FAILED ? nullptr : raw;
}

}  // namespace

void* allocateParserBlock(std::size_t size) {
  void* raw = mapped(size) ? mapRaw(size) : std::malloc(size + kHeader);
  if (raw == nullptr) return nullptr;
  sizeOf(raw) = size;
  return static_cast<char*>(raw) + kHeader;
}

void* resizeParserBlock(void* block, std::size_t size) {
  if (block == nullptr) return allocateParserBlock(size);
  void* raw = rawOf(block);
  const std::size_t old = sizeOf(raw);
  // realloc serves only when both sizes are below the threshold; 200 KiB to 300 KiB crosses 256
  // KiB and is copied.
  if (!mapped(old) && !mapped(size)) {
    void* moved = std::realloc(raw, size + kHeader);
    if (moved == nullptr) return nullptr;
    sizeOf(moved) = size;
    return static_cast<char*>(moved) + kHeader;
  }
  void* fresh = allocateParserBlock(size);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, block, std::min(old, size));
  freeParserBlock(block);
  return fresh;
}

void freeParserBlock(void* block) {
  if (block == nullptr) return;
  void* raw = rawOf(block);
  const std::size_t size = sizeOf(raw);
  if (mapped(size)) {
    ::munmap(raw, size + kHeader);
  } else {
    std::free(raw);
  }
}

}  // namespace quorvane::decode
