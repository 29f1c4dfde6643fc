#include "decode/xml_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace quorvane::decode {

namespace {
thread_local XmlMemory* current = nullptr;
// Each block has its size in front of it, in a header that keeps the block aligned.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::size_t rounded(std::size_t size) {
  return (size + kHeader - 1) / kHeader * kHeader;
}
}  // namespace

struct XmlMemoryAccess {
  static std::size_t& sizeOf(void* block) {
    return *reinterpret_cast<std::size_t*>(static_cast<char*>(block) - kHeader);
  }
  static bool isLast(const XmlMemory& m, void* block) {
    return static_cast<char*>(block) == m.region_ + m.last_ + kHeader;
  }

  static void* allocate(std::size_t size) {
    XmlMemory* m = current;
    if (m == nullptr || m->region_ == nullptr) return nullptr;
    const std::size_t need = kHeader + rounded(size);
    if (size > m->limit_ || need > m->limit_ - m->top_) {
      m->exceeded_ = true;
      return nullptr;
    }
    m->last_ = m->top_;
    m->top_ += need;
    void* block = m->region_ + m->last_ + kHeader;
    sizeOf(block) = size;
    return block;
  }
  // The last block grows or shrinks in place; any other one moves to the end of the region.
  static void* reallocate(void* block, std::size_t size) {
    if (block == nullptr) return allocate(size);
    XmlMemory* m = current;
    if (m == nullptr) return nullptr;
    if (isLast(*m, block)) {
      if (size > m->limit_ || rounded(size) > m->limit_ - m->last_ - kHeader) {
        m->exceeded_ = true;
        return nullptr;
      }
      m->top_ = m->last_ + kHeader + rounded(size);
      sizeOf(block) = size;
      return block;
    }
    const std::size_t old = sizeOf(block);
    void* moved = allocate(size);
    if (moved != nullptr) std::memcpy(moved, block, std::min(old, size));
    return moved;
  }
  static void release(void* block) {
    XmlMemory* m = current;
    if (block == nullptr || m == nullptr || !isLast(*m, block)) return;
    m->top_ = m->last_;  // the block before it is not known: only this one comes back
  }
};

XmlMemory::XmlMemory(std::size_t limit) : limit_(limit), outer_(current) {
  void* region = ::mmap(nullptr, limit_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region != MAP_FAILED) region_ = static_cast<char*>(region);
  current = this;
}

XmlMemory::~XmlMemory() {
  current = outer_;
  if (region_ != nullptr) ::munmap(region_, limit_);
}

const XML_Memory_Handling_Suite& XmlMemory::suite() {
  static const XML_Memory_Handling_Suite functions{
      XmlMemoryAccess::allocate, XmlMemoryAccess::reallocate, XmlMemoryAccess::release};
  return functions;
}

}  // namespace quorvane::decode
