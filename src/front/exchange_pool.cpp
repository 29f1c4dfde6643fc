#include "front/exchange_pool.hpp"

#include <string>
#include <vector>

namespace quorvane::front {
namespace {

struct FreeExchanges {
  static constexpr std::size_t kKept = 64;
  std::vector<Exchange*> free;
  FreeExchanges() { free.reserve(kKept); }
  ~FreeExchanges() {
    for (Exchange* x : free) delete x;
  }
};

FreeExchanges& freeExchanges() {
  thread_local FreeExchanges pool;
  return pool;
}

// Lets a text's storage go when it is larger than a kept exchange may hold.
void dropIfLarge(std::string& text) {
  if (text.capacity() > kKeptTextCapacity) std::string().swap(text);
}

}  // namespace

void ExchangeReturn::operator()(Exchange* x) const noexcept {
  auto& pool = freeExchanges();
  if (pool.free.size() >= FreeExchanges::kKept) {
    delete x;
    return;
  }
  x->head.reset();  // the next connection clears the rest before its request
  dropIfLarge(x->request.body);
  dropIfLarge(x->out);
  pool.free.push_back(x);
}

void dropLargeAnswers() {
  for (Exchange* x : freeExchanges().free) dropIfLarge(x->answer.body);
}

ExchangePtr takeExchange() {
  auto& pool = freeExchanges();
  if (pool.free.empty()) return ExchangePtr(new Exchange);
  Exchange* x = pool.free.back();
  pool.free.pop_back();
  return ExchangePtr(x);
}

}  // namespace quorvane::front
