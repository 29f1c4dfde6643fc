/*
 * Checks body decoding from a whole request: header fields and a body go in, and the outcome is
 * compared together with the fields that ended up set. Tables of cases cover how the last
 * Content-Type picks JSON, form, multipart or XML, which of them have their Content-Encoding
 * undone, and how names and repeated values are resolved. The two text helpers, for media types
 * and for query parameters, are tested directly. Expected fields are maps keyed by JSON key in
 * which an empty field does not appear.
 */
#include "decode/decode_body.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "decode/compress.hpp"
#include "decode/kinds.hpp"
#include "decode/record_values.hpp"

namespace quorvane::decode {
namespace {

// A request with these header fields and this body, decoded into a fresh `Record`.
template <class Record = store::info>
std::pair<Result<>, Values> decode(std::vector<http::HeaderField> fields, std::string body) {
  http::Request request;
  request.head.fields = std::move(fields);
  request.body = std::move(body);
  Record record;
  auto decoded = decodeBody(request, record);
  // The record is read after an error too, so the tests can tell which fields a failed decode left
  // set.
  return {std::move(decoded), valuesOf(record)};
}

// Parameters are cut at ';' before the suffix is looked for: "text/plain; note=a+b" gives
// "text/plain", not "text/b". The suffix starts after the first '+', so "a+b+c/d" becomes "a+b+c/"
// followed by "b+c/d". A blank before ';' stays in the result. Lower-casing touches ASCII letters
// only, which is why the bytes C3 84 come back unchanged.
TEST(MediaType, LowerCasedSuffixReducedParametersCut) {
  const std::pair<const char*, const char*> cases[] = {
      {"APPLICATION/JSON; charset=UTF-8", "application/json"},
      {"application/vnd.api+json", "application/json"},
      {"application/problem+json; charset=utf-8", "application/json"},
      {"application/soap+xml", "application/xml"},
      {"application/json ; charset=utf-8", "application/json "},
      {"text/plain; note=a+b", "text/plain"},
      {"a+b+c/d", "a+b+c/b+c/d"},  // the text up to its first slash, then the suffix
      {"x+json", "x+json"},        // no slash: the text stays whole
      {"Text/Ä+Json", "text/json"},
      {"\xC3\x84PPLICATION/JSON", "\xC3\x84pplication/json"},
      {"", ""},
  };
  for (const auto& [content_type, media] : cases) {
    EXPECT_EQ(mediaType(content_type), media) << content_type;
  }
}

TEST(DecodeBody, ContentTypeChoosesTheDecoder) {
  const std::string json = R"({"user_name":"a"})";
  const std::string form = "user_name=a";
  // Element names in XML must match exactly, hence the capital U; the result is still listed under
  // the JSON key user_name, as for the other three bodies.
  const std::string xml = "<r><User_name>a</User_name></r>";
  const std::string multipart =
      "--X\r\nContent-Disposition: form-data; name=\"user_name\"\r\n\r\na\r\n--X--\r\n";
  struct Case {
    std::vector<http::HeaderField> fields;
    // Refers to one of the strings above, which outlive the table.
    const std::string& body;
    bool sets;  // user_name = a, no error; otherwise the record stays empty
    const char* error = nullptr;
  };
  // With several Content-Type fields the last one decides: text/plain before application/json
  // decodes, while application/json before text/html is refused. Where no decoder fits, the error
  // is "Unprocessable Entity" and the record stays empty. That includes "application/json ", whose
  // blank before ';' was kept, and "son", although plain "json" is accepted.
  const Case cases[] = {
      {{{"Content-Type", "application/json"}}, json, true},
      {{{"content-type", "APPLICATION/JSON; charset=UTF-8"}}, json, true},
      {{{"Content-Type", "application/vnd.api+json"}}, json, true},
      {{{"Content-Type", "text/json"}}, json, true},
      {{{"Content-Type", "json"}}, json, true},
      {{{"Content-Type", "text/plain"}, {"Content-Type", "application/json"}}, json, true},
      {{{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"}}, form, true},
      {{{"Content-Type", "multipart/form-data; boundary=X"}}, multipart, true},
      {{{"Content-Type", "text/xml"}}, xml, true},
      {{{"Content-Type", "application/atom+xml"}}, xml, true},
      // A form media type, but not as received in lower case: no pairs, no error.
      {{{"Content-Type", "Application/x-www-form-urlencoded"}}, form, false},
      {{}, json, false, "Unprocessable Entity"},
      {{{"Content-Type", ""}}, json, false, "Unprocessable Entity"},
      {{{"Content-Type", "application/json ; charset=utf-8"}}, json, false, "Unprocessable Entity"},
      {{{"Content-Type", "text/plain; note=a+b"}}, json, false, "Unprocessable Entity"},
      {{{"Content-Type", "son"}}, json, false, "Unprocessable Entity"},
      {{{"Content-Type", "application/json"}, {"Content-Type", "text/html"}},
       json,
       false,
       "Unprocessable Entity"},
  };
  for (const Case& c : cases) {
    // The last field's value labels the row because it is the one that decides.
    const std::string label = c.fields.empty() ? "(none)" : std::string(c.fields.back().value);
    auto [decoded, values] = decode(c.fields, c.body);
    if (c.error == nullptr) {
      // The message after << is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(decoded) << label << ": " << decoded.error().text;
    } else {
      // ASSERT leaves the test at once, since the next line reads an error that must exist.
      ASSERT_FALSE(decoded) << label;
      EXPECT_EQ(decoded.error().text, c.error) << label;
    }
    EXPECT_EQ(values, (c.sets ? Values{{"user_name", "a"}} : Values{})) << label;
  }
}

TEST(DecodeBody, ContentCodingsUndoneForJsonAndXmlOnly) {
  using testing::gzipped;
  struct Case {
    const char* type;
    const char* encoding;
    std::string body;
    Values set;
    // Only whether decoding fails is compared here, not the error's text.
    bool fails = false;
  };
  // A coding that is named but does not match the bytes is an error for JSON and XML, as with
  // plain JSON marked gzip. A form body is never unpacked: plain text marked gzip still sets
  // user_name, and a body that really is gzip is split as raw bytes, which match no field and
  // raise no error.
  const Case cases[] = {
      {"application/json", "gzip", gzipped(R"({"user_name":"a"})"), {{"user_name", "a"}}},
      {"application/json", "br", testing::brotlied(R"({"remark":"r"})"), {{"remark", "r"}}},
      {"application/json", "identity", R"({"user_name":"a"})", {{"user_name", "a"}}},
      {"application/json", "x, gzip", gzipped(R"({"user_name":"a"})"), {}, true},  // empty body
      {"application/json", "gzip", R"({"user_name":"a"})", {}, true},
      {"text/xml", "deflate", testing::zlibbed("<r><Remark>r</Remark></r>"), {{"remark", "r"}}},
      {"text/xml", "gzip", "<r><Remark>r</Remark></r>", {}, true},
      // Form bodies are split as received.
      {"application/x-www-form-urlencoded", "gzip", "user_name=a", {{"user_name", "a"}}},
      {"application/x-www-form-urlencoded", "gzip", gzipped("user_name=a"), {}},
  };
  for (const Case& c : cases) {
    auto [decoded, values] =
        decode({{"Content-Type", c.type}, {"Content-Encoding", c.encoding}}, c.body);
    EXPECT_EQ(decoded.ok(), !c.fails) << c.type << " " << c.encoding;
    EXPECT_EQ(values, c.set) << c.type << " " << c.encoding;
  }
}

TEST(DecodeBody, ModifyRecordsHaveOldAndNewFields) {
  // JSON keys match without regard to case, so USER_NAME fills user_name while user_name_old fills
  // its own field.
  auto [json, json_values] = decode<store::info_modify>({{"Content-Type", "application/json"}},
                                                        R"({"user_name_old":"o","USER_NAME":"n"})");
  EXPECT_TRUE(json);
  EXPECT_EQ(json_values, (Values{{"user_name_old", "o"}, {"user_name", "n"}}));

  // "REMARK_OLD[]" counts as remark_old, so that field receives a and then c, and the last value
  // stays.
  auto [form, form_values] =
      decode<store::info_modify>({{"Content-Type", "application/x-www-form-urlencoded"}},
                                 "remark_old=a&Remark=b&REMARK_OLD[]=c");
  EXPECT_TRUE(form);
  EXPECT_EQ(form_values, (Values{{"remark_old", "c"}, {"remark", "b"}}));
}

TEST(DecodeBody, FormBodies) {
  struct Case {
    std::string body;
    Values set;
    const char* error = nullptr;
  };
  // The last value of a name counts even when it is empty: "user_name=a&user_name=" leaves the
  // field empty and so out of the map. An escape without two hex digits is copied as it stands. In
  // the last row the unmatched bracket comes after a good pair, yet user_name is not set either.
  const Case cases[] = {
      {"user_name=a&user_name=b", {{"user_name", "b"}}},
      {"user_name=a&user_name=", {}},
      {"User_Name=a", {{"user_name", "a"}}},
      {"user_name[]=a", {{"user_name", "a"}}},
      {"user_name[x]=a&user_name.x=b", {}},
      {"remark=a,b", {{"remark", "a,b"}}},
      {"remark=a+b%21", {{"remark", "a b!"}}},
      {"remark=100%", {{"remark", "100%"}}},
      {"remark=%zz", {{"remark", "%zz"}}},
      {"nobody=a&=b", {}},
      {"", {}},
      {"user_name=a&remark[=b", {}, "unmatched brackets"},
  };
  for (const Case& c : cases) {
    auto [decoded, values] =
        decode({{"Content-Type", "application/x-www-form-urlencoded"}}, c.body);
    if (c.error == nullptr) {
      EXPECT_TRUE(decoded) << c.body << ": " << decoded.error().text;
    } else {
      ASSERT_FALSE(decoded) << c.body;
      EXPECT_EQ(decoded.error().text, c.error);
    }
    EXPECT_EQ(values, c.set) << c.body;
  }
}

TEST(QueryParam, FirstPairWithTheExactDecodedName) {
  struct Case {
    const char* query;
    const char* name;
    const char* value;
  };
  // Here the first matching pair wins, in contrast to form bodies. Names are decoded before the
  // comparison, so "user%5Fname" matches, but case and brackets must be exact. A name without '=',
  // a name with an empty value and a missing name all give "". In "%41%2" the first escape becomes
  // A and the incomplete one stays, giving "A%2".
  const Case cases[] = {
      {"basic_tool_type=a&basic_tool_type=b", "basic_tool_type", "a"},
      {"user_name=a+b", "user_name", "a b"},
      {"user%5Fname=x", "user_name", "x"},
      {"user_name", "user_name", ""},
      {"user_name=&user_name=b", "user_name", ""},
      {"User_name=x", "user_name", ""},
      {"user_name[]=x", "user_name", ""},
      {"user_name[]=x", "user_name[]", "x"},
      {"a=1&user_name=%41%2", "user_name", "A%2"},
      {"", "user_name", ""},
  };
  for (const Case& c : cases) {
    http::Request request;
    request.head.query = c.query;
    EXPECT_EQ(queryParam(request, c.name), c.value) << c.query;
  }
}

}  // namespace
}  // namespace quorvane::decode
