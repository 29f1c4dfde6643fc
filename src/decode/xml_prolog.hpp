#pragma once
// What comes before the record element of an XML body. Internal to the XML decoder.
#include <cstddef>
#include <string_view>

#include "common/result.hpp"

namespace quorvane::decode {

// Where the record element's start tag begins.
struct PrologEnd {
  std::size_t offset = 0;  // of the "<" that starts neither a comment, nor a processing
                           // instruction, nor a "<!" declaration
  std::size_t line = 1;    // its line, counted from 1
  bool found = false;      // false when the body ends first: it holds no start tag
};

// Passes over everything before the first start tag: character data, comments, processing
// instructions, "<!" declarations (DOCTYPE with its internal subset included: nothing in it is
// read, so no entity it declares is ever known) and CDATA sections. An XML declaration, wherever
// it stands among them, must declare version 1.0 (or none) and encoding UTF-8 (any case, or
// none). Fails, with "XML syntax error on line N: " and the reason, on a refused declaration or
// a construct that the body ends inside.
Result<PrologEnd> skipProlog(std::string_view body);

}  // namespace quorvane::decode
