#pragma once
// One connection's worker: reads a request whole, dispatches it, writes the answer, and goes on
// while the connection persists. Internal to the server.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>

#include "front/router.hpp"

namespace quorvane::front {

// Serves `socket` until it closes. Never throws; every failure of the connection ends only it.
asio::awaitable<void> serveConnection(asio::ip::tcp::socket socket, const Router& router,
                                      asio::thread_pool& blocking);

}  // namespace quorvane::front
