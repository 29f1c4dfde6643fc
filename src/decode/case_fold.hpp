#pragma once
// Comparison of a received name with a field name without regard to letter case.
#include <string_view>

namespace quorvane::decode {

// True when `text`, read as UTF-8, equals `ascii_name` under Unicode simple case folding.
// `ascii_name` must be ASCII. Besides the ASCII letters only two characters fold to ASCII:
// U+212A KELVIN SIGN to 'k' and U+017F LATIN SMALL LETTER LONG S to 's'; any other non-ASCII
// byte (or invalid UTF-8) never matches.
bool equalsFolded(std::string_view text, std::string_view ascii_name);

}  // namespace quorvane::decode
