// JSON bodies (RFC 8259): exactly one value, white space around it allowed.
//
//   body   = ws value ws
//   value  = object | array | string | number | "true" | "false" | "null"
//   object = "{" [ member *( "," member ) ] "}"      member = string ":" value
//
// Only the members of a top-level object set fields: a member whose name equals a field's JSON
// key (exactly, or failing that under simple case folding) and whose value is a string. null
// leaves the field alone; any other value is a type mismatch, and decoding goes on. A top-level
// null sets nothing; any other top-level value that is not an object is a type mismatch.
//
// The reader runs iteratively, so deep nesting costs heap, not stack: 8 bytes a level. A valid
// body opens at most half as many containers as it has bytes (each needs its closing bracket),
// so a body that opens more ends at once as unexpectedly ended input: its stack never passes
// four times the body. Values are collected first and set only once the whole body has been
// read: a body that is not valid JSON sets nothing.
#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/quote.hpp"
#include "decode/case_fold.hpp"
#include "decode/json_rewrite.hpp"
#include "decode/kinds.hpp"
#include "decode/parser_memory.hpp"
#include "decode/utf8_repair.hpp"

namespace quorvane::decode {
namespace {

// The reader's stack in parser blocks: a deep one is mapped and gone once the body is read.
struct StackMemory {
  [[maybe_unused]] static const bool kNeedFree = true;  // the allocator concept asks for it
  void* Malloc(std::size_t size) { return allocateParserBlock(size); }
  void* Realloc(void* block, std::size_t, std::size_t size) {
    return resizeParserBlock(block, size);
  }
  static void Free(void* block) { freeParserBlock(block); }
};
using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, StackMemory>;

constexpr unsigned kReaderFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// Follows the reader's events: containers opened, the member being read, what it sets.
class Collector : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Collector> {
 public:
  Collector(Fields fields, std::size_t max_depth)
      : fields_(fields), values_(fields.size()), max_depth_(max_depth) {}

  // True when the body opened more containers than it could close.
  bool tooDeep() const { return too_deep_; }

  bool Null() { return true; }
  bool Bool(bool) { return other("boolean"); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return other("number"); }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (depth_ == 0) return mismatch("string", {});
    if (depth_ == 1 && field_ >= 0) values_[field_] = repairUtf8({text, length});
    return true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (depth_ == 1 && top_object_) {
      key_.assign(text, length);
      field_ = findField(key_);
    }
    return true;
  }
  bool StartObject() {
    if (depth_ == 0) top_object_ = true;
    return open("object");
  }
  bool StartArray() { return open("array"); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  // Sets the fields collected, and returns the first type mismatch, if any.
  Result<> commit() {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (values_[i]) *fields_[i].value = std::move(*values_[i]);
    }
    return std::move(mismatch_);
  }

 private:
  long findField(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (name == fields_[i].json_key) return static_cast<long>(i);
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (equalsFolded(name, fields_[i].json_key)) return static_cast<long>(i);
    }
    return -1;
  }

  // A number or boolean: a mismatch at the top level or for a member that names a field.
  bool other(const char* kind) {
    if (depth_ == 0) return mismatch(kind, {});
    if (depth_ == 1 && field_ >= 0) return mismatch(kind, key_);
    return true;
  }
  bool open(const char* kind) {
    if (depth_ >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    if (depth_ == 0 && !top_object_) mismatch(kind, {});
    if (depth_ == 1 && field_ >= 0) mismatch(kind, key_);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 1) field_ = -1;  // a nested value of a member is over
    return true;
  }

  bool mismatch(const char* kind, std::optional<std::string_view> key) {
    if (mismatch_.ok()) {
      mismatch_ = key ? fail(std::string("cannot decode ") + kind + " into field " + quote(*key) +
                             " of type string")
                      : fail(std::string("cannot decode ") + kind + " into a record of texts");
    }
    if (depth_ == 1) field_ = -1;
    return true;
  }

  Fields fields_;
  std::vector<std::optional<std::string>> values_;
  Result<> mismatch_;      // the first type mismatch, once there is one
  std::size_t depth_ = 0;  // containers open around the next event
  std::size_t max_depth_;
  bool too_deep_ = false;
  bool top_object_ = false;
  long field_ = -1;  // the field named by the member being read at depth 1, or -1
  std::string key_;  // that member's name
};

const char* reason(rapidjson::ParseErrorCode code) {
  using namespace rapidjson;
  switch (code) {
    case kParseErrorDocumentRootNotSingular:
      return "data after the top-level value";
    case kParseErrorValueInvalid:
      return "not the start of a value";
    case kParseErrorObjectMissName:
      return "expected a member name in double quotes";
    case kParseErrorObjectMissColon:
      return "expected ':' after a member name";
    case kParseErrorObjectMissCommaOrCurlyBracket:
      return "expected ',' or '}' after a member";
    case kParseErrorArrayMissCommaOrSquareBracket:
      return "expected ',' or ']' after an element";
    case kParseErrorStringUnicodeEscapeInvalidHex:
      return "expected four hexadecimal digits after \\u";
    case kParseErrorStringUnicodeSurrogateInvalid:
      return "bad surrogate pair";
    case kParseErrorStringEscapeInvalid:
      return "bad escape or control character in a string";
    case kParseErrorStringMissQuotationMark:
      return "string without its closing quote";
    case kParseErrorNumberMissFraction:
      return "expected digits after the decimal point";
    case kParseErrorNumberMissExponent:
      return "expected digits in the exponent";
    default:
      return "bad JSON syntax";
  }
}

Error syntaxError(std::string_view body, std::size_t offset, const char* why) {
  std::string text = "invalid JSON at byte offset " + std::to_string(offset);
  if (offset < body.size()) text += " (" + quote(body.substr(offset, 1)) + ")";
  return fail(text + ": " + why);
}

}  // namespace

Result<> decodeJson(std::string_view body, Fields fields) {
  const std::optional<std::string> rewritten = rewriteForReader(body);
  const std::string_view text = rewritten ? std::string_view(*rewritten) : body;

  Collector collector(fields, text.size() / 2);
  // Room for the deepest nesting the body may reach, with a string on top, taken at once: pages
  // that are never touched cost nothing, and growing it would copy it.
  Reader reader(nullptr, std::max<std::size_t>(256, 5 * text.size() + 64));
  rapidjson::MemoryStream stream(text.data(), text.size());
  const rapidjson::ParseResult parsed = reader.Parse<kReaderFlags>(stream, collector);

  // The reader takes a NUL byte for the end of the input; a NUL is never valid JSON.
  const std::size_t nul = body.find('\0');
  if (nul != std::string_view::npos && (parsed || parsed.Offset() >= nul)) {
    return syntaxError(body, nul, "NUL byte");
  }
  if (!parsed) {
    if (collector.tooDeep() || parsed.Offset() >= body.size()) {
      return fail("unexpected end of JSON input");
    }
    return syntaxError(body, parsed.Offset(), reason(parsed.Code()));
  }
  return collector.commit();
}

}  // namespace quorvane::decode
