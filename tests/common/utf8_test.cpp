#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Utf8, ReadsWellFormedSequencesOnly) {
  const struct {
    std::string_view text;
    std::size_t size;
    char32_t code;
  } cases[] = {
      {"", 0, 0},
      {"a", 1, 'a'},
      {std::string_view("\0", 1), 1, 0},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xC3\xA9z", 2, 0xE9},  // only the first sequence
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xE2\x80\xA8", 3, 0x2028},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      // Not well-formed:
      {"\x80", 0, 0},              // a continuation byte first
      {"\xC0\xAF", 0, 0},          // overlong, two bytes
      {"\xC1\xBF", 0, 0},          //
      {"\xE0\x9F\xBF", 0, 0},      // overlong, three bytes
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xED\xBF\xBF", 0, 0},      //
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong, four bytes
      {"\xF4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},  //
      {"\xFF", 0, 0},              //
      {"\xC3", 0, 0},              // cut short
      {"\xE2\x80", 0, 0},          //
      {"\xF0\x90\x80", 0, 0},      //
      {"\xC3z", 0, 0},             // not a continuation byte
      {"\xE2\x80z", 0, 0},         //
      {"\xF0\x90\x80\xC0", 0, 0},  //
  };
  for (const auto& c : cases) {
    const Utf8Sequence read = readUtf8(c.text);
    EXPECT_EQ(read.size, c.size) << testing::PrintToString(c.text);
    if (c.size != 0) {
      EXPECT_EQ(read.code, c.code) << testing::PrintToString(c.text);
    }
  }
}

}  // namespace
}  // namespace quorvane
