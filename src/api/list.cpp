// GET /api/user: every record of table info, as {"data":[rows],"stats":"OK"}.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string_view>

#include "api/guards.hpp"
#include "api/routes.hpp"
#include "front/console.hpp"
#include "front/json_writer.hpp"

namespace quorvane::api {
namespace {

struct Member {
  std::string_view prefix;  // what comes before the value: the separator and "key":
  std::size_t column;       // of the row, in record order
};

// The members of a row object, in ascending byte order of their keys as JSON objects are
// written, each with the column its value comes from.
constexpr std::array<Member, 7> kRowMembers = {{
    {R"({"basic_tool_id":)", 1},
    {R"(,"basic_tool_type":)", 0},
    {R"(,"danger_level":)", 3},
    {R"(,"platform_name":)", 2},
    {R"(,"remark":)", 6},
    {R"(,"user_name":)", 4},
    {R"(,"user_password":)", 5},
}};
static_assert(std::is_sorted(kRowMembers.begin(), kRowMembers.end(),
                             [](const Member& a, const Member& b) {
                               return a.prefix.substr(1) < b.prefix.substr(1);
                             }));

void appendRow(std::string& out, const store::RowTexts& row) {
  std::array<front::json::MemberText, kRowMembers.size()> members;
  for (std::size_t i = 0; i < members.size(); ++i)
    members[i] = {kRowMembers[i].prefix, row.columns[kRowMembers[i].column]};
  front::json::appendMembers(out, members, '}');
}

constexpr std::string_view kFailedList = R"({"data":[],"stats":"query failed"})";

}  // namespace

front::ReadingHandler listHandler(store::StoreHandle& shared) {
  // The size of the last answer: the next one, about as large, takes its room at once instead
  // of growing to megabytes a copy at a time.
  auto last_size = std::make_shared<std::atomic<std::size_t>>(0);
  return [&shared, last_size](front::Context& ctx, WaitMode mode) -> Result<> {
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
    const std::size_t expected = last_size->load(std::memory_order_relaxed);
    body.reserve(expected + expected / 16);
    body += R"({"data":[)";
    bool first = true;
    store::RowTexts row;
    while (cursor->step()) {
      if (auto read = cursor->readTexts(row); !read) {
        front::report("scan failed: ", read.error().text);
        continue;
      }
      if (!first) body += ',';
      first = false;
      appendRow(body, row);
    }
    if (auto end = cursor->finished(); !end) return queryFailed(end.error());
    body += R"(],"stats":"OK"})";
    last_size->store(body.size(), std::memory_order_relaxed);
    return {};
  };
}

}  // namespace quorvane::api
