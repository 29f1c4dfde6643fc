// POST /api/user: one record from the body.
//
// A body that cannot be decoded is refused whole ("parse failed", nothing stored), and a failed
// insert is answered "insert failed": a client must be able to tell a stored record from a lost
// one. Success is the text "OK".
#include "api/guards.hpp"
#include "api/routes.hpp"
#include "decode/decode_body.hpp"
#include "front/console.hpp"
#include "store/statements.hpp"

namespace quorvane::api {

front::WaitingHandler createHandler(store::FileHold& hold) {
  return [&hold](front::Context& ctx, WaitMode mode, ThreadKeep*) -> Result<> {
    if (refusedWrite(ctx)) return {};
    store::info record;
    if (auto decoded = decode::decodeBody(ctx.request(), record); !decoded) {
      front::report("parse failed: ", decoded.error().text);
      ctx.jsonText("parse failed");
      return {};
    }
    store::StoreHandle handle(hold.path());
    const auto values = store::insertParams(record);
    if (auto inserted =
            handle.run(store::kInsertStatement, values, writeDeadline(ctx), mode, &hold);
        !inserted) {
      if (wouldWait(inserted.error())) return inserted.error();
      front::report("insert failed: ", inserted.error().text);
      ctx.jsonText("insert failed");
    } else {
      ctx.text("OK");
    }
    handle.close();
    return {};
  };
}

}  // namespace quorvane::api
