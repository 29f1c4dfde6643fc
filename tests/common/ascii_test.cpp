/*
 * Checks the ASCII helpers on the bytes where a mistake would show: the neighbours of the letter
 * ranges, bytes above 0x7F, and blanks against other white space. The classifiers and the lookup
 * table run over all 256 byte values, and the classifiers are compared with a plain search in
 * written-out character lists.
 */
#include "common/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

TEST(Ascii, LowerCasesLettersOnly) {
  // @ and [ enclose A to Z, so a range one too wide would turn @ into ` or [ into {.
  std::string text = "Content-TYPE: A@Z[a`z{\xC3\x84\xFF";
  lowerAsciiInPlace(text);
  EXPECT_EQ(text, "content-type: a@z[a`z{\xC3\x84\xFF");
}

TEST(Ascii, ComparesWithoutRegardToLetterCase) {
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"Host", "host", true},
      {"CONTENT-LENGTH", "content-length", true},
      {"host", "hosts", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},  // no case outside ASCII
      {"k", "\xE2\x84\xAA", false},
  };
  for (const auto& c : cases) EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(Ascii, ClassifiesEveryByte) {
  const std::string_view digits = "0123456789";
  const std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const std::string_view hex = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(isDigit(c), digits.find(c) != std::string_view::npos) << b;
    EXPECT_EQ(isAlpha(c), letters.find(c) != std::string_view::npos) << b;
    // The position in the list is the digit's value: B is lowered to b and found at 11.
    const std::size_t value = hex.find(lowerAscii(c));
    EXPECT_EQ(hexValue(c), value == std::string_view::npos ? -1 : static_cast<int>(value)) << b;
  }
  for (int v = 0; v < 16; ++v) EXPECT_EQ(hexValue(kLowerHexDigits[v]), v);
}

TEST(Ascii, TrimsSpacesAndTabsOnly) {
  const struct {
    std::string_view text, trimmed;
  } cases[] = {
      {"", ""},
      {" \t ", ""},
      {"a", "a"},
      {"\t a b \t", "a b"},
      {"\r\na\n", "\r\na\n"},  // line ends are not blanks
      {"\va\f", "\va\f"},
      {"\xA0z\xA0", "\xA0z\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimBlanks(c.text), c.trimmed) << c.text;
}

TEST(Ascii, TablesLettersDigitsAndTheBytesNamed) {
  // The length is given because the text holds a NUL, where a plain literal would end and lose
  // \xff.
  const std::string_view others("-:\x00\xff", 4);
  const auto table = alnumAnd(others);
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // Indexed by b, since c can be negative where char is signed.
    EXPECT_EQ(table[b], isAlpha(c) || isDigit(c) || others.find(c) != std::string_view::npos) << b;
  }
}

}  // namespace
}  // namespace quorvane
