#include "api/routes.hpp"

#include "front/console.hpp"
#include "front/settings.hpp"

namespace quorvane::api {

static_assert(front::kWriteTurnLimit == store::kBusyTimeout);

std::optional<store::Clock::time_point> writeDeadline(const front::Context& ctx) {
  const auto arrived = ctx.request().arrived;
  // A default time point means no arrival was recorded, so no deadline is given.
  if (arrived == store::Clock::time_point{}) return std::nullopt;
  return arrived + store::kBusyTimeout;
}

void refuse(front::Context& ctx, std::string_view text) {
  front::report(text);
  ctx.jsonText(text);
}

void registerOperations(front::Router& router, store::StoreHandle& shared, store::FileHold& hold) {
  const front::ReadingHandler list = listHandler(shared);
  router.addReading("HEAD", kPath, list);
  router.addReading("GET", kPath, list);
  router.addWriting("POST", kPath, createHandler(hold));
  router.addWriting("DELETE", kPath, removeHandler(hold));
  router.addWriting("PATCH", kPath, modifyHandler(hold));
}

}  // namespace quorvane::api
