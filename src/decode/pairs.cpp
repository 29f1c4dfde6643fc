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

bool RawPairs::next(std::string_view& key, std::string_view& value) {
  while (!done_) {
    const std::size_t amp = rest_.find('&');
    const std::string_view piece = rest_.substr(0, amp);
    if (amp == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(amp + 1);
    }
    if (piece.empty() || piece == "=") continue;
    const std::size_t eq = piece.find('=');
    key = piece.substr(0, eq);
    value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    return true;
  }
  return false;
}

std::vector<Pair> readPairs(std::string_view text) {
  std::vector<Pair> pairs;
  RawPairs raw(text);
  std::string_view key, value;
  while (raw.next(key, value)) pairs.emplace_back(percentDecode(key), percentDecode(value));
  return pairs;
}

}  // namespace quorvane::decode
