// multipart/form-data bodies (RFC 2046 section 5.1.1, RFC 7578):
//
//   body          = [preamble EOL] dash-boundary (padding EOL part *(delimiter part) close
//                                                 / "--")
//   dash-boundary = "--" boundary
//   delimiter     = EOL dash-boundary padding EOL
//   close         = EOL dash-boundary "--"         ; whatever follows is ignored
//   part          = *(header-line EOL) EOL content
//   header-line   = name ":" value *(EOL (SP / HT) folded-value)
//   padding       = *(SP / HT)
//   EOL           = CRLF / LF                      ; a bare LF is taken as a line end too
//
// Used parts: Content-Disposition "form-data" (any case) with a non-empty name parameter and
// neither a non-empty filename nor filename* parameter. Parameter values are tokens or quoted
// strings (backslash escapes a character). Content-Transfer-Encoding quoted-printable is undone
// ("=" EOL is a soft line break, "=" HEX HEX a byte, any other "=" stays as it is); other
// transfer encodings leave the content as it is.
//
// The body is scanned once: candidate delimiters are found by looking for line feeds only, and a
// boundary never holds one, so each byte is compared a bounded number of times.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii.hpp"
#include "http/multipart_reader.hpp"

namespace quorvane::http {
namespace {

constexpr std::size_t kMaxParts = 1000;
constexpr std::size_t kMaxHeaderBytes = 10240;  // header lines of one part, empty line included

Error readFailure(std::string_view reason) {
  return fail("cannot read multipart/form-data body: " + std::string(reason),
              ErrorCode::bad_request);
}

// A delimiter line found in the body.
struct Delimiter {
  std::size_t line_start = 0;  // where the line ending before "--boundary" begins
  std::size_t next = 0;        // the first byte after the delimiter line
  bool close = false;          // "--boundary--": no part follows
};

// Finds the first delimiter line at or after `from`. `at_line_start` says whether `from` itself
// is the start of a line (only true for the very start of the body).
std::optional<Delimiter> findDelimiter(std::string_view body, std::string_view dash_boundary,
                                       std::size_t from, bool at_line_start) {
  std::size_t pos = from;  // a candidate "--boundary"
  if (!at_line_start) {
    const std::size_t lf = body.find('\n', from);
    if (lf == std::string_view::npos) return std::nullopt;
    pos = lf + 1;
  }
  for (;;) {
    if (body.compare(pos, dash_boundary.size(), dash_boundary) == 0) {
      std::size_t after = pos + dash_boundary.size();
      Delimiter found;
      found.line_start = pos;
      if (pos > from) {
        found.line_start = pos - 1;  // the LF
        if (found.line_start > from && body[found.line_start - 1] == '\r') --found.line_start;
      }
      if (body.compare(after, 2, "--") == 0) {
        found.close = true;
        found.next = body.size();
        return found;
      }
      while (after < body.size() && isBlank(body[after])) ++after;
      if (body.compare(after, 2, "\r\n") == 0) {
        found.next = after + 2;
        return found;
      }
      if (after < body.size() && body[after] == '\n') {
        found.next = after + 1;
        return found;
      }
      // "--boundary" followed by something else is content: keep looking.
    }
    const std::size_t lf = body.find('\n', pos);
    if (lf == std::string_view::npos) return std::nullopt;
    pos = lf + 1;
  }
}

// What the header lines of one part say; other header fields are passed over.
struct PartHeaders {
  std::optional<std::string> disposition;
  std::optional<std::string> transfer_encoding;
};

// Splits the header lines off a part. On success `part` is left holding the content only.
Result<PartHeaders> readHeaders(std::string_view& part) {
  PartHeaders headers;
  // The field that a folded line continues; nullptr after a field that is passed over.
  std::optional<std::string>* current = nullptr;
  bool any_line = false;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lf = part.find('\n', pos);
    if (lf == std::string_view::npos && part.size() <= kMaxHeaderBytes) {
      return readFailure("part headers do not end with an empty line");
    }
    if (lf == std::string_view::npos || lf >= kMaxHeaderBytes) {
      return readFailure("part headers are longer than " + std::to_string(kMaxHeaderBytes) +
                         " bytes");
    }
    std::string_view line = part.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = lf + 1;
    if (line.empty()) break;

    if (isBlank(line.front())) {  // a folded continuation of the field before
      if (!any_line) return readFailure("malformed part header line");
      if (current != nullptr) {
        **current += ' ';
        **current += trimBlanks(line);
      }
      continue;
    }
    any_line = true;
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
      return readFailure("malformed part header line");
    }
    const std::string_view name = line.substr(0, colon);
    for (const char c : name) {
      if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) {
        return readFailure("malformed part header line");
      }
    }
    if (equalsIgnoreCase(name, "Content-Disposition")) {
      current = &headers.disposition;
    } else if (equalsIgnoreCase(name, "Content-Transfer-Encoding")) {
      current = &headers.transfer_encoding;
    } else {
      current = nullptr;
      continue;
    }
    if (*current) return readFailure("repeated " + std::string(name) + " part header");
    *current = std::string(trimBlanks(line.substr(colon + 1)));
  }
  part.remove_prefix(pos);
  return headers;
}

// What a Content-Disposition value says about a part.
struct Disposition {
  bool form_data = false;
  std::string name;
  bool file = false;  // a non-empty filename or filename* parameter
};

bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > ' ' && u != 0x7F && c != ';' && c != '=' && c != '"' && c != ',';
}

// type *(";" attribute "=" (token / quoted-string)), blanks allowed around the separators.
Result<Disposition> parseDisposition(std::string_view text) {
  const Error malformed = readFailure("malformed Content-Disposition part header");
  std::size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
  };
  auto token = [&] {
    const std::size_t start = pos;
    while (pos < text.size() && isTokenChar(text[pos])) ++pos;
    return text.substr(start, pos - start);
  };

  Disposition out;
  skipBlanks();
  const std::string_view type = token();
  if (type.empty()) return malformed;
  out.form_data = equalsIgnoreCase(type, "form-data");
  bool seen_name = false;
  bool seen_filename = false;
  bool seen_filename_ext = false;
  for (;;) {
    skipBlanks();
    if (pos == text.size()) break;
    if (text[pos] != ';') return malformed;
    ++pos;
    skipBlanks();
    if (pos == text.size()) break;  // a trailing semicolon
    const std::string_view attribute = token();
    skipBlanks();
    if (attribute.empty() || pos == text.size() || text[pos] != '=') return malformed;
    ++pos;
    skipBlanks();
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      bool closed = false;
      while (pos < text.size()) {
        char c = text[pos++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && pos < text.size()) c = text[pos++];
        value += c;
      }
      if (!closed) return malformed;
    } else {
      value = token();
      if (value.empty()) return malformed;
    }

    bool* seen = nullptr;
    if (equalsIgnoreCase(attribute, "name")) {
      seen = &seen_name;
      out.name = std::move(value);
    } else if (equalsIgnoreCase(attribute, "filename")) {
      seen = &seen_filename;
      out.file = out.file || !value.empty();
    } else if (equalsIgnoreCase(attribute, "filename*")) {
      seen = &seen_filename_ext;
      out.file = out.file || !value.empty();
    }
    if (seen != nullptr) {
      if (*seen) return malformed;  // a repeated parameter is ambiguous
      *seen = true;
    }
  }
  return out;
}

// Quoted-printable (RFC 2045 section 6.7), leniently: a "=" that starts no soft line break and no
// escape is kept with what follows it.
std::string undoQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
      continue;
    }
    if (text.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
    } else if (i + 1 < text.size() && text[i + 1] == '\n') {
      i += 1;
    } else if (i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += '=';
    }
  }
  return out;
}

}  // namespace

std::string_view boundaryOf(std::string_view content_type) {
  constexpr std::string_view kPrefix = "multipart/form-data;";
  constexpr std::string_view kParameter = "boundary";
  if (!content_type.starts_with(kPrefix)) return {};
  std::string_view rest = content_type.substr(kPrefix.size());
  for (;;) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const std::size_t semicolon = rest.find(';');
    if (rest.starts_with(kParameter)) {
      if (rest.size() == kParameter.size() || rest[kParameter.size()] != '=') return {};
      std::string_view value = rest.substr(0, semicolon).substr(kParameter.size() + 1);
      if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
    if (semicolon == std::string_view::npos) return {};
    rest.remove_prefix(semicolon + 1);
  }
}

Result<MultipartForm> readMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) return readFailure("empty boundary");
  if (boundary.find_first_of("\r\n") != std::string_view::npos) {
    return readFailure("boundary holds a line break");
  }
  const std::string dash_boundary = "--" + std::string(boundary);

  auto delimiter = findDelimiter(body, dash_boundary, 0, true);
  if (!delimiter) return readFailure("no opening boundary");

  MultipartForm form;
  std::size_t parts = 0;
  while (!delimiter->close) {
    if (++parts > kMaxParts) {
      return readFailure("more than " + std::to_string(kMaxParts) + " parts");
    }
    const std::size_t start = delimiter->next;
    delimiter = findDelimiter(body, dash_boundary, start, false);
    if (!delimiter) return readFailure("missing closing boundary");

    std::string_view part = body.substr(start, delimiter->line_start - start);
    auto headers = readHeaders(part);
    if (!headers) return headers.error();
    if (!headers->disposition) continue;
    auto disposition = parseDisposition(*headers->disposition);
    if (!disposition) return disposition.error();
    if (!disposition->form_data || disposition->name.empty() || disposition->file) continue;

    const bool quoted_printable = headers->transfer_encoding &&
                                  equalsIgnoreCase(*headers->transfer_encoding, "quoted-printable");
    form.push_back({std::move(disposition->name),
                    quoted_printable ? undoQuotedPrintable(part) : std::string(part)});
  }
  return form;
}

}  // namespace quorvane::http
