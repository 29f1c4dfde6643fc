/*
 * Builds an answer in storage reused from one answer to the next, and maps error codes to HTTP
 * statuses and statuses to their texts.
 */
#include "front/answer.hpp"

#include "common/ascii.hpp"
#include "http/request.hpp"

namespace quorvane::front {

void Answer::set(std::string_view name, std::string_view value) {
  if (equalsIgnoreCase(name, "Content-Type")) {
    setContentType(value);
    return;
  }
  // Slots from used_ on hold leftovers of earlier answers, so the search must stop before them.
  for (std::size_t i = 0; i < used_; ++i) {
    if (equalsIgnoreCase(slots_[i].first, name)) {
      slots_[i].second.assign(value);
      return;
    }
  }
  // With three slots and used_ at 1, the new field overwrites slots_[1]; the vector grows only
  // when every slot is set.
  if (used_ == slots_.size()) slots_.emplace_back();
  slots_[used_].first.assign(name);
  slots_[used_].second.assign(value);
  ++used_;
}

void Answer::clear() {
  status = 200;
  has_content_type_ = false;
  // Resetting the count hides the old fields from set and fields while their strings stay
  // allocated.
  used_ = 0;
  body.clear();
}

std::string_view statusText(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Request Entity Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

int statusOf(ErrorCode code) {
  switch (code) {
    case ErrorCode::bad_request:
      return 400;
    case ErrorCode::head_too_large:
      return 431;
    case ErrorCode::body_too_large:
      return 413;
    case ErrorCode::connection_failed:
      return 502;
    case ErrorCode::not_found:
      return 404;
    case ErrorCode::not_allowed:
      return 405;
    // Both end at the 500 below, as does a value outside the listed cases.
    case ErrorCode::failed:
    case ErrorCode::would_wait:
      break;
  }
  return 500;
}

}  // namespace quorvane::front
