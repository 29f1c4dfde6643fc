#pragma once
// The request context: what a handler reads of the request, and the answer forms it ends with.
//
//   Result<> handler(Context& ctx) {
//     if (ctx.header("Origin") == "...") ctx.setHeader("X", "y");
//     ctx.jsonText("the operation was done");   // or text(), json(), status()
//     return {};                                // or an Error: the error answer
//   }
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "front/answer.hpp"
#include "http/request.hpp"

namespace quorvane::front {

class Dispatch;

class Context {
 public:
  Context(const http::Request& request, Answer& answer, Dispatch* dispatch = nullptr)
      : request_(request), answer_(answer), dispatch_(dispatch) {}

  const http::Request& request() const { return request_; }
  Answer& answer() { return answer_; }

  // The method as received.
  std::string_view method() const { return request_.head.method; }
  // The first field of that name, compared without regard to case; empty when there is none.
  std::string_view header(std::string_view name) const { return request_.head.field(name); }
  // Sets an answer field, replacing an earlier value of the same field.
  void setHeader(std::string_view name, std::string_view value) { answer_.set(name, value); }

  // Continues the dispatch with the next matching route entry and returns its result.
  Result<> next();

  // JSON answer of an already encoded value: 200, "application/json", body replaced.
  void json(std::string encoded);
  // JSON answer written in place: 200, "application/json", and the emptied body to append the
  // encoded value to (its capacity kept from earlier answers).
  std::string& jsonBody();
  // JSON answer of one text: the body is that text as a JSON string.
  void jsonText(std::string_view text);
  // Text answer: 200, the default content type, body replaced by the text.
  void text(std::string_view text);
  // Status answer: the code; the status text as body when the body is still empty (not for 204).
  void status(int code);

 private:
  const http::Request& request_;
  Answer& answer_;
  Dispatch* dispatch_;
};

}  // namespace quorvane::front
