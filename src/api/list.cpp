// GET /api/user: every record of table info, as {"data":[rows],"stats":"OK"}.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "api/guards.hpp"
#include "api/routes.hpp"
#include "front/console.hpp"
#include "front/json_writer.hpp"
#include "store/records.hpp"

namespace quorvane::api {
namespace {

// The text written before a member's value: the separator, the key in quotes, and a colon.
struct MemberPrefix {
  std::array<char, store::FieldName::kMaxSize + 4> chars{};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {chars.data(), size}; }
};

struct Member {
  MemberPrefix prefix;
  std::size_t column = 0;  // of the row, in record order
};

// The members of a row object, in ascending byte order of their keys as JSON objects are
// written, each with the column its value comes from. The keys need no escapes (records.hpp).
constexpr std::array<Member, store::kInfoFieldCount> rowMembers() {
  std::array<std::size_t, store::kInfoFieldCount> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) {
    return store::kInfoFields[a].name.key() < store::kInfoFields[b].name.key();
  });
  std::array<Member, store::kInfoFieldCount> members{};
  for (std::size_t i = 0; i < members.size(); ++i) {
    Member& m = members[i];
    m.column = order[i];
    auto put = [&m](std::string_view piece) {
      for (const char c : piece) m.prefix.chars.at(m.prefix.size++) = c;
    };
    put(i == 0 ? "{\"" : ",\"");
    put(store::kInfoFields[order[i]].name.key());
    put("\":");
  }
  return members;
}
constexpr std::array<Member, store::kInfoFieldCount> kRowMembers = rowMembers();

void appendRow(std::string& out, const store::RowTexts& row) {
  std::array<front::json::MemberText, kRowMembers.size()> members;
  for (std::size_t i = 0; i < members.size(); ++i)
    members[i] = {kRowMembers[i].prefix.view(), row.columns[kRowMembers[i].column]};
  front::json::appendMembers(out, members, '}');
}

constexpr std::string_view kFailedList = R"({"data":[],"stats":"query failed"})";

}  // namespace

front::ReadingHandler listHandler(store::StoreHandle& shared) {
  // The size of the last answer: the next one, about as large, takes its room at once instead
  // of growing to megabytes a copy at a time.
  auto last_size = std::make_shared<std::atomic<std::size_t>>(0);
  return [&shared, last_size](front::Context& ctx, WaitMode mode, ThreadKeep* keep) -> Result<> {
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
    auto cursor = shared.list(mode, keep);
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
