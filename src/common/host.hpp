#pragma once
// The grammar of a Host field value and of the host names in it:
//
//   host-value  = host [ ":" port ]
//   host        = IP-literal / IPv4address / reg-name
//   IP-literal  = "[" ( IPv6address / IPvFuture ) "]"
//   IPvFuture   = "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
//   IPv4address = dec-octet "." dec-octet "." dec-octet "." dec-octet  ; 0 to 255, no leading 0
//   reg-name    = *( unreserved / pct-encoded / sub-delims )
//   port        = *DIGIT
#include <string_view>

namespace quorvane {

// True when `value` is a host with an optional port as above. The empty value is a host (an
// empty reg-name).
bool isWellFormedHost(std::string_view value);

// The host of a Host value, its port removed: an IP literal keeps its brackets. Meant for
// well-formed values; for others, the text up to the first ':' outside brackets.
std::string_view hostWithoutPort(std::string_view value);

// Four decimal octets, as above.
bool isIpv4Address(std::string_view text);
// The inside of an IP literal: an IPv6 address (RFC 4291 text form, with an optional IPv4
// tail) or an IPvFuture.
bool isIpLiteralInside(std::string_view text);

}  // namespace quorvane
