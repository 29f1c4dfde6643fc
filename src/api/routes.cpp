#include "api/routes.hpp"

namespace quorvane::api {

void registerOperations(front::Router& router, store::StoreHandle& shared,
                        const std::string& database) {
  using front::Runs;
  const front::Handler list = listHandler(shared);
  router.add("HEAD", kPath, list, Runs::blocking);
  router.add("GET", kPath, list, Runs::blocking);
  router.add("POST", kPath, createHandler(database), Runs::blocking);
  router.add("DELETE", kPath, removeHandler(database), Runs::blocking);
  router.add("PATCH", kPath, modifyHandler(database), Runs::blocking);
}

}  // namespace quorvane::api
