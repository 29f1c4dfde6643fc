// libFuzzer entry of the dispatch target (see targets.hpp).
#include <cstddef>
#include <cstdint>

#include "targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvane::fuzz::dispatchTarget({reinterpret_cast<const char*>(data), size});
  return 0;
}
