/*
 * Serialises an Answer into the bytes of an HTTP/1.1 response, appended to a string. writeHead
 * produces the head alone, so its caller has to ask sendsBody, with the same options, whether the
 * body follows. The two ready-made error answers append their body themselves and always announce
 * the close.
 */
#include "front/wire_writer.hpp"

#include <charconv>

#include "front/date_clock.hpp"
#include "front/settings.hpp"

namespace quorvane::front {
namespace {

void appendNumber(std::string& out, std::size_t value) {
  // A 64-bit value has at most 20 digits, so the conversion cannot run out of room and its error
  // code is not checked.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

bool bodiless(int status) {
  return status == 204 || status == 304 || (status >= 100 && status < 200);
}

}  // namespace

bool sendsBody(const Answer& answer, const WireOptions& options) {
  return !options.head_request && !bodiless(answer.status);
}

void writeHead(std::string& out, const Answer& answer, const WireOptions& options) {
  out += "HTTP/1.1 ";
  appendNumber(out, static_cast<std::size_t>(answer.status));
  out += ' ';
  out += statusText(answer.status);
  out += "\r\n";
  appendField(out, "Date", httpDate());
  if (answer.status != 204) {
    const auto type = answer.contentType();
    if (!answer.body.empty() || type) {
      appendField(out, "Content-Type", type.value_or(kDefaultContentType));
    }
    // Written even where sendsBody says no: a HEAD answer with a 12-byte body announces 12 and
    // sends none.
    out += "Content-Length: ";
    appendNumber(out, answer.body.size());
    out += "\r\n";
  }
  for (const auto& [name, value] : answer.fields()) appendField(out, name, value);
  // Close wins when both options are set, so the two Connection values never appear together.
  if (options.close) {
    appendField(out, "Connection", "close");
  } else if (options.keep_alive_field) {
    appendField(out, "Connection", "keep-alive");
  }
  out += "\r\n";
}

std::string connectionErrorAnswer(int status, std::string_view text) {
  Answer answer;
  answer.status = status;
  answer.setContentType(kDefaultContentType);
  answer.body.assign(text);
  std::string out;
  writeHead(out, answer, {.close = true});
  // Appended without asking sendsBody, so the status must be one that allows a body, not 204 or
  // 304.
  out += answer.body;
  return out;
}

std::string overLimitAnswer() {
  static constexpr std::string_view kBody =
      "The connection cannot be served: the limit of concurrent connections is exceeded.\n";
  std::string out = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n";
  appendField(out, "Date", httpDate());
  appendField(out, "Content-Type", "text/plain");
  out += "Content-Length: ";
  appendNumber(out, kBody.size());
  out += "\r\n\r\n";
  out += kBody;
  return out;
}

}  // namespace quorvane::front
