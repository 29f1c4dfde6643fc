#pragma once
// Rewrites, before a JSON body reaches the reader, the two constructs that are valid JSON but
// that the reader refuses. Both keep every byte offset, so the reader's error offsets stay true.
//
// - An escape of a lone UTF-16 surrogate ("\ud800" not followed by an escaped low surrogate,
//   or "\udc00" not preceded by a high one) becomes "\ufffd".
// - A number that may be out of the range of a double (one with an exponent, or a long one)
//   becomes "0" padded with blanks: numbers never set a field, only their kind counts.
//
// Strings are followed exactly as a JSON scanner does (quotes, backslash escapes), so text in
// strings is never taken for a number. On a body that is not valid JSON, everything before the
// first error is rewritten just as in a valid one and the error stays an error.
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::decode {

// The rewritten body, or nothing when the body holds neither construct.
std::optional<std::string> rewriteForReader(std::string_view body);

}  // namespace quorvane::decode
