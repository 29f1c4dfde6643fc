// GET /api/user: every record of table info, as {"data":[rows],"stats":"OK"}.
#include <algorithm>
#include <array>
#include <string_view>

#include "api/guards.hpp"
#include "api/routes.hpp"
#include "front/console.hpp"
#include "front/json_writer.hpp"

namespace quorvane::api {
namespace {

using store::info;

struct Member {
  std::string_view key;  // written as "key":
  std::string info::*field;
};

// The members of a row object, in ascending byte order of their keys as JSON objects are
// written.
constexpr std::array<Member, 7> kRowMembers = {{
    {"basic_tool_id", &info::basic_tool_id},
    {"basic_tool_type", &info::basic_tool_type},
    {"danger_level", &info::danger_level},
    {"platform_name", &info::platform_name},
    {"remark", &info::remark},
    {"user_name", &info::user_name},
    {"user_password", &info::user_password},
}};
static_assert(std::is_sorted(kRowMembers.begin(), kRowMembers.end(),
                             [](const Member& a, const Member& b) { return a.key < b.key; }));

void appendRow(std::string& out, const info& row) {
  char separator = '{';
  for (const Member& m : kRowMembers) {
    out += separator;
    out += '"';
    out += m.key;
    out += "\":";
    front::json::appendString(out, row.*m.field);
    separator = ',';
  }
  out += '}';
}

constexpr std::string_view kFailedList = R"({"data":[],"stats":"query failed"})";

}  // namespace

front::ReadingHandler listHandler(store::StoreHandle& shared) {
  return [&shared](front::Context& ctx, WaitMode mode) -> Result<> {
    if (refusedForeignHost(ctx, Operation::list)) return {};
    // The statement failing, or fetching failing part-way (a list cut off must not pass for
    // the whole register). A list that would have waited is passed on, to be run again where
    // it may.
    auto queryFailed = [&ctx](const Error& error) -> Result<> {
      if (error.code == ErrorCode::would_wait) return error;
      front::report("query failed: ", error.text);
      ctx.jsonBody() = kFailedList;
      return {};
    };
    auto cursor = shared.list(mode);
    if (!cursor) return queryFailed(cursor.error());
    std::string& body = ctx.jsonBody();
    body += R"({"data":[)";
    bool first = true;
    info row;
    while (cursor->step()) {
      if (auto read = cursor->read(row); !read) {
        front::report("scan failed: ", read.error().text);
        continue;
      }
      if (!first) body += ',';
      first = false;
      appendRow(body, row);
    }
    if (auto end = cursor->finished(); !end) return queryFailed(end.error());
    body += R"(],"stats":"OK"})";
    return {};
  };
}

}  // namespace quorvane::api
