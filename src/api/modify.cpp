// PATCH /api/user: the records of the old record key (the *_old fields) get the seven new
// values, all given in the body.
#include <array>

#include "api/guards.hpp"
#include "api/routes.hpp"
#include "decode/decode_body.hpp"
#include "front/console.hpp"
#include "store/statements.hpp"

namespace quorvane::api {

// The closure owns its copy of the database name, and each call builds a new store handle from it,
// so no handle is shared between requests.
front::Handler modifyHandler(std::string database) {
  return [database = std::move(database)](front::Context& ctx) -> Result<> {
    if (refusedWrite(ctx)) return {};
    store::info_modify m;
    if (auto decoded = decode::decodeBody(ctx.request(), m); !decoded) {
      front::report("parse failed", decoded.error().text);
      ctx.jsonText("parse failed");
      return {};
    }
    // Both record keys, old and new, must be non-empty, checked before a store handle is made;
    // danger_level, user_password and remark may be empty.
    const std::array<const std::string*, 8> required = {
        &m.basic_tool_type_old, &m.basic_tool_id_old, &m.platform_name_old, &m.user_name_old,
        &m.basic_tool_type,     &m.basic_tool_id,     &m.platform_name,     &m.user_name};
    for (const std::string* value : required) {
      if (value->empty()) {
        refuse(ctx, "must be pass in pramaters!");
        return {};
      }
    }
    store::StoreHandle handle(database);
    // The seven new values come first, then the four parts of the old key. These are views into m,
    // so m must stay alive and unchanged until run returns.
    const std::array<std::string_view, 11> params = {
        m.basic_tool_type,   m.basic_tool_id,     m.platform_name, m.danger_level,
        m.user_name,         m.user_password,     m.remark,        m.basic_tool_type_old,
        m.basic_tool_id_old, m.platform_name_old, m.user_name_old};
    // Only a failed run is told apart: the success answer does not say how many records changed.
    if (auto updated = handle.run(store::kUpdateStatement, params, writeDeadline(ctx)); !updated) {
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
