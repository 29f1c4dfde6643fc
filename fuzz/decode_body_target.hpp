#pragma once
// Fuzz target of decodeBody. The first byte chooses:
//
//   bits 0-2  the Content-Type: 0 JSON, 1 form, 2 multipart (boundary "qv"), 3 XML, 4-7 the
//             first line of the rest
//   bits 3-4  the content coding: 0 none, 1 gzip, 2 deflate, 3 br
//   bit 5     raw: the body is sent under the coding as it is (the decoders get fuzz bytes);
//             with coding 0, the next line of the rest is the Content-Encoding value
//   bit 6     decode into info_modify rather than info
//   bit 7     a multipart form is read while it is received, as the connection does
//
// Otherwise the rest is the body. A body that the target codes itself must decode exactly like
// the body sent plainly, wherever the codings are undone; a form read early must decode like one
// read by decodeBody. Whatever the body: no crash, the answer untouched, error texts on one line,
// no field set by a JSON syntax error, JSON and XML fields in valid UTF-8, and a body that
// RapidJSON itself accepts is never refused as a syntax error.
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "compress.hpp"
#include "decode/decode_body.hpp"
#include "decode/kinds.hpp"
#include "http/multipart_reader.hpp"
#include "http/request.hpp"
#include "store/records.hpp"

namespace quorvane::fuzz {
namespace decoding {

inline std::string_view takeLine(std::string_view& data) {
  const std::size_t lf = data.find('\n');
  const std::string_view line = data.substr(0, lf);
  data.remove_prefix(lf == std::string_view::npos ? data.size() : lf + 1);
  return line;
}

// What one decoding gave: the error (or none) and the record's texts.
struct Outcome {
  std::optional<std::string> error;
  std::vector<std::string> values;
  bool operator==(const Outcome&) const = default;
};

struct Body {
  std::string content_type;
  std::optional<std::string> content_encoding;
  std::string body;
  bool modify = false;
};

template <class Record>
Outcome decodeInto(const http::Request& request) {
  Record record;
  auto decoded = decode::decodeBody(request, record);
  Outcome outcome;
  if (!decoded) outcome.error = decoded.error().text;
  for (const store::FieldRef& f : store::fieldsOf(record)) outcome.values.push_back(*f.value);
  return outcome;
}

// Decodes `body` as a request carrying it; the head's views point into `body`'s strings.
inline Outcome decode(const Body& body, bool read_early) {
  http::Request request;
  request.head.method = "POST";
  request.head.target = "/api/user";
  request.head.raw_path = "/api/user";
  request.head.fields.push_back({"Content-Type", body.content_type});
  if (body.content_encoding)
    request.head.fields.push_back({"Content-Encoding", *body.content_encoding});
  request.head.framing = http::BodyFraming::length;
  request.head.content_length = body.body.size();
  request.body = body.body;
  if (read_early && !body.body.empty() && !body.content_encoding) {
    const std::string_view boundary = http::boundaryOf(body.content_type);
    if (!boundary.empty()) {
      auto form = http::readMultipart(body.body, boundary);
      if (!form)
        return Outcome{form.error().text,
                       std::vector<std::string>(body.modify ? store::kModifyFields.size()
                                                            : store::kInfoFieldCount)};
      request.early_form = std::move(*form);
    }
  }
  return body.modify ? decodeInto<store::info_modify>(request) : decodeInto<store::info>(request);
}

inline bool isJsonSyntaxError(const std::optional<std::string>& error) {
  return error && (error->starts_with("invalid JSON at byte offset") ||
                   *error == "unexpected end of JSON input");
}

inline bool rapidjsonAccepts(std::string_view text) {
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::BaseReaderHandler<> ignore;
  return !reader
              .Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream,
                                                                                             ignore)
              .IsError();
}

inline void checkOutcome(const Outcome& outcome, const std::string& media, std::string_view plain,
                         bool coded) {
  const bool json = media.size() >= 4 && media.ends_with("json");
  const bool xml = media == "text/xml" || media == "application/xml";
  if (outcome.error) require(isOneLine(*outcome.error), "an error text stays on one line");
  if (isJsonSyntaxError(outcome.error)) {
    for (const std::string& v : outcome.values) require(v.empty(), "a syntax error sets nothing");
  }
  if (json || xml) {
    for (const std::string& v : outcome.values) require(isValidUtf8(v), "fields in valid UTF-8");
  }
  if (json && !coded && plain.find('\0') == std::string_view::npos && rapidjsonAccepts(plain)) {
    require(!isJsonSyntaxError(outcome.error), "valid JSON is no syntax error");
  }
}

}  // namespace decoding

inline void decodeBodyTarget(std::string_view data) {
  using namespace decoding;
  if (data.empty()) return;
  const auto choice = static_cast<unsigned char>(data[0]);
  data.remove_prefix(1);
  const unsigned kind = choice & 7u;
  const unsigned coding = (choice >> 3) & 3u;
  const bool raw = (choice & 0x20) != 0;
  const bool read_early = (choice & 0x80) != 0;

  static constexpr std::array<std::string_view, 4> kTypes = {
      "application/json", "application/x-www-form-urlencoded", "multipart/form-data; boundary=qv",
      "application/xml"};
  static constexpr std::array<std::string_view, 4> kCodings = {"", "gzip", "deflate", "br"};

  Body plain;
  plain.modify = (choice & 0x40) != 0;
  plain.content_type = kind < 4 ? std::string(kTypes[kind]) : std::string(takeLine(data));
  if (raw && coding == 0) plain.content_encoding = std::string(takeLine(data));
  if (raw && coding != 0) plain.content_encoding = std::string(kCodings[coding]);
  plain.body = std::string(data);

  const std::string media = decode::mediaType(plain.content_type);
  // A "/" after the "+" repeats the suffix, so the text may grow, though never to twice its size.
  require(media.size() <= 2 * plain.content_type.size(), "a media type at most twice as long");
  require(media.find_first_of(";ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos,
          "a media type is lower case and without parameters");

  const Outcome sent = decode(plain, false);
  checkOutcome(sent, media, plain.body, plain.content_encoding.has_value());
  if (read_early) require(decode(plain, true) == sent, "a form read early decodes the same");
  if (raw || coding == 0) return;

  // The same body coded by the target: the same outcome wherever codings are undone.
  Body coded = plain;
  coded.content_encoding = std::string(kCodings[coding]);
  coded.body = coding == 3 ? brotlied(plain.body) : deflated(plain.body, coding == 1);
  const Outcome decoded = decode(coded, false);
  checkOutcome(decoded, media, coded.body, true);
  const bool json = media.size() >= 4 && media.ends_with("json");
  const bool xml = media == "text/xml" || media == "application/xml";
  const bool multipart = media == "multipart/form-data" && coding == 1;
  if (json || xml || multipart) require(decoded == sent, "a coded body decodes like the plain one");
}

}  // namespace quorvane::fuzz
