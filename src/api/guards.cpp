#include "api/guards.hpp"

#include <string>
#include <string_view>

#include "common/ascii.hpp"
#include "common/host.hpp"
#include "common/quote.hpp"
#include "front/console.hpp"
#include "front/cors.hpp"

namespace quorvane::api {
namespace {

// Names that only ever lead to this machine: browsers resolve localhost and the names under it
// to the loopback address themselves, and an address is not a name that a page can rebind.
bool isLocalHost(std::string_view host_value) {
  const std::string_view host = hostWithoutPort(host_value);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return isIpLiteralInside(host.substr(1, host.size() - 2));
  }
  constexpr std::string_view kLocal = ".localhost";
  return isIpv4Address(host) || equalsIgnoreCase(host, kLocal.substr(1)) ||
         (host.size() >= kLocal.size() &&
          equalsIgnoreCase(host.substr(host.size() - kLocal.size()), kLocal));
}

// A request made by a browser for a page, not one typed in by a person: programs send no
// Sec-Fetch-Site, and an address typed into the browser's bar comes with "none".
bool isFromAPage(const front::Context& ctx) {
  return ctx.request().head.hasField("Sec-Fetch-Site") && ctx.header("Sec-Fetch-Site") != "none";
}

}  // namespace

bool refusedForeignHost(front::Context& ctx, Operation operation) {
  if (!isFromAPage(ctx) || front::isOriginValid(ctx)) return false;
  const std::string_view host = ctx.header("Host");
  if (isLocalHost(host)) return false;
  front::report("request refused: ", "host " + quote(host) + " is not allowed");
  if (operation == Operation::list) {
    ctx.json(R"({"data":[],"stats":"host not allowed"})");
  } else {
    ctx.jsonText("host not allowed");
  }
  return true;
}

bool refusedForeignOrigin(front::Context& ctx) {
  const std::string_view origin = ctx.header("Origin");
  if (origin.empty() || front::isOriginValid(ctx)) return false;
  front::report("write refused: ", "origin " + quote(origin) + " is not allowed");
  ctx.jsonText("origin not allowed");
  return true;
}

}  // namespace quorvane::api
