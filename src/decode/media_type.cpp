// The media type of a Content-Type value.
//
//   1. ASCII letters to lower case, every other byte unchanged.
//   2. No "+": unchanged. A ";" before the first "+": the text before that ";". Otherwise the
//      suffix is what follows the first "+" up to the first ";" or the end, and the text becomes
//      the text up to and including its first "/" followed by the suffix (whole when no "/").
//   3. Cut at the first ";". No blanks are removed anywhere.
#include <string>
#include <string_view>

#include "common/ascii.hpp"
#include "decode/kinds.hpp"

namespace quorvane::decode {

std::string mediaType(std::string_view content_type) {
  std::string text(content_type);
  lowerAsciiInPlace(text);
  const std::size_t plus = text.find('+');
  if (plus != std::string::npos) {
    const std::size_t semicolon = text.find(';');
    if (semicolon < plus) {
      text.resize(semicolon);
    } else if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
      const std::size_t end = semicolon == std::string::npos ? text.size() : semicolon;
      text = text.substr(0, slash + 1) + text.substr(plus + 1, end - plus - 1);
    }
  }
  if (const std::size_t semicolon = text.find(';'); semicolon != std::string::npos) {
    text.resize(semicolon);
  }
  return text;
}

}  // namespace quorvane::decode
