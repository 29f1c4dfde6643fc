/*
 * Walks a text once and appends it to the output between double quotes, choosing for each ASCII
 * byte or UTF-8 sequence whether to copy or escape it. quote wraps appendQuoted, which adds to
 * what `out` already holds.
 */
#include "common/quote.hpp"

#include <cstdint>

#include "common/ascii.hpp"
#include "common/utf8.hpp"

namespace quorvane {
namespace {

void appendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kLowerHexDigits[b >> 4];
  out += kLowerHexDigits[b & 0xF];
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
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
        case '\v':
          out += "\\v";
          break;
        default:
          if (b < 0x20 || b == 0x7F) {
            appendHexByte(out, b);
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    const auto [n, code] = readUtf8(text.substr(i));
    // Only the one byte is escaped and reading resumes at the next, so a valid sequence after a
    // broken one is still recognised.
    if (n == 0) {
      appendHexByte(out, b);
      ++i;
    } else if (code < 0xA0 || code == 0x2028 || code == 0x2029 || code == 0xFEFF) {
      // C1 controls and the Unicode line and paragraph separators are not printable.
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kLowerHexDigits[(code >> shift) & 0xF];
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  // Room for the quotes; escapes may still make the string grow.
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

}  // namespace quorvane
