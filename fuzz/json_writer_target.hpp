#pragma once
// Fuzz target of the JSON writer: what json::appendString writes for any bytes is one JSON
// string (RapidJSON reads it, checking its UTF-8), HTML-safe (no '<', '>', '&', no raw U+2028 or
// U+2029, no control bytes), and it reads back as the input with every byte that does not begin
// a valid UTF-8 sequence replaced by U+FFFD, one per byte.
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string>
#include <string_view>

#include "check.hpp"
#include "front/json_writer.hpp"

namespace quorvane::fuzz {
namespace json_writer {

// Keeps the one string value of a document; refuses anything else.
struct StringOnly : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StringOnly> {
  std::string text;
  int strings = 0;
  bool Default() { return false; }
  bool String(const char* s, rapidjson::SizeType length, bool) {
    text.assign(s, length);
    ++strings;
    return true;
  }
};

}  // namespace json_writer

inline void jsonWriterTarget(std::string_view data) {
  std::string out = "[";  // appendString appends: what was there stays
  front::json::appendString(out, data);
  require(out.starts_with("[\""), "appendString appends");
  const std::string_view written = std::string_view(out).substr(1);
  require(front::json::string(data) == written, "string() is appendString");

  for (char c : written) {
    const auto b = static_cast<unsigned char>(c);
    require(b >= 0x20 && c != '<' && c != '>' && c != '&', "HTML-safe and without control bytes");
  }
  require(written.find("\xE2\x80\xA8") == std::string_view::npos &&
              written.find("\xE2\x80\xA9") == std::string_view::npos,
          "U+2028 and U+2029 escaped");
  require(isValidUtf8(written), "written in valid UTF-8");

  json_writer::StringOnly handler;
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(written.data(), written.size());
  const auto parsed = reader.Parse<rapidjson::kParseValidateEncodingFlag>(stream, handler);
  require(!parsed.IsError() && handler.strings == 1, "one JSON string and nothing after it");
  require(handler.text == replaceInvalidUtf8(data), "reads back with bad bytes replaced");
}

}  // namespace quorvane::fuzz
