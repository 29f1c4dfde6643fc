#pragma once
// Reader of multipart/form-data bodies (RFC 7578).
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quorvane::http {

// One used part of a form: a form-data part with a non-empty name and no file name.
struct FormPart {
  std::string name;
  std::string value;  // content, quoted-printable transfer coding undone
};
using MultipartForm = std::vector<FormPart>;

// The boundary named by a Content-Type value as received: it must begin with
// "multipart/form-data;" in lower case; then the first parameter "boundary=..." (one pair of
// enclosing double quotes removed). Empty when there is none.
std::string_view boundaryOf(std::string_view content_type);

// Reads a multipart/form-data body with that boundary into its used parts, in order. Fails with
// "cannot read multipart/form-data body: " + the reader's reason: no opening boundary, missing
// closing boundary, part headers that are malformed, longer than 10240 bytes or not ended by an
// empty line, a repeated or malformed Content-Disposition, more than 1000 parts (used or not).
// Line ends may be CRLF or a bare LF. Parts with a file name, without a name or without a
// Content-Disposition of form-data are passed over. The parts own copies of their texts: they
// do not refer to `body` afterwards.
Result<MultipartForm> readMultipart(std::string_view body, std::string_view boundary);

}  // namespace quorvane::http
