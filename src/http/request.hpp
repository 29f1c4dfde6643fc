#pragma once
// A request as read from the wire: its head (views into the connection's read buffer, valid
// until the answer has been written) and its body (owned).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/multipart_reader.hpp"

namespace quorvane::http {

struct HeaderField {
  std::string_view name;   // as received
  std::string_view value;  // spaces (not tabs) before and after removed
};

enum class BodyFraming { none, length, chunked };

struct RequestHead {
  std::string_view method;  // as received
  std::string_view target;  // the request target as received
  // The path part of the target: up to its first '?' or '#', scheme and host of an
  // absolute-form target removed, not percent-decoded. Empty when the target holds a control
  // character or the Host is not a well-formed host.
  std::string_view raw_path;
  std::string_view query;  // after the first '?', up to a '#'; empty when there is none
  bool http10 = false;     // the request line said HTTP/1.0
  std::vector<HeaderField> fields;

  BodyFraming framing = BodyFraming::none;
  std::uint64_t content_length = 0;  // with BodyFraming::length
  bool expect_continue = false;      // Expect: 100-continue
  // Persistence: false when the connection closes after this request's answer
  // (Connection: close, HTTP/1.0 without keep-alive, ambiguous framing).
  bool keep_alive = true;
  bool answer_keep_alive_field = false;  // HTTP/1.0 with Connection: keep-alive

  std::size_t head_size = 0;  // bytes of the head, final empty line included

  // The value of the first field named `name` (compared without regard to case); empty when
  // there is none.
  std::string_view field(std::string_view name) const;
  // The value of the last field named `name`; empty when there is none.
  std::string_view lastField(std::string_view name) const;
  bool hasField(std::string_view name) const;

  // Ready for the next head; the field list keeps its capacity.
  void clear() {
    std::vector<HeaderField> kept = std::move(fields);
    kept.clear();
    *this = RequestHead{};
    fields = std::move(kept);
  }
};

struct Request {
  RequestHead head;
  std::string body;
  // The parts of a multipart/form-data body, when it was read as a form while it was received.
  std::optional<MultipartForm> early_form;
  // When it had been read whole; the epoch for a request that did not come from a connection.
  std::chrono::steady_clock::time_point arrived{};

  // Ready for the next request; the field list keeps its capacity.
  void clear() {
    head.clear();
    body.clear();
    early_form.reset();
    arrived = {};
  }
};

}  // namespace quorvane::http
