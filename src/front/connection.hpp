#pragma once
// One connection's worker: reads a request whole, dispatches it, writes the answer, and goes on
// while the connection persists. Internal to the server.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>

#include "front/router.hpp"

namespace quorvane::front {

// The pools that handlers which may wait run on (see Runs).
struct Pools {
  asio::thread_pool& reading;
  asio::thread_pool& writing;
};

// Serves `socket` until it closes. Never throws; every failure of the connection ends only it.
asio::awaitable<void> serveConnection(asio::ip::tcp::socket socket, const Router& router,
                                      Pools pools);

}  // namespace quorvane::front
