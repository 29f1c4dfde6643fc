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
  if (text.empty()) return {};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {1, b0};
  std::size_t n = 0;
  char32_t code = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, code = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, code = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return {};
  }
  if (text.size() < n) return {};
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b1 < lo || b1 > hi) return {};
  code = (code << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return {};
    code = (code << 6) | (b & 0x3F);
  }
  return {n, code};
}

}  // namespace quorvane
