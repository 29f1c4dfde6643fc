#pragma once
// ASCII for protocol tokens: letters and digits, letter case, hex digits, tables of token
// bytes. Bytes outside ASCII are never changed and never equal to a letter.
#include <array>
#include <cstddef>
#include <string_view>

namespace quorvane {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}

// SP or HTAB: the blanks of optional white space around protocol tokens.
constexpr bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// `text` without the blanks at its two ends.
constexpr std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Lower-cases the ASCII letters of `text` in place.
template <class Text>
constexpr void lowerAsciiInPlace(Text& text) {
  for (char& c : text) c = lowerAscii(c);
}

// Equality without regard to the case of ASCII letters.
constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// A table, indexed by byte, of the ASCII letters and digits and the bytes of `others`.
constexpr std::array<bool, 256> alnumAnd(std::string_view others) {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    table[c] = isAlpha(byte) || isDigit(byte);
  }
  for (unsigned char c : others) table[c] = true;
  return table;
}

// The value of a hex digit (either case), -1 for any other byte.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace quorvane
