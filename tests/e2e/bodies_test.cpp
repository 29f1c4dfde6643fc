// Each kind of body, posted to create and modify on the real binary, read back from the file.
#include <gtest/gtest.h>

#include <zlib.h>

#include "support/http_exchange.hpp"
#include "support/records.hpp"
#include "support/service_fixture.hpp"

namespace quorvane {
namespace {

using testing::bodyOf;
using testing::request;
using testing::roundTrip;
using testing::sql;

// Posts JSON, form, multipart and XML bodies to a running service as raw HTTP text, then checks
// both the answer and the rows in the SQLite file. The helpers build encoded bodies, and the
// fixture starts the service on a provisioned, empty table and reads that table back through a
// connection of its own. The create and modify tests run their cases in sequence against one
// service, so each case starts from the rows the last one left. The remaining tests send bodies
// that cannot be read, and tell a refusal on receipt (400) from a parse failure reported by the
// handler (200).
std::string gzip(std::string_view data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own, as
  // Content-Encoding: gzip requires.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound is the worst case for this stream's settings, so the single deflate call with
  // Z_FINISH below has room to complete; the string is cut to the real length afterwards.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The delimiter is fixed, so the request's Content-Type must say boundary=XyZ. Names and values go
// in unescaped: a value may hold a line break, but not a line starting with --XyZ.
std::string multipart(std::initializer_list<std::pair<std::string_view, std::string_view>> parts) {
  std::string body;
  for (const auto& [name, value] : parts) {
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" +
            std::string(value) + "\r\n";
  }
  return body + "--XyZ--\r\n";
}

class Bodies : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    testing::provision(database());
    start();
  }
  // The stored rows, one line each: the columns joined by '|'.
  std::string rows() const {
    std::string all;
    sqlite3* db = nullptr;
    sqlite3_open(database().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "select * from info order by rowid", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < static_cast<int>(store::kInfoFieldCount); ++i) {
        if (i > 0) all += '|';
        all += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      }
      all += '\n';
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return all;
  }
};

TEST_F(Bodies, EveryKindCreatesARecord) {
  const struct {
    std::string_view label;
    std::string type;
    // Each extra line must end in CRLF, because Content-Length follows it directly.
    std::string extra;  // more header lines
    std::string body;
    // In the form case a+b%21 becomes "a b!", user_name[] counts as user_name, and the last remark
    // wins over 100%. In the XML case the first User_name wins instead, and text inside a nested
    // element is dropped, so x<i>skip</i>y gives xy.
    std::string row;
  } cases[] = {
      {"json", "application/json; charset=UTF-8", "",
       R"({"basic_tool_type":"t","USER_NAME":"u","remark":null})", "t||||u||\n"},
      {"json, gzip", "application/vnd.api+json", "Content-Encoding: gzip\r\n",
       gzip(R"({"platform_name":"p"})"), "||p||||\n"},
      {"form", "application/x-www-form-urlencoded; charset=UTF-8", "",
       "Basic_tool_type=t&user_name[]=a+b%21&remark=100%&remark=last&x.y=1", "t||||a b!||last\n"},
      {"form, capital first letter: no pairs", "Application/x-www-form-urlencoded", "",
       "user_name=u", "||||||\n"},
      {"multipart", "multipart/form-data; boundary=XyZ", "",
       multipart({{"User_name", "u"}, {"remark", "line\r\nbreak"}}), "||||u||line\r\nbreak\n"},
      {"xml", "text/xml", "",
       "<?xml version=\"1.0\"?><r><User_name>a &amp; <![CDATA[<b>]]></User_name>"
       "<user_name>ignored</user_name><Remark>x<i>skip</i>y</Remark></r>trailing",
       "||||a & <b>||xy\n"},
      {"xml by suffix", "application/atom+xml", "", "<r><Platform_name>p</Platform_name></r>",
       "||p||||\n"},
  };
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string raw = "POST /api/user HTTP/1.1\r\nContent-Type: " + c.type + "\r\n" + c.extra +
                      "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    EXPECT_EQ(bodyOf(roundTrip(raw)), "OK");
    // The expected text grows with each case, so the comparison also catches a case that changes
    // an earlier row or adds two.
    expected += c.row;
    EXPECT_EQ(rows(), expected);
  }
  EXPECT_EQ(newReports(), "");
}

TEST_F(Bodies, ModifyTakesEveryKind) {
  sql(database(), "insert into info values('t','i','p','d','u','w','r')");
  // The new key equals the old one, so the row stays findable for the next case. The text has no
  // braces, so the JSON case can add its own fields.
  const std::string key_json =
      R"("basic_tool_type_old":"t","basic_tool_id_old":"i","platform_name_old":"p",)"
      R"("user_name_old":"u","basic_tool_type":"t","basic_tool_id":"i","platform_name":"p")";
  const struct {
    std::string type;
    std::string body;
    // A modify replaces the whole row: fields not sent become empty. The seeded d and w vanish in
    // the first case, and its remark "json" is gone after the second.
    std::string row;
  } cases[] = {
      {"application/json", "{" + key_json + R"(,"user_name":"u","remark":"json"})",
       "t|i|p||u||json\n"},
      {"application/x-www-form-urlencoded",
       "Basic_tool_type_old=t&Basic_tool_id_old=i&Platform_name_old=p&User_name_old=u"
       "&basic_tool_type=t&basic_tool_id=i&platform_name=p&user_name=u&danger_level=form",
       "t|i|p|form|u||\n"},
      {"multipart/form-data; boundary=XyZ",
       multipart({{"Basic_tool_type_old", "t"},
                  {"Basic_tool_id_old", "i"},
                  {"Platform_name_old", "p"},
                  {"User_name_old", "u"},
                  {"Basic_tool_type", "t"},
                  {"Basic_tool_id", "i"},
                  {"Platform_name", "p"},
                  {"User_name", "u"},
                  {"User_password", "multi"}}),
       "t|i|p||u|multi|\n"},
      {"application/xml",
       "<m><Basic_tool_type_old>t</Basic_tool_type_old><Basic_tool_id_old>i</Basic_tool_id_old>"
       "<Platform_name_old>p</Platform_name_old><User_name_old>u</User_name_old>"
       "<Basic_tool_type>t</Basic_tool_type><Basic_tool_id>i</Basic_tool_id>"
       "<Platform_name>p</Platform_name><User_name>u</User_name><Remark>xml</Remark></m>",
       "t|i|p||u||xml\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(bodyOf(roundTrip(request("PATCH", "/api/user", c.type, c.body))),
              R"("the operation was done")");
    EXPECT_EQ(rows(), c.row);
  }
}

TEST_F(Bodies, HostileBodiesAreAnsweredAndStoreNothing) {
  std::string parts;
  for (int i = 0; i < 5000; ++i)
    parts += "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nb\r\n";
  parts += "--XyZ--\r\n";
  // Each entity repeats the one below it, so a short document would multiply in size if &c; were
  // expanded.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
      "<r><User_name>&c;</User_name></r>";
  const struct {
    std::string_view label;
    std::string raw;
    // Also selects the checks below: a start ending in OK expects the handler's parse failure, any
    // other the refusal text and a closed connection.
    std::string answer_start;
  } cases[] = {
      {"deep json", request("POST", "/api/user", "application/json", std::string(100000, '[')),
       "HTTP/1.1 200 OK"},
      {"deep xml",
       request("POST", "/api/user", "text/xml",
               [] {
                 std::string x;
                 for (int i = 0; i < 10000; ++i) x += "<a>";
                 return x;
               }()),
       "HTTP/1.1 200 OK"},
      {"entity expansion", request("POST", "/api/user", "text/xml", laughs), "HTTP/1.1 200 OK"},
      {"empty json", request("POST", "/api/user", "application/json", ""), "HTTP/1.1 200 OK"},
      // Read as a form while it is received: refused before any handler, for any path.
      {"too many parts", request("POST", "/anywhere", "multipart/form-data; boundary=XyZ", parts),
       "HTTP/1.1 400 Bad Request"},
      {"broken multipart", request("GET", "/api/user", "multipart/form-data; boundary=XyZ", "junk"),
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string answer = roundTrip(c.raw);
    EXPECT_TRUE(answer.starts_with(c.answer_start)) << answer.substr(0, 300);
    if (c.answer_start.ends_with("OK")) {
      EXPECT_EQ(bodyOf(answer), R"("parse failed")");
    } else {
      EXPECT_NE(answer.find("cannot read multipart/form-data body: "), std::string::npos);
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    }
  }
  EXPECT_EQ(rows(), "");
}

TEST_F(Bodies, ChunkedMultipartReachesTheDecoder) {
  // The same junk sent with a Content-Length is refused with 400 above; sent in chunks it gets as
  // far as the handler, which answers and reports the failure. The 4 is the chunk's size and the 0
  // ends the body.
  const std::string raw =
      "POST /api/user HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
      "Transfer-Encoding: chunked\r\n\r\n4\r\njunk\r\n0\r\n\r\n";
  EXPECT_EQ(bodyOf(roundTrip(raw)), R"("parse failed")");
  const std::string reports = newReports();
  EXPECT_TRUE(reports.starts_with("parse failed:  cannot read multipart/form-data body: "))
      << reports;
}

}  // namespace
}  // namespace quorvane
