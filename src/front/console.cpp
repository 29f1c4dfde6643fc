/*
 * Builds console text as whole strings and passes each to a single write loop on standard output.
 * The report forms join their parts into one line first; the banner path picks colour or none,
 * assembles a box row by row and sends it in one piece. Rows are padded to a fixed inner width,
 * and the colour codes stay out of that count because they take no columns.
 */
#include "front/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quorvane::front {
namespace {

// Standard output in one write of the whole text (retried only for what a signal or a full pipe
// left unwritten).
void writeOut(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      // An interrupted write has sent nothing, so the same text is tried again. Any other error
      // drops the rest silently, as callers get no result.
      if (errno == EINTR) continue;
      return;
    }
    // A short write leaves a tail, which the next round sends.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

constexpr std::size_t kInner = 51;  // columns inside the box

// Display width of a UTF-8 text made of ASCII and box-drawing characters.
std::size_t columns(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes (10xxxxxx) are skipped, so the three bytes of one box character count as
    // one column.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct Style {
  std::string_view frame, title, value, reset;
};

std::string centred(const Style& s, std::string_view text, std::string_view colour) {
  const std::size_t width = columns(text);
  // The text must not exceed kInner columns, since the subtraction is unsigned. An odd remainder
  // goes to the right: a 20-column title leaves 31, split into 15 and 16.
  const std::size_t left = (kInner - width) / 2;
  const std::size_t right = kInner - width - left;
  std::string line;
  line += s.frame;
  line += "\xe2\x94\x82";  // │
  line += s.reset;
  line += std::string(left, ' ');
  line += colour;
  line += text;
  line += s.reset;
  line += std::string(right, ' ');
  line += s.frame;
  line += "\xe2\x94\x82";
  line += s.reset;
  line += '\n';
  return line;
}

// "Handlers ............. 6" style pair, filling the inner width.
std::string pair(const Style& s, std::string_view label, std::string_view value) {
  // The four ones are the blanks around label, dots and value. Lengths are in bytes, so both texts
  // must be ASCII for the border to line up. "Handlers" with "6" uses 13 columns and gets 38 dots.
  const std::size_t used = 1 + label.size() + 1 + 1 + value.size() + 1;
  // At least one dot stays; a pair too long for the box pushes the right border outwards.
  const std::size_t dots = kInner > used ? kInner - used : 1;
  std::string text;
  text += ' ';
  text += label;
  text += ' ';
  text += repeat(".", dots);
  text += ' ';
  text += s.value;
  text += value;
  text += s.reset;
  text += ' ';
  std::string line;
  line += s.frame;
  line += "\xe2\x94\x82";
  line += s.reset;
  line += text;
  line += s.frame;
  line += "\xe2\x94\x82";
  line += s.reset;
  line += '\n';
  return line;
}

}  // namespace

void report(std::string_view literal) {
  std::string line;
  line.reserve(literal.size() + 1);
  line += literal;
  line += '\n';
  writeOut(line);
}

void report(std::string_view literal, std::string_view error) {
  std::string line;
  // Two more bytes hold the blank and the newline.
  line.reserve(literal.size() + error.size() + 2);
  line += literal;
  line += ' ';
  line += error;
  line += '\n';
  writeOut(line);
}

std::string bannerText(const BannerFacts& facts, bool colour) {
  // Without colour all four codes are empty, so the same joins yield plain text.
  const Style s =
      colour ? Style{"\x1b[90m", "\x1b[1;36m", "\x1b[36m", "\x1b[0m"} : Style{"", "", "", ""};
  const std::string port = std::to_string(facts.port);
  const std::string rule = repeat("\xe2\x94\x80", kInner);  // ─
  std::string out = "\n";
  out += std::string(s.frame) + "\xe2\x94\x8c" + rule + "\xe2\x94\x90" + std::string(s.reset) +
         "\n";  // ┌ ┐
  out += centred(s, "Quorvane HTTP v1.0.0", s.title);
  out += centred(s, "http://127.0.0.1:" + port, s.value);
  out += centred(s, "(bound on host 0.0.0.0 and port " + port + ")", "");
  out += centred(s, "", "");
  out += pair(s, "Handlers", std::to_string(facts.handlers));
  out += pair(s, "Processes", "1");
  out += pair(s, "Multi-process", "disabled");
  out += pair(s, "PID", std::to_string(facts.pid));
  out += std::string(s.frame) + "\xe2\x94\x94" + rule + "\xe2\x94\x98" + std::string(s.reset) +
         "\n";  // └ ┘
  return out;
}

bool bannerInColour() {
  // Output sent to a file or pipe gets no escape codes.
  if (::isatty(STDOUT_FILENO) == 0) return false;
  const char* term = std::getenv("TERM");
  // An unset TERM does not turn colour off.
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && std::string_view(no_colour) == "1") return false;
  return true;
}

void printBanner(const BannerFacts& facts) {
  writeOut(bannerText(facts, bannerInColour()));
}

}  // namespace quorvane::front
