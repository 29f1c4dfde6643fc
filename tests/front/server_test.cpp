// The server on the wire: whole answers to raw requests, persistence, limits, and concurrency.
#include "front/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "front/cors.hpp"
#include "support/raw_client.hpp"

namespace quorvane::front {
namespace {

using quorvane::testing::RawClient;
using quorvane::testing::withoutDate;

// The fields the cross-origin entry puts on answers that pass through the router, byte for byte
// and in order. Access-Control-Allow-Origin is left out because it depends on the request; cases
// that expect it write it out just before these. The 400, 413, 431 and 503 answers expected below
// carry none of them.
constexpr std::string_view kCors =
    "Access-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Methods: GET, POST, PATCH, DELETE, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type, Authorization, X-Custom-Header\r\n"
    "Access-Control-Expose-Headers: X-Custom-Response-Header\r\n"
    "Access-Control-Max-Age: 86400\r\n";

// Gives a std::string so that the expected answers can be joined with + from literals on both
// sides.
std::string cors() {
  return std::string(kCors);
}

// More than a socket takes at once, in a pattern that shows a lost or repeated piece.
const std::string& largeBody() {
  // Built on first use and then shared by reference. Initialising a local static is thread-safe,
  // which matters because the /large handler calls this on a server thread while the test thread
  // may call it too.
  static const std::string body = [] {
    std::string b;
    // Gives "0,1,2,..." up to the first whole number that reaches 16 MiB. The numbers keep rising,
    // so a dropped, doubled or swapped piece changes the text. It must stay longer than
    // kMaxBodySize, since the length-body test cuts its bodies from the front of it.
    for (int i = 0; b.size() < (16u << 20); ++i) b += std::to_string(i) + ',';
    return b;
  }();
  return body;
}

// Gives each test a router and a running server of its own on a free port. The handlers report
// through the atomics and the thread set, and release() is the one switch that lets waiting PATCH
// handlers go on.
class ServerTest : public ::testing::Test {
 protected:
  // The order counts: prefix entries, routes, prepare(), then the server, and the serving thread
  // last.
  void SetUp() override {
    router_.use(corsMiddleware);
    router_.use([this](Context& ctx) -> Result<> {
      // Counts how often the entries before a handler run. A handler tried twice, first without
      // waiting and then with it, must still leave this at one for each request.
      prefix_runs_.fetch_add(1);
      return ctx.next();
    });
    auto list = [](Context& ctx) -> Result<> {
      ctx.json(R"({"data":[],"stats":"OK"})");
      return {};
    };
    // HEAD is added before GET, yet the expected Allow field reads "GET, HEAD, POST, DELETE,
    // PATCH", so the cases also show that its order is not that of registration.
    router_.add("HEAD", "/api/user", list);
    router_.add("GET", "/api/user", list);
    router_.add("POST", "/api/user", [](Context& ctx) -> Result<> {
      const std::string& body = ctx.request().body;
      // Bodies of up to 64 bytes are echoed, longer ones are answered with their length in digits.
      // A body of 4 MiB can so be checked by the seven characters "4194304".
      ctx.text(body.size() > 64 ? std::to_string(body.size()) : body);
      return {};
    });
    router_.add("DELETE", "/api/user", [](Context&) -> Result<> { return fail("gone wrong"); });
    // The handler that waits. It runs as a writing handler, so while it is blocked it takes up one
    // of the two writing threads and not an event loop.
    router_.add(
        "PATCH", "/api/user",
        [this](Context& ctx) -> Result<> {
          // Raised before the wait, so a test can tell when the handler is really holding its
          // thread; late_finished_ is raised after it, so zero there means that no handler has got
          // past the wait.
          late_started_.fetch_add(1);
          // The limit keeps a test that never releases from hanging. Tests that rely on the
          // handler still waiting must get their checks done within these ten seconds.
          released_future_.wait_for(std::chrono::seconds(10));
          late_finished_.fetch_add(1);
          ctx.text("late");
          return {};
        },
        Runs::writing);
    // Reading (GET) and writing (POST) handlers that answer where they run; those on /waits
    // would wait on a first try where waiting is not allowed.
    for (const bool waits : {false, true}) {
      const std::string_view path = waits ? "/waits" : "/computes";
      // `waits` is captured by value because the router keeps the handler after this turn of the
      // loop has ended.
      auto handler = [waits](Context& ctx, WaitMode mode, ThreadKeep*) -> Result<> {
        // Returns before touching the answer, so the second call, where waiting is allowed, starts
        // with nothing written by the first.
        if (waits && mode == WaitMode::no_wait) {
          return Error{"would wait", ErrorCode::would_wait};
        }
        // The text tells which call answered: "first try" can only come from a call with no_wait,
        // and so only from /computes.
        ctx.text(mode == WaitMode::may_wait ? "where waiting is allowed" : "first try");
        return {};
      };
      router_.addReading("GET", path, handler);
      router_.addWriting("POST", path, handler);
    }
    // A writing handler that tells where it ran, as the thread's number in order of first use.
    router_.addWriting("POST", "/thread", [this](Context& ctx, WaitMode mode, ThreadKeep*) {
      // Refuses the first try, so the threads recorded are only those where waiting is allowed.
      if (mode == WaitMode::no_wait) return Result<>(Error{"would wait", ErrorCode::would_wait});
      std::lock_guard lock(threads_mutex_);
      // A set keeps each thread once, so its size is the number of different threads that ran this
      // handler, however many requests there were.
      writing_threads_.insert(std::this_thread::get_id());
      ctx.text("where waiting is allowed");
      return Result<>();
    });
    // Sends the body back at any length, unlike POST /api/user, for tests that compare every byte.
    router_.add("PUT", "/echo", [](Context& ctx) -> Result<> {
      ctx.text(ctx.request().body);
      return {};
    });
    router_.add("GET", "/large", [](Context& ctx) -> Result<> {
      ctx.text(largeBody());
      return {};
    });
    router_.prepare();
    // Port 0 lets the system choose a free port, which port() then reports. Tests depend on the
    // other numbers: two PATCH requests fill the writing threads, and eight held connections reach
    // the limit. Change them together.
    server_ =
        std::make_unique<Server>(router_, ServerOptions{.address = "127.0.0.1",
                                                        .port = 0,
                                                        .io_threads = 2,
                                                        .writing_threads = 2,
                                                        .max_connections = 8,
                                                        .serial_writes = [] { return true; }});
    // Listening comes before the thread starts, so port() is already known when the test body
    // begins, with no need to wait for serve().
    ASSERT_TRUE(server_->listen().ok());
    thread_ = std::thread([this] { (void)server_->serve(); });
  }
  void TearDown() override {
    // Comes first, so that a PATCH handler still waiting ends at once and does not hold up the
    // shutdown. stop() then ends serve(), and the join makes sure the thread is done with server_
    // before the members are destroyed.
    release();
    server_->stop();
    thread_.join();
  }

  std::uint16_t port() const { return server_->port(); }

  Router router_;
  // Lets the waiting handler finish; once.
  void release() {
    // Tests may call release() themselves and TearDown calls it again; a second set_value on the
    // same promise would throw.
    std::call_once(released_once_, [this] { released_.set_value(); });
  }

  // Atomic, like the two counters below, because server threads raise it while the test thread
  // reads it.
  std::atomic<int> prefix_runs_{0};   // runs of the prefix entries after the cross-origin one
  std::atomic<int> late_started_{0};  // runs of the PATCH handler begun
  std::atomic<int> late_finished_{0};
  std::mutex threads_mutex_;
  std::set<std::thread::id> writing_threads_;  // where /thread ran
  std::promise<void> released_;
  // Initialised from released_, so it must stay declared after it.
  std::shared_future<void> released_future_ = released_.get_future().share();
  std::once_flag released_once_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

// Compares each answer as a whole, with only the date replaced by a fixed mark, so an added,
// missing or moved field fails the case.
TEST_F(ServerTest, AnswersRawRequestsWhole) {
  const std::string ok_list =
      "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: application/json\r\n"
      "Content-Length: 24\r\n" +
      cors() + "\r\n" + R"({"data":[],"stats":"OK"})";
  // `closes` says whether the server must end the connection after the answer. Content-Length
  // counts the body as sent, after escaping: in the escaped not-found case, 11 for "Cannot GET ",
  // 12 for "/api/%75ser/" and 24 for the five escaped characters and the b make 47.
  const struct {
    std::string_view label;
    std::string request;
    std::string answer;
    bool closes;
  } cases[] = {
      {"list", "GET /api/user HTTP/1.1\r\nHost: x\r\n\r\n", ok_list, false},
      {"path case, trailing slashes, query", "GET /API/User//?a=b HTTP/1.1\r\n\r\n", ok_list,
       false},
      {"allowed origin", "GET /api/user HTTP/1.1\r\nOrigin: http://127.0.0.1:5500\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: application/json\r\n"
       "Content-Length: 24\r\nAccess-Control-Allow-Origin: http://127.0.0.1:5500\r\n" +
           cors() + "\r\n" + R"({"data":[],"stats":"OK"})",
       false},
      {"origin not allowed, first field counts",
       "GET /api/user HTTP/1.1\r\nOrigin: http://127.0.0.1/\r\nOrigin: http://127.0.0.1\r\n\r\n",
       ok_list, false},
      {"head carries the length", "HEAD /api/user HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: application/json\r\n"
       "Content-Length: 24\r\n" +
           cors() + "\r\n",
       false},
      {"method not allowed", "PUT /api/user HTTP/1.1\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nDate: <date>\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 18\r\n" +
           cors() + "Allow: GET, HEAD, POST, DELETE, PATCH\r\n\r\nMethod Not Allowed",
       false},
      {"not found, escaped", "GET /api/%75ser/<b>&'\" HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 47\r\n" +
           cors() + "\r\nCannot GET /api/%75ser/&lt;b&gt;&amp;&#39;&#34;",
       false},
      {"absolute form without a path", "GET http://127.0.0.1:8081 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 11\r\n" +
           cors() + "\r\nCannot GET ",
       false},
      {"absolute form with a query and no path", "PUT http://127.0.0.1:8081?x=1 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 11\r\n" +
           cors() + "\r\nCannot PUT ",
       false},
      {"absolute form with a path", "PUT http://127.0.0.1:8081/API/User/ HTTP/1.1\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nDate: <date>\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 18\r\n" +
           cors() + "Allow: GET, HEAD, POST, DELETE, PATCH\r\n\r\nMethod Not Allowed",
       false},
      {"unrecognised method", "get /api/user HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 19\r\n\r\nInvalid http method",
       false},
      {"preflight", "OPTIONS /elsewhere HTTP/1.1\r\nOrigin: http://127.0.0.1\r\n\r\n",
       "HTTP/1.1 204 No Content\r\nDate: <date>\r\n"
       "Access-Control-Allow-Origin: http://127.0.0.1\r\n" +
           cors() + "\r\n",
       false},
      {"handler error", "DELETE /api/user HTTP/1.1\r\n\r\n",
       "HTTP/1.1 500 Internal Server Error\r\nDate: <date>\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 10\r\n" +
           cors() + "\r\ngone wrong",
       false},
      {"body by length", "POST /api/user HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 5\r\n" +
           cors() + "\r\nhello",
       false},
      {"chunked body",
       "POST /api/user HTTP/1.1\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 5\r\n" +
           cors() + "\r\nhello",
       false},
      {"no body framing: empty body", "POST /api/user HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 0\r\n" +
           cors() + "\r\n",
       false},
      {"connection close", "GET /api/user HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: application/json\r\n"
       "Content-Length: 24\r\n" +
           cors() + "Connection: close\r\n\r\n" + R"({"data":[],"stats":"OK"})",
       true},
      {"HTTP/1.0 closes", "GET /api/user HTTP/1.0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: application/json\r\n"
       "Content-Length: 24\r\n" +
           cors() + "Connection: close\r\n\r\n" + R"({"data":[],"stats":"OK"})",
       true},
      {"HTTP/1.0 kept alive", "GET /api/user HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: application/json\r\n"
       "Content-Length: 24\r\n" +
           cors() + "Connection: keep-alive\r\n\r\n" + R"({"data":[],"stats":"OK"})",
       false},
      {"declared body too large", "POST /api/user HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large\r\nDate: <date>\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 24\r\n"
       "Connection: close\r\n\r\nRequest Entity Too Large",
       true},
      {"head too large", "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\nDate: <date>\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 31\r\n"
       "Connection: close\r\n\r\nRequest Header Fields Too Large",
       true},
      {"bare CR in a field line", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 119\r\nConnection: close\r\n\r\n"
       R"(error when reading request headers: bare CR in "X: a\rb". Buffer size=26, contents: "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n")",
       true},
      {"body shorter than declared", "POST /api/user HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",
       "HTTP/1.1 400 Bad Request\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 14\r\nConnection: close\r\n\r\nunexpected EOF",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawClient client(port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(c.request));
    // Ends the sending side after 3 of the 10 declared bytes. Without this the server could not
    // tell a short body from a slow one.
    if (c.label == "body shorter than declared") client.shutdownWrite();
    // A HEAD answer declares 24 bytes but sends none, so the reader must be told not to wait for
    // them.
    const bool head = c.request.starts_with("HEAD");
    EXPECT_EQ(withoutDate(client.readAnswer(head)), c.answer);
    if (c.closes) {
      EXPECT_TRUE(client.closedByPeer());
    } else {  // still open: a second request is served on the same connection
      // This also shows that the first request was consumed to its end: leftover bytes of its body
      // would be read as the start of this one.
      ASSERT_TRUE(client.send("OPTIONS / HTTP/1.1\r\n\r\n"));
      EXPECT_TRUE(client.readAnswer().starts_with("HTTP/1.1 204 No Content\r\n"));
    }
  }
}

TEST_F(ServerTest, EveryAnswerHasDateAndNoServerField) {
  RawClient client(port());
  ASSERT_TRUE(client.send("GET /x HTTP/1.1\r\n\r\n"));
  const std::string answer = client.readAnswer();
  EXPECT_NE(answer.find("\r\nDate: "), std::string::npos);
  EXPECT_EQ(answer.find("Server:"), std::string::npos);
  // Skips the 8 characters of the line break and "Date: ", then takes 29, the fixed length of an
  // HTTP date. Ending in " GMT" at exactly that point confirms the length as well.
  const auto date = answer.substr(answer.find("\r\nDate: ") + 8, 29);
  EXPECT_TRUE(date.ends_with(" GMT")) << date;
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  RawClient client(port());
  // All three go out in one send with mixed framing, so the server has to find the end of each
  // body itself. The last one asks for a close, which is what lets readAll() come to an end.
  ASSERT_TRUE(client.send(
      "POST /api/user HTTP/1.1\r\nContent-Length: 3\r\n\r\none"
      "POST /api/user HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n"
      "POST /api/user HTTP/1.1\r\nContent-Length: 5\r\nConnection: close\r\n\r\nthree"));
  const std::string all = client.readAll();
  // The blank line in front ties the match to the start of a body, so a word in a header field
  // cannot count.
  const auto one = all.find("\r\n\r\none");
  const auto two = all.find("\r\n\r\ntwo");
  const auto three = all.find("\r\n\r\nthree");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(two, std::string::npos);
  ASSERT_NE(three, std::string::npos);
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
}

TEST_F(ServerTest, BodyAtTheLimitIsRead) {
  RawClient client(port());
  const std::string body(kMaxBodySize, 'x');
  ASSERT_TRUE(client.send(
      "POST /api/user HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  ASSERT_TRUE(client.send(body));
  // The handler answers with the length. Together with the refused 4194305 in the table above,
  // this pins the limit from both sides.
  EXPECT_TRUE(client.readAnswer().ends_with("\r\n\r\n4194304"));
}

// A body of declared length is read whole and in order however it arrives: in pieces of any size,
// with pauses between them; one cut off early gets 400.
TEST_F(ServerTest, LengthBodyArrivingInPiecesIsReadWhole) {
  // The pairs cover single bytes, one piece that is the whole body, and uneven ends: 16385 in
  // pieces of 4096 leaves a last piece of one byte, and 100000 in pieces of 16383 leaves 1702.
  const struct {
    std::size_t size;
    std::size_t piece;
  } cases[] = {
      {40, 1},         {16384, 16384},        {16385, 4096},
      {100000, 16383}, {kMaxBodySize, 65537}, {kMaxBodySize, 1 << 20},
  };
  for (const auto& c : cases) {
    const std::string body = largeBody().substr(0, c.size);
    RawClient client(port());
    ASSERT_TRUE(client.send("PUT /echo HTTP/1.1\r\nContent-Length: " + std::to_string(c.size) +
                            "\r\n\r\n"));
    for (std::size_t at = 0, n = 0; at < body.size(); at += c.piece, ++n) {
      // Only the first eight sends pause, about 16 ms in all, which is enough for pieces to arrive
      // apart without slowing the cases with many pieces.
      if (n < 8) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_TRUE(client.send(std::string_view(body).substr(at, c.piece)));
    }
    const std::string answer = client.readAnswer(false, std::chrono::seconds(10));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << c.size << "/" << c.piece;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + body)) << c.size << "/" << c.piece;
  }
  RawClient cut(port());
  ASSERT_TRUE(cut.send("PUT /echo HTTP/1.1\r\nContent-Length: 100000\r\n\r\n"));
  ASSERT_TRUE(cut.send(largeBody().substr(0, 20000)));
  // Closes only the sending side, after 20000 of 100000 bytes, so the 400 can still be read.
  cut.shutdownWrite();
  const std::string answer = cut.readAnswer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nunexpected EOF")) << answer;
}

TEST_F(ServerTest, ChunkedBodyPastTheLimitIsRefused) {
  RawClient client(port());
  ASSERT_TRUE(client.send("POST /api/user HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // Chunk sizes are hexadecimal: 100000 is 1 MiB. Four chunks reach the limit of 4194304 exactly
  // and the fifth goes past it. No closing zero chunk is sent, so the refusal has to come from the
  // running total.
  const std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
  for (int i = 0; i < 5; ++i) {
    if (!client.send(chunk)) break;  // the server may close as soon as it is past
  }
  EXPECT_TRUE(client.readAnswer().starts_with("HTTP/1.1 413 Request Entity Too Large\r\n"));
}

TEST_F(ServerTest, ExpectContinueGetsTheInterimAnswerFirst) {
  RawClient client(port());
  ASSERT_TRUE(
      client.send("POST /api/user HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
  // Read before any of the body is sent: a server that waited for the body first would leave both
  // sides waiting.
  EXPECT_EQ(client.readAnswer(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.send("hi"));
  EXPECT_TRUE(client.readAnswer().ends_with("\r\n\r\nhi"));
}

TEST_F(ServerTest, PeerClosingBetweenRequestsGetsNoAnswer) {
  RawClient client(port());
  // The stream ends before a request has begun, so this is an ordinary close, unlike an end inside
  // a body, which gets 400.
  client.shutdownWrite();
  EXPECT_TRUE(client.closedByPeer());
}

TEST_F(ServerTest, AWaitingHandlerDelaysOnlyItsOwnConnection) {
  RawClient slow(port());
  ASSERT_TRUE(slow.send("PATCH /api/user HTTP/1.1\r\n\r\n"));
  for (int i = 0; i < 3; ++i) {  // more than the pool's threads would hold up
    RawClient other(port());
    // Neither request needs a writing handler, so both must be answered while the PATCH is still
    // waiting; release() comes only after the loop.
    ASSERT_TRUE(other.send("OPTIONS /api/user HTTP/1.1\r\n\r\nGET /nowhere HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(other.readAnswer().starts_with("HTTP/1.1 204 No Content\r\n"));
    EXPECT_TRUE(other.readAnswer().starts_with("HTTP/1.1 404 Not Found\r\n"));
  }
  release();
  EXPECT_TRUE(slow.readAnswer().ends_with("\r\n\r\nlate"));
}

// Reading handlers, and writing ones that no other write runs beside, are tried without waiting
// first; a write whose body may take long to decode runs where waiting is allowed at once.
TEST_F(ServerTest, WaitingHandlersAreTriedWithoutWaitingFirst) {
  struct Case {
    std::string_view method;
    std::string_view path;
    std::size_t body_size;
    std::string_view answer;
  } cases[] = {
      {"GET", "/computes", 0, "first try"},
      {"GET", "/waits", 0, "where waiting is allowed"},
      {"POST", "/computes", 10, "first try"},
      {"POST", "/waits", 10, "where waiting is allowed"},
      {"POST", "/computes", 64 * 1024, "where waiting is allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path) + " " +
                 std::to_string(c.body_size));
    // The server is shared by all cases, so the count starts again for each.
    prefix_runs_.store(0);
    RawClient client(port());
    ASSERT_TRUE(client.send(
        std::string(c.method) + " " + std::string(c.path) +
        " HTTP/1.1\r\nOrigin: http://127.0.0.1\r\nContent-Length: " + std::to_string(c.body_size) +
        "\r\n\r\n" + std::string(c.body_size, 'x')));
    const std::string answer = client.readAnswer();
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + std::string(c.answer))) << answer;
    // The entries before the handler ran once, and their fields are in the answer once.
    EXPECT_EQ(prefix_runs_.load(), 1);
    EXPECT_NE(answer.find("Access-Control-Allow-Origin"), std::string::npos) << answer;
    // The first and last places found are the same, so the field appears once even when the
    // handler was called twice.
    EXPECT_EQ(answer.find("Access-Control-Allow-Origin"),
              answer.rfind("Access-Control-Allow-Origin"));
  }
}

// Writes of small bodies that find other writes running go one after another on one thread of
// their own: neither held up by the writing pool's threads, all busy here, nor spread over them.
TEST_F(ServerTest, SmallWritesBesideOthersRunOnOneThreadOfTheirOwn) {
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 2; ++i) {  // as many as the pool has threads; each holds one until released
    slow.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(slow.back()->send("PATCH /api/user HTTP/1.1\r\n\r\n"));
  }
  // Waits up to 5 s (1000 times 5 ms) until both PATCH handlers hold their threads. If the writes
  // below were sent earlier, a free pool thread could take them and the test would prove nothing.
  for (int i = 0; i < 1000 && late_started_.load() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(late_started_.load(), 2);
  std::vector<std::unique_ptr<RawClient>> writers;
  for (int i = 0; i < 4; ++i) {
    writers.push_back(std::make_unique<RawClient>(port()));
    // All four are sent before any answer is read, so they can be pending together.
    ASSERT_TRUE(writers.back()->send("POST /thread HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"));
  }
  for (auto& writer : writers) {
    EXPECT_TRUE(writer->readAnswer().ends_with("\r\n\r\nwhere waiting is allowed"));
  }
  EXPECT_EQ(late_finished_.load(), 0);  // answered while the pool's threads were all held
  release();
  for (auto& client : slow) EXPECT_TRUE(client->readAnswer().ends_with("\r\n\r\nlate"));
  std::lock_guard lock(threads_mutex_);
  EXPECT_EQ(writing_threads_.size(), 1u);
}

TEST_F(ServerTest, AnswerLargerThanTheSocketTakesArrivesWholeToASlowReader) {
  RawClient client(port());
  // The second request is already there while the first answer is still being written, so the two
  // bodies must not mix.
  ASSERT_TRUE(client.send("GET /large HTTP/1.1\r\n\r\nGET /large HTTP/1.1\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the send buffer fills up
  for (int i = 0; i < 2; ++i) {
    const std::string answer = client.readAnswer(false, std::chrono::seconds(20));
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 200);
    const std::size_t head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    // Compared inside EXPECT_TRUE so that a failure does not print 16 MiB of text.
    EXPECT_TRUE(answer.compare(head_end + 4, std::string::npos, largeBody()) == 0);
  }
}

TEST_F(ServerTest, ConnectionsBeyondTheLimitGetServiceUnavailable) {
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(held.back()->send("OPTIONS / HTTP/1.1\r\n\r\n"));
    // Reading the answer makes sure this connection is counted before the next one is opened.
    ASSERT_FALSE(held.back()->readAnswer().empty());  // accepted and served
  }
  RawClient beyond(port());
  // Nothing is sent on this connection: the refusal comes unasked, and readAll() returns once the
  // server has closed it.
  const std::string answer = withoutDate(beyond.readAll());
  EXPECT_TRUE(
      answer.starts_with("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
                         "Date: <date>\r\nContent-Type: text/plain\r\nContent-Length: "))
      << answer;
  held.clear();
  // The server notices the closed clients in its own time, so this polls for up to 1 s before a
  // new connection is tried.
  for (int i = 0; i < 50 && server_->activeConnections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  RawClient after(port());
  ASSERT_TRUE(after.send("OPTIONS / HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(after.readAnswer().starts_with("HTTP/1.1 204"));
}

// One loop per core, as far as the descriptor limit allows: the loops' own descriptors (three
// each) take at most a quarter of it.
TEST(Server, EventLoopsFollowCoresAndTheDescriptorLimit) {
  // For 100 descriptors a quarter is 25, and at three each that gives 8 loops; for 40 it is 10,
  // giving 3. The result is capped by the cores (1024 would allow 85, but 15 is the answer) and is
  // at least 1, even for no cores or a single descriptor.
  const struct {
    std::size_t cores, descriptors, loops;
  } cases[] = {
      {15, 20000, 15}, {15, 1024, 15}, {15, 100, 8}, {15, 40, 3},   {15, 16, 1},
      {15, 1, 1},      {4, 40, 3},     {2, 40, 2},   {1, 20000, 1}, {0, 20000, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eventLoopsFor(c.cores, c.descriptors), c.loops) << c.cores << " " << c.descriptors;
  }
}

TEST(Server, ListenFailsWhenThePortIsTaken) {
  Router router;
  router.prepare();
  Server first(router, {.address = "127.0.0.1", .port = 0, .io_threads = 1});
  ASSERT_TRUE(first.listen().ok());
  // Uses the port the system gave the first server, which is bound from listen() on although
  // serve() is never called.
  Server second(router, {.address = "127.0.0.1", .port = first.port(), .io_threads = 1});
  const auto opened = second.listen();
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().text.find("in use"), std::string::npos) << opened.error().text;
}

}  // namespace
}  // namespace quorvane::front
