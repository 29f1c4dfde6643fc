// application/x-www-form-urlencoded bodies: pairs as in a query string, read from the body as
// received (content codings are not undone), then the bracket rule and assignment of
// collected_fields.cpp.
//
// Pairs are read only when the Content-Type as received begins with
// "application/x-www-form-urlencoded" in lower case; otherwise the body gives none.
#include "decode/kinds.hpp"

namespace quorvane::decode {

Result<> decodeForm(const http::Request& request, Fields fields) {
  if (!request.head.lastField("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    return {};
  }
  return assignPairs(request.body, fields);
}

}  // namespace quorvane::decode
