#pragma once
// The answer on the wire: status line and header fields in their fixed order.
//
// "HTTP/1.1 <code> <text>", then Date; Content-Type when the body is not empty or a type was set
// (the default type when none was); Content-Length; every other field in the order of first
// setting; "Connection: keep-alive" for a kept-alive HTTP/1.0 request; "Connection: close" last
// when the connection closes after this answer. 204 carries neither Content-Type nor
// Content-Length. The body is left out for HEAD, 204, 304 and 1xx; HEAD still gives the length.
#include <string>
#include <string_view>

#include "front/answer.hpp"

namespace quorvane::front {

struct WireOptions {
  bool head_request = false;      // the request was HEAD
  bool keep_alive_field = false;  // HTTP/1.0 with keep-alive
  bool close = false;             // the connection closes after this answer
};

// Appends the status line and header fields (ending with the empty line) to `out`.
void writeHead(std::string& out, const Answer& answer, const WireOptions& options);
// Whether the body of this answer goes on the wire.
bool sendsBody(const Answer& answer, const WireOptions& options);

// A connection-level error answer: the text as body, default content type, Connection: close.
std::string connectionErrorAnswer(int status, std::string_view text);
// The answer to a connection beyond the limit, written before anything is read.
std::string overLimitAnswer();

}  // namespace quorvane::front
