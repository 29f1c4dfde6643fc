#pragma once
// Replacement of bytes that are not valid UTF-8.
#include <string>
#include <string_view>

namespace quorvane::decode {

// `text` with every byte that is not part of a well-formed UTF-8 sequence (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF) replaced by U+FFFD, one replacement per byte.
std::string repairUtf8(std::string_view text);

}  // namespace quorvane::decode
