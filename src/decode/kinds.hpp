#pragma once
// The decoders behind decodeBody, one per kind of body, and the pieces they share. Internal to
// decode; handlers call decodeBody.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "http/multipart_reader.hpp"
#include "http/request.hpp"
#include "store/records.hpp"

namespace quorvane::decode {

using Fields = std::span<const store::FieldRef>;
using Pair = std::pair<std::string, std::string>;

// The media type of a Content-Type value: ASCII letters lower-cased, a structured-syntax suffix
// reduced ("application/vnd.api+json" -> "application/json"), cut at the first semicolon,
// nothing trimmed.
std::string mediaType(std::string_view content_type);

// Undoes the content codings listed in a Content-Encoding value (comma-separated, leading
// blanks of each item dropped; "gzip", "deflate" in zlib form, "br" or "brotli", exact), in the
// order listed. The first unknown item ends the undoing: alone it leaves the body as received;
// otherwise the body as undone so far is returned (empty when it is the first item). An empty
// value returns the body unchanged. Fails with "cannot undo content coding <item>: <reason>" for
// truncated or corrupt data, data after the end of a stream, or as soon as the decoded body
// would pass kMaxBodySize (memory stays bounded by about that much).
Result<std::string> undoContentCodings(std::string_view content_encoding, std::string body);
// gzip data (RFC 1952), bounded like the above; concatenated members are joined, as gunzip(1)
// does, and anything after the last member that is not another member fails. The error text is
// the bare reason ("unexpected end of compressed data", ...).
Result<std::string> gunzip(std::string_view data);

// The pieces of a text split at '&', one at a time and not yet decoded: the key before the first
// '=', the value after it; pieces with empty key and value are passed over.
class RawPairs {
 public:
  explicit RawPairs(std::string_view text) : rest_(text) {}
  // The next piece; false when there is none left.
  bool next(std::string_view& key, std::string_view& value);

 private:
  std::string_view rest_;
  bool done_ = false;
};
// Splits a text at '&' into percent-decoded (key, value) pairs; a piece with empty key and
// value is dropped.
std::vector<Pair> readPairs(std::string_view text);
// Percent-decoding of one key or value ('+' is a blank).
std::string percentDecode(std::string_view text);

// The bracket rule applied to every key, then assignment by declared field name without regard
// to case, the last value naming a field counting. Fails with "unmatched brackets", setting
// nothing.
Result<> assignCollected(const std::vector<Pair>& pairs, Fields fields);
// The same for the pairs of a text (readPairs), read one at a time: what it holds besides the
// text is the values of the fields, however many pairs there are.
Result<> assignPairs(std::string_view text, Fields fields);
// The same for the parts of a multipart form, by name, without copying them.
Result<> assignParts(const http::MultipartForm& parts, Fields fields);

// The four kinds of body. Each fills `fields` as decodeBody says.
Result<> decodeJson(std::string_view body, Fields fields);
Result<> decodeForm(const http::Request& request, Fields fields);
Result<> decodeMultipart(const http::Request& request, Fields fields);
Result<> decodeXml(std::string_view body, Fields fields);

}  // namespace quorvane::decode
