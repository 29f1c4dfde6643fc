/*
 * Header lookups by linear scan of the field list, ignoring case and copying nothing.
 */
#include "http/request.hpp"

#include "common/ascii.hpp"

namespace quorvane::http {

std::string_view RequestHead::field(std::string_view name) const {
  for (const HeaderField& f : fields) {
    if (equalsIgnoreCase(f.name, name)) return f.value;
  }
  return {};
}

// Scans from the back, so a repeated field yields its latest value. An empty result may also be a
// present but empty field; hasField tells them apart.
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
