// DELETE /api/user?<key field>=..&...: removes every record of that record key, each of its
// fields a query parameter of the field's name; the body is ignored.
#include <array>
#include <cstddef>
#include <string>

#include "api/guards.hpp"
#include "api/routes.hpp"
#include "decode/decode_body.hpp"
#include "front/console.hpp"
#include "store/statements.hpp"

namespace quorvane::api {

front::WaitingHandler removeHandler(store::FileHold& hold) {
  return [&hold](front::Context& ctx, WaitMode mode, ThreadKeep*) -> Result<> {
    if (refusedWrite(ctx)) return {};
    using decode::queryParam;
    std::array<std::string, store::kKeyFieldCount> key;
    for (std::size_t k = 0; k < key.size(); ++k) {
      key[k] = queryParam(ctx.request(), store::kInfoFields[store::kKeyFields[k]].name.key());
    }
    for (const std::string& value : key) {
      if (value.empty()) {
        refuse(ctx, "must be pass in pramaters!");
        return {};
      }
    }
    store::StoreHandle handle(hold.path());
    const auto params = store::deleteParams(key);
    if (auto removed = handle.run(store::kDeleteStatement, params, writeDeadline(ctx), mode, &hold);
        !removed) {
      if (wouldWait(removed.error())) return removed.error();
      refuse(ctx, "delete failed!");
    } else {
      ctx.jsonText("the operation was done");
    }
    handle.close();
    return {};
  };
}

}  // namespace quorvane::api
