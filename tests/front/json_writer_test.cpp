/*
 * Checks the escaping of JSON text. A table pins what a single string turns into, and a second
 * test compares appendMembers with the same prefixes and texts appended one by one through
 * appendString. The first test thus vouches for the rules, the second only for agreement between
 * the two ways of writing.
 */
#include "front/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::front::json {
namespace {

TEST(JsonWriter, WritesTextsAsHtmlSafeJsonStrings) {
  const struct {
    std::string_view label;
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"named controls", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other controls", std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"html characters", "<b>&", R"("\u003cb\u003e\u0026")"},
      {"separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")"},
      {"valid utf-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"stray continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"truncated sequence, each byte", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"delete kept", "\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(string(c.in), c.out) << c.label;
}

// The members of an object come out as the texts would one by one, whether every text is
// copied as it is (one growth of the output) or one needs an escape (long texts included).
TEST(JsonWriter, MembersWriteAsTheirTextsWouldOneByOne) {
  const std::string long_plain(5000, 'x');
  const std::string long_escaped = long_plain + "\"";
  const std::vector<std::vector<std::string_view>> rows = {
      {"a", "", "long enough to pass sixteen bytes at a time"},
      {"a", "b<c", "d"},
      {"\xe2\x80\xa8", "plain", ""},
      {long_plain, long_escaped, "z"},
  };
  for (const auto& texts : rows) {
    std::vector<MemberText> members;
    // The output starts with a bracket to show that appending keeps what is already there.
    std::string expected = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The prefix carries the brace or comma and the key, so only the closing brace is left to
      // add.
      const std::string_view prefix = i == 0 ? R"({"k0":)" : i == 1 ? R"(,"k1":)" : R"(,"k2":)";
      members.push_back({prefix, texts[i]});
      expected += prefix;
      appendString(expected, texts[i]);
    }
    expected += '}';
    std::string out = "[";
    appendMembers(out, members, '}');
    EXPECT_EQ(out, expected) << texts[1].substr(0, 20);
  }
}

}  // namespace
}  // namespace quorvane::front::json
