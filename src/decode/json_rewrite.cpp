// Lexical scan of a JSON text, enough to find strings and numbers:
//
//   string = '"' *( unescaped | '\' escape ) '"'
//   escape = one byte | "u" 4HEXDIG
//   number = [ "-" ] ( "0" | digit1-9 *DIGIT ) [ "." 1*DIGIT ] [ ( "e" | "E" ) [ "+" | "-" ]
//   1*DIGIT ]
//
// Any other byte outside strings is passed over.
#include "decode/json_rewrite.hpp"

#include "common/ascii.hpp"

namespace quorvane::decode {
namespace {

// A number this long may pass the reader's integer range even without an exponent.
constexpr std::size_t kLongNumber = 300;

class Rewriter {
 public:
  explicit Rewriter(std::string_view body) : in_(body) {}

  std::optional<std::string> run() {
    std::size_t i = 0;
    while (i < in_.size()) {
      const char c = in_[i];
      if (c == '"') {
        i = string(i + 1);
      } else if (c == '-' || isDigit(c)) {
        i = number(i);
      } else {
        ++i;
      }
    }
    return std::move(out_);
  }

 private:
  // The code unit of a "\uXXXX" escape starting at `i`, or -1.
  long escapedUnit(std::size_t i) const {
    if (i + 6 > in_.size() || in_[i] != '\\' || in_[i + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const int d = hexValue(in_[k]);
      if (d < 0) return -1;
      unit = unit * 16 + d;
    }
    return unit;
  }

  // Scans string content from `i` (after the opening quote); returns the index after the
  // closing quote, or the end.
  std::size_t string(std::size_t i) {
    while (i < in_.size()) {
      const char c = in_[i];
      if (c == '"') return i + 1;
      if (c != '\\') {
        ++i;
        continue;
      }
      const long unit = escapedUnit(i);
      if (unit < 0) {
        i += 2;  // a one-byte escape, or a bad one that the reader refuses
      } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long low = escapedUnit(i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
        } else {
          replace(i, "\\ufffd");
          i += 6;
        }
      } else {
        if (unit >= 0xDC00 && unit <= 0xDFFF) replace(i, "\\ufffd");
        i += 6;
      }
    }
    return i;
  }

  // Scans a number from `i`; returns the index after it. Only a complete number is rewritten.
  std::size_t number(std::size_t start) {
    std::size_t i = start;
    const auto digits = [&] {
      while (i < in_.size() && isDigit(in_[i])) ++i;
    };
    if (in_[i] == '-') ++i;
    if (i < in_.size() && in_[i] == '0') {
      ++i;
    } else if (i < in_.size() && isDigit(in_[i])) {
      digits();
    } else {
      return i;
    }
    if (i < in_.size() && in_[i] == '.') {
      if (i + 1 >= in_.size() || !isDigit(in_[i + 1])) return i + 1;
      ++i;
      digits();
    }
    bool exponent = false;
    if (i < in_.size() && (in_[i] == 'e' || in_[i] == 'E')) {
      std::size_t k = i + 1;
      if (k < in_.size() && (in_[k] == '+' || in_[k] == '-')) ++k;
      if (k >= in_.size() || !isDigit(in_[k])) return k;
      i = k;
      digits();
      exponent = true;
    }
    if (exponent || i - start > kLongNumber) {
      std::string zero(i - start, ' ');
      zero[0] = '0';
      replace(start, zero);
    }
    return i;
  }

  void replace(std::size_t at, std::string_view with) {
    if (!out_) out_.emplace(in_);
    out_->replace(at, with.size(), with);
  }

  std::string_view in_;
  std::optional<std::string> out_;
};

}  // namespace

std::optional<std::string> rewriteForReader(std::string_view body) {
  return Rewriter(body).run();
}

}  // namespace quorvane::decode
