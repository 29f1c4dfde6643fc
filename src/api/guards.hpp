#pragma once
// Refusals that come before an operation reads anything of its request or makes a store
// handle. Each returns true when it has refused: its report line is written and the answer is
// set; the operation then ends without touching the database.
#include "front/context.hpp"

namespace quorvane::api {

enum class Operation { list, write };

// DNS rebinding: a browser's request (Sec-Fetch-Site present and not "none") whose Origin is
// not allowed (or absent, as on a same-origin GET) and whose Host, without its port, is neither
// an IP address nor localhost nor a name under .localhost. Such a page reached the service
// under a name of its own. Report "request refused:  host "<Host>" is not allowed"; the list
// answers {"data":[],"stats":"host not allowed"}, a write the JSON string "host not allowed".
bool refusedForeignHost(front::Context& ctx, Operation operation);

// Cross-site request forgery: a write whose Origin is present, not empty and not allowed.
// Report "write refused:  origin "<Origin>" is not allowed"; answer the JSON string
// "origin not allowed".
bool refusedForeignOrigin(front::Context& ctx);

// Both checks of a write, in their order.
inline bool refusedWrite(front::Context& ctx) {
  return refusedForeignHost(ctx, Operation::write) || refusedForeignOrigin(ctx);
}

}  // namespace quorvane::api
