#pragma once
// Memory for the XML parser: one region of its own per document, mapped from the system with
// room for a budget and unmapped when the document is done. An allocation that would pass the
// budget fails, which the parser reports as running out of memory; so what one document makes
// the parser keep (open elements, attributes, names) is bounded whatever its shape, and none
// of it stays behind in the allocator's arenas afterwards.
//
//   XmlMemory memory(limit);                       // the calling thread's region from now on
//   XML_Parser p = XML_ParserCreate_MM("UTF-8", &XmlMemory::suite(), nullptr);
//   ... parse ...; XML_ParserFree(p);              // before `memory` goes
//   if (memory.exceeded()) ...                     // the parser met the limit
//
// Blocks are taken one after another from the region; a freed block is taken back only when it
// is the last one, and the last one grows in place. The parser frees little while it parses
// (it keeps its element and text buffers for reuse), so this costs about what it keeps. Pages
// of the region that are never touched cost nothing. A parser must be made and freed on the
// thread that made `memory`, while it lives.
#include <expat.h>

#include <cstddef>

namespace quorvane::decode {

class XmlMemory {
 public:
  explicit XmlMemory(std::size_t limit);
  ~XmlMemory();
  XmlMemory(const XmlMemory&) = delete;
  XmlMemory& operator=(const XmlMemory&) = delete;

  // True once an allocation was refused.
  bool exceeded() const { return exceeded_; }
  std::size_t limit() const { return limit_; }
  // Bytes of the region taken so far.
  std::size_t inUse() const { return top_; }

  static const XML_Memory_Handling_Suite& suite();

 private:
  friend struct XmlMemoryAccess;
  std::size_t limit_;
  char* region_ = nullptr;  // `limit_` bytes, or nullptr when it could not be mapped
  std::size_t top_ = 0;     // the start of the free part
  std::size_t last_ = 0;    // where the last block's header begins
  bool exceeded_ = false;
  XmlMemory* outer_;
};

}  // namespace quorvane::decode
