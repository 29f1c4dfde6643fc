// The request head and the chunked body, as this reader accepts them:
//
//   head          = *eol request-line *( field-line ) eol          ; no CR but before LF
//   request-line  = method SP request-target [ SP protocol ] eol   ; "HTTP/1.0", else HTTP/1.1
//   field-line    = field-name ":" *SP field-value *SP eol
//   field-name    = 1*tchar                                        ; at most one Host field
//   field-value   = *( HTAB / %x20-7E / %x80-FF )                  ; no other control byte
//   eol           = [ CR ] LF
//
//   chunked-body  = *chunk last-chunk trailer-section eol
//   chunk         = chunk-size *WSP [ ";" chunk-ext ] CRLF chunk-data CRLF
//   chunk-size    = 1*16HEXDIG
//   last-chunk    = 1*"0" *WSP [ ";" chunk-ext ] CRLF
//   trailer-section = *( field-line )                              ; skipped, no bare CR
#include "front/request_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "common/ascii.hpp"
#include "common/host.hpp"
#include "common/quote.hpp"
#include "front/field_bytes.hpp"
#include "front/settings.hpp"

namespace quorvane::front {
namespace {

constexpr std::size_t kQuotedWhole = 400;  // a longer buffer is quoted by its two ends
constexpr std::size_t kQuotedEnd = 200;

// A request that cannot be read: a fixed reason, then a detail as is.
Error badRequest(std::string_view reason, std::string_view detail = {}) {
  std::string text(reason);
  text.append(detail);
  return Error{std::move(text), ErrorCode::bad_request};
}

// A request that cannot be read: a fixed reason, then the bytes at fault, quoted.
Error badRequestQuoting(std::string_view reason, std::string_view bytes) {
  std::string text(reason);
  appendQuoted(text, bytes);
  return Error{std::move(text), ErrorCode::bad_request};
}

// The answer to a broken head: its fault, then the size and contents of the read buffer.
Error headError(std::string_view fault, std::string_view buffer) {
  std::string text = "error when reading request headers: ";
  text.append(fault);
  text += ". Buffer size=";
  text += std::to_string(buffer.size());
  text += ", contents: ";
  if (buffer.size() <= kQuotedWhole) {
    appendQuoted(text, buffer);
  } else {
    appendQuoted(text, buffer.substr(0, kQuotedEnd));
    text += "...";
    appendQuoted(text, buffer.substr(buffer.size() - kQuotedEnd));
  }
  return Error{std::move(text), ErrorCode::bad_request};
}

bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// A field value without the spaces at its ends (tabs there are kept).
std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Calls `f` with each non-empty element of a comma-separated list, blanks (SP, HTAB) around it
// removed; stops early when `f` returns false.
template <class F>
void forEachListElement(std::string_view list, F&& f) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view element = trimBlanks(list.substr(0, comma));
    if (!element.empty() && !f(element)) return;
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// True when a comma-separated list has an element that is empty or only blanks ("a,", ", a").
bool hasEmptyListElement(std::string_view list) {
  while (true) {
    const std::size_t comma = list.find(',');
    if (trimBlanks(list.substr(0, comma)).empty()) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// Fields that a sender must not put into a trailer section: framing, routing, request
// modifiers (controls and conditionals), authentication (cookies included) and content format.
constexpr std::array<std::string_view, 24> kForbiddenTrailers = {
    "Transfer-Encoding",
    "Content-Length",
    "Trailer",
    "Host",
    "Cache-Control",
    "Expect",
    "Max-Forwards",
    "Pragma",
    "Range",
    "TE",
    "If-Match",
    "If-None-Match",
    "If-Modified-Since",
    "If-Unmodified-Since",
    "If-Range",
    "Authorization",
    "Proxy-Authorization",
    "Set-Cookie",
    "Cookie",
    "Content-Encoding",
    "Content-Type",
    "Content-Range",
    "WWW-Authenticate",
    "Proxy-Authenticate",
};

bool isForbiddenTrailer(std::string_view name) {
  for (std::string_view f : kForbiddenTrailers) {
    if (equalsIgnoreCase(name, f)) return true;
  }
  return false;
}

// Decimal Content-Length: digits only, at most what a signed 64-bit integer holds.
Result<std::uint64_t> parseLength(std::string_view v) {
  if (v.empty()) return fail("empty integer");
  if (!isDigit(v[0])) return fail("unexpected first char found. Expecting 0-9");
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t n = 0;
  for (char c : v) {
    if (!isDigit(c)) return fail("non-numeric chars found");
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (kMax - d) / 10) return fail("too long int");
    n = n * 10 + d;
  }
  return n;
}

bool isSchemeChar(char c, bool first) {
  return isAlpha(c) || (!first && (isDigit(c) || c == '+' || c == '-' || c == '.'));
}

// The path of a target's path part: an absolute-form "scheme://authority/path" loses its
// scheme and authority (nothing is left without a path); every other form stays as it is.
std::string_view pathOfTarget(std::string_view path) {
  if (path.empty() || path[0] == '/') return path;
  const std::size_t sep = path.find("://");
  if (sep == 0 || sep == std::string_view::npos) return path;
  for (std::size_t i = 0; i < sep; ++i) {
    if (!isSchemeChar(path[i], i == 0)) return path;
  }
  const std::size_t slash = path.find('/', sep + 3);
  return slash == std::string_view::npos ? std::string_view() : path.substr(slash);
}

// What the header fields said about framing and persistence.
struct FieldFacts {
  bool has_length = false;
  std::uint64_t length = 0;
  bool has_transfer_encoding = false;
  bool connection_close = false;
  bool connection_keep_alive = false;
  bool expect_continue = false;
  bool has_host = false;
  bool bad_host = false;
};

Result<> parseRequestLine(std::string_view line, http::RequestHead& head) {
  const std::size_t sp = line.find(' ');
  if (sp == 0 || sp == std::string_view::npos) {
    return badRequestQuoting("cannot find http request method in ", line);
  }
  head.method = line.substr(0, sp);
  std::string_view rest = line.substr(sp + 1);
  const std::size_t sp2 = rest.find(' ');
  const std::string_view target = rest.substr(0, sp2);
  const std::string_view protocol =
      sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1);
  if (target.empty()) return badRequestQuoting("requestURI cannot be empty in ", line);
  head.target = target;
  head.http10 = protocol == "HTTP/1.0";

  // One pass over the target: control bytes, the first '?' and the first '#'.
  std::size_t question = std::string_view::npos;
  std::size_t hash = std::string_view::npos;
  bool control = false;
  for (std::size_t i = 0; i < target.size(); ++i) {
    const auto c = static_cast<unsigned char>(target[i]);
    if (isControl(c)) {
      control = true;
    } else if (c == '?') {
      if (question == std::string_view::npos && hash == std::string_view::npos) question = i;
    } else if (c == '#') {
      if (hash == std::string_view::npos) hash = i;
    }
  }
  if (question != std::string_view::npos) {
    const std::size_t query_end = hash == std::string_view::npos ? target.size() : hash;
    head.query = target.substr(question + 1, query_end - question - 1);
  }
  const std::size_t path_end = question != std::string_view::npos ? question : hash;
  head.raw_path = control ? std::string_view() : pathOfTarget(target.substr(0, path_end));
  return {};
}

Error bareCr(std::string_view line) {
  return badRequestQuoting("bare CR in ", line);
}

// `line` ends before a CR or LF of the buffer, whose bytes may be read up to `readable_end`.
// `clean`: the line is known to hold no control byte but HTAB.
Result<> parseFieldLine(std::string_view line, const char* readable_end, bool clean,
                        http::RequestHead& head, FieldFacts& facts) {
  const auto colon =
      static_cast<std::size_t>(field_bytes::firstNonToken(line.data(), readable_end) - line.data());
  if (colon >= line.size() || line[colon] != ':' || colon == 0) {
    const std::size_t at = line.find(':');
    const bool cr = line.substr(0, at).find('\r') != std::string_view::npos;
    if (cr) return bareCr(line);
    if (at == std::string_view::npos) return badRequest("invalid header name");
    return badRequestQuoting("invalid header key ", line.substr(0, at));
  }
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trimSpaces(line.substr(colon + 1));
  if (!clean) {
    const char* bad = field_bytes::firstStop(value.data(), value.data() + value.size());
    if (bad != value.data() + value.size()) {
      if (*bad == '\r') return bareCr(line);
      return badRequestQuoting("invalid header value ", value);
    }
  }
  head.fields.push_back(http::HeaderField{name, value});

  // Only the fields that decide framing, persistence or the path are looked at here.
  switch (name.size()) {
    case 4:
      if (equalsIgnoreCase(name, "host")) {
        if (facts.has_host) return badRequest("more than one Host field");
        facts.has_host = true;
        if (!isWellFormedHost(value)) facts.bad_host = true;
      }
      break;
    case 6:
      if (equalsIgnoreCase(name, "expect") && equalsIgnoreCase(value, "100-continue")) {
        facts.expect_continue = true;
      }
      break;
    case 7:
      if (equalsIgnoreCase(name, "trailer")) {
        bool forbidden = false;
        forEachListElement(value, [&](std::string_view element) {
          forbidden = isForbiddenTrailer(element);
          return !forbidden;
        });
        if (forbidden) return badRequest("contain forbidden trailer");
      }
      break;
    case 10:
      if (equalsIgnoreCase(name, "connection")) {
        forEachListElement(value, [&](std::string_view element) {
          if (equalsIgnoreCase(element, "close")) facts.connection_close = true;
          if (equalsIgnoreCase(element, "keep-alive")) facts.connection_keep_alive = true;
          return true;
        });
      }
      break;
    case 14:
      if (equalsIgnoreCase(name, "content-length")) {
        const Result<std::uint64_t> parsed = parseLength(value);
        if (!parsed) return badRequest("cannot parse Content-Length: ", parsed.error().text);
        const std::uint64_t length = *parsed;
        if (facts.has_length && length != facts.length) {
          return badRequest("conflicting Content-Length fields");
        }
        facts.has_length = true;
        facts.length = length;
      }
      break;
    case 17:
      if (equalsIgnoreCase(name, "transfer-encoding")) {
        // Only a single "chunked" is understood; a second field adds codings to the list. An
        // empty element ("chunked," or ", chunked") is refused too: proxies in front of this
        // service refuse such a list, and reading it as chunked would let the two disagree
        // about where the request ends.
        int codings = facts.has_transfer_encoding ? 1 : 0;
        bool understood = true;
        forEachListElement(value, [&](std::string_view element) {
          understood = ++codings == 1 && equalsIgnoreCase(element, "chunked");
          return understood;
        });
        if (!understood || codings == 0 || hasEmptyListElement(value))
          return badRequestQuoting("unsupported Transfer-Encoding ", value);
        facts.has_transfer_encoding = true;
      }
      break;
    default:
      break;
  }
  return {};
}

}  // namespace

Result<HeadStatus> parseHead(std::string_view buffer, http::RequestHead& head) {
  head.clear();
  if (head.fields.capacity() < 16) head.fields.reserve(16);

  FieldFacts facts;
  Result<> lines;  // a success until a line is broken
  bool seen_request_line = false;
  const char* const begin = buffer.data();
  const char* const end = begin + buffer.size();
  const char* p = begin;
  while (true) {
    if (p == end) return HeadStatus::incomplete;
    const char* line_end = nullptr;
    const char* next = nullptr;
    // Field lines are scanned once for their first control byte: as a rule it is the CR or LF
    // that ends them. Any other line, or one with a control byte inside, is looked at closely.
    bool clean = false;
    if (seen_request_line && lines) {
      const char* stop = field_bytes::firstStop(p, end);
      if (stop == end || (*stop == '\r' && stop + 1 == end)) return HeadStatus::incomplete;
      if (*stop == '\n') {
        line_end = stop;
        next = stop + 1;
        clean = true;
      } else if (*stop == '\r' && stop[1] == '\n') {
        line_end = stop;
        next = stop + 2;
        clean = true;
      }
    }
    if (!clean) {
      const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (lf == nullptr) return HeadStatus::incomplete;
      line_end = static_cast<const char*>(lf);
      next = line_end + 1;
      if (line_end > p && line_end[-1] == '\r') --line_end;
    }
    const std::string_view line(p, static_cast<std::size_t>(line_end - p));
    p = next;
    if (line.empty()) {
      if (seen_request_line) break;
      continue;  // empty lines before the request line are ignored
    }
    if (!lines) continue;  // a broken head is reported once its end has come
    if (!seen_request_line) {
      seen_request_line = true;
      // A CR that does not end a line would end it for some other readers of the same bytes.
      lines =
          line.find('\r') != std::string_view::npos ? bareCr(line) : parseRequestLine(line, head);
    } else {
      if (Result<> read = parseFieldLine(line, end, clean, head, facts); !read) lines = read;
    }
  }
  if (!lines) return headError(lines.error().text, buffer);
  head.head_size = static_cast<std::size_t>(p - begin);

  if (facts.bad_host) head.raw_path = {};
  if (head.http10) {
    head.keep_alive = facts.connection_keep_alive && !facts.connection_close;
  } else {
    head.keep_alive = !facts.connection_close;
  }
  if (facts.has_transfer_encoding) {
    head.framing = http::BodyFraming::chunked;
    // Content-Length beside a transfer coding, or a transfer coding in HTTP/1.0, leaves the
    // framing in doubt for anything between client and server: read it, then close.
    if (facts.has_length || head.http10) head.keep_alive = false;
  } else if (facts.has_length) {
    if (facts.length > kMaxBodySize) return bodyTooLarge();
    head.framing = http::BodyFraming::length;
    head.content_length = facts.length;
  }
  head.answer_keep_alive_field = head.http10 && head.keep_alive;
  // An HTTP/1.0 client cannot expect an interim answer.
  head.expect_continue = facts.expect_continue && !head.http10;
  return HeadStatus::complete;
}

Error headTooLarge() {
  return Error{"Request Header Fields Too Large", ErrorCode::head_too_large};
}

Error headEof(std::string_view buffer) {
  return headError("EOF", buffer);
}

Error bodyTooLarge() {
  return Error{"Request Entity Too Large", ErrorCode::body_too_large};
}

Error bodyEof() {
  return badRequest("unexpected EOF");
}

namespace {

Error unexpectedSizeEnd(char got, std::string_view expected) {
  std::string text = "unexpected char ";
  appendQuoted(text, std::string_view(&got, 1));
  text += " at the end of chunk size. Expected ";
  appendQuoted(text, expected);
  return Error{std::move(text), ErrorCode::bad_request};
}

constexpr std::size_t kMaxSizeDigits = 16;

}  // namespace

Result<std::size_t> ChunkedBodyReader::feed(std::string_view input, std::string& body) {
  std::size_t i = 0;
  while (i < input.size() && state_ != State::done) {
    if (state_ == State::data) {
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(remaining_, static_cast<std::uint64_t>(input.size() - i)));
      body.append(input.data() + i, n);
      i += n;
      remaining_ -= n;
      if (remaining_ == 0) state_ = State::data_cr;
      continue;
    }
    const char c = input[i++];
    switch (state_) {
      case State::size: {
        const int digit = hexValue(c);
        if (digit >= 0) {
          if (++size_digits_ > kMaxSizeDigits) return badRequest("too large hex number");
          remaining_ = (remaining_ << 4) | static_cast<std::uint64_t>(digit);
          break;
        }
        if (size_digits_ == 0) return badRequest("empty hex number");
        if (c == '\r') {
          state_ = State::size_lf;
        } else if (c == ';') {
          state_ = State::extension;
        } else if (c == ' ' || c == '\t') {
          state_ = State::size_end;
        } else {
          return unexpectedSizeEnd(c, "\r");
        }
        break;
      }
      case State::size_end:
        if (c == '\r') {
          state_ = State::size_lf;
        } else if (c == ';') {
          state_ = State::extension;
        } else if (c != ' ' && c != '\t') {
          return unexpectedSizeEnd(c, "\r");
        }
        break;
      case State::extension:
        if (c == '\r') {
          state_ = State::size_lf;
          line_bytes_ = 0;
        } else if (c == '\n') {
          return unexpectedSizeEnd(c, "\r");
        } else if (++line_bytes_ > kReadBufferSize) {
          return badRequest("too long chunk extension");
        }
        break;
      case State::size_lf:
        if (c != '\n') return unexpectedSizeEnd(c, "\n");
        if (remaining_ > kMaxBodySize - std::min<std::uint64_t>(body.size(), kMaxBodySize)) {
          return bodyTooLarge();
        }
        size_digits_ = 0;
        state_ = remaining_ == 0 ? State::trailer : State::data;
        break;
      case State::data_cr:
        if (c != '\r') return badRequest("cannot find crlf at the end of chunk");
        state_ = State::data_lf;
        break;
      case State::data_lf:
        if (c != '\n') return badRequest("cannot find crlf at the end of chunk");
        state_ = State::size;
        break;
      case State::trailer:
        if (++trailer_bytes_ > kReadBufferSize) return badRequest("too large trailer section");
        // As in the head, a CR ends a line only before LF: a reader that took a bare CR for
        // the end of a line would end the section here.
        if (trailer_cr_ && c != '\n') return badRequest("bare CR in trailer section");
        if (c == '\n') {
          if (line_bytes_ == 0 || (line_bytes_ == 1 && trailer_cr_)) state_ = State::done;
          line_bytes_ = 0;
        } else {
          ++line_bytes_;
        }
        trailer_cr_ = c == '\r';
        break;
      case State::data:
      case State::done:
        break;
    }
  }
  return i;
}

Error ChunkedBodyReader::atEof() const {
  switch (state_) {
    case State::size:
    case State::size_end:
    case State::extension:
      return badRequest(R"(cannot read "\r" char at the end of chunk size: unexpected EOF)");
    case State::size_lf:
      return badRequest(R"(cannot read "\n" char at the end of chunk size: unexpected EOF)");
    default:
      return bodyEof();
  }
}

}  // namespace quorvane::front
