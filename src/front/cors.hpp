#pragma once
// The cross-origin policy: which pages may read the answers, and the end of preflights.
#include "common/result.hpp"
#include "front/context.hpp"

namespace quorvane::front {

// True when the request's first Origin field equals an allowed origin byte for byte.
bool isOriginValid(const Context& ctx);

// Sets the cross-origin answer fields (Access-Control-Allow-Origin for allowed origins only),
// ends OPTIONS with 204, and passes every other request on.
Result<> corsMiddleware(Context& ctx);

}  // namespace quorvane::front
