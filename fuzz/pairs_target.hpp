#pragma once
// Fuzz target of percent-decoding, pairs, the bracket rule with assignment, and queryParam: the
// input is a query string or form body. Each result is compared with a plain model written here
// from the rules (splitting at '&' and '=', "%XX", '+' a blank), and the assignment keeps its
// contract: a failure sets nothing, only values of pairs are set, keys without brackets never
// fail, and for ASCII keys without brackets the field gets the last value of its key.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "common/ascii.hpp"
#include "decode/decode_body.hpp"
#include "decode/kinds.hpp"
#include "store/records.hpp"

namespace quorvane::fuzz {
namespace pairs {

using decode::Pair;

inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

inline std::string modelDecode(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%' && text.size() - i < 3) return out.append(text.substr(i));
    if (text[i] == '%' && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 3;
      continue;
    }
    out += text[i] == '+' ? ' ' : text[i];
    ++i;
  }
  return out;
}

inline std::vector<Pair> modelPairs(std::string_view text) {
  std::vector<Pair> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : piece.substr(eq + 1);
    if (!key.empty() || !value.empty()) out.emplace_back(modelDecode(key), modelDecode(value));
    start = end + 1;
  }
  return out;
}

inline bool isAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// For keys without brackets, all ASCII: the field's value after assignment. Keys are taken in
// the order they first came, each with its last value; a later key overrides an earlier one.
inline std::string modelAssigned(const std::vector<Pair>& all, std::string_view declared_name) {
  std::string value;
  for (const Pair& p : all) {
    if (equalsIgnoreCase(p.first, declared_name)) value = p.second;
  }
  return value;
}

}  // namespace pairs

inline void pairsTarget(std::string_view data) {
  using namespace pairs;
  const std::string decoded = decode::percentDecode(data);
  require(decoded.size() <= data.size(), "decoding never lengthens");
  if (data.find_first_of("%+") == std::string_view::npos) {
    require(decoded == data, "a text without '%' and '+' decodes to itself");
  }
  require(decoded == modelDecode(data), "percent-decoding as the rules say");

  const std::vector<Pair> read = decode::readPairs(data);
  require(read == modelPairs(data), "pairs as the rules say");

  store::info_modify record;
  const auto fields = store::fieldsOf(record);
  const Result<> assigned = decode::assignCollected(read, fields);
  bool brackets = false;
  bool ascii = true;
  for (const Pair& p : read) {
    brackets = brackets || p.first.find('[') != std::string::npos;
    ascii = ascii && isAscii(p.first);
  }
  if (!brackets) require(assigned.ok(), "keys without brackets never fail");
  for (const store::FieldRef& f : fields) {
    if (!assigned) require(f.value->empty(), "a failed assignment sets nothing");
    if (f.value->empty()) continue;
    bool from_a_pair = false;
    for (const Pair& p : read) from_a_pair = from_a_pair || p.second == *f.value;
    require(from_a_pair, "only values of pairs are set");
  }
  if (!brackets && ascii) {
    for (const store::FieldRef& f : fields) {
      require(*f.value == modelAssigned(read, f.declared_name),
              "the last value naming a field counts");
    }
  }

  // Read one pair at a time, the text sets the same.
  store::info_modify streamed;
  const Result<> streamed_assigned = decode::assignPairs(data, store::fieldsOf(streamed));
  require(streamed_assigned.ok() == assigned.ok(), "streamed pairs fail alike");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    require(*store::fieldsOf(streamed)[i].value == *fields[i].value, "streamed pairs set alike");
  }

  // The same text as a query string.
  http::Request request;
  request.head.query = data;
  std::vector<std::string> names = {"basic_tool_type", "user_name", ""};
  if (!read.empty()) names.push_back(read.back().first);
  for (const std::string& name : names) {
    std::string expected;
    for (const Pair& p : read) {
      if (p.first == name) {
        expected = p.second;
        break;
      }
    }
    require(decode::queryParam(request, name) == expected, "queryParam gives the first value");
  }
}

}  // namespace quorvane::fuzz
