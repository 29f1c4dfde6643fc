// libFuzzer entry of the decode_body target (see targets.hpp).
#include <cstddef>
#include <cstdint>

#include "targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvane::fuzz::decodeBodyTarget({reinterpret_cast<const char*>(data), size});
  return 0;
}
