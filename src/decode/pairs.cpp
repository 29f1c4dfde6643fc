// Pairs of a query string or a form body.
//
//   text  = piece *( "&" piece )
//   piece = key [ "=" value ]    ; the first "=" splits; "=" and "" pieces are dropped
//
// Keys and values are percent-decoded: "+" is a blank, "%" HEXDIG HEXDIG the byte it names
// (either case). A "%" without two hex digits after it stays "%"; one with fewer than two bytes
// after it ends the decoding and the rest is copied unchanged ("+" included). No check of the
// character encoding is made.
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.hpp"
#include "decode/kinds.hpp"

namespace quorvane::decode {
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else if (text.size() - i < 3) {
      out.append(text.substr(i));
      break;
    } else if (const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
               hi >= 0 && lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += '%';
    }
  }
  return out;
}

std::vector<Pair> readPairs(std::string_view text) {
  std::vector<Pair> pairs;
  for (;;) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    if (!piece.empty() && piece != "=") {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(percentDecode(piece), std::string());
      } else {
        pairs.emplace_back(percentDecode(piece.substr(0, eq)), percentDecode(piece.substr(eq + 1)));
      }
    }
    if (amp == std::string_view::npos) return pairs;
    text.remove_prefix(amp + 1);
  }
}

}  // namespace quorvane::decode
