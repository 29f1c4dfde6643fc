#include "front/exchange_pool.hpp"

#include <vector>

namespace quorvane::front {
namespace {

struct FreeExchanges {
  static constexpr std::size_t kKept = 64;
  static constexpr std::size_t kKeptCapacity = 64 * 1024;  // larger buffers are not kept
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

}  // namespace

void ExchangeReturn::operator()(Exchange* x) const noexcept {
  auto& pool = freeExchanges();
  if (pool.free.size() >= FreeExchanges::kKept) {
    delete x;
    return;
  }
  x->head.reset();  // the next connection clears the rest before its request
  if (x->request.body.capacity() > FreeExchanges::kKeptCapacity)
    std::string().swap(x->request.body);
  if (x->answer.body.capacity() > FreeExchanges::kKeptCapacity) std::string().swap(x->answer.body);
  if (x->out.capacity() > FreeExchanges::kKeptCapacity) std::string().swap(x->out);
  pool.free.push_back(x);
}

ExchangePtr takeExchange() {
  auto& pool = freeExchanges();
  if (pool.free.empty()) return ExchangePtr(new Exchange);
  Exchange* x = pool.free.back();
  pool.free.pop_back();
  return ExchangePtr(x);
}

}  // namespace quorvane::front
