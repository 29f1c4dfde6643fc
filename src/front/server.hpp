#pragma once
// The HTTP server. Start here.
//
//   front::Router router;  ... router.prepare();
//   front::Server server(router, {.port = 8081});
//   if (auto opened = server.listen(); !opened) { report("listen failed: ", ...); return 1; }
//   printBanner(...);
//   auto ended = server.serve();   // returns when accepting fails for good, or after stop()
//
// A server is made of the event loops (front/event_loops.hpp), the acceptor with the connection
// limit (front/acceptor.hpp), the once-a-second housekeeping (front/housekeeping.hpp), and the
// runners that run handlers which may wait (front/runners.hpp). Each accepted connection is
// served by one coroutine (its worker, front/connection.hpp) on one of the event loops.
// No handler waits on a loop's own thread: a reading handler is tried there without waiting and
// goes on on the reading runners (as many threads as loops, one queue) where it would wait, and
// runs there at once under load; writing handlers run on the writing runners.
// Connections beyond the limit get the 503 answer at once. No time limits. Running out of
// descriptors or memory never ends serving: every event loop has its descriptors before listen()
// returns, and one descriptor is held in reserve (front/descriptor_reserve.hpp): while none are
// left, each new connection is accepted on the reserve, gets the same 503 answer and is closed,
// and one report line says so for each such run ("connections refused with 503:  Too many open
// files"). Where the reserve itself is lost, or memory is exhausted, accepting pauses until a
// connection closes (a second at most), the new connections waiting meanwhile in the listen
// queue. No other report lines.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "front/router.hpp"
#include "front/runners.hpp"
#include "front/settings.hpp"

namespace quorvane::front {

struct ServerOptions {
  std::string address = "0.0.0.0";
  std::uint16_t port = kPort;  // 0: an ephemeral port (tests)
  std::size_t io_threads = 0;  // 0: eventLoopsFor(usable cores, descriptor limit)
  // 0: kWritesAtOnce, and two for writes whose turn did not come within the busy timeout and
  // try once.
  std::size_t writing_threads = 0;
  std::size_t max_connections = kMaxConnections;
  // Whether writes of small bodies beside others go one after another on one thread (see
  // WritePools), asked for each: for a file whose commits do not sync, or while nothing reads
  // it. Else, and without one, they run side by side on the writing pool, as large ones do: back
  // to back, commits that sync would leave the readers of a rollback journal no time between
  // them.
  std::function<bool()> serial_writes{};
};

// How many event loops to run: one per core, as far as the descriptor limit allows. A loop holds
// three descriptors of its own (epoll, interrupter, timer); the loops together take at most a
// quarter of the limit, so that with any limit from 16 up most descriptors remain for
// connections and the database. At least one.
inline constexpr std::size_t kDescriptorsPerLoopShare = 12;
std::size_t eventLoopsFor(std::size_t cores, std::size_t descriptors);

class Server {
 public:
  // `router` must be prepared and outlive the server.
  Server(const Router& router, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket (IPv4, address reuse). Fails with the reason, e.g.
  // "cannot listen on 0.0.0.0:8081: Address already in use".
  Result<> listen();
  // The port listened on (after listen()).
  std::uint16_t port() const;
  // Accepts and serves connections until accepting fails for good (returns that failure) or
  // stop() is called (returns success).
  Result<> serve();
  // Ends serve() from any thread; connections in flight are cut off.
  void stop();

  std::size_t activeConnections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvane::front
