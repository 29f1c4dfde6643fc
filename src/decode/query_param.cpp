// queryParam: the query string read as pairs (pairs.cpp); the first pair whose decoded key
// equals the name byte for byte gives the value.
#include <string>
#include <string_view>

#include "decode/decode_body.hpp"
#include "decode/kinds.hpp"

namespace quorvane::decode {

std::string queryParam(const http::Request& request, std::string_view name) {
  for (auto& [key, value] : readPairs(request.head.query)) {
    if (key == name) return std::move(value);
  }
  return {};
}

}  // namespace quorvane::decode
