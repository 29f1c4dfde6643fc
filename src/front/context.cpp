/*
 * Fills in the answer on a handler's behalf. The body forms set status, content type and body
 * together, so the last one called wins, while a bare status leaves the type and any body text as
 * they are.
 */
#include "front/context.hpp"

#include "front/json_writer.hpp"
#include "front/router.hpp"
#include "front/settings.hpp"

namespace quorvane::front {

Result<> Context::next() {
  // With no dispatch attached the chain ends here as a success, the answer untouched.
  if (dispatch_ == nullptr) return {};
  return dispatch_->next(*this);
}

void Context::json(std::string encoded) {
  answer_.status = 200;
  answer_.setContentType("application/json");
  answer_.body = std::move(encoded);
}

std::string& Context::jsonBody() {
  answer_.status = 200;
  answer_.setContentType("application/json");
  answer_.body.clear();
  return answer_.body;
}

void Context::jsonText(std::string_view text) {
  answer_.status = 200;
  answer_.setContentType("application/json");
  answer_.body.clear();
  json::appendString(answer_.body, text);
}

void Context::text(std::string_view text) {
  answer_.status = 200;
  answer_.setContentType(kDefaultContentType);
  answer_.body.assign(text);
}

void Context::status(int code) {
  answer_.status = code;
  if (answer_.body.empty() && code != 204) answer_.body.assign(statusText(code));
}

}  // namespace quorvane::front
