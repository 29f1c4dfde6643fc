// Keys of form and multipart bodies, and their assignment to fields.
//
// Bracket rule, for a key holding a "[": byte by byte with a depth from 0, "[" raises the depth
// and writes "." unless it is the last byte or "]" follows; "]" lowers it and writes nothing,
// and falling below 0 breaks the rule; other bytes are copied; a depth above 0 at the end breaks
// it. So name[] -> name, name[x] -> name.x, a[b][c] -> a.b.c.
//
// A rewritten key names a field when it holds no "." and equals the field's declared name
// without regard to case; the field gets the last value of the pairs that name it. (Keys that
// name one field in different letter cases, say some_name and SOME_NAME, thus count in the order
// of their pairs.) Pairs are taken one at a time, so a body of many pairs costs no more than
// its fields' values.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/case_fold.hpp"
#include "decode/kinds.hpp"

namespace quorvane::decode {
namespace {

// The key under the bracket rule, or nothing when the key breaks it.
std::optional<std::string> bracketKey(std::string_view key) {
  if (key.find('[') == std::string_view::npos) return std::string(key);
  std::string out;
  out.reserve(key.size());
  long depth = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '[') {
      ++depth;
      if (i + 1 < key.size() && key[i + 1] != ']') out += '.';
    } else if (key[i] == ']') {
      if (--depth < 0) return std::nullopt;
    } else {
      out += key[i];
    }
  }
  if (depth > 0) return std::nullopt;
  return out;
}

// The last value of each field, pair by pair; nothing is set before commit().
class LastValues {
 public:
  explicit LastValues(Fields fields) : fields_(fields), values_(fields.size()) {}

  // Takes one pair; `value()` gives its value, asked for only when the key names a field. False
  // when the key breaks the bracket rule.
  template <class Value>
  bool add(std::string_view key, Value value) {
    const auto rewritten = bracketKey(key);
    if (!rewritten) return false;
    if (rewritten->empty() || rewritten->find('.') != std::string::npos) return true;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (equalsFolded(*rewritten, fields_[i].declared_name)) {
        values_[i] = value();
        break;
      }
    }
    return true;
  }

  void commit() {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (values_[i]) *fields_[i].value = std::move(*values_[i]);
    }
  }

 private:
  Fields fields_;
  std::vector<std::optional<std::string>> values_;
};

}  // namespace

Result<> assignCollected(const std::vector<Pair>& pairs, Fields fields) {
  LastValues last(fields);
  for (const Pair& pair : pairs) {
    if (!last.add(pair.first, [&pair] { return pair.second; })) return fail("unmatched brackets");
  }
  last.commit();
  return {};
}

Result<> assignParts(const http::MultipartForm& parts, Fields fields) {
  LastValues last(fields);
  for (const http::FormPart& part : parts) {
    if (!last.add(part.name, [&part] { return part.value; })) return fail("unmatched brackets");
  }
  last.commit();
  return {};
}

Result<> assignPairs(std::string_view text, Fields fields) {
  LastValues last(fields);
  RawPairs raw(text);
  std::string_view key, value;
  while (raw.next(key, value)) {
    if (!last.add(percentDecode(key), [value] { return percentDecode(value); })) {
      return fail("unmatched brackets");
    }
  }
  last.commit();
  return {};
}

}  // namespace quorvane::decode
