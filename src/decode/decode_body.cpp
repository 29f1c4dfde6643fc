// decodeBody: the media type chooses the decoder.
//
//   ends in "json", at least 4 bytes     -> JSON, content codings undone first
//   "application/x-www-form-urlencoded"  -> form
//   "multipart/form-data"                -> multipart
//   "text/xml" | "application/xml"       -> XML, content codings undone first
//   anything else                        -> "Unprocessable Entity", body not read
#include "decode/decode_body.hpp"

#include "decode/kinds.hpp"

namespace quorvane::decode {
namespace {

// Runs `decode` on the body with its content codings undone.
template <class Decode>
Result<> withCodingsUndone(const http::Request& request, Decode decode) {
  const std::string_view encoding = request.head.field("Content-Encoding");
  if (encoding.empty()) return decode(request.body);
  auto body = undoContentCodings(encoding, request.body);
  if (!body) return body.error();
  return decode(*body);
}

Result<> decodeFields(const http::Request& request, Fields fields) {
  const std::string media = mediaType(request.head.lastField("Content-Type"));
  if (media.size() >= 4 && media.ends_with("json")) {
    return withCodingsUndone(request,
                             [&](std::string_view body) { return decodeJson(body, fields); });
  }
  if (media == "application/x-www-form-urlencoded") return decodeForm(request, fields);
  if (media == "multipart/form-data") return decodeMultipart(request, fields);
  if (media == "text/xml" || media == "application/xml") {
    return withCodingsUndone(request,
                             [&](std::string_view body) { return decodeXml(body, fields); });
  }
  return fail("Unprocessable Entity");
}

}  // namespace

Result<> decodeBody(const http::Request& request, store::info& record) {
  auto fields = store::fieldsOf(record);
  return decodeFields(request, fields);
}

Result<> decodeBody(const http::Request& request, store::info_modify& record) {
  auto fields = store::fieldsOf(record);
  return decodeFields(request, fields);
}

}  // namespace quorvane::decode
