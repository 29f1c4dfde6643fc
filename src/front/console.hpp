#pragma once
// The console: report lines and the start-up banner, on standard output only.
//
// A report line is a literal and a newline, or a literal, one blank, an error's text and a
// newline ("insert failed: " + " " + text). Each line goes out in one write, so lines of
// concurrent requests never interleave.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::front {

void report(std::string_view literal);
void report(std::string_view literal, std::string_view error);

struct BannerFacts {
  std::size_t handlers = 0;
  long pid = 0;
  unsigned port = 0;
};

// The banner text; coloured when `colour` holds.
std::string bannerText(const BannerFacts& facts, bool colour);
// Colour only on a terminal, with TERM not "dumb" and NO_COLOR not "1".
bool bannerInColour();
void printBanner(const BannerFacts& facts);

}  // namespace quorvane::front
