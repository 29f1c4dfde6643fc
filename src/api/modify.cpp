// PATCH /api/user: the records of the old record key (the *_old fields) get the new values,
// all given in the body.
#include <cstddef>

#include "api/guards.hpp"
#include "api/routes.hpp"
#include "decode/decode_body.hpp"
#include "front/console.hpp"
#include "store/statements.hpp"

namespace quorvane::api {

front::WaitingHandler modifyHandler(store::FileHold& hold) {
  return [&hold](front::Context& ctx, WaitMode mode, ThreadKeep*) -> Result<> {
    if (refusedWrite(ctx)) return {};
    store::info_modify m;
    if (auto decoded = decode::decodeBody(ctx.request(), m); !decoded) {
      front::report("parse failed", decoded.error().text);
      ctx.jsonText("parse failed");
      return {};
    }
    // The record key, as it was and as it is to be.
    for (const std::size_t k : store::kKeyFields) {
      if ((m.*store::kOldMembers[k]).empty() || (m.*store::kNewMembers[k]).empty()) {
        refuse(ctx, "must be pass in pramaters!");
        return {};
      }
    }
    store::StoreHandle handle(hold.path());
    const auto params = store::updateParams(m);
    if (auto updated = handle.run(store::kUpdateStatement, params, writeDeadline(ctx), mode, &hold);
        !updated) {
      if (wouldWait(updated.error())) return updated.error();
      front::report("update failed: ", updated.error().text);
      ctx.jsonText("update failed");
    } else {
      ctx.jsonText("the operation was done");
    }
    handle.close();
    return {};
  };
}

}  // namespace quorvane::api
