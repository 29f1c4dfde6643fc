#include "common/quote.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Quote, EscapesWhatIsNotPrintable) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"GET /\r\n", R"("GET /\r\n")"},
      {std::string_view("\x00\x01\x7f", 3), R"("\x00\x01\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace quorvane
