#pragma once
// Limits on a request as read from the wire, shared by the reader and the decoders.
#include <cstdint>

namespace quorvane::http {

inline constexpr std::uint64_t kMaxBodySize = 4194304;  // declared, chunked or decoded

}  // namespace quorvane::http
