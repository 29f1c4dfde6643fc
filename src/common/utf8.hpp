#pragma once
// Reading one UTF-8 sequence, well-formed as RFC 3629 says: no overlong forms, no surrogates,
// nothing above U+10FFFF.
#include <cstddef>
#include <string_view>

namespace quorvane {

struct Utf8Sequence {
  std::size_t size = 0;  // bytes of the sequence; 0 when the text does not start with one
  char32_t code = 0;     // the code point, when size is not 0
};

// The well-formed sequence at the start of `text` (an ASCII byte is one of one byte).
constexpr Utf8Sequence readUtf8(std::string_view text) {
  const std::size_t left = text.size();
  if (left == 0) return {};
  const auto at = [&](std::size_t i) -> char32_t { return static_cast<unsigned char>(text[i]); };
  const auto follows = [&](std::size_t i) { return i < left && (at(i) & 0xC0) == 0x80; };
  const char32_t b0 = at(0);
  if (b0 < 0x80) return {1, b0};
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!follows(1)) return {};
    return {2, (b0 & 0x1F) << 6 | (at(1) & 0x3F)};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!follows(1) || !follows(2)) return {};
    if (b0 == 0xE0 && at(1) < 0xA0) return {};   // overlong
    if (b0 == 0xED && at(1) >= 0xA0) return {};  // a surrogate
    return {3, (b0 & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F)};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!follows(1) || !follows(2) || !follows(3)) return {};
    if (b0 == 0xF0 && at(1) < 0x90) return {};   // overlong
    if (b0 == 0xF4 && at(1) >= 0x90) return {};  // beyond U+10FFFF
    return {4, (b0 & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 | (at(3) & 0x3F)};
  }
  return {};
}

}  // namespace quorvane
