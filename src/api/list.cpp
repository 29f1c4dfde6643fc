// GET /api/user: every record of table info, as {"data":[rows],"stats":"OK"}.
#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string_view>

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

// Lists are tried on the event loop's thread while the last one had at most this many rows
// (about a millisecond of work): longer ones would hold up the loop's other connections.
constexpr std::size_t kRowsListedOnTheLoop = 1000;
std::atomic<std::size_t> g_last_row_count{0};

}  // namespace

front::Handler listHandler(store::StoreHandle& shared) {
  return [&shared](front::Context& ctx) -> Result<> {
    std::optional<store::NoWaitScope> no_wait;
    if (!ctx.mayWait()) {
      if (g_last_row_count.load(std::memory_order_relaxed) > kRowsListedOnTheLoop) {
        ctx.runWhereWaitingAllowed();
        return {};
      }
      no_wait.emplace();
    }
    // The statement failing, or fetching failing part-way (a list cut off must not pass for
    // the whole register); or it would have waited here.
    auto queryFailed = [&ctx](const Error& error) -> Result<> {
      if (store::wouldWait(error)) {
        ctx.runWhereWaitingAllowed();
      } else {
        front::report("query failed: ", error.text);
        ctx.jsonBody() = kFailedList;
      }
      return {};
    };
    auto cursor = shared.list();
    if (!cursor) return queryFailed(cursor.error());
    std::string& body = ctx.jsonBody();
    body += R"({"data":[)";
    bool first = true;
    std::size_t rows = 0;
    info row;
    while (cursor->step()) {
      ++rows;
      if (auto read = cursor->read(row); !read) {
        front::report("scan failed: ", read.error().text);
        continue;
      }
      if (!first) body += ',';
      first = false;
      appendRow(body, row);
    }
    g_last_row_count.store(rows, std::memory_order_relaxed);
    if (auto end = cursor->finished(); !end) return queryFailed(end.error());
    body += R"(],"stats":"OK"})";
    return {};
  };
}

}  // namespace quorvane::api
