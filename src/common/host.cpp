/*
 * Checks Host values by splitting them at their delimiters and testing each part against its own
 * rule. isWellFormedHost branches on a leading '[': the bracketed text goes to the IPv6 and
 * IPvFuture checks, while other text up to the first colon is tested as a reg-name and what
 * follows as a port. The checks work on views, copy nothing and keep no state. hostWithoutPort
 * splits at the same places but validates nothing.
 */
#include "common/host.hpp"

#include <array>
#include <cstddef>

#include "common/ascii.hpp"

namespace quorvane {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isHexDigit(char c) {
  return hexValue(c) >= 0;
}

// unreserved and sub-delims: the bytes of a reg-name besides pct-encoded triples.
constexpr std::array<bool, 256> kRegNameBytes = alnumAnd("-._~!$&'()*+,;=");
// unreserved, sub-delims and ':': the bytes of an IPvFuture after its version.
constexpr std::array<bool, 256> kFutureBytes = alnumAnd("-._~!$&'()*+,;=:");

bool isRegName(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (kRegNameBytes[static_cast<unsigned char>(s[i])]) continue;
    // Both digits must lie inside the text: in "a%4" the '%' is at 1 and 1 + 2 reaches the size 3,
    // so it is refused.
    if (s[i] != '%' || i + 2 >= s.size() || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) {
      return false;
    }
    i += 2;
  }
  return true;
}

// An empty port passes, so "host:" is well-formed.
bool isPort(std::string_view s) {
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool isDecOctet(std::string_view s) {
  // At most three digits, which also keeps `value` below 1000.
  if (s.empty() || s.size() > 3) return false;
  if (s.size() > 1 && s[0] == '0') return false;
  int value = 0;
  for (char c : s) {
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

bool isH16(std::string_view s) {
  if (s.empty() || s.size() > 4) return false;
  for (char c : s) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

// Counts the 16-bit pieces of `s`, a list of h16 separated by ':' that may end in an IPv4
// address when `ipv4_tail` holds (it counts as two). -1 when `s` is not such a list; 0 for "".
int pieces(std::string_view s, bool ipv4_tail) {
  if (s.empty()) return 0;
  int count = 0;
  while (true) {
    const std::size_t colon = s.find(':');
    const std::string_view part = s.substr(0, colon);
    if (colon == npos) {
      if (isH16(part)) return count + 1;
      if (ipv4_tail && isIpv4Address(part)) return count + 2;
      return -1;
    }
    if (!isH16(part)) return -1;
    ++count;
    s.remove_prefix(colon + 1);
    if (s.empty()) return -1;  // a trailing ':'
  }
}

bool isIpv6Address(std::string_view s) {
  const std::size_t gap = s.find("::");
  if (gap == npos) return pieces(s, true) == 8;
  if (s.find("::", gap + 1) != npos) return false;  // a second gap, or ":::"
  // An IPv4 tail may only end the whole address, so it is not allowed before the gap.
  const int before = pieces(s.substr(0, gap), false);
  const int after = pieces(s.substr(gap + 2), true);
  // The gap stands for at least one piece, hence 7 and not 8: "::" has 0 + 0, "1::2" has 1 + 1.
  return before >= 0 && after >= 0 && before + after <= 7;
}

bool isIpvFuture(std::string_view s) {
  if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V')) return false;
  const std::size_t dot = s.find('.', 1);
  if (dot == npos || dot == 1 || dot + 1 == s.size()) return false;
  for (std::size_t i = 1; i < dot; ++i) {
    if (!isHexDigit(s[i])) return false;
  }
  for (std::size_t i = dot + 1; i < s.size(); ++i) {
    if (!kFutureBytes[static_cast<unsigned char>(s[i])]) return false;
  }
  return true;
}

}  // namespace

bool isIpv4Address(std::string_view text) {
  for (int octet = 0; octet < 4; ++octet) {
    const std::size_t dot = text.find('.');
    // A dot must follow each of the first three octets and none the fourth: "1.2.3" fails at its
    // third octet, "1.2.3.4.5" at its fourth.
    if ((dot == npos) != (octet == 3)) return false;
    if (!isDecOctet(text.substr(0, dot))) return false;
    text.remove_prefix(dot == npos ? text.size() : dot + 1);
  }
  return true;
}

bool isIpLiteralInside(std::string_view text) {
  return isIpv6Address(text) || isIpvFuture(text);
}

bool isWellFormedHost(std::string_view value) {
  if (!value.empty() && value[0] == '[') {
    const std::size_t close = value.find(']');
    if (close == npos || !isIpLiteralInside(value.substr(1, close - 1))) return false;
    const std::string_view rest = value.substr(close + 1);
    return rest.empty() || (rest[0] == ':' && isPort(rest.substr(1)));
  }
  // An IPv6 address without brackets fails here: "::1" leaves ":1" as the port.
  const std::size_t colon = value.find(':');
  if (!isRegName(value.substr(0, colon))) return false;
  return colon == npos || isPort(value.substr(colon + 1));
}

std::string_view hostWithoutPort(std::string_view value) {
  if (!value.empty() && value[0] == '[') {
    const std::size_t close = value.find(']');
    return close == npos ? value : value.substr(0, close + 1);
  }
  return value.substr(0, value.find(':'));
}

}  // namespace quorvane
