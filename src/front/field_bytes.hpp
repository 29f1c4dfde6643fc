#pragma once
// The bytes of field lines (RFC 9110 5.1 and 5.5), found sixteen at a time:
//
//   field-name  = 1*tchar
//   tchar       = "!" / "#" / "$" / "%" / "&" / "'" / "*" / "+" / "-" / "." / "^" / "_" / "`"
//               / "|" / "~" / DIGIT / ALPHA
//   field-value = *( HTAB / SP / VCHAR / obs-text )   ; every byte but controls and DEL
//
// The scans read whole blocks of 16 bytes only where they lie inside the range given; the
// rest is read byte by byte.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/ascii.hpp"

namespace quorvane::front::field_bytes {

inline constexpr std::array<bool, 256> kToken = alnumAnd("!#$%&'*+-.^_`|~");

// Bytes at which a scan of a field line stops: every control but HTAB (LF and CR among them),
// and DEL.
inline bool isStop(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

namespace detail {

using Block = unsigned char __attribute__((vector_size(16)));
inline constexpr bool kBlocks = std::endian::native == std::endian::little;

inline Block load(const char* p) {
  Block b;
  std::memcpy(&b, p, sizeof b);
  return b;
}

// The index of the first byte set in `mask` (each byte 0 or 0xff), or 16.
inline std::size_t firstSet(Block mask) {
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, &mask, 8);
  std::memcpy(&high, reinterpret_cast<const char*>(&mask) + 8, 8);
  if (low != 0) return static_cast<std::size_t>(std::countr_zero(low) / 8);
  if (high != 0) return 8 + static_cast<std::size_t>(std::countr_zero(high) / 8);
  return 16;
}

inline Block stops(Block b) {
  return reinterpret_cast<Block>(((b < 0x20) & (b != '\t')) | (b == 0x7f));
}

// Letters, digits and '-': the bytes of nearly every field name.
inline Block commonNameBytes(Block b) {
  const Block folded = b | 0x20;
  return reinterpret_cast<Block>((static_cast<Block>(folded - 'a') < 26) |
                                 (static_cast<Block>(b - '0') < 10) | (b == '-'));
}

}  // namespace detail

// The first stop byte in [p, end), or end.
inline const char* firstStop(const char* p, const char* end) {
  if constexpr (detail::kBlocks) {
    for (; end - p >= 16; p += 16) {
      const std::size_t at = detail::firstSet(detail::stops(detail::load(p)));
      if (at != 16) return p + at;
    }
  }
  while (p != end && !isStop(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The first byte in [p, end) that is not a tchar, or end.
inline const char* firstNonToken(const char* p, const char* end) {
  if constexpr (detail::kBlocks) {
    for (; end - p >= 16; p += 16) {
      const std::size_t at = detail::firstSet(~detail::commonNameBytes(detail::load(p)));
      if (at != 16) {
        p += at;
        break;
      }
    }
  }
  while (p != end && kToken[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace quorvane::front::field_bytes
