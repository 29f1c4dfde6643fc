#pragma once
// Read buffers of kReadBufferSize bytes, held by a connection only while it has bytes to read,
// so that an idle connection holds none. Freed blocks are kept per thread for reuse.
#include <memory>

namespace quorvane::front {

struct BlockReturn {
  void operator()(char* block) const noexcept;
};
using Block = std::unique_ptr<char[], BlockReturn>;

Block takeBlock();

}  // namespace quorvane::front
