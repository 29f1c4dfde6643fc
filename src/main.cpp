// The entry routine: fixed settings, the route table, the shared store handle, the listen step.
#include <sys/resource.h>
#include <unistd.h>
#include <chrono>

#include <csignal>

#include "api/routes.hpp"
#include "common/cpu_count.hpp"
#include "common/free_memory.hpp"
#include "front/console.hpp"
#include "front/cors.hpp"
#include "front/router.hpp"
#include "front/server.hpp"
#include "store/handle.hpp"

namespace {

constexpr const char* kDatabase = "./quorvane.db";
// How long after a list writes on a rollback journal still leave time between them.
constexpr std::chrono::milliseconds kListsAwhile{100};

// A build for the connection-limit tests lowers the limit so that they can reach it.
#ifdef QUORVANE_TEST_MAX_CONNECTIONS
constexpr std::size_t kConnectionLimit = QUORVANE_TEST_MAX_CONNECTIONS;
#else
constexpr std::size_t kConnectionLimit = quorvane::front::kMaxConnections;
#endif

// Every open connection holds a descriptor: allow as many as the hard limit does.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main() {
  using namespace quorvane;
  // A reader of standard output that goes away must not end the service with it: report lines
  // are then lost, and serving goes on.
  ::signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();
  // Two allocator arenas per core and one more: arenas keep memory that their threads freed,
  // and the service has many more threads than cores.
  limitArenas(2 * usableCores() + 1);
  store::configureLibrary();

  front::Router router;
  router.use(front::corsMiddleware);
  store::StoreHandle shared(kDatabase);  // opens nothing yet
  store::FileHold hold(kDatabase);       // neither
  api::registerOperations(router, shared, hold);

  // Writes beside others go one after another on a WAL file; on a rollback journal, whose
  // commits sync, only while no list reads it (none started for a while), which back-to-back
  // commits would leave no time.
  front::Server server(router,
                       {.max_connections = kConnectionLimit, .serial_writes = [&hold, &shared] {
                          return hold.foundWal() || !shared.listedWithin(kListsAwhile);
                        }});
  if (auto opened = server.listen(); !opened) {
    shared.close();
    hold.close();
    front::report("listen failed: ", opened.error().text);
    return 1;
  }
  router.prepare();
  front::printBanner({.handlers = router.handlerCount(),
                      .pid = static_cast<long>(::getpid()),
                      .port = server.port()});
  const Result<> served = server.serve();
  shared.close();
  hold.close();
  if (!served) {
    front::report("serve failed: ", served.error().text);
    return 1;
  }
  return 0;
}
