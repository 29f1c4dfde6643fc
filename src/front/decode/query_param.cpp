// queryParam: the query string read as pairs (pairs.cpp); the first pair whose decoded key
// equals the name byte for byte gives the value.
#include <string>
#include <string_view>

#include "front/decode/decode_body.hpp"
#include "front/decode/kinds.hpp"

namespace quorvane::front::decode {

std::string queryParam(const Context& ctx, std::string_view name) {
  for (auto& [key, value] : readPairs(ctx.request().head.query)) {
    if (key == name) return std::move(value);
  }
  return {};
}

}  // namespace quorvane::front::decode
