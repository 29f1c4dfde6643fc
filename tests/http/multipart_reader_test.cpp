/*
 * Checks how a boundary is taken from a Content-Type value and how a multipart/form-data body is
 * split by it into names and values. Rows of a table give the input and the wanted outcome, and a
 * loop runs them, printing the label or input of a row that fails. Bodies are written out by hand
 * or joined from part(), and the caller adds the closing --b-- itself. Forms that were read are
 * compared as plain pairs through partsOf; refusals in the table are compared by their full error
 * text.
 */
#include "http/multipart_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane::http {
namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Pairs in a vector keep both order and repeated names, so a form that swaps two parts or merges
// two of the same name does not compare equal.
Parts partsOf(const MultipartForm& form) {
  Parts out;
  for (const FormPart& part : form) out.emplace_back(part.name, part.value);
  return out;
}

// A part with a Content-Disposition of form-data and the given name, CRLF line ends.
std::string part(const std::string& name, const std::string& value) {
  // The last CRLF belongs to the delimiter that follows, not to the value: part("a", "1") +
  // "--b--" reads as "1". The name goes between the quotes unescaped, so a case with a quote in
  // its name writes its header out instead.
  return "--b\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

TEST(BoundaryOf, FollowsTheParameterRules) {
  // An empty result stands for no usable boundary. The value ends at the first semicolon even
  // inside quotes, and quotes come off only as a pair: "a b;c" is cut to "a b with its opening
  // quote kept, and a lone quote stays as it is. Case counts, both in the type and in the
  // parameter name, and a blank before the equals sign gives no boundary. A preceding xboundary is
  // passed over, but a preceding boundaryx leaves the result empty.
  const std::pair<const char*, const char*> cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"multipart/form-data;boundary=abc", "abc"},
      {"multipart/form-data;   boundary=abc; charset=utf-8", "abc"},
      {"multipart/form-data; charset=utf-8; boundary=abc", "abc"},
      {"multipart/form-data; xboundary=1; boundary=abc", "abc"},
      {"multipart/form-data; boundary=\"a b;c\"", "\"a b"},
      {"multipart/form-data; boundary=\"a b\"", "a b"},
      {"multipart/form-data; boundary=\"ab", "\"ab"},
      {"multipart/form-data; boundary=\"", "\""},
      {"multipart/form-data; boundary=\"\"", ""},
      {"multipart/form-data; boundary=", ""},
      {"multipart/form-data; boundary =abc", ""},
      {"multipart/form-data; boundaryx=1; boundary=abc", ""},
      {"multipart/form-data; BOUNDARY=abc", ""},
      {"multipart/form-data; charset=utf-8", ""},
      {"multipart/form-data", ""},
      {"multipart/form-data boundary=abc", ""},
      {"Multipart/form-data; boundary=abc", ""},
      {"multipart/mixed; boundary=abc", ""},
      {"", ""},
  };
  for (const auto& [content_type, boundary] : cases) {
    EXPECT_EQ(boundaryOf(content_type), boundary) << content_type;
  }
}

TEST(ReadMultipart, KeepsUsedPartsInOrder) {
  struct Case {
    const char* label;
    std::string body;
    Parts parts;
  };
  // A delimiter counts only at the start of a line, with the exact boundary and nothing but blanks
  // after it, so --b-not, --bb and -- b stay in the value. In the quoted-printable row =3D and =3d
  // each become an equals sign, an equals sign at a line end vanishes with its line break, and =zz
  // and =4= are no valid escapes and stay, which gives a=b=cd=zz=4=. Skipped parts leave no entry
  // and do not fail the form.
  const Case cases[] = {
      {"two parts", part("a", "1") + part("b", "2") + "--b--", {{"a", "1"}, {"b", "2"}}},
      {"same name twice", part("a", "1") + part("a", "2") + "--b--\r\n", {{"a", "1"}, {"a", "2"}}},
      {"preamble and epilogue",
       "ignored\r\n" + part("a", "1") + "--b--\r\nignored too",
       {{"a", "1"}}},
      {"empty value", part("a", "") + "--b--", {{"a", ""}}},
      {"line breaks and dashes kept",
       part("a", "x\r\n--b-not\r\n--bb\r\n-- b\r\ny\r\n") + "--b--",
       {{"a", "x\r\n--b-not\r\n--bb\r\n-- b\r\ny\r\n"}}},
      {"bare line feeds",
       "--b\nContent-Disposition: form-data; name=a\n\nx\ny\n--b\n"
       "Content-Disposition: form-data; name=b\n\n2\n--b--",
       {{"a", "x\ny"}, {"b", "2"}}},
      {"blanks after the delimiter",
       "--b \t\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b--",
       {{"a", "1"}}},
      {"no parts", "--b--", {}},
      {"names and headers in any case",
       "--b\r\ncontent-disposition: Form-Data; NAME=a\r\nContent-Type: "
       "text/plain\r\n\r\n1\r\n--b--",
       {{"a", "1"}}},
      {"quoted name with escapes",
       "--b\r\nContent-Disposition: form-data; name=\"x;\\\"y\"\r\n\r\n1\r\n--b--",
       {{"x;\"y", "1"}}},
      {"folded header",
       "--b\r\nContent-Disposition: form-data;\r\n name=a\r\n\r\n1\r\n--b--",
       {{"a", "1"}}},
      {"file, nameless, empty name, attachment and bare parts skipped",
       "--b\r\nContent-Disposition: form-data; name=f; filename=\"x.txt\"\r\n\r\nfile\r\n"
       "--b\r\nContent-Disposition: form-data; name=g; filename*=UTF-8''x.txt\r\n\r\nfile\r\n"
       "--b\r\nContent-Disposition: form-data\r\n\r\nnameless\r\n"
       "--b\r\nContent-Disposition: form-data; name=\"\"\r\n\r\nempty\r\n"
       "--b\r\nContent-Disposition: attachment; name=h\r\n\r\nattached\r\n"
       "--b\r\n\r\nbare\r\n" +
           part("a", "1") + "--b--",
       {{"a", "1"}}},
      {"empty file name is no file",
       "--b\r\nContent-Disposition: form-data; name=a; filename=\"\"\r\n\r\n1\r\n--b--",
       {{"a", "1"}}},
      {"quoted-printable undone",
       "--b\r\nContent-Disposition: form-data; name=a\r\n"
       "Content-Transfer-Encoding: Quoted-Printable\r\n\r\n"
       "a=3Db=3d=\r\nc=\nd=zz=4=\r\n--b--",
       {{"a", "a=b=cd=zz=4="}}},
      {"other transfer encodings kept",
       "--b\r\nContent-Disposition: form-data; name=a\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\nYQ==\r\n--b--",
       {{"a", "YQ=="}}},
  };
  for (const Case& c : cases) {
    auto form = readMultipart(c.body, "b");
    // The form may be dereferenced only when it holds a value, so a refusal ends the test here,
    // with the reason in the message.
    ASSERT_TRUE(form) << c.label << ": " << form.error().text;
    EXPECT_EQ(partsOf(*form), c.parts) << c.label;
  }
}

TEST(ReadMultipart, RefusesBodiesThatCannotBeRead) {
  // Ends with its own line break, so a row adds just one more CRLF to get the empty line that
  // closes the headers.
  const std::string disposition = "Content-Disposition: form-data; name=a\r\n";
  struct Case {
    std::string body;
    const char* reason;
  };
  // The rows follow a body from its opening to its part headers. Without a second line break
  // before --b--, the only one there is taken as part of the delimiter, so the headers lack their
  // empty line. The X-Long row has 10240 bytes of value plus 8 for the name, colon and blank,
  // which puts it over the limit. A header name must be present and free of blanks, and a folded
  // line needs a header before it to continue.
  const Case cases[] = {
      {"", "no opening boundary"},
      {"a=1&b=2", "no opening boundary"},
      {"--bb\r\n" + disposition + "\r\n1\r\n--bb--", "no opening boundary"},
      {"--b\r\n" + disposition + "\r\n1", "missing closing boundary"},
      {"--b\r\n" + disposition + "\r\n1\r\n--b", "missing closing boundary"},
      {"--b\r\n" + disposition + "\r\n1\r\n--b\r\n", "missing closing boundary"},
      {"--b\r\n" + disposition + "\r\n1\r\n--b-", "missing closing boundary"},
      {"--b\r\n" + disposition + "\r\n--b--", "part headers do not end with an empty line"},
      {"--b\r\nContent-Disposition form-data\r\n\r\n1\r\n--b--", "malformed part header line"},
      {"--b\r\n: x\r\n\r\n1\r\n--b--", "malformed part header line"},
      {"--b\r\nBad Name: x\r\n\r\n1\r\n--b--", "malformed part header line"},
      {"--b\r\n folded first\r\n\r\n1\r\n--b--", "malformed part header line"},
      {"--b\r\nX-Long: " + std::string(10240, 'x') + "\r\n\r\n1\r\n--b--",
       "part headers are longer than 10240 bytes"},
      {"--b\r\n" + disposition + disposition + "\r\n1\r\n--b--",
       "repeated Content-Disposition part header"},
      {"--b\r\nContent-Disposition: form-data; name=\"a\r\n\r\n1\r\n--b--",
       "malformed Content-Disposition part header"},
      {"--b\r\nContent-Disposition: form-data; name=a; name=b\r\n\r\n1\r\n--b--",
       "malformed Content-Disposition part header"},
      {"--b\r\nContent-Disposition: form-data; name\r\n\r\n1\r\n--b--",
       "malformed Content-Disposition part header"},
      {"--b\r\nContent-Disposition: ; name=a\r\n\r\n1\r\n--b--",
       "malformed Content-Disposition part header"},
  };
  for (const Case& c : cases) {
    auto form = readMultipart(c.body, "b");
    ASSERT_FALSE(form) << c.body;
    EXPECT_EQ(form.error().text, std::string("cannot read multipart/form-data body: ") + c.reason)
        << c.body;
  }
}

// The limit is inclusive: p0 to p999 are 1000 parts and are read. The file part added next would
// be skipped in the result, yet it is the 1001st and makes the whole body fail.
TEST(ReadMultipart, AllowsAtMostAThousandParts) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += part(std::string("p").append(std::to_string(i)), "v");
  auto form = readMultipart(body + "--b--", "b");
  ASSERT_TRUE(form) << form.error().text;
  EXPECT_EQ(form->size(), 1000u);
  EXPECT_EQ(form->back().name, "p999");

  // Parts that are not used count as well.
  body += "--b\r\nContent-Disposition: form-data; name=f; filename=x\r\n\r\n\r\n--b--";
  auto over = readMultipart(body, "b");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "cannot read multipart/form-data body: more than 1000 parts");
}

// Both bodies are laid out to match their boundary, with an opening line, empty headers, an empty
// value and a closing line, so the refusal has to come from the boundary itself being empty or
// holding a line break.
TEST(ReadMultipart, RefusesAnUnusableBoundary) {
  EXPECT_FALSE(readMultipart("--\r\n\r\n\r\n----", ""));
  EXPECT_FALSE(readMultipart("--a\nb\r\n\r\n\r\n--a\nb--", "a\nb"));
}

}  // namespace
}  // namespace quorvane::http
