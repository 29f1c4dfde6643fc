/*
 * Checks the head parser and the chunked body decoder against tables of raw input and the outcome
 * each must give. A head row goes through parseExact() at every shorter length first and then
 * whole, after which either its error or its parsed fields are compared. A chunk row is fed to a
 * ChunkedBodyReader twice, in one piece and byte by byte. The remaining tests cover field lookup,
 * the quoting of long buffers, the fixed error texts and the size limits. A parsed head holds
 * views, so the bytes it was parsed from have to stay alive while a test reads it.
 */
#include "front/request_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "front/answer.hpp"
#include "front/settings.hpp"

namespace quorvane::front {
namespace {

using namespace std::string_view_literals;

// Parses `len` bytes copied into a block of exactly that size, so that a read past the end is
// caught by the address sanitizer.
Result<HeadStatus> parseExact(std::string_view bytes, http::RequestHead& head) {
  // There is no terminator and no slack behind the bytes, so reading even one byte too far leaves
  // the block. An empty input gets a block of one byte instead of zero.
  const auto copy = std::make_unique<char[]>(bytes.size() + (bytes.empty() ? 1 : 0));
  // An empty view may have a null data pointer, which memcpy() does not accept even for a length
  // of zero.
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  Result<HeadStatus> parse = parseHead(std::string_view(copy.get(), bytes.size()), head);
  // Views into the copy must not outlive it: re-parse the caller's bytes for the result.
  if (parse && *parse == HeadStatus::complete) parse = parseHead(bytes, head);
  // For an incomplete or failed parse the head was last filled from the copy, which is gone on
  // return, so callers look at its fields only after a complete one.
  return parse;
}

// A failed parse counts as false whatever the status asked for, and the result is dereferenced
// only once it is known to hold a value.
bool is(const Result<HeadStatus>& parse, HeadStatus status) {
  return parse && *parse == status;
}

// Gives an assertion something to print: the error's text, or nothing if the parse did not fail.
std::string errorOf(const Result<HeadStatus>& parse) {
  return parse ? std::string() : parse.error().text;
}

// One raw head and what must come of it. The defaults describe a plain "GET / HTTP/1.1" without a
// body, so a row names only what differs. Designated initializers have to follow the order of
// declaration, so moving a member here breaks the rows that name it.
struct HeadCase {
  std::string_view label;
  // Has to end exactly where the head ends: its length is compared with head_size, and every
  // shorter prefix is expected to be incomplete.
  std::string_view head;        // the raw head, final empty line included
  // Stands for a body or a following request already in the buffer. It must change neither the
  // outcome nor head_size.
  std::string_view after = "";  // bytes that follow the head in the buffer
  // Outcome of a complete head.
  std::string_view method = "GET";
  // The path as sent, with case, trailing slash and doubled slashes kept. It is empty for an
  // absolute target without a path, and also when the target has a control byte or the Host value
  // is malformed: such heads still count as complete.
  std::string_view raw_path = "/";
  // What lies between the first question mark and the fragment, still escaped:
  // "/api/User/?a=1&b=%20#f?g" gives "a=1&b=%20". A question mark after the "#" belongs to the
  // fragment, so "/p#x?y" has no query.
  std::string_view query = "";
  // Stays false for a request line without a protocol, which is treated as HTTP/1.1.
  bool http10 = false;
  // Chunked wins when a Content-Length stands beside it.
  http::BodyFraming framing = http::BodyFraming::none;
  // Set only under length framing; with chunked framing it stays 0 even if a Content-Length of
  // 99999999 was sent.
  std::uint64_t content_length = 0;
  // False after "Connection: close" in any letter case, for HTTP/1.0 without keep-alive, for
  // chunked beside a length, and for chunked in HTTP/1.0 even when keep-alive was asked for.
  bool keep_alive = true;
  // True only where an HTTP/1.0 client asked for keep-alive and gets it; HTTP/1.1 connections
  // persist without saying so.
  bool answer_keep_alive_field = false;
  // Expect is honoured in HTTP/1.1 in any letter case and ignored in HTTP/1.0.
  bool expect_continue = false;
  // Outcome of a bad head: the answer's status and text.
  int status = 0;
  // For status 400 this is the text after kHeadError, for 413 the whole text. When a status is
  // set, the expected fields above are not looked at.
  std::string_view error = "";
};

// Begins the text of each 400 answer in the table; kept here so that the rows hold only the part
// that differs.
constexpr std::string_view kHeadError = "error when reading request headers: ";

// In the error texts the buffer size counts raw bytes while the contents are escaped:
// "GET\r\n\r\n" is 7 bytes long. Bytes above ASCII are quoted unescaped. Rows with a NUL need the
// sv suffix, or their view would end at it. The lengths mark out the limits: 4194304 passes,
// 4194305 is answered 413, and so is 9223372036854775807, while one more no longer fits 63 bits
// and is a 400. Equal lengths are compared by value, so "05" and "5" agree.
const HeadCase kHeadCases[] = {
    // Request line and target.
    {.label = "origin form",
     .head = "GET /api/user HTTP/1.1\r\nHost: a\r\n\r\n",
     .raw_path = "/api/user"},
    {.label = "query and fragment",
     .head = "GET /api/User/?a=1&b=%20#f?g HTTP/1.1\r\n\r\n",
     .raw_path = "/api/User/",
     .query = "a=1&b=%20"},
    {.label = "fragment before question mark",
     .head = "GET /p#x?y HTTP/1.1\r\n\r\n",
     .raw_path = "/p"},
    {.label = "empty query", .head = "GET /p? HTTP/1.1\r\n\r\n", .raw_path = "/p"},
    {.label = "absolute form",
     .head = "GET http://example.com:8081/api//user?x=1 HTTP/1.1\r\nHost: other\r\n\r\n",
     .raw_path = "/api//user",
     .query = "x=1"},
    {.label = "absolute form without path",
     .head = "GET https://example.com?x=1 HTTP/1.1\r\n\r\n",
     .raw_path = "",
     .query = "x=1"},
    {.label = "absolute form without path or query",
     .head = "GET http://127.0.0.1:8081 HTTP/1.1\r\n\r\n",
     .raw_path = ""},
    {.label = "absolute form with fragment only",
     .head = "GET http://h#/x HTTP/1.1\r\n\r\n",
     .raw_path = ""},
    {.label = "not a scheme", .head = "GET a/b://c HTTP/1.1\r\n\r\n", .raw_path = "a/b://c"},
    {.label = "asterisk form",
     .head = "OPTIONS * HTTP/1.1\r\n\r\n",
     .method = "OPTIONS",
     .raw_path = "*"},
    {.label = "method is not checked",
     .head = "get /x HTTP/1.1\r\n\r\n",
     .method = "get",
     .raw_path = "/x"},
    {.label = "no protocol counts as HTTP/1.1", .head = "GET /x\r\n\r\n", .raw_path = "/x"},
    {.label = "bare LF line ends", .head = "GET /x HTTP/1.1\nHost: a\n\n", .raw_path = "/x"},
    {.label = "empty lines before the request line",
     .head = "\r\n\nGET /x HTTP/1.1\r\n\r\n",
     .raw_path = "/x"},
    {.label = "control byte in target",
     .head = "GET /a\x01z?q=1 HTTP/1.1\r\n\r\n",
     .raw_path = "",
     .query = "q=1"},
    {.label = "tab in target", .head = "GET /a\tb HTTP/1.1\r\n\r\n", .raw_path = ""},
    {.label = "DEL in target", .head = "GET /a\x7f HTTP/1.1\r\n\r\n", .raw_path = ""},

    // Host.
    {.label = "host with port and IP literal",
     .head = "GET / HTTP/1.1\r\nHost: [::1]:8081\r\n\r\n"},
    {.label = "host of every reg-name byte",
     .head = "GET / HTTP/1.1\r\nHost: a.b-c_d~%41!$&'()*+,;=\r\n\r\n"},
    {.label = "empty host", .head = "GET / HTTP/1.1\r\nHost:\r\n\r\n"},
    {.label = "host with blank", .head = "GET /x HTTP/1.1\r\nHost: a b\r\n\r\n", .raw_path = ""},
    {.label = "host with broken escape",
     .head = "GET /x HTTP/1.1\r\nHost: a%4\r\n\r\n",
     .raw_path = ""},
    {.label = "host with slash", .head = "GET /x HTTP/1.1\r\nhost: a/b\r\n\r\n", .raw_path = ""},
    {.label = "host with non-ASCII",
     .head = "GET /x HTTP/1.1\r\nHost: caf\xc3\xa9\r\n\r\n",
     .raw_path = ""},
    {.label = "host names, addresses and ports",
     .head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8081\r\n\r\n"},
    {.label = "host with empty port", .head = "GET / HTTP/1.1\r\nHost: a:\r\n\r\n"},
    {.label = "host that only looks like an address",
     .head = "GET / HTTP/1.1\r\nHost: 999.1.1.1\r\n\r\n"},
    {.label = "compressed IPv6 with IPv4 tail",
     .head = "GET / HTTP/1.1\r\nHost: [::ffff:127.0.0.1]\r\n\r\n"},
    {.label = "full IPv6", .head = "GET / HTTP/1.1\r\nHost: [1:2:3:4:5:6:7:8]:1\r\n\r\n"},
    {.label = "IPv6 ending in a gap", .head = "GET / HTTP/1.1\r\nHost: [1:2:3:4:5:6:7::]\r\n\r\n"},
    {.label = "IPvFuture", .head = "GET / HTTP/1.1\r\nHost: [v1a.x:y]\r\n\r\n"},
    {.label = "host: IP literal without its end",
     .head = "GET /x HTTP/1.1\r\nHost: [::1\r\n\r\n",
     .raw_path = ""},
    {.label = "host: IP literal without its start",
     .head = "GET /x HTTP/1.1\r\nHost: ::1]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: port that is not a number",
     .head = "GET /x HTTP/1.1\r\nHost: a:b\r\n\r\n",
     .raw_path = ""},
    {.label = "host: two ports",
     .head = "GET /x HTTP/1.1\r\nHost: x:8081:1\r\n\r\n",
     .raw_path = ""},
    {.label = "host: IP literal that is not an address",
     .head = "GET /x HTTP/1.1\r\nHost: [zz]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: empty IP literal",
     .head = "GET /x HTTP/1.1\r\nHost: []\r\n\r\n",
     .raw_path = ""},
    {.label = "host: IPv6 with two gaps",
     .head = "GET /x HTTP/1.1\r\nHost: [1::2::3]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: IPv6 with a triple colon",
     .head = "GET /x HTTP/1.1\r\nHost: [1:::2]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: IPv6 with nine pieces",
     .head = "GET /x HTTP/1.1\r\nHost: [1:2:3:4:5:6:7:8:9]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: IPv6 with seven pieces and no gap",
     .head = "GET /x HTTP/1.1\r\nHost: [1:2:3:4:5:6:7]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: IPv6 gap beside eight pieces",
     .head = "GET /x HTTP/1.1\r\nHost: [1:2:3:4:5:6:7:8::]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: IPv6 piece of five digits",
     .head = "GET /x HTTP/1.1\r\nHost: [12345::]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: IPv6 leading colon",
     .head = "GET /x HTTP/1.1\r\nHost: [:1:2:3:4:5:6:7]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: IPv4 tail with a bad octet",
     .head = "GET /x HTTP/1.1\r\nHost: [::1.2.3.256]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: IPv4 tail before the gap",
     .head = "GET /x HTTP/1.1\r\nHost: [1.2.3.4::]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: IPv4 tail with a leading zero",
     .head = "GET /x HTTP/1.1\r\nHost: [::01.2.3.4]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: zone identifier",
     .head = "GET /x HTTP/1.1\r\nHost: [fe80::1%25eth0]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: IPvFuture without digits",
     .head = "GET /x HTTP/1.1\r\nHost: [v.x]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: IPvFuture without its tail",
     .head = "GET /x HTTP/1.1\r\nHost: [v1.]\r\n\r\n",
     .raw_path = ""},
    {.label = "host: text after an IP literal",
     .head = "GET /x HTTP/1.1\r\nHost: [::1]x\r\n\r\n",
     .raw_path = ""},
    {.label = "host: second IP literal",
     .head = "GET /x HTTP/1.1\r\nHost: [::1]:1]\r\n\r\n",
     .raw_path = ""},

    // Persistence and Expect.
    {.label = "close",
     .head = "GET / HTTP/1.1\r\nConnection: foo, Close\r\n\r\n",
     .keep_alive = false},
    {.label = "HTTP/1.0 closes",
     .head = "GET / HTTP/1.0\r\n\r\n",
     .http10 = true,
     .keep_alive = false},
    {.label = "HTTP/1.0 keep-alive",
     .head = "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
     .http10 = true,
     .answer_keep_alive_field = true},
    {.label = "HTTP/1.0 keep-alive and close",
     .head = "GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n",
     .http10 = true,
     .keep_alive = false},
    {.label = "expect continue",
     .head = "POST / HTTP/1.1\r\nExpect: 100-Continue\r\n\r\n",
     .method = "POST",
     .expect_continue = true},
    {.label = "expect continue ignored in HTTP/1.0",
     .head = "POST / HTTP/1.0\r\nExpect: 100-continue\r\n\r\n",
     .method = "POST",
     .http10 = true,
     .keep_alive = false},

    // Framing.
    {.label = "content length",
     .head = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n",
     .after = "helloGET",
     .method = "POST",
     .framing = http::BodyFraming::length,
     .content_length = 5},
    {.label = "equal content lengths",
     .head = "POST / HTTP/1.1\r\ncontent-length: 05\r\nContent-Length: 5\r\n\r\n",
     .method = "POST",
     .framing = http::BodyFraming::length,
     .content_length = 5},
    {.label = "largest body",
     .head = "POST / HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n",
     .method = "POST",
     .framing = http::BodyFraming::length,
     .content_length = 4194304},
    {.label = "body too large",
     .head = "POST / HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n",
     .status = 413,
     .error = "Request Entity Too Large"},
    {.label = "largest length",
     .head = "POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n",
     .status = 413,
     .error = "Request Entity Too Large"},
    {.label = "chunked",
     .head = "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n",
     .after = "0\r\n\r\n",
     .method = "POST",
     .framing = http::BodyFraming::chunked},
    {.label = "chunked beside content length",
     .head = "POST / HTTP/1.1\r\nContent-Length: 99999999\r\nTransfer-Encoding: chunked\r\n\r\n",
     .method = "POST",
     .framing = http::BodyFraming::chunked,
     .keep_alive = false},
    {.label = "chunked in HTTP/1.0",
     .head = "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n",
     .method = "POST",
     .http10 = true,
     .framing = http::BodyFraming::chunked,
     .keep_alive = false},
    {.label = "allowed trailer",
     .head = "POST / HTTP/1.1\r\nTrailer: X-Sum, Expires\r\n\r\n",
     .method = "POST"},

    // Broken heads.
    {.label = "no blank in request line",
     .head = "GET\r\n\r\n",
     .status = 400,
     .error =
         R"(cannot find http request method in "GET". Buffer size=7, contents: "GET\r\n\r\n")"},
    {.label = "request line begins with blank",
     .head = " GET / HTTP/1.1\n\n",
     .status = 400,
     .error =
         R"(cannot find http request method in " GET / HTTP/1.1". Buffer size=17, contents: " GET / HTTP/1.1\n\n")"},
    {.label = "empty target",
     .head = "GET  HTTP/1.1\r\n\r\n",
     .status = 400,
     .error =
         R"(requestURI cannot be empty in "GET  HTTP/1.1". Buffer size=17, contents: "GET  HTTP/1.1\r\n\r\n")"},
    {.label = "blank in field name",
     .head = "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n",
     .status = 400,
     .error =
         R"(invalid header key "Bad Name". Buffer size=31, contents: "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n")"},
    {.label = "tab in field name",
     .head = "GET / HTTP/1.1\r\nA\t: x\r\n\r\n",
     .status = 400,
     .error =
         R"(invalid header key "A\t". Buffer size=25, contents: "GET / HTTP/1.1\r\nA\t: x\r\n\r\n")"},
    {.label = "tab deep in field name",
     .head = "GET / HTTP/1.1\r\nX-Long-Name\t: x\r\n\r\n",
     .status = 400,
     .error =
         R"(invalid header key "X-Long-Name\t". Buffer size=35, contents: "GET / HTTP/1.1\r\nX-Long-Name\t: x\r\n\r\n")"},
    {.label = "bare CR splits a field line",
     .head = "POST / HTTP/1.1\r\nX-A: a\rContent-Length: 18\r\n\r\n",
     .status = 400,
     .error =
         R"(bare CR in "X-A: a\rContent-Length: 18". Buffer size=46, contents: "POST / HTTP/1.1\r\nX-A: a\rContent-Length: 18\r\n\r\n")"},
    {.label = "bare CR at the end of a value",
     .head = "GET / HTTP/1.1\r\nX-A: a\r\r\n\r\n",
     .status = 400,
     .error =
         R"(bare CR in "X-A: a\r". Buffer size=27, contents: "GET / HTTP/1.1\r\nX-A: a\r\r\n\r\n")"},
    {.label = "bare CR in a field name",
     .head = "GET / HTTP/1.1\r\nX\rY: a\r\n\r\n",
     .status = 400,
     .error =
         R"(bare CR in "X\rY: a". Buffer size=26, contents: "GET / HTTP/1.1\r\nX\rY: a\r\n\r\n")"},
    {.label = "bare CR in a line without colon",
     .head = "GET / HTTP/1.1\r\nX\rY\r\n\r\n",
     .status = 400,
     .error = R"(bare CR in "X\rY". Buffer size=23, contents: "GET / HTTP/1.1\r\nX\rY\r\n\r\n")"},
    {.label = "bare CR in the request line",
     .head = "GET /a\rb HTTP/1.1\r\n\r\n",
     .status = 400,
     .error =
         R"(bare CR in "GET /a\rb HTTP/1.1". Buffer size=21, contents: "GET /a\rb HTTP/1.1\r\n\r\n")"},
    {.label = "bare CR after the protocol",
     .head = "GET / HTTP/1.1\r\r\n\r\n",
     .status = 400,
     .error =
         R"(bare CR in "GET / HTTP/1.1\r". Buffer size=19, contents: "GET / HTTP/1.1\r\r\n\r\n")"},
    {.label = "bare CR before the request line",
     .head = "\r\r\nGET / HTTP/1.1\r\n\r\n",
     .status = 400,
     .error = R"(bare CR in "\r". Buffer size=21, contents: "\r\r\nGET / HTTP/1.1\r\n\r\n")"},
    {.label = "bare CR before the empty line",
     .head = "GET / HTTP/1.1\r\nA: b\r\n\r\r\n\r\n",
     .status = 400,
     .error =
         R"(bare CR in "\r". Buffer size=27, contents: "GET / HTTP/1.1\r\nA: b\r\n\r\r\n\r\n")"},
    {.label = "NUL in a value",
     .head = "GET / HTTP/1.1\r\nX-A: a\x00"
             "b\r\n\r\n"sv,
     .status = 400,
     .error =
         R"(invalid header value "a\x00b". Buffer size=28, contents: "GET / HTTP/1.1\r\nX-A: a\x00b\r\n\r\n")"},
    {.label = "control byte in a value",
     .head = "GET / HTTP/1.1\r\nOrigin: http://a\x01\r\n\r\n",
     .status = 400,
     .error =
         R"(invalid header value "http://a\x01". Buffer size=37, contents: "GET / HTTP/1.1\r\nOrigin: http://a\x01\r\n\r\n")"},
    {.label = "DEL in a long value",
     .head = "GET / HTTP/1.1\r\nUser-Agent: abcdefghijklmnopq\x7f\r\n\r\n",
     .status = 400,
     .error =
         R"(invalid header value "abcdefghijklmnopq\x7f". Buffer size=50, contents: "GET / HTTP/1.1\r\nUser-Agent: abcdefghijklmnopq\x7f\r\n\r\n")"},
    {.label = "escape after tabs in a value",
     .head = "GET / HTTP/1.1\r\nX:\ta\tb\tc\td\te\x1b\r\n\r\n",
     .status = 400,
     .error =
         R"(invalid header value "\ta\tb\tc\td\te\x1b". Buffer size=33, contents: "GET / HTTP/1.1\r\nX:\ta\tb\tc\td\te\x1b\r\n\r\n")"},
    {.label = "NUL in a field name",
     .head = "GET / HTTP/1.1\r\nX\x00: a\r\n\r\n"sv,
     .status = 400,
     .error =
         R"(invalid header key "X\x00". Buffer size=25, contents: "GET / HTTP/1.1\r\nX\x00: a\r\n\r\n")"},
    {.label = "quote in a field name",
     .head = "GET / HTTP/1.1\r\nX\"Y: a\r\n\r\n",
     .status = 400,
     .error =
         R"(invalid header key "X\"Y". Buffer size=26, contents: "GET / HTTP/1.1\r\nX\"Y: a\r\n\r\n")"},
    {.label = "slash in a field name",
     .head = "GET / HTTP/1.1\r\nContent-Length/: 5\r\n\r\n",
     .status = 400,
     .error =
         R"(invalid header key "Content-Length/". Buffer size=38, contents: "GET / HTTP/1.1\r\nContent-Length/: 5\r\n\r\n")"},
    {.label = "non-ASCII field name",
     .head = "GET / HTTP/1.1\r\nX\xc3\xa9: a\r\n\r\n",
     .status = 400,
     .error = "invalid header key \"X\xc3\xa9\". Buffer size=26, contents: \"GET / "
              "HTTP/1.1\\r\\nX\xc3\xa9: "
              "a\\r\\n\\r\\n\""},
    {.label = "empty field name",
     .head = "GET / HTTP/1.1\r\n: a\r\n\r\n",
     .status = 400,
     .error =
         R"(invalid header key "". Buffer size=23, contents: "GET / HTTP/1.1\r\n: a\r\n\r\n")"},
    {.label = "second Host field",
     .head = "GET / HTTP/1.1\r\nHost: a\r\nX: y\r\nhost: a\r\n\r\n",
     .status = 400,
     .error =
         R"(more than one Host field. Buffer size=42, contents: "GET / HTTP/1.1\r\nHost: a\r\nX: y\r\nhost: a\r\n\r\n")"},
    {.label = "folded line",
     .head = "GET / HTTP/1.1\r\nA: x\r\n y\r\n\r\n",
     .status = 400,
     .error =
         R"(invalid header name. Buffer size=28, contents: "GET / HTTP/1.1\r\nA: x\r\n y\r\n\r\n")"},
    {.label = "line without colon",
     .head = "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
     .status = 400,
     .error =
         R"(invalid header name. Buffer size=27, contents: "GET / HTTP/1.1\r\nNoColon\r\n\r\n")"},
    {.label = "first fault counts",
     .head = "GET / HTTP/1.1\r\nNoColon\r\nA B: c\r\n\r\n",
     .status = 400,
     .error =
         R"(invalid header name. Buffer size=35, contents: "GET / HTTP/1.1\r\nNoColon\r\nA B: c\r\n\r\n")"},
    {.label = "empty length",
     .head = "GET / HTTP/1.1\r\nContent-Length:  \r\n\r\n",
     .status = 400,
     .error =
         R"(cannot parse Content-Length: empty integer. Buffer size=37, contents: "GET / HTTP/1.1\r\nContent-Length:  \r\n\r\n")"},
    {.label = "negative length",
     .head = "GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
     .status = 400,
     .error =
         R"(cannot parse Content-Length: unexpected first char found. Expecting 0-9. Buffer size=38, contents: "GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n")"},
    {.label = "length with tab",
     .head = "GET / HTTP/1.1\r\nContent-Length: 1\t\r\n\r\n",
     .status = 400,
     .error =
         R"(cannot parse Content-Length: non-numeric chars found. Buffer size=38, contents: "GET / HTTP/1.1\r\nContent-Length: 1\t\r\n\r\n")"},
    {.label = "length beyond 63 bits",
     .head = "GET / HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n",
     .status = 400,
     .error =
         R"(cannot parse Content-Length: too long int. Buffer size=55, contents: "GET / HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n")"},
    {.label = "conflicting lengths",
     .head = "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
     .status = 400,
     .error =
         R"(conflicting Content-Length fields. Buffer size=56, contents: "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")"},
    {.label = "unknown transfer coding",
     .head = "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
     .status = 400,
     .error =
         R"(unsupported Transfer-Encoding "gzip". Buffer size=43, contents: "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n")"},
    {.label = "coding before chunked",
     .head = "GET / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
     .status = 400,
     .error =
         R"(unsupported Transfer-Encoding "gzip, chunked". Buffer size=52, contents: "GET / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n")"},
    {.label = "chunked twice",
     .head = "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
     .status = 400,
     .error =
         R"(unsupported Transfer-Encoding "chunked". Buffer size=74, contents: "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n")"},
    {.label = "empty transfer coding",
     .head = "GET / HTTP/1.1\r\nTransfer-Encoding: ,\r\n\r\n",
     .status = 400,
     .error =
         R"(unsupported Transfer-Encoding ",". Buffer size=40, contents: "GET / HTTP/1.1\r\nTransfer-Encoding: ,\r\n\r\n")"},
    {.label = "chunked with an empty element after it",
     .head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked,\r\n\r\n",
     .status = 400,
     .error =
         R"(unsupported Transfer-Encoding "chunked,". Buffer size=48, contents: "POST / HTTP/1.1\r\nTransfer-Encoding: chunked,\r\n\r\n")"},
    {.label = "chunked with an empty element before it",
     .head = "POST / HTTP/1.1\r\nTransfer-Encoding: , chunked\r\n\r\n",
     .status = 400,
     .error =
         R"(unsupported Transfer-Encoding ", chunked". Buffer size=49, contents: "POST / HTTP/1.1\r\nTransfer-Encoding: , chunked\r\n\r\n")"},
    {.label = "chunked, then a field with an empty list",
     .head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: ,\r\n\r\n",
     .status = 400,
     .error =
         R"(unsupported Transfer-Encoding ",". Buffer size=69, contents: "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: ,\r\n\r\n")"},
    {.label = "forbidden trailer",
     .head = "GET / HTTP/1.1\r\nTrailer: x-a,content-length\r\n\r\n",
     .status = 400,
     .error =
         R"(contain forbidden trailer. Buffer size=47, contents: "GET / HTTP/1.1\r\nTrailer: x-a,content-length\r\n\r\n")"},
};

// Two properties in one pass: a head cut short is incomplete at every length, and the whole head
// gives exactly the outcome of its row.
TEST(RequestReader, ParsesHeadsWholeAndNotBeforeTheirEnd) {
  for (const HeadCase& c : kHeadCases) {
    // Names the row in each failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.label);
    // Built from views with their lengths, so the rows with a NUL byte keep it. The buffer lives
    // until the end of the iteration, as the views in the head require.
    const std::string buffer = std::string(c.head) + std::string(c.after);
    // The same head is used for all prefixes and then for the whole input, so anything an
    // unfinished parse left behind would show in the comparisons below.
    http::RequestHead head;
    // Bad heads take part too: a fault is reported only once the final empty line has come. For
    // "GET\r\n\r\n" the lengths 0 to 6 are incomplete and only the seventh byte brings the 400.
    for (std::size_t k = 0; k < c.head.size(); ++k) {
      ASSERT_TRUE(
          is(parseExact(std::string_view(buffer).substr(0, k), head), HeadStatus::incomplete))
          << "prefix of " << k << " bytes";
    }
    const Result<HeadStatus> parse = parseExact(buffer, head);
    if (c.status != 0) {
      ASSERT_FALSE(parse);
      EXPECT_EQ(statusOf(parse.error().code), c.status);
      // A 413 concerns the announced body and not the syntax of the head, so its text has neither
      // the prefix nor the quoted buffer.
      const std::string expected =
          c.status == 400 ? std::string(kHeadError) + std::string(c.error) : std::string(c.error);
      EXPECT_EQ(parse.error().text, expected);
      // After a failure the fields of the head mean nothing and are not compared.
      continue;
    }
    ASSERT_TRUE(is(parse, HeadStatus::complete)) << errorOf(parse);
    // Empty lines before the request line count as part of the head, the bytes after it do not: in
    // the "content length" row the 8 bytes of "helloGET" are left out.
    EXPECT_EQ(head.head_size, c.head.size());
    EXPECT_EQ(head.method, c.method);
    EXPECT_EQ(head.raw_path, c.raw_path);
    EXPECT_EQ(head.query, c.query);
    EXPECT_EQ(head.http10, c.http10);
    EXPECT_EQ(head.framing, c.framing);
    EXPECT_EQ(head.content_length, c.content_length);
    EXPECT_EQ(head.keep_alive, c.keep_alive);
    EXPECT_EQ(head.answer_keep_alive_field, c.answer_keep_alive_field);
    EXPECT_EQ(head.expect_continue, c.expect_continue);
  }
}

// Names that differ only in case stay separate fields in the order they came; the lookups, not the
// parser, bring them together.
TEST(RequestReader, KeepsFieldsInOrderWithBlanksTrimmed) {
  const std::string_view raw =
      "PATCH /t?q HTTP/1.1\r\nHost: h\r\nX-A:   v w  \r\nx-a:\tt\t\r\nEmpty:\r\nX-A: last\r\n\r\n";
  http::RequestHead head;
  ASSERT_TRUE(is(parseHead(raw, head), HeadStatus::complete));
  // The target keeps the query that is split off into `query`.
  EXPECT_EQ(head.target, "/t?q");
  // Host is at index 0, so the two X-A fields that follow are at 1 and 2; the empty field and the
  // last X-A make five.
  ASSERT_EQ(head.fields.size(), 5u);
  EXPECT_EQ(head.fields[1].name, "X-A");
  // Spaces around the value are cut, the one inside it stays.
  EXPECT_EQ(head.fields[1].value, "v w");
  EXPECT_EQ(head.fields[2].name, "x-a");
  // Only spaces are trimmed. A tab stays part of the value, which is also why "Content-Length: 1"
  // followed by a tab is refused as non-numeric in the table above.
  EXPECT_EQ(head.fields[2].value, "\tt\t");
  // Lookup ignores case. field() gives the first match and lastField() the last, so three fields
  // of one name yield "v w" here and "last" below.
  EXPECT_EQ(head.field("x-A"), "v w");
  EXPECT_EQ(head.lastField("X-a"), "last");
  // An empty field and a missing one both read as "", so hasField() is the way to tell them apart.
  EXPECT_TRUE(head.hasField("EMPTY"));
  EXPECT_EQ(head.field("Empty"), "");
  EXPECT_FALSE(head.hasField("Origin"));
  EXPECT_EQ(head.field("Origin"), "");

  // A reused head starts afresh.
  ASSERT_TRUE(is(parseHead("GET / HTTP/1.0\r\n\r\n", head), HeadStatus::complete));
  // The fields, the query "q" and the protocol of the first request must all be gone; a connection
  // that reuses one head would otherwise mix two requests.
  EXPECT_TRUE(head.fields.empty());
  EXPECT_EQ(head.query, "");
  EXPECT_TRUE(head.http10);
}

TEST(RequestReader, HeadErrorQuotesLongBuffersByTheirEnds) {
  // The contents are quoted whole up to 400 bytes; beyond, by their first and last 200.
  for (const std::size_t size : {std::size_t{400}, std::size_t{401}}) {
    // 28 bytes: 16 for the request line, 9 for the line without a colon that causes the error, and
    // 3 for "X: ".
    const std::string start = "GET / HTTP/1.1\r\nNoColon\r\nX: ";
    const std::string end = "\r\n\r\n";
    // Filled up to exactly `size` bytes: 28 at the start and 4 at the end leave 368 letters for
    // 400 and 369 for 401.
    const std::string buffer = start + std::string(size - start.size() - end.size(), 'a') + end;
    http::RequestHead head;
    const Result<HeadStatus> parse = parseHead(buffer, head);
    ASSERT_FALSE(parse);
    std::string contents;
    // At the limit nothing is left out, so all 368 letters appear between the start and the final
    // line ends.
    if (size == 400) {
      contents =
          R"("GET / HTTP/1.1\r\nNoColon\r\nX: )" + std::string(400 - 32, 'a') + R"(\r\n\r\n")";
    } else {
      // The first 200 bytes are the 28 of the start and 172 letters, the last 200 are 196 letters
      // and the 4 of the line ends. That makes 368 of the 369 letters, so a single byte is
      // dropped. Each part has its own quotes, with the dots between them.
      contents = R"("GET / HTTP/1.1\r\nNoColon\r\nX: )" + std::string(200 - 28, 'a') + R"("...")" +
                 std::string(196, 'a') + R"(\r\n\r\n")";
    }
    // The size is that of the whole buffer, also when only its ends are quoted.
    EXPECT_EQ(parse.error().text,
              "error when reading request headers: invalid header name. Buffer size=" +
                  std::to_string(size) + ", contents: " + contents);
  }
}

// These errors have no row in the table because they come from functions of their own, not from
// parsing a finished head. Their status and text are fixed here.
TEST(RequestReader, ConnectionLevelErrors) {
  EXPECT_EQ(statusOf(headTooLarge().code), 431);
  EXPECT_EQ(headTooLarge().text, "Request Header Fields Too Large");
  EXPECT_EQ(statusOf(bodyTooLarge().code), 413);
  EXPECT_EQ(bodyTooLarge().text, "Request Entity Too Large");
  EXPECT_EQ(statusOf(bodyEof().code), 400);
  // An end of input within the body has no quoted buffer, unlike the one within a head below.
  EXPECT_EQ(bodyEof().text, "unexpected EOF");
  // The peer stopped in the middle of the request line: the 8 bytes that had come are counted and
  // quoted, as for a malformed head.
  const Error eof = headEof("GET / HT");
  EXPECT_EQ(statusOf(eof.code), 400);
  EXPECT_EQ(eof.text,
            R"(error when reading request headers: EOF. Buffer size=8, contents: "GET / HT")");
}

// One chunked body and its outcome. A row sets `error` for a failure while feeding, `eof` for
// input that stops too early, or neither for a body that ends properly.
struct ChunkCase {
  std::string_view label;
  // The chunked bytes alone, from the first size line on; the head before them is not part of it.
  std::string_view input;
  std::string_view body = "";   // the body decoded when it ends
  // Must be a suffix of `input`, because the expected number of bytes used is the difference of
  // the two lengths.
  std::string_view rest = "";   // bytes after the end, left unused
  // The text is compared whole; unlike the errors of a head it has no prefix.
  std::string_view error = "";  // a 400 failure while feeding
  // Here feeding succeeds but the body is not done, and the text depends on where the input
  // stopped: before the CR, before the LF, or anywhere later.
  std::string_view eof = "";    // the input stops short: atEof() text
};

// Sizes are hexadecimal in either case: "A" takes 10 bytes and "b" takes 11, giving the 21 bytes
// of the second row. The number of digits is limited, not just the value: sixteen zeros and a 1
// are refused although they mean 1. A bare LF ends a trailer line but not a size line. A bare CR
// is refused in both places, so that a following request cannot be taken for part of the trailer
// or the other way round.
const ChunkCase kChunkCases[] = {
    {.label = "one chunk", .input = "5\r\nhello\r\n0\r\n\r\n", .body = "hello"},
    {.label = "hex sizes in both cases",
     .input = "A\r\n0123456789\r\nb\r\n0123456789X\r\n0\r\n\r\n",
     .body = "01234567890123456789X"},
    {.label = "extensions and leading zeros",
     .input = "0005 ;a=b;c=\"d\"\r\nhello\r\n000;x\r\n\r\n",
     .body = "hello"},
    {.label = "trailer fields", .input = "2\r\nhi\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", .body = "hi"},
    {.label = "bytes after the end",
     .input = "2\r\nhi\r\n0\r\n\r\nGET / HTTP/1.1\r\n",
     .body = "hi",
     .rest = "GET / HTTP/1.1\r\n"},
    {.label = "empty body", .input = "0\r\n\n", .body = ""},
    {.label = "no size", .input = "\r\n", .error = "empty hex number"},
    {.label = "extension without size", .input = ";x\r\n", .error = "empty hex number"},
    {.label = "seventeen digits",
     .input = "00000000000000001\r\n",
     .error = "too large hex number"},
    {.label = "letter after size",
     .input = "5x\r\n",
     .error = R"(unexpected char "x" at the end of chunk size. Expected "\r")"},
    {.label = "bare LF after size",
     .input = "5\nhello",
     .error = R"(unexpected char "\n" at the end of chunk size. Expected "\r")"},
    {.label = "CR without LF",
     .input = "5\r5",
     .error = R"(unexpected char "5" at the end of chunk size. Expected "\n")"},
    {.label = "LF inside extension",
     .input = "5;a\n",
     .error = R"(unexpected char "\n" at the end of chunk size. Expected "\r")"},
    {.label = "data too long",
     .input = "5\r\nhello!\r\n",
     .error = "cannot find crlf at the end of chunk"},
    {.label = "data then bare CR",
     .input = "5\r\nhello\r5\r\n",
     .error = "cannot find crlf at the end of chunk"},
    {.label = "nothing came",
     .input = "",
     .eof = R"(cannot read "\r" char at the end of chunk size: unexpected EOF)"},
    {.label = "ends in size",
     .input = "5",
     .eof = R"(cannot read "\r" char at the end of chunk size: unexpected EOF)"},
    {.label = "ends in extension",
     .input = "5;a=",
     .eof = R"(cannot read "\r" char at the end of chunk size: unexpected EOF)"},
    {.label = "ends after CR",
     .input = "5\r",
     .eof = R"(cannot read "\n" char at the end of chunk size: unexpected EOF)"},
    {.label = "ends in data", .input = "5\r\nhel", .eof = "unexpected EOF"},
    {.label = "ends before CRLF", .input = "5\r\nhello", .eof = "unexpected EOF"},
    {.label = "ends in trailer", .input = "0\r\nX: 1\r\n", .eof = "unexpected EOF"},
    {.label = "bare CR in a trailer line",
     .input = "0\r\nX: 1\rY: 2\r\n\r\n",
     .error = "bare CR in trailer section"},
    {.label = "bare CR as a trailer line",
     .input = "0\r\n\r\r\nGET / HTTP/1.1\r\n\r\n",
     .error = "bare CR in trailer section"},
    {.label = "bare LF ends trailer lines", .input = "0\r\nX: 1\n\n", .body = ""},
};

// A body can arrive cut at any point, so the decoder has to remember its place between calls.
// Feeding single bytes cuts it at every point there is, and the result must equal that of one
// call.
TEST(ChunkedBodyReader, DecodesWholeAndByteByByte) {
  for (const ChunkCase& c : kChunkCases) {
    SCOPED_TRACE(c.label);
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(bytewise ? "byte by byte" : "whole");
      // A new reader for each pass, since it carries the state of one body from the first size
      // line to the end of the trailer.
      ChunkedBodyReader reader;
      std::string body;
      std::size_t used = 0;
      std::string error;
      // For the empty input this is 0, but the loop below is then not entered, so it cannot spin;
      // the reader is asked for its end without having been fed.
      const std::size_t step = bytewise ? 1 : c.input.size();
      for (std::size_t at = 0; at < c.input.size() && error.empty(); at += step) {
        // Each piece is a string of its own that is gone after the round, so the reader cannot
        // lean on bytes from an earlier call.
        const std::string piece(c.input.substr(at, step));
        // Decoded bytes are appended to `body`; the value returned is how much of the piece was
        // consumed, framing included.
        const Result<std::size_t> fed = reader.feed(piece, body);
        if (!fed) {
          EXPECT_EQ(statusOf(fed.error().code), 400);
          error = fed.error().text;
        } else {
          used += *fed;
        }
      }
      // Rows without an error are covered as well: both sides are then empty.
      EXPECT_EQ(error, c.error);
      // What was decoded before a failure is not compared, as it may depend on how the input was
      // cut.
      if (!c.error.empty()) continue;
      if (!c.eof.empty()) {
        // Input that merely stops is no failure of feed(), which cannot know that nothing more
        // will come; the caller learns it from done() and takes the error from atEof().
        EXPECT_FALSE(reader.done());
        EXPECT_EQ(statusOf(reader.atEof().code), 400);
        EXPECT_EQ(reader.atEof().text, c.eof);
        continue;
      }
      EXPECT_TRUE(reader.done());
      EXPECT_EQ(body, c.body);
      // Bytes after the end must be left for the next request. In the row with a second request
      // the body takes 12 of 28 bytes. In the bytewise pass the reader is fed on after it is done,
      // and has to report 0 for each of those 16 bytes.
      EXPECT_EQ(used, c.input.size() - c.rest.size());
    }
  }
}

// The limit applies to the announced size, so a chunk is refused on its size line, before any of
// its data is read.
TEST(ChunkedBodyReader, RefusesBodiesPastTheLimit) {
  {
    ChunkedBodyReader reader;
    std::string body;
    // Hexadecimal 400001 is 4194305, one more than the largest Content-Length accepted in the head
    // table, and it gets the same status and text.
    const auto fed = reader.feed("400001\r\n", body);
    ASSERT_FALSE(fed);
    EXPECT_EQ(statusOf(fed.error().code), 413);
    EXPECT_EQ(fed.error().text, "Request Entity Too Large");
  }
  {
    // A chunk that fills the body to the limit is fine; one byte more is not.
    ChunkedBodyReader reader;
    // The limit counts what the string already holds, so a body filled beforehand brings the
    // reader to the edge without feeding megabytes of chunks.
    std::string body(kMaxBodySize - 2, 'x');
    ASSERT_TRUE(reader.feed("2\r\nab\r\n", body));
    EXPECT_EQ(body.size(), kMaxBodySize);
    // The same reader goes on after the full chunk. The size line alone is enough for the refusal,
    // although only one byte is announced.
    const auto fed = reader.feed("1\r\n", body);
    ASSERT_FALSE(fed);
    EXPECT_EQ(statusOf(fed.error().code), 413);
  }
}

// Trailer fields are dropped and do not grow the body, so the body limit would not stop an endless
// trailer; it has a bound of its own.
TEST(ChunkedBodyReader, BoundsTrailerSection) {
  ChunkedBodyReader reader;
  std::string body;
  // The value alone fills the read buffer, so together with the name and the line ends the section
  // is longer than that. It is complete, with its final empty line, so only its length can be the
  // reason for the refusal.
  const std::string input = "0\r\nX: " + std::string(kReadBufferSize, 'a') + "\r\n\r\n";
  const auto fed = reader.feed(input, body);
  ASSERT_FALSE(fed);
  // A trailer that is too long is answered as a malformed body, with 400, and not with the 413 of
  // a body that is too large.
  EXPECT_EQ(statusOf(fed.error().code), 400);
  EXPECT_EQ(fed.error().text, "too large trailer section");
}

}  // namespace
}  // namespace quorvane::front
