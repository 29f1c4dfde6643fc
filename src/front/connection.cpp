#include "front/connection.hpp"

#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <type_traits>

#include "common/free_memory.hpp"
#include "front/buffer_pool.hpp"
#include "front/exchange_pool.hpp"
#include "front/request_reader.hpp"
#include "front/settings.hpp"
#include "front/wire_writer.hpp"
#include "http/multipart_reader.hpp"

namespace quorvane::front {
namespace {

using asio::ip::tcp;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// The room a body of declared length gets when its first bytes arrive; it doubles from there.
constexpr std::size_t kFirstBodyPiece = 16 * 1024;
// Bodies from this size on are large: after their request, free memory goes back to the system.
constexpr std::size_t kLargeBody = 256 * 1024;

// A reading answer at least this long (about a thousand rows of a list, a millisecond of work)
// sends the loop's next reading request straight to the reading runners: on the loop's own
// thread it would hold up the loop's other connections.
constexpr std::size_t kLongAnswerBytes = 128 * 1024;

// A body whose decoding may take megabytes: a large one, or one whose content codings may make
// it large.
bool decodesLarge(const http::Request& request) {
  return request.body.size() >= kLargeBody ||
         (!request.body.empty() && request.head.hasField("Content-Encoding"));
}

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

// Moves every view of `head` that points into [from, from + size) to the same place in `to`.
void rebase(http::RequestHead& head, const char* from, std::size_t size, const char* to) {
  auto move = [&](std::string_view& v) {
    if (v.data() >= from && v.data() < from + size) v = {to + (v.data() - from), v.size()};
  };
  move(head.method);
  move(head.target);
  move(head.raw_path);
  move(head.query);
  for (auto& f : head.fields) {
    move(f.name);
    move(f.value);
  }
}

class Worker {
 public:
  Worker(tcp::socket socket, const Router& router, Pools pools)
      : socket_(std::move(socket)), router_(router), pools_(pools) {}

  asio::awaitable<void> run() {
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
    for (;;) {
      // Idle: wait here, with no request state and no nested frames alive.
      if (filled_ == 0) {
        auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kTuple);
        if (ec) break;
        buffer_ = takeBlock();  // bytes are there: read them at once, without a second wait
      }
      if (!co_await serveOne()) break;
    }
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

 private:
  // Serves one request. False when the connection is to be closed.
  asio::awaitable<bool> serveOne() {
    if (!x_) x_ = takeExchange();
    x_->request.clear();
    x_->answer.clear();
    if (!co_await readHead()) co_return false;
    if (!co_await readBody()) co_return false;
    if (auto form = readEarlyForm(); !form) co_return co_await failRequest(form.error());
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

  // Where a reading handler runs is decided here. It is tried on the loop's thread first,
  // without waiting: a hand-over to another thread and back costs more than most lists, and a
  // busy loop then runs its lists back to back on the connection it keeps meanwhile. Where it
  // would have waited (a lock held by a writer), it goes on on the runners, and so does the
  // whole dispatch after a long reading answer on this loop, which would hold up the loop's
  // other connections; a sleeping runner wakes for that at once.
  asio::awaitable<void> read(Router::Target target) {
    ReadingLane& lane = pools_.reading;
    const bool long_answer =
        lane.last_answer_bytes.load(std::memory_order_relaxed) >= kLongAnswerBytes;
    const Wake wake = long_answer ? Wake::at_once : Wake::when_behind;
    if (long_answer) {
      auto work = [this, &target](ThreadKeep& keep) { dispatch(std::move(target), &keep); };
      co_await runBlocking(lane.runners, work, wake);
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
        co_await runBlocking(lane.runners, work, wake);
      }
    }
    lane.last_answer_bytes.store(x_->answer.body.size(), std::memory_order_relaxed);
    if (x_->answer.body.capacity() > kKeptTextCapacity)
      lane.large_answers.fetch_add(1, std::memory_order_relaxed);
  }

  // A writing handler waits for its turn here, on the loop, for at most the busy timeout from
  // its arrival, and then runs on the writing pool while it holds the turn. One whose turn did
  // not come in time runs all the same: it still decodes its body, and its statement gives up
  // at once where it meets a lock.
  asio::awaitable<void> write(Router::Target target) {
    const WriteTurns::Turn turn = co_await pools_.turns.take(x_->request.arrived + kWriteTurnLimit);
    auto work = [this, &target] { dispatch(std::move(target)); };
    co_await runBlocking(pools_.writing, work);
  }

  void dispatch(Router::Target target, ThreadKeep* keep = nullptr) {
    guarded([&] { router_.dispatch(x_->request, std::move(target), x_->answer, keep); });
    // What decoding a large body took is free now, but kept by the allocator: give it back, with
    // the body, which nothing reads after its handler.
    if (decodesLarge(x_->request)) {
      std::string().swap(x_->request.body);
      x_->request.early_form.reset();
      releaseFreeMemory();
    }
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

  // Reads until the head is complete. False when the connection ends (answered or not).
  asio::awaitable<bool> readHead() {
    for (;;) {
      if (filled_ > 0) {
        const Result<HeadStatus> parsed = parseHead(bufferView(), x_->request.head);
        if (!parsed) co_return co_await failRequest(parsed.error());
        if (*parsed == HeadStatus::complete) break;
        if (filled_ == kReadBufferSize) co_return co_await failRequest(headTooLarge());
      }
      const ReadOutcome got = co_await readSome();
      if (got == ReadOutcome::eof) {
        if (filled_ == 0) co_return false;  // closed between requests
        co_return co_await failRequest(headEof(bufferView()));
      }
      if (got == ReadOutcome::failed) co_return co_await failNetwork();
    }
    // Keep the head in a block of its own; the read buffer then holds only what follows it.
    const std::size_t head_size = x_->request.head.head_size;
    if (!x_->head) x_->head = takeBlock();
    std::memcpy(x_->head.get(), buffer_.get(), head_size);
    rebase(x_->request.head, buffer_.get(), head_size, x_->head.get());
    consume(head_size);
    co_return true;
  }

  asio::awaitable<bool> readBody() {
    const http::RequestHead& head = x_->request.head;
    if (head.framing == http::BodyFraming::none) co_return true;
    if (head.expect_continue) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(kContinue), kTuple);
      if (ec) co_return false;
    }
    if (head.framing == http::BodyFraming::length) co_return co_await readLengthBody();
    co_return co_await readChunkedBody();
  }

  // Reads a body of the declared length straight into the request's body, which grows as bytes
  // arrive (to at most twice what has come, and never before a byte is there): a length that is
  // declared but not sent reserves nothing.
  asio::awaitable<bool> readLengthBody() {
    const auto length = static_cast<std::size_t>(x_->request.head.content_length);
    std::string& body = x_->request.body;
    std::size_t have = std::min(length, filled_);
    body.assign(buffer_.get(), have);
    consume(have);
    bool readable = have > 0;  // the rest probably came with what is here
    while (have < length) {
      if (have == body.size()) {
        if (!readable) {
          auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kTuple);
          if (ec) co_return co_await failNetwork();
        }
        body.resize(std::min(length, std::max(kFirstBodyPiece, 2 * have)));
        keepOutOfArenas(body);
      }
      std::error_code ec;
      const std::size_t n =
          socket_.read_some(asio::buffer(body.data() + have, body.size() - have), ec);
      if (!ec) {
        have += n;
        readable = have == body.size();  // filled all the room it had: more is waiting
        continue;
      }
      if (ec == asio::error::eof) co_return co_await failRequest(bodyEof());
      if (ec != asio::error::would_block && ec != asio::error::try_again) {
        co_return co_await failNetwork();
      }
      auto [wait_ec] = co_await socket_.async_wait(tcp::socket::wait_read, kTuple);
      if (wait_ec) co_return co_await failNetwork();
      readable = true;
    }
    co_return true;
  }

  asio::awaitable<bool> readChunkedBody() {
    ChunkedBodyReader reader;
    for (;;) {
      if (filled_ > 0) {
        auto used = reader.feed(bufferView(), x_->request.body);
        if (!used) co_return co_await failRequest(used.error());
        keepOutOfArenas(x_->request.body);
        consume(*used);
        if (reader.done()) co_return true;
      }
      if (filled_ == kReadBufferSize) {  // a line longer than the buffer
        co_return co_await failRequest(
            fail("cannot find crlf at the end of chunk", ErrorCode::bad_request));
      }
      const ReadOutcome got = co_await readSome();
      if (got == ReadOutcome::eof) co_return co_await failRequest(reader.atEof());
      if (got == ReadOutcome::failed) co_return co_await failNetwork();
    }
  }

  // A multipart form with a declared length, a boundary and no content coding is read as a form
  // while the request is received; a form that cannot be read never reaches a handler.
  Result<> readEarlyForm() {
    const http::RequestHead& head = x_->request.head;
    if (head.framing != http::BodyFraming::length || head.content_length == 0) return {};
    if (head.hasField("Content-Encoding")) return {};
    const std::string_view boundary = http::boundaryOf(head.lastField("Content-Type"));
    if (boundary.empty()) return {};
    auto form = http::readMultipart(x_->request.body, boundary);
    if (!form) return form.error();
    x_->request.early_form = std::move(*form);
    return {};
  }

  asio::awaitable<bool> writeAnswer(const WireOptions& options) {
    x_->out.clear();
    writeHead(x_->out, x_->answer, options);
    const bool body = sendsBody(x_->answer, options) && !x_->answer.body.empty();
    const bool buffered = body && x_->answer.body.size() <= kWriteBufferSize;
    if (buffered) x_->out += x_->answer.body;
    const asio::const_buffer rest =
        body && !buffered ? asio::buffer(x_->answer.body) : asio::const_buffer();
    co_return co_await sendAll({asio::buffer(x_->out), rest});
  }

  // Sends what the socket takes at once and waits only for the rest: most answers fit, and the
  // coroutine then goes on without a turn through the event loop's queue.
  asio::awaitable<bool> sendAll(std::array<asio::const_buffer, 2> pieces) {
    std::error_code ec;
    std::size_t sent = socket_.write_some(pieces, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec.clear();
      sent = 0;
    }
    if (ec) co_return false;
    for (asio::const_buffer& piece : pieces) {
      const std::size_t taken = std::min(sent, piece.size());
      piece += taken;
      sent -= taken;
    }
    if (asio::buffer_size(pieces) == 0) co_return true;
    auto [wait_ec, n] = co_await asio::async_write(socket_, pieces, kTuple);
    co_return !wait_ec;
  }

  // Writes the connection-level error answer; the connection then closes.
  asio::awaitable<bool> failRequest(const Error& error) {
    const std::string answer = connectionErrorAnswer(statusOf(error.code), error.text);
    co_await asio::async_write(socket_, asio::buffer(answer), kTuple);
    co_return false;
  }

  asio::awaitable<bool> failNetwork() {
    co_return co_await failRequest(fail("Bad Gateway", ErrorCode::connection_failed));
  }

  enum class ReadOutcome { data, eof, failed };

  // Waits for bytes and reads what is there into the free end of the read buffer. The buffer is
  // taken only once bytes have arrived, so an idle connection holds none.
  asio::awaitable<ReadOutcome> readSome() {
    for (;;) {
      if (!buffer_) {
        auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kTuple);
        if (ec) co_return ReadOutcome::failed;
        buffer_ = takeBlock();
      }
      std::error_code ec;
      const std::size_t n =
          socket_.read_some(asio::buffer(buffer_.get() + filled_, kReadBufferSize - filled_), ec);
      if (!ec) {
        filled_ += n;
        co_return ReadOutcome::data;
      }
      if (ec == asio::error::eof) co_return ReadOutcome::eof;
      if (ec != asio::error::would_block && ec != asio::error::try_again) {
        co_return ReadOutcome::failed;
      }
      auto [wait_ec] = co_await socket_.async_wait(tcp::socket::wait_read, kTuple);
      if (wait_ec) co_return ReadOutcome::failed;
    }
  }

  std::string_view bufferView() const { return {buffer_.get(), filled_}; }

  // Drops the first `n` bytes of the read buffer.
  void consume(std::size_t n) {
    if (n < filled_) std::memmove(buffer_.get(), buffer_.get() + n, filled_ - n);
    filled_ -= n;
  }

  // After an answer: nothing of the request is kept, and a connection that goes idle holds no
  // buffers, so that many idle connections cost little memory.
  void dropRequest() {
    x_->head.reset();
    if (filled_ > 0) return;  // the next request is here already: keep everything warm
    buffer_.reset();
    x_.reset();
  }

  tcp::socket socket_;
  const Router& router_;
  Pools pools_;
  Block buffer_;
  std::size_t filled_ = 0;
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
