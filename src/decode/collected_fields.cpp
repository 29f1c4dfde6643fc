// Keys of form and multipart bodies, and their assignment to fields.
//
// Bracket rule, for a key holding a "[": byte by byte with a depth from 0, "[" raises the depth
// and writes "." unless it is the last byte or "]" follows; "]" lowers it and writes nothing,
// and falling below 0 breaks the rule; other bytes are copied; a depth above 0 at the end breaks
// it. So user_name[] -> user_name, user_name[x] -> user_name.x, a[b][c] -> a.b.c.
//
// A rewritten key names a field when it holds no "." and equals the field's declared name
// without regard to case; the field gets the last value collected under that key.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

}  // namespace

Result<> assignCollected(const std::vector<Pair>& pairs, Fields fields) {
  // Rewrite every key first: a broken one sets nothing at all.
  std::vector<std::string> keys;
  keys.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    auto rewritten = bracketKey(key);
    if (!rewritten) return fail("unmatched brackets");
    keys.push_back(std::move(*rewritten));
  }

  // Keys in the order they first came, each with the index of its last value. Keys that the
  // bracket rule made equal share one list.
  std::unordered_map<std::string_view, std::size_t> last;
  std::vector<std::string_view> order;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto [it, fresh] = last.try_emplace(keys[i], i);
    if (fresh) {
      order.push_back(keys[i]);
    } else {
      it->second = i;
    }
  }

  for (const std::string_view key : order) {
    if (key.empty() || key.find('.') != std::string_view::npos) continue;
    for (const store::FieldRef& field : fields) {
      if (equalsFolded(key, field.declared_name)) {
        *field.value = pairs[last[key]].second;
        break;
      }
    }
  }
  return {};
}

}  // namespace quorvane::decode
