#pragma once
// The four operations on /api/user and their place in the route table.
#include <optional>
#include <string>

#include "front/router.hpp"
#include "store/connection_setup.hpp"
#include "store/file_hold.hpp"
#include "store/handle.hpp"

namespace quorvane::api {

inline constexpr std::string_view kPath = "/api/user";

// GET and HEAD: every record as {"data":[...],"stats":"OK"}, read through `shared`.
front::ReadingHandler listHandler(store::StoreHandle& shared);
// The writes: each through a store handle of its own for the file of `hold`, which may keep
// the handle's connection open (store/file_hold.hpp). Tried without waiting, a write fails with
// ErrorCode::would_wait, before any report line or answer, where its statement would wait (or
// sync), and runs again where it may wait.
// POST: one record from the body.
front::WaitingHandler createHandler(store::FileHold& hold);
// DELETE: the records of the record key given in the query string.
front::WaitingHandler removeHandler(store::FileHold& hold);
// PATCH: the records of an old record key get new values, both given in the body.
front::WaitingHandler modifyHandler(store::FileHold& hold);

// Whether a failed write statement would have waited: its failure then goes back as it is.
inline bool wouldWait(const Error& error) {
  return error.code == ErrorCode::would_wait;
}

// Until when a write waits for a lock: the busy timeout from its request's arrival, so that its
// wait for its turn counts too.
std::optional<store::Clock::time_point> writeDeadline(const front::Context& ctx);

// A failure whose report line and answer are the same text: reports it, answers it as a JSON
// string.
void refuse(front::Context& ctx, std::string_view text);

// Each operation first runs the refusals of api/guards.hpp (foreign host names for all four,
// origins that are not allowed for the writes), before it reads its request.
// Registers the four operations on /api/user, in their fixed order: list under HEAD and GET
// (with the shared store handle), then create, delete and modify under POST, DELETE and PATCH
// (with `hold`, for the same file; both must outlive serving).
void registerOperations(front::Router& router, store::StoreHandle& shared, store::FileHold& hold);

}  // namespace quorvane::api
