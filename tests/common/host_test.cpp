/*
 * Checks how a host value is split from its port and what kind of address is left. Each value goes
 * through the port removal first, and the address checks then work on that result. The cases
 * include octets out of range or with leading zeros, shortened IPv6 forms, and brackets that are
 * not closed or hold something else.
 */
#include "common/host.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Host, AddressesAndThePortOfAHostValue) {
  const struct {
    std::string_view value;
    std::string_view host;  // without its port
    bool ipv4;
    bool ip_literal;  // the inside of a bracketed host is an IP literal
  } cases[] = {
      {"127.0.0.1:8081", "127.0.0.1", true, false},
      {"0.0.0.0", "0.0.0.0", true, false},
      {"255.255.255.255:", "255.255.255.255", true, false},
      {"256.1.1.1", "256.1.1.1", false, false},
      {"01.2.3.4", "01.2.3.4", false, false},
      {"1.2.3", "1.2.3", false, false},
      {"1.2.3.4.5", "1.2.3.4.5", false, false},
      {"1.2.3.", "1.2.3.", false, false},
      {"1..2.3", "1..2.3", false, false},
      {"1.2.3.4a", "1.2.3.4a", false, false},
      {"", "", false, false},
      {"localhost:8081", "localhost", false, false},
      {"[::1]:8081", "[::1]", false, true},
      {"[::]", "[::]", false, true},
      {"[0:0:0:0:0:0:0:1]", "[0:0:0:0:0:0:0:1]", false, true},
      {"[::ffff:127.0.0.1]:1", "[::ffff:127.0.0.1]", false, true},
      {"[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:1.2.3.4]", false, true},
      {"[1:2:3:4:5:6:7:1.2.3.4]", "[1:2:3:4:5:6:7:1.2.3.4]", false, false},
      {"[v7.a:b]", "[v7.a:b]", false, true},
      {"[vF.-._~!$&'()*+,;=:]", "[vF.-._~!$&'()*+,;=:]", false, true},
      {"[v7.a/b]", "[v7.a/b]", false, false},
      {"[v7.a%41]", "[v7.a%41]", false, false},
      {"[vg.a]", "[vg.a]", false, false},
      {"[127.0.0.1]", "[127.0.0.1]", false, false},
      {"[::1", "[::1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string_view host = hostWithoutPort(c.value);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(isIpv4Address(host), c.ipv4);
    // The size test comes first because substr below takes off two characters, and a lone bracket
    // would make that length wrap around.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    // The check gets the text without brackets: "[::1]" has 5 characters, so the 3 of "::1" are
    // passed.
    EXPECT_EQ(bracketed && isIpLiteralInside(host.substr(1, host.size() - 2)), c.ip_literal);
  }
}

}  // namespace
}  // namespace quorvane
