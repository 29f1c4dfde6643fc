#pragma once
// The JSON encoder of answers: compact, HTML-safe. Callers write the members of an object in
// ascending byte order of their keys; this writes the texts.
//
// A text becomes a JSON string: '"' and '\' escaped with a backslash; \n \r \t \b \f; other
// bytes below 0x20 as \u00XX (lower-case hex); '<' '>' '&' as \u003c \u003e \u0026; U+2028 and
// U+2029 as \u2028 \u2029; every byte that is not part of a valid UTF-8 sequence as \ufffd;
// everything else as it is.
#include <span>
#include <string>
#include <string_view>

namespace quorvane::front::json {

void appendString(std::string& out, std::string_view text);
std::string string(std::string_view text);

// One member of an object as it is written: what comes before its value (the separator and the
// quoted key with its colon), then its value as a JSON string.
struct MemberText {
  std::string_view prefix;
  std::string_view text;
};
// Appends the members in turn, then `close`. Where no text needs an escape (the usual case),
// in one growth of `out` and a copy per piece.
void appendMembers(std::string& out, std::span<const MemberText> members, char close);

}  // namespace quorvane::front::json
