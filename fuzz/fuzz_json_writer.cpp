// libFuzzer entry of the json_writer target (see targets.hpp).
#include <cstddef>
#include <cstdint>

#include "targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvane::fuzz::jsonWriterTarget({reinterpret_cast<const char*>(data), size});
  return 0;
}
