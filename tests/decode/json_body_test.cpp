/*
 * Feeds JSON texts to the decoder and compares the fields set and the error with what each row
 * expects. Every table goes through one runner, which uses a fresh record per row. The rows
 * separate two kinds of failure: a value of the wrong type is reported while the other members are
 * still set, whereas a syntax error anywhere leaves the record untouched.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "decode/kinds.hpp"
#include "decode/record_values.hpp"
#include "store/records.hpp"

namespace quorvane::decode {
namespace {

struct Case {
  std::string body;
  // Compared after failures as well, so a row with an error also states which fields survive it.
  Values set;
  const char* error = nullptr;  // nullptr: no error; otherwise a text the error holds
};

void run(const Case& c) {
  store::info record;
  auto decoded = decodeJson(c.body, store::fieldsOf(record));
  if (c.error == nullptr) {
    EXPECT_TRUE(decoded) << c.body << ": " << decoded.error().text;
  } else {
    // ASSERT returns from this function only, so the caller's loop still runs the remaining rows.
    ASSERT_FALSE(decoded) << c.body;
    // A substring is enough, which lets a row leave out the byte offset or the field's type.
    EXPECT_NE(decoded.error().text.find(c.error), std::string::npos)
        << c.body << ": " << decoded.error().text;
  }
  EXPECT_EQ(valuesOf(record), c.set) << c.body;
}

// Holds no offset; rows that care about the position spell out the number.
const char* const kSyntax = "invalid JSON at byte offset";
const char* const kEnd = "unexpected end of JSON input";

TEST(JsonBody, MembersSetFieldsByJsonKey) {
  // Keys match without regard to case and the last string wins, but null leaves the field alone:
  // "a" followed by null stays "a". Unknown members are skipped whole, so a user_name nested in
  // "other" sets nothing and 1e400 there is no error.
  const Case cases[] = {
      {R"({"user_name":"a","danger_level":"3"})", {{"user_name", "a"}, {"danger_level", "3"}}},
      {R"({"USER_NAME":"a"})", {{"user_name", "a"}}},
      {R"({"User_Name":"a","user_name":"b"})", {{"user_name", "b"}}},
      {R"({"user_name":"a","user_name":"b"})", {{"user_name", "b"}}},
      {R"({"user_name":"a","user_name":null})", {{"user_name", "a"}}},
      {R"({"user_name":null})", {}},
      {R"({"user\u005fname":"x"})", {{"user_name", "x"}}},
      // Simple case folding: KELVIN SIGN folds to k, LONG S to s; other letters do not.
      {R"({"remar\u212a":"k","ba\u017fic_tool_type":"s"})",
       {{"remark", "k"}, {"basic_tool_type", "s"}}},
      {"{\"REMAR\xE2\x84\xAA\":\"k\"}", {{"remark", "k"}}},
      {R"({"remar\u0137":"x","user_nam\u00e9":"y"})", {}},
      {R"({"other":[1,{"user_name":"x"}],"remark":"r","x":1e400})", {{"remark", "r"}}},
      {R"({"remark":{"user_name":"x"},"user_name":"y"})",
       {{"user_name", "y"}},
       R"(cannot decode object into field "remark")"},
      {" \r\n\t{\"remark\":\"a\"}\t\n ", {{"remark", "a"}}},
      {"{}", {}},
      {"null", {}},
  };
  for (const Case& c : cases) run(c);
}

TEST(JsonBody, OtherValuesAreTypeMismatchesAndDecodingGoesOn) {
  // The error names the key as it was received, as in field "REMARK". With two mismatches, the row
  // expects the text about the first. Numbers too large for a double must be reported as numbers,
  // not as bad syntax. At the top level anything but an object is a mismatch, except null, which
  // an earlier table accepts.
  const Case cases[] = {
      {R"({"danger_level":3,"user_name":"b"})",
       {{"user_name", "b"}},
       R"(cannot decode number into field "danger_level" of type string)"},
      {R"({"remark":true,"user_name":5})", {}, R"(cannot decode boolean into field "remark")"},
      {R"({"remark":[1,{"a":"b"}],"platform_name":"p"})",
       {{"platform_name", "p"}},
       R"(cannot decode array into field "remark")"},
      {R"({"REMARK":false})", {}, R"(field "REMARK")"},
      // Beyond the range of a double, still a number.
      {R"({"danger_level":1e400,"user_name":"a"})", {{"user_name", "a"}}, "cannot decode number"},
      {"{\"remark\":-" + std::string(400, '9') + ".5E+0400,\"user_name\":\"a\"}",
       {{"user_name", "a"}},
       "cannot decode number"},
      {"[]", {}, "cannot decode array"},
      {"[1e400]", {}, "cannot decode array"},
      {R"("user_name")", {}, "cannot decode string"},
      {"12", {}, "cannot decode number"},
      {"1e999", {}, "cannot decode number"},
      {"false", {}, "cannot decode boolean"},
  };
  for (const Case& c : cases) run(c);
}

TEST(JsonBody, StringsAreDecodedWithBadTextReplaced) {
  // Some literals are split, as in "a\xFF" "b", because a hex escape would otherwise take the
  // following b as another digit. The NUL row passes its length of 3, since a plain C string would
  // end at the NUL.
  const Case cases[] = {
      {R"({"remark":"a\"b\\c\/d\n\u00e9\ud83d\ude00"})",
       {{"remark", "a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80"}}},
      {R"({"remark":"x\u0000y"})", {{"remark", std::string("x\0y", 3)}}},
      {R"({"remark":"1e400 \"2e999"})", {{"remark", "1e400 \"2e999"}}},
      // Lone surrogate escapes.
      {R"({"remark":"\ud800"})", {{"remark", "\xEF\xBF\xBD"}}},
      {R"({"remark":"\udc00x"})", {{"remark", "\xEF\xBF\xBDx"}}},
      {R"({"remark":"\ud800\u0041\udbff"})",
       {{"remark",
         "\xEF\xBF\xBD"
         "A\xEF\xBF\xBD"}}},
      {R"({"remark":"\\ud800"})", {{"remark", "\\ud800"}}},
      // Invalid UTF-8: one U+FFFD per byte that is not part of a valid sequence.
      {"{\"remark\":\"a\xFF"
       "b\"}",
       {{"remark",
         "a\xEF\xBF\xBD"
         "b"}}},
      {"{\"remark\":\"\xE2\x82\"}", {{"remark", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"{\"remark\":\"\xC0\xAF\xED\xA0\x80\"}",
       {{"remark", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"{\"remark\":\"\xF4\x8F\xBF\xBF\"}", {{"remark", "\xF4\x8F\xBF\xBF"}}},
  };
  for (const Case& c : cases) run(c);
}

TEST(JsonBody, InvalidJsonSetsNothing) {
  // Most rows hold a complete "remark":"a" before the mistake and still expect no field. Offsets
  // count from zero: {"user_name":"a"} fills bytes 0 to 16 and a blank is byte 17, so the stray x
  // is at 18. The rows with a NUL give their length of 15 so that the byte stays in the body.
  const Case cases[] = {
      {"", {}, kEnd},
      {" \t\r\n", {}, kEnd},
      {R"({"remark":"a")", {}, kEnd},
      {R"({"user_name":"a"} x)", {}, "invalid JSON at byte offset 18"},
      {R"({"remark":"a"}{"remark":"b"})", {}, "byte offset 14"},
      {R"({"remark":"a","x":})", {}, kSyntax},
      {R"({"remark":"a",})", {}, kSyntax},
      {R"({'remark':"a"})", {}, kSyntax},
      {R"({"remark" "a"})", {}, kSyntax},
      {R"({"remark":"a"]})", {}, kSyntax},
      {R"({"remark":"a\x"})", {}, kSyntax},
      {R"({"remark":"\u12"})", {}, kSyntax},
      {"{\"remark\":\"a\x01\"}", {}, kSyntax},
      {std::string("{\"remark\":\"a\"}\0", 15), {}, "byte offset 14"},
      {std::string("{\"remark\":\"a\0\"}", 15), {}, "byte offset 12"},
      {"\xEF\xBB\xBF{}", {}, kSyntax},
      {R"({"remark":"a","n":01})", {}, kSyntax},
      {R"({"remark":"a","n":1.})", {}, kSyntax},
      {R"({"remark":"a","n":1e})", {}, kSyntax},
      {R"({"remark":"a","n":-})", {}, kSyntax},
      {R"({"remark":"a","n":1e400 1})", {}, kSyntax},
      {R"({"remark":"a","n":tru})", {}, kSyntax},
      {R"({"remark":"a","n":NaN})", {}, kSyntax},
      {"[1e400", {}, kEnd},
  };
  for (const Case& c : cases) run(c);
}

TEST(JsonBody, DeepNestingIsAnErrorNotACrash) {
  // A decoder that called itself once per bracket would need 100000 stack frames here. The rows
  // cover nesting that never closes, nesting as the whole value, and nesting inside an unknown
  // member, after which remark must still be set.
  const std::string open(100000, '[');
  const std::string close(100000, ']');
  const Case cases[] = {
      {open, {}, kEnd},
      {"{\"remark\":\"a\",\"x\":" + open, {}, kEnd},
      {open + close, {}, "cannot decode array"},
      {"{\"x\":" + open + close + ",\"remark\":\"a\"}", {{"remark", "a"}}},
  };
  for (const Case& c : cases) run(c);
}

}  // namespace
}  // namespace quorvane::decode
