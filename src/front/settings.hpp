#pragma once
// The fixed settings of the HTTP front end. None of them is configurable at run time.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/limits.hpp"

namespace quorvane::front {

inline constexpr std::uint16_t kPort = 8081;  // every IPv4 interface

inline constexpr std::size_t kReadBufferSize = 4096;  // the request head must fit here
inline constexpr std::size_t kWriteBufferSize = 4096;
using http::kMaxBodySize;
inline constexpr std::size_t kMaxConnections = 262144;

// TCP keep-alive probes on accepted connections.
inline constexpr int kKeepAliveIdleSeconds = 15;
inline constexpr int kKeepAliveIntervalSeconds = 15;
inline constexpr int kKeepAliveProbes = 9;

// A write waits for its turn among this process's writes no longer than the database's busy
// timeout, counted from its arrival.
inline constexpr std::chrono::milliseconds kWriteTurnLimit{5000};
// Writes of this process that run at once (see WriteTurns): each holds a thread while it
// runs, whatever the number of cores, since they wait for one lock.
inline constexpr std::size_t kWritesAtOnce = 16;

inline constexpr std::string_view kDefaultContentType = "text/plain; charset=utf-8";

// The recognised methods, in this order (the order of the Allow field).
inline constexpr std::array<std::string_view, 9> kMethods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// Origins whose pages may read the answers, as serialised origin texts. The third entry is the
// address of the deployment's host on its private network.
inline constexpr std::array<std::string_view, 3> kAllowedOrigins = {
    "http://127.0.0.1",
    "http://127.0.0.1:5500",
    "http://192.168.1.10",
};

}  // namespace quorvane::front
