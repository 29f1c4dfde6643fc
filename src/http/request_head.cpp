#include "http/request.hpp"

namespace quorvane::http {
namespace {

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view RequestHead::field(std::string_view name) const {
  for (const HeaderField& f : fields) {
    if (equalsIgnoreCase(f.name, name)) return f.value;
  }
  return {};
}

std::string_view RequestHead::lastField(std::string_view name) const {
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    if (equalsIgnoreCase(it->name, name)) return it->value;
  }
  return {};
}

bool RequestHead::hasField(std::string_view name) const {
  for (const HeaderField& f : fields) {
    if (equalsIgnoreCase(f.name, name)) return true;
  }
  return false;
}

}  // namespace quorvane::http
