#include "front/connection_socket.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/free_memory.hpp"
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

}  // namespace

ConnectionSocket::ConnectionSocket(tcp::socket socket) : socket_(std::move(socket)) {
  std::error_code ignored;
  socket_.non_blocking(true, ignored);
}

asio::awaitable<bool> ConnectionSocket::waitForRequest() {
  auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kTuple);
  if (ec) co_return false;
  buffer_ = takeBlock();  // bytes are there: read them at once, without a second wait
  co_return true;
}

asio::awaitable<bool> ConnectionSocket::readRequest(http::Request& request, Block& head_block) {
  if (!co_await readHead(request, head_block)) co_return false;
  if (!co_await readBody(request)) co_return false;
  if (auto form = readEarlyForm(request); !form) co_return co_await failRequest(form.error());
  co_return true;
}

void ConnectionSocket::close() {
  std::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

// Reads until the head is complete. False when the connection ends (answered or not).
asio::awaitable<bool> ConnectionSocket::readHead(http::Request& request, Block& head_block) {
  for (;;) {
    if (filled_ > 0) {
      const Result<HeadStatus> parsed = parseHead(bufferView(), request.head);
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
  const std::size_t head_size = request.head.head_size;
  if (!head_block) head_block = takeBlock();
  std::memcpy(head_block.get(), buffer_.get(), head_size);
  rebase(request.head, buffer_.get(), head_size, head_block.get());
  consume(head_size);
  co_return true;
}

asio::awaitable<bool> ConnectionSocket::readBody(http::Request& request) {
  const http::RequestHead& head = request.head;
  if (head.framing == http::BodyFraming::none) co_return true;
  if (head.expect_continue) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(kContinue), kTuple);
    if (ec) co_return false;
  }
  if (head.framing == http::BodyFraming::length) co_return co_await readLengthBody(request);
  co_return co_await readChunkedBody(request);
}

// Reads a body of the declared length straight into the request's body, which grows as bytes
// arrive (to at most twice what has come, and never before a byte is there): a length that is
// declared but not sent reserves nothing.
asio::awaitable<bool> ConnectionSocket::readLengthBody(http::Request& request) {
  const auto length = static_cast<std::size_t>(request.head.content_length);
  std::string& body = request.body;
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

asio::awaitable<bool> ConnectionSocket::readChunkedBody(http::Request& request) {
  ChunkedBodyReader reader;
  for (;;) {
    if (filled_ > 0) {
      auto used = reader.feed(bufferView(), request.body);
      if (!used) co_return co_await failRequest(used.error());
      keepOutOfArenas(request.body);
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
Result<> ConnectionSocket::readEarlyForm(http::Request& request) {
  const http::RequestHead& head = request.head;
  if (head.framing != http::BodyFraming::length || head.content_length == 0) return {};
  if (head.hasField("Content-Encoding")) return {};
  const std::string_view boundary = http::boundaryOf(head.lastField("Content-Type"));
  if (boundary.empty()) return {};
  auto form = http::readMultipart(request.body, boundary);
  if (!form) return form.error();
  request.early_form = std::move(*form);
  return {};
}

// Sends what the socket takes at once and waits only for the rest: most answers fit, and the
// coroutine then goes on without a turn through the event loop's queue.
asio::awaitable<bool> ConnectionSocket::sendAll(std::array<asio::const_buffer, 2> pieces) {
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
asio::awaitable<bool> ConnectionSocket::failRequest(const Error& error) {
  const std::string answer = connectionErrorAnswer(statusOf(error.code), error.text);
  co_await asio::async_write(socket_, asio::buffer(answer), kTuple);
  co_return false;
}

asio::awaitable<bool> ConnectionSocket::failNetwork() {
  co_return co_await failRequest(fail("Bad Gateway", ErrorCode::connection_failed));
}

// Waits for bytes and reads what is there into the free end of the read buffer. The buffer is
// taken only once bytes have arrived, so an idle connection holds none.
asio::awaitable<ConnectionSocket::ReadOutcome> ConnectionSocket::readSome() {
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

// Drops the first `n` bytes of the read buffer.
void ConnectionSocket::consume(std::size_t n) {
  if (n < filled_) std::memmove(buffer_.get(), buffer_.get() + n, filled_ - n);
  filled_ -= n;
}

}  // namespace quorvane::front
