#pragma once
// The socket of one connection as its worker sees it: bytes read off it into the read buffer and
// from there into requests, answers written to it. It decides nothing about what a request
// does; the worker (front/connection.cpp) does. Internal to the server.
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>

#include <array>
#include <cstddef>
#include <string_view>

#include "common/result.hpp"
#include "front/buffer_pool.hpp"
#include "http/request.hpp"

namespace quorvane::front {

class ConnectionSocket {
 public:
  explicit ConnectionSocket(asio::ip::tcp::socket socket);

  // Waits until bytes arrive on an idle connection (no read buffer held); false when it closed.
  asio::awaitable<bool> waitForRequest();
  // Reads a request whole into `request`, its head kept in `head_block`: head, body (answering
  // "100 Continue" where it is expected) and a multipart form that is read while it is received.
  // False when the connection is to be closed: it ended, or the request could not be read (then
  // its error answer has been written).
  asio::awaitable<bool> readRequest(http::Request& request, Block& head_block);
  // Sends all of `pieces`; false when the connection broke.
  asio::awaitable<bool> sendAll(std::array<asio::const_buffer, 2> pieces);
  // Whether bytes of a next request are here already.
  bool hasBytes() const { return filled_ > 0; }
  // Lets go of the read buffer of an idle connection.
  void dropBuffer() { buffer_.reset(); }
  void close();

 private:
  asio::awaitable<bool> readHead(http::Request& request, Block& head_block);
  asio::awaitable<bool> readBody(http::Request& request);
  asio::awaitable<bool> readLengthBody(http::Request& request);
  asio::awaitable<bool> readChunkedBody(http::Request& request);
  static Result<> readEarlyForm(http::Request& request);
  asio::awaitable<bool> failRequest(const Error& error);
  asio::awaitable<bool> failNetwork();
  enum class ReadOutcome { data, eof, failed };
  asio::awaitable<ReadOutcome> readSome();
  std::string_view bufferView() const { return {buffer_.get(), filled_}; }
  // Drops the first `n` bytes of the read buffer.
  void consume(std::size_t n);

  asio::ip::tcp::socket socket_;
  Block buffer_;
  std::size_t filled_ = 0;
};

}  // namespace quorvane::front
