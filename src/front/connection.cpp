#include "front/connection.hpp"

#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <type_traits>

#include "front/connection_socket.hpp"
#include "front/exchange_pool.hpp"
#include "front/settings.hpp"
#include "front/wire_writer.hpp"
#include "front/work_policy.hpp"

namespace quorvane::front {
namespace {

using asio::ip::tcp;
using Wake = Runners::Wake;

// Runs `work` on `runners` and resumes the coroutine on its own executor.
template <class Work>
asio::awaitable<void> runBlocking(Runners& runners, Work& work, Wake wake = Wake::at_once) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&runners, &work, wake](auto handler) {
        runners.post(
            [&work, handler = std::move(handler)](ThreadKeep& keep) mutable {
              if constexpr (std::is_invocable_v<Work&, ThreadKeep&>) {
                work(keep);
              } else {
                work();
              }
              auto executor = asio::get_associated_executor(handler);
              asio::dispatch(executor, std::move(handler));
            },
            wake);
      },
      asio::use_awaitable);
}

class Worker {
 public:
  Worker(tcp::socket socket, const Router& router, Pools pools)
      : socket_(std::move(socket)), router_(router), pools_(pools) {}

  asio::awaitable<void> run() {
    for (;;) {
      // Idle: wait here, with no request state and no nested frames alive.
      if (!socket_.hasBytes()) {
        const bool arrived = co_await socket_.waitForRequest();
        if (!arrived) break;
      }
      if (!co_await serveOne()) break;
    }
    socket_.close();
  }

 private:
  // Serves one request. False when the connection is to be closed.
  asio::awaitable<bool> serveOne() {
    if (!x_) x_ = takeExchange();
    x_->request.clear();
    x_->answer.clear();
    if (!co_await socket_.readRequest(x_->request, x_->head)) co_return false;
    x_->request.arrived = std::chrono::steady_clock::now();

    Router::Target target = router_.target(x_->request.head);
    switch (target.runs) {
      case Runs::inline_:
        dispatch(std::move(target));
        break;
      case Runs::reading:
        co_await read(std::move(target));
        break;
      case Runs::writing:
        co_await write(std::move(target));
        break;
    }
    const bool keep = x_->request.head.keep_alive && !faulted_;
    const WireOptions options{.head_request = x_->request.head.method == "HEAD",
                              .keep_alive_field = x_->request.head.answer_keep_alive_field && keep,
                              .close = !keep};
    if (!co_await writeAnswer(options)) co_return false;
    dropRequest();
    co_return keep;
  }

  // A reading handler is tried on the loop's thread first, without waiting: a hand-over to
  // another thread and back costs more than most lists, and a busy loop then runs its lists back
  // to back on the connection it keeps meanwhile in its lane. Where it would have waited (a lock
  // held by a writer), it goes on on the runners; placeReading() says when it goes there whole.
  asio::awaitable<void> read(Router::Target target) {
    ReadingLane& lane = pools_.reading;
    const ReadingPlacement place = placeReading(lane);
    if (place.whole_on_runners) {
      auto work = [this, &target](ThreadKeep& keep) { dispatch(std::move(target), &keep); };
      co_await runBlocking(lane.runners, work, place.wake);
    } else {
      std::optional<Router::Resume> rest;
      guarded([&] {
        rest =
            router_.dispatchWithoutWaiting(x_->request, std::move(target), x_->answer, &lane.keep);
      });
      if (rest) {
        auto work = [this, &rest](ThreadKeep& keep) {
          guarded([&] { router_.resume(x_->request, std::move(*rest), x_->answer, &keep); });
        };
        co_await runBlocking(lane.runners, work, place.wake);
      }
    }
    noteReadingAnswer(lane, x_->answer);
  }

  // A writing handler waits for its turn here, on the loop, for at most the busy timeout from
  // its arrival, and then runs while it holds the turn. One whose turn did not come in time runs
  // all the same: it still decodes its body, and its statement gives up at once where it meets a
  // lock.
  // A write of a waiting handler with a small body (triesWriteOnLoop) that no other write waits
  // for or runs beside takes its turn at once and is tried on the loop's thread, without waiting;
  // where it would wait (or sync), it goes on on the writing pool, still holding the turn. Beside
  // others, such writes run one after another on one thread where the server's options say so
  // (a file whose commits do not sync): their statements take turns in the store anyway, and a
  // thread that runs them back to back hands nothing over between them.
  // Large bodies, whose decoding may take long, are decoded side by side on the pool.
  asio::awaitable<void> write(Router::Target target) {
    const bool small = target.waiting && triesWriteOnLoop(x_->request);
    if (small) {
      const WriteTurns::Turn turn = pools_.writes.turns.takeIfAlone();
      if (turn.held()) {
        std::optional<Router::Resume> rest;
        guarded([&] {
          rest =
              router_.dispatchWithoutWaiting(x_->request, std::move(target), x_->answer, nullptr);
        });
        if (rest) {
          auto work = [this, &rest] {
            guarded([&] { router_.resume(x_->request, std::move(*rest), x_->answer, nullptr); });
          };
          co_await runBlocking(pools_.writes.pool, work);
        }
        releaseAfterHandler(x_->request);
        co_return;
      }
    }
    const WriteTurns::Turn turn =
        co_await pools_.writes.turns.take(x_->request.arrived + kWriteTurnLimit);
    auto work = [this, &target] { dispatch(std::move(target)); };
    co_await runBlocking(
        small && pools_.writes.goSerial() ? pools_.writes.serial : pools_.writes.pool, work);
  }  // the turn passes to the next waiting write here

  void dispatch(Router::Target target, ThreadKeep* keep = nullptr) {
    guarded([&] { router_.dispatch(x_->request, std::move(target), x_->answer, keep); });
    releaseAfterHandler(x_->request);
  }

  // A fault that a handler did not report through its result (memory exhausted, say) ends in a
  // 500 answer and the end of the connection, never of the process.
  template <class Run>
  void guarded(Run run) {
    try {
      run();
    } catch (...) {
      x_->answer.clear();
      x_->answer.status = 500;
      x_->answer.body.assign(statusText(500));
      faulted_ = true;
    }
  }

  asio::awaitable<bool> writeAnswer(const WireOptions& options) {
    x_->out.clear();
    writeHead(x_->out, x_->answer, options);
    const bool body = sendsBody(x_->answer, options) && !x_->answer.body.empty();
    const bool buffered = body && x_->answer.body.size() <= kWriteBufferSize;
    if (buffered) x_->out += x_->answer.body;
    const asio::const_buffer rest =
        body && !buffered ? asio::buffer(x_->answer.body) : asio::const_buffer();
    co_return co_await socket_.sendAll({asio::buffer(x_->out), rest});
  }

  // After an answer: nothing of the request is kept, and a connection that goes idle holds no
  // buffers, so that many idle connections cost little memory.
  void dropRequest() {
    x_->head.reset();
    if (socket_.hasBytes()) return;  // the next request is here already: keep everything warm
    socket_.dropBuffer();
    x_.reset();
  }

  ConnectionSocket socket_;
  const Router& router_;
  Pools pools_;
  bool faulted_ = false;
  // The request in flight and its answer; none while the connection is idle.
  ExchangePtr x_;
};

}  // namespace
asio::awaitable<void> serveConnection(tcp::socket socket, const Router& router, Pools pools) {
  // Whatever is thrown here (memory exhausted) ends this connection only: the worker's socket
  // closes with it.
  try {
    Worker worker(std::move(socket), router, pools);
    co_await worker.run();
  } catch (...) {
  }
}

}  // namespace quorvane::front
