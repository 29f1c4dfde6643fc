/*
 * Runs multipart/form-data requests through the decoder and compares the error and the fields of a
 * fresh record. Each table row describes a request, which a helper builds from its header values,
 * body and any parts read early. Rows that fail expect empty fields, even where a usable part came
 * before the fault. Parts read early replace the body, so neither Content-Type nor
 * Content-Encoding matters then.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "decode/compress.hpp"
#include "decode/kinds.hpp"
#include "http/request.hpp"
#include "store/records.hpp"

namespace quorvane::decode {
namespace {

// The boundary b must match the "--b" lines written by the helper below and in the rows.
constexpr const char* kType = "multipart/form-data; boundary=b";

// Writes one part without the closing "--b--", which callers append. The row "unreadable body"
// leaves it off to get the missing-boundary error.
std::string part(const std::string& name, const std::string& value) {
  return "--b\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

const std::string kBody = part("user_name", "a") + part("Remark", "r") + "--b--\r\n";

struct Case {
  const char* label;
  std::vector<std::string> content_types;  // in the order received
  std::string encoding;                    // no Content-Encoding field when empty
  std::string body;
  // Left empty by {} in the rows that are to be read from the body.
  std::optional<http::MultipartForm> early_form;
  std::string error;  // empty on success
  std::string user_name;
  std::string remark;
};

http::Request requestOf(const Case& c) {
  http::Request request;
  // Keeps the order of the row, because the last Content-Type is the one that counts.
  for (const std::string& type : c.content_types) {
    request.head.fields.push_back({"Content-Type", type});
  }
  if (!c.encoding.empty()) request.head.fields.push_back({"Content-Encoding", c.encoding});
  request.body = c.body;
  request.early_form = c.early_form;
  return request;
}

TEST(DecodeMultipart, FillsFieldsOrFailsWithNoneSet) {
  const std::string kNoBoundary =
      "request Content-Type has bad boundary or is not multipart/form-data";
  // The order of the checks shows in the errors. A missing boundary is reported even when the body
  // is empty, so it is looked for before the size. The size is taken after unpacking: a gzip
  // stream of nothing is not empty as received, yet it gives "Given 0". Only gzip is undone here;
  // br is refused by name, and so is a list that contains gzip. A part with a filename does not
  // fill a field.
  const Case cases[] = {
      {"used parts", {kType}, "", kBody, {}, "", "a", "r"},
      {"names under the bracket rule, last value counts",
       {kType},
       "",
       part("User_Name[]", "a") + part("remark", "x") + part("remark", "") + "--b--",
       {},
       "",
       "a",
       ""},
      {"file part not used",
       {kType},
       "",
       "--b\r\nContent-Disposition: form-data; name=user_name; filename=u.txt\r\n\r\na\r\n--b--",
       {},
       "",
       "",
       ""},
      {"unmatched brackets",
       {kType},
       "",
       part("user_name", "a") + part("x[", "1") + "--b--",
       {},
       "unmatched brackets",
       "",
       ""},
      {"last Content-Type counts", {"text/plain", kType}, "", kBody, {}, "", "a", "r"},
      {"last Content-Type without boundary",
       {kType, "multipart/form-data"},
       "",
       kBody,
       {},
       kNoBoundary,
       "",
       ""},
      {"no boundary before an empty body",
       {"multipart/form-data; charset=utf-8"},
       "",
       "",
       {},
       kNoBoundary,
       "",
       ""},
      {"gzip undone", {kType}, "gzip", testing::gzipped(kBody), {}, "", "a", "r"},
      {"broken gzip", {kType}, "gzip", kBody, {}, "cannot gunzip request body: ", "", ""},
      {"other coding", {kType}, "br", kBody, {}, "unsupported Content-Encoding: \"br\"", "", ""},
      {"coding list",
       {kType},
       "gzip, br",
       kBody,
       {},
       "unsupported Content-Encoding: \"gzip, br\"",
       "",
       ""},
      {"empty body", {kType}, "", "", {}, "form size must be greater than 0. Given 0", "", ""},
      {"empty after gunzip",
       {kType},
       "gzip",
       testing::gzipped(""),
       {},
       "form size must be greater than 0. Given 0",
       "",
       ""},
      {"unreadable body",
       {kType},
       "",
       part("user_name", "a"),
       {},
       "cannot read multipart/form-data body: missing closing boundary",
       "",
       ""},
      {"parts read early stand for the body",
       {"text/plain"},
       "br",
       "not read",
       http::MultipartForm{{"user_name", "early"}, {"remark", "e"}},
       "",
       "early",
       "e"},
  };
  for (const Case& c : cases) {
    store::info record;
    const auto fields = store::fieldsOf(record);
    const http::Request request = requestOf(c);
    auto decoded = decodeMultipart(request, fields);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded) << c.label << ": " << decoded.error().text;
    } else {
      ASSERT_FALSE(decoded) << c.label;
      // Compares only as many characters as the row gives, so "cannot gunzip request body: "
      // passes whatever detail follows it.
      EXPECT_EQ(decoded.error().text.substr(0, c.error.size()), c.error) << c.label;
    }
    EXPECT_EQ(record.user_name, c.user_name) << c.label;
    EXPECT_EQ(record.remark, c.remark) << c.label;
    // No row names this field, so a value here would mean that a part went to the wrong one.
    EXPECT_EQ(record.basic_tool_type, "") << c.label;
  }
}

}  // namespace
}  // namespace quorvane::decode
