#pragma once
// Fuzz target of the request reader: an arbitrary byte stream is read as pipelined requests the
// way a connection reads it (the head in a 4096-byte buffer, then the body by its framing, a
// multipart form read while it is received), once as one piece and again in small pieces of
// repeatable sizes (byte by byte for short streams). Every reading must give the same requests,
// bodies and failures; heads must keep their invariants (views inside the head, head_size within
// the buffer, no CR, LF or NUL in a field value, chunked framing beside Content-Length closes
// the connection).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "common/ascii.hpp"
#include "common/quote.hpp"
#include "front/answer.hpp"
#include "front/request_reader.hpp"
#include "front/settings.hpp"
#include "http/multipart_reader.hpp"
#include "http/request.hpp"

namespace quorvane::fuzz {
namespace reader {

using front::HeadStatus;
using front::kMaxBodySize;
using front::kReadBufferSize;

// The bytes of a field name.
inline constexpr std::string_view kTokenBytes =
    "!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

inline bool inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// The part of a head failure's text that quotes the read buffer, as the reader writes it.
inline std::string bufferPart(std::string_view buffer) {
  std::string text = ". Buffer size=" + std::to_string(buffer.size()) + ", contents: ";
  if (buffer.size() <= 400) {
    appendQuoted(text, buffer);
  } else {
    appendQuoted(text, buffer.substr(0, 200));
    text += "...";
    appendQuoted(text, buffer.substr(buffer.size() - 200));
  }
  return text;
}

// A head failure without the quoted buffer (which differs with the split), once it is checked.
inline std::string headFailure(const Error& error, std::string_view buffer) {
  std::string text = error.text;
  if (text.starts_with("error when reading request headers: ")) {
    require(front::statusOf(error.code) == 400, "a broken head gets 400");
    const std::string tail = bufferPart(buffer);
    require(text.ends_with(tail), "a head failure quotes the read buffer");
    text.resize(text.size() - tail.size());
  }
  return "head failure " + std::to_string(front::statusOf(error.code)) + " " + text + "\n";
}

// Decimal digits without leading zeros; empty when the text is not all digits.
inline std::string_view number(std::string_view digits) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return {};
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : digits.substr(first);
}

// A complete head has framing that leaves no doubt: Content-Length fields that are numbers and
// agree, and Transfer-Encoding fields that together name "chunked" once and nothing else.
inline void checkFraming(const http::RequestHead& head) {
  std::optional<std::string_view> length;
  std::size_t codings = 0;
  for (const http::HeaderField& f : head.fields) {
    if (equalsIgnoreCase(f.name, "Content-Length")) {
      const std::string_view n = number(f.value);
      require(!n.empty() && (!length || *length == n), "Content-Length fields agree");
      length = n;
    }
    if (equalsIgnoreCase(f.name, "Transfer-Encoding")) {
      std::string_view list = f.value;
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view element = list.substr(0, comma);
        while (!element.empty() && (element.front() == ' ' || element.front() == '\t'))
          element.remove_prefix(1);
        while (!element.empty() && (element.back() == ' ' || element.back() == '\t'))
          element.remove_suffix(1);
        if (!element.empty()) {
          require(equalsIgnoreCase(element, "chunked"), "only chunked is understood");
          ++codings;
        }
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
      }
    }
  }
  require(codings <= 1, "chunked at most once");
  if (head.framing == http::BodyFraming::length) {
    require(length && *length == std::to_string(head.content_length), "the length declared");
  }
}

inline void checkHead(const http::RequestHead& head, std::string_view buffer) {
  require(head.head_size > 0 && head.head_size <= buffer.size(), "head_size within the buffer");
  const std::string_view used = buffer.substr(0, head.head_size);
  require(!head.method.empty() && head.method.find(' ') == std::string_view::npos,
          "a method without blanks");
  require(!head.target.empty() && head.target.find(' ') == std::string_view::npos,
          "a target without blanks");
  require(inside(head.method, used) && inside(head.target, used) && inside(head.query, used),
          "request line views inside the head");
  require(inside(head.raw_path, head.target), "raw_path from the target");
  require(inside(head.query, head.target), "query from the target");
  bool content_length = false;
  bool close = false;
  int hosts = 0;
  for (const http::HeaderField& f : head.fields) {
    require(inside(f.name, used) && inside(f.value, used), "field views inside the head");
    require(!f.name.empty() && f.name.find_first_not_of(kTokenBytes) == std::string_view::npos,
            "a field name of token bytes");
    require(f.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
            "no CR, LF or NUL in a field value");
    require(!f.value.starts_with(' ') && !f.value.ends_with(' '), "field values trimmed");
    if (equalsIgnoreCase(f.name, "Host")) require(++hosts == 1, "at most one Host field");
    if (equalsIgnoreCase(f.name, "Content-Length")) content_length = true;
    if (equalsIgnoreCase(f.name, "Connection") && equalsIgnoreCase(f.value, "close")) close = true;
  }
  if (close) require(!head.keep_alive, "Connection: close closes");
  checkFraming(head);
  switch (head.framing) {
    case http::BodyFraming::length:
      require(content_length && head.content_length <= kMaxBodySize, "a length within the limit");
      break;
    case http::BodyFraming::chunked:
      require(head.hasField("Transfer-Encoding"), "chunked only with Transfer-Encoding");
      require(!content_length || !head.keep_alive, "chunked beside Content-Length closes");
      break;
    case http::BodyFraming::none:
      require(!head.hasField("Transfer-Encoding"), "Transfer-Encoding gives a framing");
      break;
  }
  if (head.answer_keep_alive_field) require(head.http10 && head.keep_alive, "keep-alive field");
}

inline std::string describe(const http::RequestHead& head) {
  std::string text = "request ";
  appendQuoted(text, head.method);
  text += ' ';
  appendQuoted(text, head.target);
  text += ' ';
  appendQuoted(text, head.raw_path);
  text += ' ';
  appendQuoted(text, head.query);
  for (const http::HeaderField& f : head.fields) {
    text += ' ';
    appendQuoted(text, f.name);
    text += ':';
    appendQuoted(text, f.value);
  }
  text += " framing=" + std::to_string(static_cast<int>(head.framing)) +
          " length=" + std::to_string(head.content_length) +
          " size=" + std::to_string(head.head_size) + " flags=" + std::to_string(head.http10) +
          std::to_string(head.expect_continue) + std::to_string(head.keep_alive) +
          std::to_string(head.answer_keep_alive_field) + "\n";
  return text;
}

// Called with each request read whole (before the next one is read), and with the failure that
// ends the reading, if any.
struct Hooks {
  std::function<void(const http::Request&)> on_request;
  std::function<void(const Error&)> on_failure;
};

// Reads `stream` as a connection would, the bytes arriving in pieces of at most `most` bytes,
// sized by `splitter` when there is one. Returns what was read, one line per request or failure.
inline std::string readStream(std::string_view stream, Splitter* splitter,
                              std::size_t most = kReadBufferSize, const Hooks& hooks = {}) {
  std::string transcript;
  auto failed = [&](const Error& error, std::string line) {
    if (hooks.on_failure) hooks.on_failure(error);
    return transcript + line;
  };
  std::string buffer;  // the read buffer: at most kReadBufferSize bytes
  std::size_t arrived = 0;
  // Reads into the free room of the buffer; false at the end of the stream.
  auto arrive = [&]() {
    if (arrived == stream.size()) return false;
    std::size_t n = std::min({kReadBufferSize - buffer.size(), stream.size() - arrived, most});
    if (splitter != nullptr) n = std::min(n, splitter->next(n));
    buffer.append(stream.substr(arrived, n));
    arrived += n;
    return true;
  };

  http::Request request;
  for (;;) {
    request.clear();
    for (;;) {
      if (!buffer.empty()) {
        const Result<HeadStatus> parsed = front::parseHead(buffer, request.head);
        if (!parsed) return failed(parsed.error(), headFailure(parsed.error(), buffer));
        if (*parsed == HeadStatus::complete) break;
        if (buffer.size() == kReadBufferSize) {
          return failed(front::headTooLarge(), headFailure(front::headTooLarge(), buffer));
        }
      }
      if (!arrive()) {
        if (buffer.empty()) return transcript + "end\n";
        return failed(front::headEof(buffer), headFailure(front::headEof(buffer), buffer));
      }
    }
    checkHead(request.head, buffer);
    const std::string description = describe(request.head);
    transcript += description;

    // The head moves to a block of its own, as in the connection; read alone it is the same.
    const std::string head_bytes = buffer.substr(0, request.head.head_size);
    buffer.erase(0, request.head.head_size);
    const Result<HeadStatus> alone = front::parseHead(head_bytes, request.head);
    require(alone && *alone == HeadStatus::complete, "the head read alone is complete");
    require(describe(request.head) == description, "the head read alone is the same");

    const http::RequestHead& head = request.head;
    std::string& body = request.body;
    if (head.framing == http::BodyFraming::length) {
      while (body.size() < head.content_length) {
        if (buffer.empty() && !arrive()) {
          return failed(front::bodyEof(), "body failure " + front::bodyEof().text + "\n");
        }
        const std::size_t n =
            std::min<std::size_t>(buffer.size(), head.content_length - body.size());
        body.append(buffer, 0, n);
        buffer.erase(0, n);
      }
    } else if (head.framing == http::BodyFraming::chunked) {
      front::ChunkedBodyReader chunks;
      for (;;) {
        if (!buffer.empty()) {
          auto used = chunks.feed(buffer, body);
          if (!used) {
            return failed(used.error(), "body failure " +
                                            std::to_string(front::statusOf(used.error().code)) +
                                            " " + used.error().text + "\n");
          }
          require(*used <= buffer.size(), "a chunked body uses at most what it is fed");
          require(chunks.done() || *used == buffer.size(), "an unfinished body uses every byte");
          buffer.erase(0, *used);
          if (chunks.done()) break;
        }
        if (!arrive()) {
          return failed(chunks.atEof(), "body failure " + chunks.atEof().text + "\n");
        }
      }
      require(body.size() <= kMaxBodySize, "a chunked body within the limit");
    }
    transcript += "body ";
    appendQuoted(transcript, body);
    transcript += '\n';

    // A multipart form with a declared length and no coding is read as it is received.
    if (head.framing == http::BodyFraming::length && head.content_length > 0 &&
        !head.hasField("Content-Encoding")) {
      const std::string_view boundary = http::boundaryOf(head.lastField("Content-Type"));
      if (!boundary.empty()) {
        auto form = http::readMultipart(body, boundary);
        if (!form) return failed(form.error(), "form failure " + form.error().text + "\n");
        transcript += "form of " + std::to_string(form->size()) + " parts\n";
        request.early_form = std::move(*form);
      }
    }
    if (hooks.on_request) hooks.on_request(request);
    if (!head.keep_alive) return transcript + "close\n";
  }
}

}  // namespace reader

inline void requestReaderTarget(std::string_view data) {
  const std::string whole = reader::readStream(data, nullptr);
  Splitter pieces(hashOf(data));
  require(reader::readStream(data, &pieces) == whole, "reading in pieces changes nothing");
  if (data.size() <= 2048) {
    require(reader::readStream(data, nullptr, 1) == whole, "reading byte by byte changes nothing");
  }
}

}  // namespace quorvane::fuzz
