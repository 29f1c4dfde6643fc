// Requests refused before their operation runs: writes from origins that are not allowed, and
// pages that reach the service under a host name of their own. The real binary, raw requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "common/quote.hpp"
#include "support/http_exchange.hpp"
#include "support/records.hpp"
#include "support/service_fixture.hpp"

namespace quorvane {
namespace {

using testing::bodyOf;
using testing::kServicePort;
using testing::RawClient;
using testing::sql;

// Used in two ways: sent as an Origin value that must be accepted, and compared with the origin of
// a case to decide whether the answer must carry Access-Control-Allow-Origin.
constexpr std::string_view kAllowed = "http://127.0.0.1:5500";
// The whole body expected for a refused GET. Its length also serves as the Content-Length expected
// for a refused HEAD, so the text has to match to the byte.
constexpr std::string_view kList = R"({"data":[],"stats":"host not allowed"})";

// A request with the given header lines (each ending in CRLF) and, when `type` or `body` is
// set, a body.
std::string request(std::string_view method, std::string_view target, std::string_view fields,
                    std::string_view type = "", std::string_view body = "") {
  // No Host line is added here; a test that wants one passes it in `fields`.
  std::string r =
      std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n" + std::string(fields);
  if (!type.empty()) r += "Content-Type: " + std::string(type) + "\r\n";
  // A type with an empty body still gives "Content-Length: 0", and a body without a type gives a
  // length but no Content-Type. With neither, no length line is written at all.
  if (!type.empty() || !body.empty()) {
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return r + "\r\n" + std::string(body);
}

// A missing origin and an empty one are different cases: std::nullopt yields no header line, while
// "" yields "Origin: " with nothing after it.
std::string originField(const std::optional<std::string_view>& origin) {
  return origin ? "Origin: " + std::string(*origin) + "\r\n" : "";
}

// The boundary XyZ is written out here and again in the content type of the multipart entry of
// kBodyKinds; the two must stay equal or the parts cannot be found. Values are copied as they are,
// so none may contain the boundary line.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string body;
  for (const auto& [name, value] : parts) {
    body +=
        "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  return body + "--XyZ--\r\n";
}

// The fields of a record or a modify record, by their declared names, as each kind of body
// writes them.
using Fields = std::vector<std::pair<std::string, std::string>>;

// One way to write the same fields as a request body. `encode` is a plain function pointer, so the
// lambdas given for it must not capture anything.
struct BodyKind {
  std::string_view label;
  std::string_view type;
  std::string (*encode)(const Fields&);
};

// Requires a name that starts with A to Z: 'U' becomes 'u', but any other first character would be
// shifted to something unrelated.
std::string lowerFirst(std::string name) {
  name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return name;
}

// The encoders do no escaping, whether of quotes, '&' or '<'. That holds only as long as the field
// values stay plain letters and digits, as those from rowOf do here.
const BodyKind kBodyKinds[] = {
    {"json", "application/json",
     [](const Fields& fields) {
       std::string body = "{";
       for (const auto& [name, value] : fields) {
         // The opening brace is already one character, so a size above 1 means that a field has
         // been written and a comma is due.
         if (body.size() > 1) body += ',';
         body += "\"" + lowerFirst(name) + "\":\"" + value + "\"";
       }
       return body + "}";
     }},
    {"urlencoded", "application/x-www-form-urlencoded",
     [](const Fields& fields) {
       std::string body;
       for (const auto& [name, value] : fields) {
         if (!body.empty()) body += '&';
         body += name + "=" + value;
       }
       return body;
     }},
    {"multipart", "multipart/form-data; boundary=XyZ",
     [](const Fields& fields) { return multipart(fields); }},
    {"xml", "text/xml",
     [](const Fields& fields) {
       std::string body = "<r>";
       for (const auto& [name, value] : fields)
         body += "<" + name + ">" + value + "</" + name + ">";
       return body + "</r>";
     }},
};

// The seven columns in table order. Only user and platform vary, and rowOf("u", "p") equals the
// row that seed() stores, which is how refused writes can be aimed at an existing record.
testing::Row rowOf(const std::string& user, const std::string& platform) {
  return {"t", "i", platform, "d", user, "w", "r"};
}

Fields recordOf(const std::string& user, const std::string& platform) {
  return testing::declaredBy(rowOf(user, platform));
}

// The key of the record as stored under `from`, followed by the complete record as it should be
// under `to`.
Fields modifyOf(const std::string& user, const std::string& from, const std::string& to) {
  return testing::joined(testing::declaredKeyOf(rowOf(user, from), "_old"), recordOf(user, to));
}

std::string keyQuery(const std::string& user, const std::string& platform) {
  return "/api/user?" + testing::keyQuery(rowOf(user, platform));
}

// One answer on a kept-alive connection, checked for what every refusal and every served
// operation shares: 200, the cross-origin fields (Access-Control-Allow-Origin only for the
// allowed origin), the connection left open. Returns the body.
std::string answerOn(RawClient& client, const std::string& raw, bool allowed_origin) {
  // This text equals none of the expected bodies, so a failed send shows up in the caller's
  // comparison.
  if (!client.send(raw)) return "(not sent)";
  const std::string answer = client.readAnswer(raw.starts_with("HEAD"));
  // The 2 keeps the CRLF of the last header line, so the searches below, which look for a CRLF on
  // both sides, can match that line too. When there is no blank line, npos + 2 wraps round to 1
  // and the status check fails on a head of at most one character.
  const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("\r\nAccess-Control-Allow-Credentials: true\r\n"), std::string::npos);
  // Comparing the two booleans checks both directions: the field must be there for an allowed
  // origin and must be absent for the others.
  EXPECT_EQ(head.find("\r\nAccess-Control-Allow-Origin: ") != std::string::npos, allowed_origin)
      << head;
  EXPECT_EQ(head.find("\r\nConnection: close"), std::string::npos);
  return bodyOf(answer);
}

// The tests call seed() and start() themselves instead of a common set-up, because one of them
// needs the service to run without a database file.
class Refusals : public testing::ServiceFixture {
 protected:
  // The stored rows, one line each: the seven columns joined by '|'.
  std::string rows() const {
    // Ordering by rowid puts a newly created record behind the seeded one, so the expected text
    // can be built as the seeded rows plus ";t|i|p|d|n1|w|r".
    return sql(database(), "select group_concat(" + testing::eachColumn("%", "||'|'||") +
                               ", ';') from (select * from info order by rowid)");
  }
  void seed() {
    testing::provision(database());
    sql(database(), "insert into info values('t','i','p','d','u','w','r')");
  }
};

TEST_F(Refusals, WritesFromOriginsThatAreNotAllowedChangeNothing) {
  seed();
  start();
  // Reads away what the start has reported, so that the later comparison sees only the lines
  // caused by the requests.
  newReports();
  const std::string seeded = rows();
  const struct {
    std::string_view label;
    std::optional<std::string_view> origin;
    bool refused;
  } origins[] = {
      {"no Origin", std::nullopt, false},
      {"empty Origin", "", false},
      {"allowed", kAllowed, false},
      {"allowed without a port", "http://127.0.0.1", false},
      {"not allowed", "http://evil.example", true},
      {"null", "null", true},
      {"allowed with a slash", "http://127.0.0.1/", true},
      {"allowed but another port", "http://127.0.0.1:5501", true},
  };
  std::string reports;
  // Runs on across origins and body kinds: four served origins with four kinds each use the users
  // n1 to n16, none of which collides with the seeded "u".
  int n = 0;
  for (const auto& o : origins) {
    SCOPED_TRACE(o.label);
    // Not the same as "not refused": requests with no Origin or an empty one are served, yet their
    // answers must not carry Access-Control-Allow-Origin.
    const bool allowed = o.origin && !o.origin->empty() && !o.refused;
    RawClient client(kServicePort);
    ASSERT_TRUE(client.connected());
    for (const BodyKind& kind : kBodyKinds) {
      SCOPED_TRACE(kind.label);
      // Served, the three writes create a record, move it to another platform and delete it;
      // refused, they are aimed at the stored record and leave it as it is.
      const std::string user = o.refused ? "u" : "n" + std::to_string(++n);
      const std::string to = o.refused ? "p" : "q";
      const std::string fields = originField(o.origin);
      const std::string create = answerOn(
          client, request("POST", "/api/user", fields, kind.type, kind.encode(recordOf(user, "p"))),
          allowed);
      // The table is read between the writes, since the next one changes it again; the snapshots
      // are compared once all three answers are in.
      const std::string created = rows();
      const std::string modify = answerOn(
          client,
          request("PATCH", "/api/user", fields, kind.type, kind.encode(modifyOf(user, "p", "q"))),
          allowed);
      const std::string modified = rows();
      // The key must name the platform the record has by now: "q" after a served modify, still "p"
      // when the modify was refused.
      const std::string remove =
          answerOn(client,
                   request("DELETE", keyQuery(user, o.refused ? "p" : to), fields, kind.type,
                           kind.encode(recordOf(user, "p"))),
                   allowed);
      if (o.refused) {
        EXPECT_EQ(create, R"("origin not allowed")");
        EXPECT_EQ(modify, R"("origin not allowed")");
        EXPECT_EQ(remove, R"("origin not allowed")");
        EXPECT_EQ(created, seeded);
        EXPECT_EQ(modified, seeded);
        const std::string line =
            "write refused:  origin " + quote(std::string(*o.origin)) + " is not allowed\n";
        // One line for each of the three refused writes. Served writes add nothing, so the
        // comparison at the end of the test also shows that they report nothing.
        reports += line + line + line;
      } else {
        EXPECT_EQ(create, "OK");
        EXPECT_EQ(modify, R"("the operation was done")");
        EXPECT_EQ(remove, R"("the operation was done")");
        EXPECT_EQ(created, seeded + ";t|i|p|d|" + user + "|w|r");
        EXPECT_EQ(modified, seeded + ";t|i|q|d|" + user + "|w|r");
      }
      // Holds on both paths: refused writes changed nothing, and served ones have deleted the
      // record they created. The next body kind therefore starts from the same table.
      EXPECT_EQ(rows(), seeded);
    }
    // Still open after the refusals.
    ASSERT_TRUE(client.send("OPTIONS /api/user HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(client.readAnswer().starts_with("HTTP/1.1 204 No Content\r\n"));
  }
  EXPECT_EQ(newReports(), reports);
}

TEST_F(Refusals, ComeBeforeTheRequestIsReadAndTouchNoDatabase) {
  start();  // no database file: any statement would create it
  newReports();
  constexpr std::string_view kEvil = "Origin: http://evil.example\r\n";
  constexpr std::string_view kRebound =
      "Host: evil.example:8081\r\nSec-Fetch-Site: same-origin\r\n";
  // Several of these requests are also faulty in themselves, such as the body "{" or a DELETE
  // without a key. Getting the refusal and not the answer for that fault shows that the check came
  // first. The last case fails both checks and expects only the host's answer and report, which
  // fixes the order of the two.
  const struct {
    std::string_view label;
    std::string raw;
    std::string_view body;
    std::string_view report;
  } cases[] = {
      {"a body that cannot be decoded",
       request("POST", "/api/user", kEvil, "application/json", "{"), R"("origin not allowed")",
       R"(write refused:  origin "http://evil.example" is not allowed)"},
      {"a delete without its key", request("DELETE", "/api/user", kEvil), R"("origin not allowed")",
       R"(write refused:  origin "http://evil.example" is not allowed)"},
      {"a modify without a body, by route rules", request("PATCH", "/API/User/", kEvil),
       R"("origin not allowed")", R"(write refused:  origin "http://evil.example" is not allowed)"},
      {"absolute form",
       request("POST", "http://127.0.0.1:8081/api/user", "Origin: null\r\n", "text/xml", "<r/>"),
       R"("origin not allowed")", R"(write refused:  origin "null" is not allowed)"},
      {"a list under a foreign name", request("GET", "/api/user", kRebound), kList,
       R"(request refused:  host "evil.example:8081" is not allowed)"},
      {"a write under a foreign name, its origin not allowed either",
       request("POST", "/api/user", std::string(kRebound) + std::string(kEvil), "text/xml", "<"),
       R"("host not allowed")", R"(request refused:  host "evil.example:8081" is not allowed)"},
  };
  std::string reports;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawClient client(kServicePort);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(answerOn(client, c.raw, false), c.body);
    reports += std::string(c.report) + "\n";
  }
  EXPECT_EQ(newReports(), reports);
  EXPECT_FALSE(std::filesystem::exists(database()));
}

TEST_F(Refusals, PagesUnderAForeignHostNameAreRefused) {
  seed();
  start();
  newReports();
  const std::string seeded = rows();
  // Asked for without Host, Origin or Sec-Fetch-Site, this list is the reference for each GET
  // below that is expected to be served.
  const std::string list = bodyOf(testing::roundTrip("GET /api/user HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(list.ends_with(R"(],"stats":"OK"})")) << list;
  // Expected as foreign are names other than localhost and its subdomains, including look-alikes
  // such as "127.0.0.1.example", and the empty host. Literal addresses are not foreign, and
  // neither port nor letter case matters.
  const struct {
    std::string_view host;
    bool foreign;
  } hosts[] = {
      {"evil.example:8081", true},
      {"Evil.Example", true},
      {"localhost.evil.example:8081", true},
      {"127.0.0.1.example", true},
      {"", true},
      {"127.0.0.1:8081", false},
      {"10.1.2.3", false},
      {"[::1]:8081", false},
      {"[::ffff:127.0.0.1]", false},
      {"localhost:8081", false},
      {"LocalHost", false},
      {"app.LOCALHOST:8081", false},
  };
  const std::optional<std::string_view> fetch_sites[] = {std::nullopt, "none", "same-origin",
                                                         "same-site", "cross-site"};
  const std::optional<std::string_view> origins[] = {std::nullopt, kAllowed,
                                                     "http://evil.example:8081"};
  for (const auto& h : hosts) {
    SCOPED_TRACE(h.host);
    RawClient client(kServicePort);
    ASSERT_TRUE(client.connected());
    std::string reports;
    for (const auto& site : fetch_sites) {
      SCOPED_TRACE(site.value_or("no Sec-Fetch-Site"));
      for (const auto& origin : origins) {
        SCOPED_TRACE(origin.value_or("no Origin"));
        const bool allowed = origin == kAllowed;
        // `site` is tested first because an empty optional also compares unequal to "none". For
        // "evil.example:8081" with "cross-site" and no Origin the result is true; with the allowed
        // origin, or without Sec-Fetch-Site, it is false and the request goes on to the next
        // check.
        const bool refused = h.foreign && site && site != "none" && !allowed;
        const std::string fields = "Host: " + std::string(h.host) + "\r\n" +
                                   (site ? "Sec-Fetch-Site: " + std::string(*site) + "\r\n" : "") +
                                   originField(origin);
        const std::string refusal =
            "request refused:  host " + quote(std::string(h.host)) + " is not allowed\n";
        // Empty when the origin gives no reason for a refusal, so the loop over the writes uses it
        // as a flag too. It does not affect GET and HEAD: under a local host name the list is
        // served to a foreign origin as well, only without Access-Control-Allow-Origin.
        const std::string forged =
            origin && !allowed
                ? "write refused:  origin " + quote(std::string(*origin)) + " is not allowed\n"
                : "";

        EXPECT_EQ(answerOn(client, request("GET", "/api/user", fields), allowed),
                  refused ? kList : list);
        const std::string head = request("HEAD", "/api/user", fields);
        ASSERT_TRUE(client.send(head));
        const std::string head_answer = client.readAnswer(true);
        // A HEAD answer has no body to compare, so its announced length must be that of the body
        // the same GET gets.
        EXPECT_NE(
            head_answer.find("\r\nContent-Length: " +
                             std::to_string((refused ? std::string(kList) : list).size()) + "\r\n"),
            std::string::npos)
            << head_answer;
        // Two lines, one for the GET and one for the HEAD.
        if (refused) reports += refusal + refusal;

        // Writes that, when they get past both checks, fail on their parameters.
        const struct {
          std::string raw;
          std::string_view served;
          std::string_view report;
        } writes[] = {
            {request("POST", "/api/user", fields, "", "{}"), R"("parse failed")",
             "parse failed:  Unprocessable Entity\n"},
            {request("DELETE", "/api/user", fields), R"("must be pass in pramaters!")",
             "must be pass in pramaters!\n"},
            {request("PATCH", "/api/user", fields, "", "{}"), R"("parse failed")",
             "parse failed Unprocessable Entity\n"},
        };
        // The order of the branches mirrors the order of the checks: host, then origin, then
        // parameters. A write that fails both of the first two is answered and reported for its
        // host alone. As the remaining writes fail on their parameters, the table stays as seeded.
        for (const auto& w : writes) {
          const std::string body = answerOn(client, w.raw, allowed);
          if (refused) {
            EXPECT_EQ(body, R"("host not allowed")");
            reports += refusal;
          } else if (!forged.empty()) {
            EXPECT_EQ(body, R"("origin not allowed")");
            reports += forged;
          } else {
            EXPECT_EQ(body, w.served);
            reports += w.report;
          }
        }
      }
    }
    // Unchanged for every host: preflights, and the answers for other paths and methods.
    const std::string page = "Host: " + std::string(h.host) + "\r\nSec-Fetch-Site: cross-site\r\n";
    ASSERT_TRUE(client.send(request("OPTIONS", "/api/user", page)));
    EXPECT_TRUE(client.readAnswer().starts_with("HTTP/1.1 204 No Content\r\n"));
    ASSERT_TRUE(client.send(request("PUT", "/api/user", page)));
    EXPECT_TRUE(client.readAnswer().starts_with("HTTP/1.1 405 Method Not Allowed\r\n"));
    ASSERT_TRUE(client.send(request("GET", "/elsewhere", page)));
    EXPECT_TRUE(client.readAnswer().starts_with("HTTP/1.1 404 Not Found\r\n"));
    // Compared per host, in the order of the requests. For a foreign host, 6 of the 15
    // combinations are refused with 5 lines each, 2 give 3 origin lines each and 7 give 3
    // parameter lines each, 57 in all. The three requests just above must add none.
    EXPECT_EQ(newReports(), reports);
  }
  EXPECT_EQ(rows(), seeded);
}

}  // namespace
}  // namespace quorvane
