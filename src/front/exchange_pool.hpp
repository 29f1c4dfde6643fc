#pragma once
// The request in flight on a connection and its answer. Connections that go idle give theirs
// back to their thread, whose next busy connection takes it with its capacity warm; one thread
// serves each connection's loop, so no lock is needed.
#include <cstddef>
#include <memory>
#include <string>

#include "front/answer.hpp"
#include "front/buffer_pool.hpp"
#include "http/request.hpp"

namespace quorvane::front {

struct Exchange {
  Block head;  // the request head, moved out of the read buffer
  http::Request request;
  Answer answer;
  std::string out;
};

// Gives an exchange back to the calling thread's free list.
struct ExchangeReturn {
  void operator()(Exchange* x) const noexcept;
};
using ExchangePtr = std::unique_ptr<Exchange, ExchangeReturn>;

// An exchange from the calling thread's free list, or a new one.
ExchangePtr takeExchange();

// The room that a free exchange's texts keep: larger ones go when it is given back, but for the
// answer's.
inline constexpr std::size_t kKeptTextCapacity = 64 * 1024;

// A free exchange keeps the room of a large answer (a list of many rows), which the next one
// reuses instead of mapping and touching megabytes anew; this lets it go, on the calling
// thread, once large answers stop coming.
void dropLargeAnswers();

}  // namespace quorvane::front
