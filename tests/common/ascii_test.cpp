#include "common/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

TEST(Ascii, LowerCasesLettersOnly) {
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

TEST(Ascii, HexValueOfEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    int expected = -1;
    if (c >= '0' && c <= '9') expected = b - '0';
    if (c >= 'a' && c <= 'f') expected = b - 'a' + 10;
    if (c >= 'A' && c <= 'F') expected = b - 'A' + 10;
    EXPECT_EQ(hexValue(c), expected) << b;
  }
  for (int v = 0; v < 16; ++v) EXPECT_EQ(hexValue(kLowerHexDigits[v]), v);
}

}  // namespace
}  // namespace quorvane
