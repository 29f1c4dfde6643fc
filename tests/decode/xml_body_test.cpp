/*
 * Checks the XML decoder on well-formed records, broken documents and very deep nesting. A shared
 * function decodes each body into a fresh record and compares the error and three fields. Fields
 * are filled as their elements end, so an error later in the document leaves earlier ones set;
 * many failing rows therefore expect user_name to be "a". Line numbers in the errors count from
 * the start of the body, prolog included.
 */
#include <gtest/gtest.h>

#include <string>

#include "decode/kinds.hpp"
#include "store/records.hpp"

namespace quorvane::decode {
namespace {

struct Case {
  const char* label;
  std::string body;
  std::string user_name;
  std::string remark;
  std::string error = "";  // the error text, or its beginning when it ends in ": "
};

// Uses non-fatal checks throughout, so the fields are compared even when the error is not the
// expected one.
void check(const Case& c) {
  store::info record;
  const auto fields = store::fieldsOf(record);
  auto decoded = decodeXml(c.body, fields);
  if (c.error.empty()) {
    EXPECT_TRUE(decoded) << c.label << ": " << decoded.error().text;
  } else if (!decoded) {
    // A text ending in ": " stands for a beginning whose remaining words are left unchecked.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(decoded.error().text.starts_with(c.error))
          << c.label << ": " << decoded.error().text;
    } else {
      EXPECT_EQ(decoded.error().text, c.error) << c.label;
    }
  } else {
    ADD_FAILURE() << c.label << ": no error";
  }
  EXPECT_EQ(record.user_name, c.user_name) << c.label;
  EXPECT_EQ(record.remark, c.remark) << c.label;
  // No case names this field, so it has to stay empty.
  EXPECT_EQ(record.platform_name, "") << c.label;
}

TEST(DecodeXml, FieldsAreTheRecordsChildElements) {
  // Only direct children of the root count, and their names must match in case, so <user_name>
  // sets nothing. A prefix is dropped even if it was never declared, as with q:Remark. Text inside
  // nested elements is left out: "x", then a skipped <i>, then "y" gives "xy". In CDATA "&amp;"
  // stays five characters, while outside it becomes "&". In the prolog row, "]>" inside a comment
  // or a processing instruction must not end the DOCTYPE.
  const Case cases[] = {
      {"root of any name", "<anything id='1'><User_name>a</User_name></anything>", "a", ""},
      {"names compared exactly", "<info><user_name>a</user_name><REMARK>r</REMARK></info>", "", ""},
      {"namespaces ignored",
       "<r xmlns='urn:r' xmlns:p='urn:p'><p:User_name>a</p:User_name><q:Remark>r</q:Remark></r>",
       "a", "r"},
      {"references, CDATA and blanks kept",
       "<r><Remark> a &amp;&lt;<![CDATA[<b>&amp;]]> &#x41;&#65;\n</Remark></r>", "",
       " a &<<b>&amp; AA\n"},
      {"nested elements and other children skipped",
       "<r>text<Remark>x<i>in<Remark>ner</Remark></i>y</Remark>"
       "<Other><User_name>no</User_name></Other>more</r>",
       "", "xy"},
      {"the record's own name does not count", "<User_name>a<Remark>r</Remark></User_name>", "",
       "r"},
      {"last occurrence counts, empty element included",
       "<r><User_name>a</User_name><User_name>b</User_name><Remark>r</Remark><Remark/></r>", "b",
       ""},
      {"what follows the record is not read",
       "<r><User_name>a</User_name></r><r><User_name>b</User_name></r>&nope; <<\xff", "a", ""},
      {"prolog passed over",
       "\xEF\xBB\xBF\n junk <?xml version='1.0' encoding=\"utf-8\" standalone='yes'?>\n"
       "<!-- <r><User_name>c</User_name></r> --><?pi <x>?><![CDATA[<y>]]>"
       "<!DOCTYPE r SYSTEM 'r.dtd' [<!ELEMENT r ANY><!-- ]> --><?p ]>?>]>\n"
       "<r><User_name>a</User_name></r>",
       "a", ""},
  };
  for (const Case& c : cases) check(c);
}

TEST(DecodeXml, Failures) {
  // Each level repeats the one before ten times, so &lol9; would expand to 10^9 copies of "lol",
  // about 3 GB. The decoder does not take up declared entities, so the reference fails as
  // undefined before anything is expanded.
  const std::string kLaughs =
      "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>"
      "<!ENTITY lol1 '&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;'>"
      "<!ENTITY lol2 '&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;'>"
      "<!ENTITY lol3 '&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;'>"
      "<!ENTITY lol4 '&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;'>"
      "<!ENTITY lol5 '&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;'>"
      "<!ENTITY lol6 '&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;'>"
      "<!ENTITY lol7 '&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;'>"
      "<!ENTITY lol8 '&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;'>"
      "<!ENTITY lol9 '&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;'>]>"
      "<lolz><Remark>&lol9;</Remark></lolz>";
  const Case cases[] = {
      {"empty body", "", "", "", "failed to unmarshal: EOF"},
      {"no start tag", " text <!-- c --> <?pi?>\n", "", "", "failed to unmarshal: EOF"},
      {"cut off after a complete field", "<r>\n<User_name>a</User_name>\n<Remark>b", "a", "",
       "failed to unmarshal: XML syntax error on line 3: unexpected EOF"},
      {"cut off inside a tag", "<r><User_name>a</User_name><Rem", "a", "",
       "failed to unmarshal: XML syntax error on line 1: "},
      {"mismatched tag after a prolog of three lines",
       "<?xml version='1.0'?>\n<!-- c\n -->\n<r><Remark>r</Remark>\n<User_name>a</Remark></r>", "",
       "r", "failed to unmarshal: XML syntax error on line 5: mismatched tag"},
      {"invalid UTF-8", "<r><User_name>\xff</User_name></r>", "", "",
       "failed to unmarshal: XML syntax error on line 1: "},
      {"version 1.1", "<?xml version=\"1.1\"?><r><User_name>a</User_name></r>", "", "",
       "failed to unmarshal: XML syntax error on line 1: unsupported version \"1.1\"; only "
       "version 1.0 is known"},
      {"encoding ISO-8859-1",
       "\n<?xml version='1.0' encoding='ISO-8859-1'?><r><User_name>a</User_name></r>", "", "",
       "failed to unmarshal: XML syntax error on line 2: unsupported encoding \"ISO-8859-1\"; "
       "only UTF-8 is read"},
      {"malformed declaration", "<?xml version?><r/>", "", "",
       "failed to unmarshal: XML syntax error on line 1: malformed XML declaration"},
      {"unterminated comment", "\n<!-- <r/>", "", "",
       "failed to unmarshal: XML syntax error on line 2: unexpected EOF in comment"},
      {"unterminated DOCTYPE", "<!DOCTYPE r [<!ENTITY x 'y'>", "", "",
       "failed to unmarshal: XML syntax error on line 1: unexpected EOF in declaration"},
      {"undeclared entity", "<r><User_name>a</User_name><Remark>&nbsp;</Remark></r>", "a", "",
       "failed to unmarshal: XML syntax error on line 1: undefined entity"},
      {"declared entities are not known", kLaughs, "", "",
       "failed to unmarshal: XML syntax error on line 1: undefined entity"},
      {"external entity not fetched",
       "<!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/hostname'>]><r><Remark>&x;</Remark></r>", "",
       "", "failed to unmarshal: XML syntax error on line 1: undefined entity"},
      {"end tag first", "</r>", "", "", "failed to unmarshal: XML syntax error on line 1: "},
  };
  for (const Case& c : cases) check(c);
}

// Deep nesting costs the parser memory, not stack; what it may keep is bounded by the body's
// size: a few thousand levels always fit, and beyond the limit decoding fails with the fields
// set before it.
TEST(DecodeXml, DeepNestingIsAnswered) {
  // Wraps inner in depth levels of <a>; with closed false the end tags are left off.
  auto nested = [](int depth, std::string inner, bool closed) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) open += "<a>", close += "</a>";
    return open + inner + (closed ? close : "");
  };
  // Rebuilds the expected message: four bytes for each byte of the body plus 768 KiB. The closed
  // body of 20000 levels below is 140050 bytes long, so its limit is 560200 + 786432 = 1346632
  // bytes. The line is always 1 because these bodies hold no line break.
  auto limit = [](const std::string& body) {
    return "failed to unmarshal: XML parser memory limit of " +
           std::to_string(4 * body.size() + 768 * 1024) + " bytes reached on line 1";
  };
  // The x lies inside the nested elements and is dropped; the y directly in Remark is kept.
  check(
      {"deep inside a field", "<r><Remark>" + nested(4000, "x", true) + "y</Remark></r>", "", "y"});
  // 4000 levels fit within the limit, so the error is the early end of the body and not the memory
  // limit.
  check({"deep and never closed", "<r><User_name>a</User_name>" + nested(4000, "", false), "a", "",
         "failed to unmarshal: XML syntax error on line 1: unexpected EOF"});
  const std::string deeper =
      "<r><User_name>a</User_name><Remark>" + nested(20000, "x", true) + "y</Remark></r>";
  // Remark stays empty although its text is complete in the body, because the limit is met before
  // its end tag.
  check({"deeper than the limit inside a field", deeper, "a", "", limit(deeper)});
  // The limit grows with the body, but a million open elements still pass it, and user_name from
  // before them is kept.
  const std::string unclosed = "<r><User_name>a</User_name>" + nested(1000000, "", false);
  check({"a million unclosed elements", unclosed, "a", "", limit(unclosed)});
}

// The limit's text names it and the line where the parser met it.
TEST(DecodeXml, MemoryLimitIsNamed) {
  std::string body = "<r>\n";
  for (int i = 0; i < 100000; ++i) body += "<a>";
  store::info record;
  auto decoded = decodeXml(body, store::fieldsOf(record));
  ASSERT_FALSE(decoded);
  // The body is 4 + 300000 bytes long, so the limit is 4 * 300004 + 786432 = 1986448 bytes.
  EXPECT_EQ(decoded.error().text, "failed to unmarshal: XML parser memory limit of " +
                                      std::to_string(4 * body.size() + 768 * 1024) +
                                      " bytes reached on line 2");
}

}  // namespace
}  // namespace quorvane::decode
