#pragma once
// Blocks for a parser's own memory (the JSON reader's stack). Small blocks
// come from the allocator; a large one is mapped from the system and unmapped when freed, so
// that it never stays behind in an allocator arena once its body has been decoded, and freeing
// it never teaches the allocator to keep more.
//
// Each block has a header with its size in front of it; blocks must go back through
// freeParserBlock, and resizeParserBlock keeps the contents up to the smaller size.
#include <cstddef>

namespace quorvane::decode {

inline constexpr std::size_t kMappedParserBlock = 256 << 10;  // from this size on, mapped

// A block of `size` bytes, aligned like malloc's; nullptr when there is no memory.
void* allocateParserBlock(std::size_t size);
// `block` (or a new one when it is nullptr) with room for `size` bytes; nullptr, and `block`
// untouched, when there is no memory.
void* resizeParserBlock(void* block, std::size_t size);
void freeParserBlock(void* block);

}  // namespace quorvane::decode
