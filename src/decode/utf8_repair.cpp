/*
 * Copies the text sequence by sequence, putting U+FFFD for each byte where readUtf8 gives size 0.
 */
#include "decode/utf8_repair.hpp"

#include "common/utf8.hpp"

namespace quorvane::decode {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string repairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t n = readUtf8(text).size;
    if (n == 0) {
      out += kReplacement;
      // Skips a single byte, so two such bytes become six.
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  return out;
}

}  // namespace quorvane::decode
