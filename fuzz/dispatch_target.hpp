#pragma once
// Fuzz target of the whole front end short of sockets: a byte stream is read as the request
// reader target reads it, each request is dispatched through a route table of the cross-origin
// middleware and handlers that decode the body or the query string (no database), and each
// answer is written as on the wire, like the connection-level answer that ends a stream which
// cannot be read. Every answer must be well framed: a status line, header lines without line
// breaks or control bytes, Date first, the right Content-Length, Connection: close last exactly
// when the connection closes, the cross-origin fields on every routed request, and no markup
// from the request in a 404 body.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.hpp"
#include "decode/decode_body.hpp"
#include "front/answer.hpp"
#include "front/context.hpp"
#include "front/cors.hpp"
#include "front/json_writer.hpp"
#include "front/router.hpp"
#include "front/settings.hpp"
#include "front/wire_writer.hpp"
#include "request_reader_target.hpp"
#include "store/records.hpp"

namespace quorvane::fuzz {
namespace dispatching {

template <class Record>
Result<> decodeAndAnswer(front::Context& ctx) {
  Record record;
  if (auto decoded = decode::decodeBody(ctx.request(), record); !decoded) {
    ctx.jsonText(decoded.error().text);
    return {};
  }
  std::string out = "{";
  for (const store::FieldRef& f : store::fieldsOf(record)) {
    if (out.size() > 1) out += ',';
    front::json::appendString(out, f.json_key);
    out += ':';
    front::json::appendString(out, *f.value);
  }
  ctx.json(out + "}");
  return {};
}

// The service's routes, with handlers that stop short of the database.
inline const front::Router& router() {
  static const front::Router table = [] {
    front::Router r;
    r.use(front::corsMiddleware);
    const front::Handler list = [](front::Context& ctx) -> Result<> {
      ctx.json(R"({"data":[],"stats":"OK"})");
      return {};
    };
    r.add("HEAD", "/api/user", list);
    r.add("GET", "/api/user", list);
    r.add("POST", "/api/user", decodeAndAnswer<store::info>);
    r.add("DELETE", "/api/user", [](front::Context& ctx) -> Result<> {
      const std::string name = decode::queryParam(ctx.request(), "user_name");
      if (name.empty()) return fail("no user_name");  // the error answer
      ctx.text(name);
      return {};
    });
    r.add("PATCH", "/api/user", decodeAndAnswer<store::info_modify>);
    r.prepare();
    return r;
  }();
  return table;
}

// The header section of an answer as written.
struct WireHead {
  long content_length = -1;  // -1 when there is no Content-Length field
  std::vector<std::pair<std::string_view, std::string_view>> fields;
};

// Checks the header section of an answer as written, and returns it.
inline WireHead checkWire(std::string_view wire, int status, bool close) {
  const std::string status_line =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(front::statusText(status)) + "\r\n";
  require(!front::statusText(status).empty(), "a status with its text");
  require(wire.starts_with(status_line), "the status line");
  std::size_t at = status_line.size();
  WireHead head;
  long& content_length = head.content_length;
  std::string_view last_name;
  for (int line = 0;; ++line) {
    const std::size_t end = wire.find("\r\n", at);
    require(end != std::string_view::npos, "header lines end in CRLF");
    const std::string_view field = wire.substr(at, end - at);
    at = end + 2;
    if (field.empty()) break;
    const std::size_t colon = field.find(": ");
    require(colon != std::string_view::npos && colon > 0, "Name: value");
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = field.substr(colon + 2);
    for (char c : name) {
      require(c > 0x20 && c < 0x7f && c != ':', "a field name is a token");
    }
    for (char c : value) {
      const auto b = static_cast<unsigned char>(c);
      require(b >= 0x20 && b != 0x7f, "a field value without line breaks or control bytes");
    }
    if (line == 0) require(name == "Date", "Date comes first");
    if (name == "Content-Length") content_length = std::stol(std::string(value));
    last_name = name;
    head.fields.emplace_back(name, value);
    require(name != "Server", "no Server field");
    if (name == "Connection" && value == "close") require(close, "close only when closing");
  }
  require(!close || last_name == "Connection", "Connection: close comes last");
  require(status != 204 || content_length < 0, "204 has no Content-Length");
  if (status != 204) require(content_length >= 0, "a Content-Length");
  return head;
}

inline void answer(const http::Request& request) {
  front::Answer answer;
  router().dispatch(request, answer);
  const bool keep = request.head.keep_alive;
  const front::WireOptions options{.head_request = request.head.method == "HEAD",
                                   .keep_alive_field = request.head.answer_keep_alive_field && keep,
                                   .close = !keep};
  std::string wire;
  front::writeHead(wire, answer, options);
  const WireHead head = checkWire(wire, answer.status, options.close);
  if (answer.status != 204) {
    require(head.content_length == static_cast<long>(answer.body.size()),
            "Content-Length is the body's");
  }
  if (!front::sendsBody(answer, options)) {
    require(
        options.head_request || answer.status == 204 || answer.status == 304 || answer.status < 200,
        "a body left out only where it must be");
  }

  const bool routed = front::methodIndex(request.head.method) < front::kMethods.size();
  bool cross_origin = false;
  for (const auto& [name, value] : head.fields) {
    if (name == "Access-Control-Allow-Methods") cross_origin = true;
    if (name == "Access-Control-Allow-Origin") {
      require(value == request.head.field("Origin"), "the allowed origin is the request's");
      bool allowed = false;
      for (std::string_view origin : front::kAllowedOrigins) allowed = allowed || origin == value;
      require(allowed, "only allowed origins are named");
    }
  }
  require(cross_origin == routed, "cross-origin fields on every routed request");
  if (answer.status == 404) {
    require(answer.body.find_first_of("<>\"") == std::string::npos, "a 404 body without markup");
  }
}

inline void failure(const Error& error) {
  require(isOneLine(error.text), "a failure's text quotes what the request held");
  const int status = front::statusOf(error.code);
  const std::string wire = front::connectionErrorAnswer(status, error.text);
  const WireHead head = checkWire(wire, status, true);
  const std::size_t head_end = wire.find("\r\n\r\n") + 4;
  require(head.content_length == static_cast<long>(wire.size() - head_end),
          "Content-Length is the body's");
}

}  // namespace dispatching

inline void dispatchTarget(std::string_view data) {
  reader::readStream(data, nullptr, front::kReadBufferSize,
                     {.on_request = dispatching::answer, .on_failure = dispatching::failure});
}

}  // namespace quorvane::fuzz
