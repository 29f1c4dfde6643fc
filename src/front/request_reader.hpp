#pragma once
// Reading a request off the wire: the head at the start of the connection's read buffer, then
// the body by its framing. No I/O here: the connection feeds bytes and acts on the outcome.
//
// Errors are connection-level failures: their code gives the answer's status (statusOf: 400,
// 413, 431) and their text its body, ready to be written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "http/request.hpp"

namespace quorvane::front {

enum class HeadStatus { complete, incomplete };

// Parses the request head at the start of `buffer` into `head` (views into `buffer`; `head` is
// reset first, keeping the capacity of its field list).
// complete: `head` is filled, head.head_size bytes were used; the body (if any) follows.
// incomplete: the head does not end in `buffer` yet; read more (or answer headTooLarge() when
//   the buffer is full, headEof() when the peer ended the connection). Nothing is reported about
//   a broken head before its end has come.
// An error is the answer: a bad request for a broken head (the text names the fault, the buffer
//   size and the quoted buffer), or bodyTooLarge() when the declared length is above
//   kMaxBodySize, which must be answered before reading the body.
// Lines may end in CRLF or a bare LF; empty lines before the request line are skipped. A CR
// anywhere else, a field name that is not a token, a control byte other than HTAB in a field
// value and a second Host field are broken heads. The method is not checked. raw_path is empty
// for an absolute-form target without a path, when the target holds a control byte, and when
// the Host value is not a well-formed host (common/host.hpp).
// Framing: Transfer-Encoding must be exactly "chunked" (else 400, also for a list with an empty
// element such as "chunked,"); with Content-Length as well the body is read as chunked and the
// connection closes after the answer. Content-Length fields must all agree. Expect: 100-continue
// counts for HTTP/1.1 only.
Result<HeadStatus> parseHead(std::string_view buffer, http::RequestHead& head);

// 431: the head does not fit into the read buffer.
Error headTooLarge();
// 400: the peer ended the connection in the middle of the head; `buffer` holds what came.
Error headEof(std::string_view buffer);

// 413: a declared or chunked body above kMaxBodySize.
Error bodyTooLarge();
// 400: the peer ended the connection before a Content-Length body was complete.
Error bodyEof();

// Decodes a chunked body as it arrives, in pieces of any size (down to one byte each).
// Chunk extensions are skipped; the trailer section is skipped (at most kReadBufferSize bytes).
class ChunkedBodyReader {
 public:
  // Consumes bytes from `input`, appending chunk data to `body`. Returns the number of bytes
  // used: all of `input` until the body ends, then the bytes up to its end (what follows
  // belongs to the next request). Fails with a 400 error for a broken chunk, or bodyTooLarge()
  // as soon as a chunk size would take `body` past kMaxBodySize. After a failure the reader
  // must not be fed again.
  Result<std::size_t> feed(std::string_view input, std::string& body);
  // True once the last chunk and its trailer section have been read.
  bool done() const { return state_ == State::done; }
  // The error for a peer that ended the connection before done().
  Error atEof() const;
  // Makes the reader ready for the next body.
  void reset() { *this = ChunkedBodyReader{}; }

 private:
  enum class State {
    size,       // hex digits of the chunk size
    size_end,   // blanks after the digits, then ';' or CR
    extension,  // skipped up to CR
    size_lf,    // LF ending the size line
    data,       // remaining_ bytes of chunk data
    data_cr,    // CR after the data
    data_lf,    // LF after the data
    trailer,    // trailer field lines up to an empty line
    done
  };
  State state_ = State::size;
  std::uint64_t remaining_ = 0;    // chunk size while reading it, then data still to come
  std::size_t size_digits_ = 0;    // hex digits read of the chunk size
  std::size_t line_bytes_ = 0;     // bytes of the current extension or trailer line
  std::size_t trailer_bytes_ = 0;  // bytes of the trailer section so far
  bool trailer_cr_ = false;        // the last trailer byte was CR
};

}  // namespace quorvane::front
