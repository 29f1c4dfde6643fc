#include "front/json_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/ascii.hpp"
#include "common/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane::front::json {
namespace {

// 0: copied as it is; 1: needs an escape; 2: start of a multi-byte sequence (checked).
constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> c{};
  for (int b = 0; b < 0x20; ++b) c[b] = 1;
  c['"'] = c['\\'] = c['<'] = c['>'] = c['&'] = 1;
  for (int b = 0x80; b < 0x100; ++b) c[b] = 2;
  return c;
}();

void appendUnicodeEscape(std::string& out, unsigned code) {
  const char e[6] = {'\\',
                     'u',
                     kLowerHexDigits[(code >> 12) & 0xF],
                     kLowerHexDigits[(code >> 8) & 0xF],
                     kLowerHexDigits[(code >> 4) & 0xF],
                     kLowerHexDigits[code & 0xF]};
  out.append(e, 6);
}

// The index of the first byte from `i` on that is not copied as it is (kClass not 0), or `n`.
// Sixteen bytes at a time where the processor has SSE2 (every x86-64 one does).
std::size_t firstSpecial(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const auto specials = [](__m128i v) {
    // Signed compare: below 0x20 are the control bytes and, as negative numbers, 0x80 to 0xFF.
    const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    const __m128i lt = _mm_cmpeq_epi8(v, _mm_set1_epi8('<'));
    const __m128i gt = _mm_cmpeq_epi8(v, _mm_set1_epi8('>'));
    const __m128i amp = _mm_cmpeq_epi8(v, _mm_set1_epi8('&'));
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(low, quote),
                     _mm_or_si128(_mm_or_si128(backslash, lt), _mm_or_si128(gt, amp)))));
  };
  for (; n - i >= 16; i += 16) {
    const unsigned mask = specials(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  // The short rest, a byte at a time.
#endif
  while (i < n && kClass[p[i]] == 0) ++i;
  return i;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    i = firstSpecial(p, i, n);
    if (i == n) break;
    const std::uint8_t cls = kClass[p[i]];
    std::size_t len = 0;
    if (cls == 2) {
      len = readUtf8({text.data() + i, n - i}).size;
      const bool separator =
          len == 3 && p[i] == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8;
      if (len != 0 && !separator) {
        i += len;  // stays in the run, copied with it
        continue;
      }
    }
    out.append(text.data() + run, i - run);
    if (cls == 2) {
      if (len == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        appendUnicodeEscape(out, 0x2028u | (p[i + 2] & 1u));
        i += 3;
      }
    } else {
      switch (p[i]) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          appendUnicodeEscape(out, p[i]);
      }
      ++i;
    }
    run = i;
  }
  out.append(text.data() + run, n - run);
  out += '"';
}

void appendMembers(std::string& out, std::span<const MemberText> members, char close) {
  std::size_t size = 1;
  for (const MemberText& m : members) {
    const auto* p = reinterpret_cast<const unsigned char*>(m.text.data());
    if (firstSpecial(p, 0, m.text.size()) != m.text.size()) {
      for (const MemberText& each : members) {
        out += each.prefix;
        appendString(out, each.text);
      }
      out += close;
      return;
    }
    size += m.prefix.size() + m.text.size() + 2;
  }
  const std::size_t start = out.size();
  out.resize(start + size);
  char* to = out.data() + start;
  for (const MemberText& m : members) {
    to = std::copy(m.prefix.begin(), m.prefix.end(), to);
    *to++ = '"';
    to = std::copy(m.text.begin(), m.text.end(), to);
    *to++ = '"';
  }
  *to = close;
}

std::string string(std::string_view text) {
  std::string out;
  appendString(out, text);
  return out;
}

}  // namespace quorvane::front::json
