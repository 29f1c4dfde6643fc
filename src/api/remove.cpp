// DELETE /api/user?basic_tool_type=..&basic_tool_id=..&platform_name=..&user_name=..
// Removes every record of that record key; the body is ignored.
#include <array>

#include "api/guards.hpp"
#include "api/routes.hpp"
#include "decode/decode_body.hpp"
#include "front/console.hpp"
#include "store/statements.hpp"

namespace quorvane::api {

front::Handler removeHandler(std::string database) {
  return [database = std::move(database)](front::Context& ctx) -> Result<> {
    if (refusedWrite(ctx)) return {};
    using decode::queryParam;
    // The array owns the four texts, because params below only borrows them; it must outlive the
    // run call.
    const std::array<std::string, 4> key = {
        queryParam(ctx.request(), "basic_tool_type"), queryParam(ctx.request(), "basic_tool_id"),
        queryParam(ctx.request(), "platform_name"), queryParam(ctx.request(), "user_name")};
    // One empty part refuses the whole request before a store handle is made, so a delete never
    // runs with an incomplete key.
    for (const std::string& value : key) {
      if (value.empty()) {
        refuse(ctx, "must be pass in pramaters!");
        return {};
      }
    }
    store::StoreHandle handle(database);
    // Same order as key: type, id, platform, user.
    const std::array<std::string_view, 4> params = {key[0], key[1], key[2], key[3]};
    if (auto removed = handle.run(store::kDeleteStatement, params, writeDeadline(ctx)); !removed) {
      refuse(ctx, "delete failed!");
    } else {
      ctx.jsonText("the operation was done");
    }
    // Reached after success and failure alike, since the branches above set the answer without
    // returning.
    handle.close();
    return {};
  };
}

}  // namespace quorvane::api
