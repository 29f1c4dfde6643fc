#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "decode/kinds.hpp"
#include "decode/record_values.hpp"
#include "store/records.hpp"

namespace quorvane::decode {
namespace {

TEST(PercentDecode, PlusAndEscapesAndTheirCorners) {
  const std::pair<std::string, std::string> cases[] = {
      {"a+b", "a b"},
      {"%41%62%2b%2B", "Ab++"},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%ff%00", std::string("\xFF\0", 2)},  // no check of the encoding
      {"100%", "100%"},
      {"a%4", "a%4"},
      {"a+%+", "a %+"},  // fewer than two bytes after '%': the rest is copied, '+' included
      {"a%4+", "a%4 "},  // two bytes, not hex digits: decoding goes on
      {"%+", "%+"},
      {"%zz", "%zz"},
      {"%%41", "%A"},  // a '%' without two hex digits stays, and decoding goes on after it
      {"%g1+b", "%g1 b"},
      {"%4g", "%4g"},
      {"", ""},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(percentDecode(text), decoded) << text;
}

TEST(ReadPairs, SplitAtAmpersandsAndFirstEquals) {
  const std::pair<std::string, std::vector<Pair>> cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"a", {{"a", ""}}},
      {"=1", {{"", "1"}}},
      {"&&=&a=&", {{"a", ""}}},  // pieces with empty key and value are dropped
      {"", {}},
      {"user%5Fname=x&k+1=a+b", {{"user_name", "x"}, {"k 1", "a b"}}},
      {"a=%26&b%3D=c", {{"a", "&"}, {"b=", "c"}}},
  };
  for (const auto& [text, pairs] : cases) EXPECT_EQ(readPairs(text), pairs) << text;
}

TEST(AssignCollected, BracketRuleThenDeclaredNamesWithoutRegardToCase) {
  struct Case {
    std::vector<Pair> pairs;
    Values set;
  };
  const Case cases[] = {
      {{{"User_name", "a"}}, {{"user_name", "a"}}},
      {{{"user_name", "a"}, {"REMARK", "r"}}, {{"user_name", "a"}, {"remark", "r"}}},
      {{{"user_name", "a"}, {"user_name", "b"}}, {{"user_name", "b"}}},
      {{{"user_name", "a"}, {"user_name", ""}}, {}},  // the last value counts, even empty
      {{{"user_name", "a"}, {"user_name[]", "b"}}, {{"user_name", "b"}}},  // one list
      {{{"user_name[]", "b"}, {"user_name", "a"}}, {{"user_name", "a"}}},
      {{{"user_name[]", "a"}}, {{"user_name", "a"}}},
      {{{"user_name[x]", "a"}, {"user_name.x", "b"}, {"a[b][c]", "c"}}, {}},
      {{{"", "a"}, {"nobody", "b"}, {"[]", "c"}}, {}},
      {{{"remark", "a,b"}}, {{"remark", "a,b"}}},
      {{{"Remar\xE2\x84\xAA", "k"}, {"ba\xC5\xBFic_tool_type", "s"}},
       {{"remark", "k"}, {"basic_tool_type", "s"}}},
      {{{"remar\xC4\xB7", "x"}, {"remark\xFF", "y"}}, {}},
      {{{"user_name]", "a"}}, {}},  // no '[': the key stays as it is and names no field
      {{{"user_name", "a"}, {"USER_NAME", "b"}, {"user_name", "c"}}, {{"user_name", "c"}}},
  };
  for (const Case& c : cases) {
    store::info record;
    EXPECT_TRUE(assignCollected(c.pairs, store::fieldsOf(record)));
    EXPECT_EQ(valuesOf(record), c.set) << c.pairs.front().first;
  }
}

TEST(AssignCollected, UnmatchedBracketsSetNothing) {
  for (const char* key : {"a[", "a[b", "a]b[c]", "a[b]]", "[[]", "a[b][c"}) {
    store::info record;
    const std::vector<Pair> pairs = {{"user_name", "a"}, {key, "x"}, {"remark", "r"}};
    auto assigned = assignCollected(pairs, store::fieldsOf(record));
    ASSERT_FALSE(assigned) << key;
    EXPECT_EQ(assigned.error().text, "unmatched brackets");
    EXPECT_EQ(valuesOf(record), Values{}) << key;
  }
}

// A text read one pair at a time sets what its pairs read whole set, and fails alike.
TEST(AssignPairs, SetsWhatThePairsOfTheTextSet) {
  std::string many;
  for (int i = 0; i < 1000000; ++i) many += "a&";
  const std::string texts[] = {
      "User_name=a&remark=r&user_name[]=b", "user_name=a&user_name=&x.y=1", "user_name=a&remark[=x",
      "=&&user%5Fname=a+b%21&remark=100%",  many + "remark=last",           "",
  };
  for (const std::string& text : texts) {
    store::info streamed, whole;
    const auto a = assignPairs(text, store::fieldsOf(streamed));
    const auto b = assignCollected(readPairs(text), store::fieldsOf(whole));
    EXPECT_EQ(a.ok(), b.ok()) << text.substr(0, 40);
    if (!a) {
      EXPECT_EQ(a.error().text, "unmatched brackets");
    }
    EXPECT_EQ(valuesOf(streamed), valuesOf(whole)) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace quorvane::decode
