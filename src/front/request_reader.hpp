#pragma once
// Reading a request off the wire: the head at the start of the connection's read buffer, then
// the body by its framing. No I/O here: the connection feeds bytes and acts on the outcome.
//
// Errors are connection-level failures: `status` is the HTTP status of the answer (400, 413,
// 431) and `text` its body, ready to be written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "front/request.hpp"

namespace quorvane::front {

enum class HeadStatus { complete, incomplete, bad };

struct HeadParse {
  HeadStatus status = HeadStatus::incomplete;
  Error error;  // with HeadStatus::bad
};

// Parses the request head at the start of `buffer` into `head` (views into `buffer`).
// complete: `head` is filled, head.head_size bytes were used.
// incomplete: the head does not end in `buffer` yet; read more (or answer headTooLarge() when
//   the buffer is full, headEof() when the peer ended the connection).
// bad: `error` is the 400 answer.
HeadParse parseHead(std::string_view buffer, RequestHead& head);

// 431: the head does not fit into the read buffer.
Error headTooLarge();
// 400: the peer ended the connection in the middle of the head; `buffer` holds what came.
Error headEof(std::string_view buffer);

// 413: a declared or chunked body above kMaxBodySize.
Error bodyTooLarge();
// 400: the peer ended the connection before a Content-Length body was complete.
Error bodyEof();

// Decodes a chunked body as it arrives.
class ChunkedBodyReader {
 public:
  // Consumes bytes from `input`, appending chunk data to `body`. Returns the number of bytes
  // used; a partial chunk-size line or CRLF is left unused until more bytes come. Fails with a
  // 400 error for a broken chunk, or bodyTooLarge() as soon as `body` would pass kMaxBodySize.
  Result<std::size_t> feed(std::string_view input, std::string& body);
  // True once the last chunk and its trailer section have been read.
  bool done() const { return state_ == State::done; }
  // The error for a peer that ended the connection before done().
  Error atEof() const;

 private:
  enum class State { size, size_lf, extension, data, data_cr, data_lf, trailer, done };
  State state_ = State::size;
  std::uint64_t remaining_ = 0;
  std::size_t size_digits_ = 0;
  std::size_t trailer_line_ = 0;
};

}  // namespace quorvane::front
