// Multipart form bodies:
//
//   Content-Type     = "multipart/form-data;" *(parameter ";") "boundary=" boundary ...
//   Content-Encoding = absent / "" / "gzip"
//   body             = multipart/form-data with that boundary (see multipart_reader.cpp)
//
// The parts read while the request was received, when there are any, stand for the body. The
// names of the used parts with their values then go through the bracket rule and the assignment
// of form bodies.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/quote.hpp"
#include "decode/kinds.hpp"
#include "http/multipart_reader.hpp"

namespace quorvane::decode {
namespace {

Result<http::MultipartForm> readBody(const http::Request& request) {
  const std::string_view boundary = http::boundaryOf(request.head.lastField("Content-Type"));
  if (boundary.empty()) {
    return fail("request Content-Type has bad boundary or is not multipart/form-data");
  }

  const std::string_view encoding = request.head.field("Content-Encoding");
  std::string gunzipped;
  std::string_view body = request.body;
  if (encoding == "gzip") {
    auto undone = gunzip(body);
    if (!undone) return fail("cannot gunzip request body: " + undone.error().text);
    gunzipped = std::move(*undone);
    body = gunzipped;
  } else if (!encoding.empty()) {
    return fail("unsupported Content-Encoding: " + quote(encoding));
  }
  if (body.empty()) return fail("form size must be greater than 0. Given 0");

  return http::readMultipart(body, boundary);
}

}  // namespace

Result<> decodeMultipart(const http::Request& request, Fields fields) {
  if (request.early_form) return assignParts(*request.early_form, fields);
  auto form = readBody(request);
  if (!form) return form.error();
  return assignParts(*form, fields);
}

}  // namespace quorvane::decode
