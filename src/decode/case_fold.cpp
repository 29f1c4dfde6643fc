/*
 * Walks a received name alongside an ASCII name, turning the two multi-byte characters that fold
 * to ASCII into letters before comparing in lower case.
 */
#include "decode/case_fold.hpp"

#include "common/ascii.hpp"

namespace quorvane::decode {
bool equalsFolded(std::string_view text, std::string_view ascii_name) {
  std::size_t i = 0;
  for (const char want : ascii_name) {
    if (i >= text.size()) return false;
    char got = text[i];
    if (static_cast<unsigned char>(got) < 0x80) {
      ++i;
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      got = 'k', i += 3;
    } else if (text.substr(i, 2) == "\xC5\xBF") {  // U+017F LONG S
      got = 's', i += 2;
    } else {
      return false;
    }
    if (lowerAscii(got) != lowerAscii(want)) return false;
  }
  // Text left over after the name's last character is a mismatch.
  return i == text.size();
}

}  // namespace quorvane::decode
