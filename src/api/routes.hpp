#pragma once
// The four operations on /api/user and their place in the route table.
#include <optional>
#include <string>

#include "front/router.hpp"
#include "store/connection_setup.hpp"
#include "store/handle.hpp"

namespace quorvane::api {

inline constexpr std::string_view kPath = "/api/user";

// GET and HEAD: every record as {"data":[...],"stats":"OK"}, read through `shared`.
front::ReadingHandler listHandler(store::StoreHandle& shared);
// POST: one record from the body, stored through a store handle of its own for `database`.
front::Handler createHandler(std::string database);
// DELETE: the records of the record key given in the query string.
front::Handler removeHandler(std::string database);
// PATCH: the records of an old record key get new values, both given in the body.
front::Handler modifyHandler(std::string database);

// Until when a write waits for a lock: the busy timeout from its request's arrival, so that its
// wait for its turn counts too.
std::optional<store::Clock::time_point> writeDeadline(const front::Context& ctx);

// A failure whose report line and answer are the same text: reports it, answers it as a JSON
// string.
void refuse(front::Context& ctx, std::string_view text);

// Each operation first runs the refusals of api/guards.hpp (foreign host names for all four,
// origins that are not allowed for the writes), before it reads its request.
// Registers the four operations on /api/user, in their fixed order: list under HEAD and GET
// (with the shared store handle), then create, delete and modify under POST, DELETE and PATCH.
void registerOperations(front::Router& router, store::StoreHandle& shared,
                        const std::string& database);

}  // namespace quorvane::api
