#pragma once
// Quoted form of a text for error messages: the text in double quotes, with double quotes,
// backslashes and bytes that are not printable written as backslash escapes (\n, \t, \xNN, ...).
// Valid UTF-8 sequences of printable characters stay as they are, so a quoted text never holds
// a line break or a control byte and a report line stays one line.
#include <string>
#include <string_view>

namespace quorvane {

std::string quote(std::string_view text);
void appendQuoted(std::string& out, std::string_view text);

}  // namespace quorvane
