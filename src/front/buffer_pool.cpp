/*
 * Recycles read buffers through per-thread free lists; a block joins the list of the thread that
 * frees it.
 */
#include "front/buffer_pool.hpp"

#include <vector>

#include "front/settings.hpp"

namespace quorvane::front {
namespace {

constexpr std::size_t kKeptPerThread = 256;

struct FreeBlocks {
  std::vector<char*> blocks;
  // With this room push_back never allocates, so it cannot throw inside the noexcept deleter.
  FreeBlocks() { blocks.reserve(kKeptPerThread); }
  ~FreeBlocks() {
    for (char* b : blocks) delete[] b;
  }
};

FreeBlocks& freeBlocks() {
  thread_local FreeBlocks free;
  return free;
}

}  // namespace

void BlockReturn::operator()(char* block) const noexcept {
  auto& free = freeBlocks().blocks;
  if (free.size() < kKeptPerThread) {
    free.push_back(block);
  } else {
    delete[] block;
  }
}

Block takeBlock() {
  auto& free = freeBlocks().blocks;
  // Callers must not rely on the contents: new blocks are uninitialised, reused ones keep old
  // bytes.
  if (free.empty()) return Block(new char[kReadBufferSize]);
  char* b = free.back();
  free.pop_back();
  return Block(b);
}

}  // namespace quorvane::front
