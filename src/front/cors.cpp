/*
 * Adds the cross-origin fields to the answer, then either ends the request or hands it down the
 * route chain.
 */
#include "front/cors.hpp"

#include <algorithm>

#include "front/settings.hpp"

namespace quorvane::front {

bool isOriginValid(const Context& ctx) {
  const std::string_view origin = ctx.header("Origin");
  return std::find(kAllowedOrigins.begin(), kAllowedOrigins.end(), origin) != kAllowedOrigins.end();
}

Result<> corsMiddleware(Context& ctx) {
  // The request's own origin is echoed because browsers refuse the wildcard "*" when credentials
  // are allowed.
  if (isOriginValid(ctx)) ctx.setHeader("Access-Control-Allow-Origin", ctx.header("Origin"));
  ctx.setHeader("Access-Control-Allow-Credentials", "true");
  ctx.setHeader("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS");
  ctx.setHeader("Access-Control-Allow-Headers", "Content-Type, Authorization, X-Custom-Header");
  ctx.setHeader("Access-Control-Expose-Headers", "X-Custom-Response-Header");
  ctx.setHeader("Access-Control-Max-Age", "86400");
  // The fields are set before this point, so preflight answers carry them too; later handlers do
  // not run.
  if (ctx.method() == "OPTIONS") {
    ctx.status(204);
    return {};
  }
  return ctx.next();
}

}  // namespace quorvane::front
