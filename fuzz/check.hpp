#pragma once
// What every fuzz target shares: the check that stops on a broken invariant, a repeatable
// source of split points, and an independent reader of UTF-8.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quorvane::fuzz {

// A broken invariant: names it on stderr and aborts, so that the fuzzer keeps the input as a
// crash and a replay in a test fails.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

inline void require(bool holds, const char* what) {
  if (!holds) broken(what);
}

// True when the text holds no byte below 0x20 and no DEL: it stays on one line of a report.
inline bool isOneLine(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// FNV-1a: a seed that changes with every byte of the input.
inline std::uint64_t hashOf(std::string_view data) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char c : data) h = (h ^ c) * 0x100000001b3u;
  return h;
}

// Sizes of the pieces in which a stream arrives, the same for the same seed (xorshift64).
class Splitter {
 public:
  explicit Splitter(std::uint64_t seed) : state_(seed | 1) {}

  // A size from 1 to `most` (at least 1): mostly a few bytes, now and then a large piece.
  std::size_t next(std::size_t most) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    const std::size_t limit = (state_ & 7) == 0 ? most : std::min<std::size_t>(most, 16);
    return limit <= 1 ? 1 : 1 + static_cast<std::size_t>((state_ >> 8) % limit);
  }

 private:
  std::uint64_t state_;
};

// The text with every byte that does not begin a well-formed UTF-8 sequence (RFC 3629) replaced
// by U+FFFD, one replacement per byte. Written from the code point's value, not from a table of
// byte ranges, so that it does not share its mistakes with the code under test.
inline std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07u;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      valid = (c & 0xC0) == 0x80;
      code = (code << 6) | (c & 0x3Fu);
    }
    if (valid) {
      static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

inline bool isValidUtf8(std::string_view text) {
  return replaceInvalidUtf8(text) == text;
}

}  // namespace quorvane::fuzz
