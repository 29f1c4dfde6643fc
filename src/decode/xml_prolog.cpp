// The part of an XML body before the record element:
//
//   prolog    = *(chardata / comment / pi / directive / cdata)
//   comment   = "<!--" *CHAR "-->"
//   pi        = "<?" target [S *CHAR] "?>"        ; target "xml" is the XML declaration
//   xmldecl   = "<?xml" *(S name S? "=" S? quoted) S? "?>"
//   directive = "<!" *(quoted / "[" ... "]" / comment / pi / CHAR) ">"   ; DOCTYPE and the like
//   cdata     = "<![CDATA[" *CHAR "]]>"
//
// It ends at the first "<" that begins none of these: the record's start tag, or whatever the
// XML parser then refuses.
#include "decode/xml_prolog.hpp"

#include <string>
#include <string_view>

#include "common/ascii.hpp"
#include "common/quote.hpp"

namespace quorvane::decode {
namespace {

bool isXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

class PrologScanner {
 public:
  explicit PrologScanner(std::string_view body) : body_(body) {}

  Result<PrologEnd> run() {
    for (;;) {
      const std::size_t lt = body_.find('<', pos_);
      if (lt == std::string_view::npos) return PrologEnd{};  // no start tag at all
      advanceTo(lt);
      const std::string_view rest = body_.substr(pos_);
      Result<> skipped;
      if (rest.starts_with("<!--")) {
        skipped = skipPast("-->", 4, "comment");
      } else if (rest.starts_with("<![CDATA[")) {
        skipped = skipPast("]]>", 9, "CDATA section");
      } else if (rest.starts_with("<?")) {
        skipped = skipInstruction();
      } else if (rest.starts_with("<!")) {
        skipped = skipDirective();
      } else {
        return PrologEnd{pos_, line_, true};
      }
      if (!skipped) return skipped.error();
    }
  }

 private:
  Error syntaxError(const std::string& reason) const {
    return fail("XML syntax error on line " + std::to_string(line_) + ": " + reason);
  }

  // Moves to `to`, counting line breaks as XML does (CRLF, CR and LF are one each).
  void advanceTo(std::size_t to) {
    for (; pos_ < to; ++pos_) {
      const char c = body_[pos_];
      if (c == '\n' || (c == '\r' && (pos_ + 1 == body_.size() || body_[pos_ + 1] != '\n'))) {
        ++line_;
      }
    }
  }

  Result<> skipPast(std::string_view end, std::size_t opener, const char* what) {
    const std::size_t found = body_.find(end, pos_ + opener);
    if (found == std::string_view::npos) {
      return syntaxError(std::string("unexpected EOF in ") + what);
    }
    advanceTo(found + end.size());
    return {};
  }

  Result<> skipInstruction() {
    const std::size_t start = pos_;
    const std::size_t end = body_.find("?>", pos_ + 2);
    if (end == std::string_view::npos) {
      return syntaxError("unexpected EOF in processing instruction");
    }
    std::string_view inside = body_.substr(start + 2, end - start - 2);
    std::size_t target_end = 0;
    while (target_end < inside.size() && !isXmlSpace(inside[target_end])) ++target_end;
    if (inside.substr(0, target_end) == "xml") {
      if (auto checked = checkDeclaration(inside.substr(target_end)); !checked) return checked;
    }
    advanceTo(end + 2);
    return {};
  }

  // The pseudo-attributes of an XML declaration.
  Result<> checkDeclaration(std::string_view text) const {
    std::size_t i = 0;
    for (;;) {
      while (i < text.size() && isXmlSpace(text[i])) ++i;
      if (i == text.size()) return {};
      const std::size_t name_start = i;
      while (i < text.size() && !isXmlSpace(text[i]) && text[i] != '=') ++i;
      const std::string_view name = text.substr(name_start, i - name_start);
      while (i < text.size() && isXmlSpace(text[i])) ++i;
      if (name.empty() || i == text.size() || text[i] != '=') {
        return syntaxError("malformed XML declaration");
      }
      ++i;
      while (i < text.size() && isXmlSpace(text[i])) ++i;
      if (i == text.size() || (text[i] != '"' && text[i] != '\'')) {
        return syntaxError("malformed XML declaration");
      }
      const std::size_t close = text.find(text[i], i + 1);
      if (close == std::string_view::npos) return syntaxError("malformed XML declaration");
      const std::string_view value = text.substr(i + 1, close - i - 1);
      i = close + 1;
      if (name == "version" && value != "1.0") {
        return syntaxError("unsupported version " + quote(value) + "; only version 1.0 is known");
      }
      if (name == "encoding" && !equalsIgnoreCase(value, "UTF-8")) {
        return syntaxError("unsupported encoding " + quote(value) + "; only UTF-8 is read");
      }
    }
  }

  // "<!" up to its ">", passing over quoted literals and a bracketed internal subset with the
  // comments and processing instructions in it.
  Result<> skipDirective() {
    std::size_t i = pos_ + 2;
    int depth = 0;
    while (i < body_.size()) {
      const char c = body_[i];
      if (c == '"' || c == '\'') {
        const std::size_t close = body_.find(c, i + 1);
        if (close == std::string_view::npos) break;
        i = close + 1;
      } else if (body_.compare(i, 4, "<!--") == 0) {
        const std::size_t close = body_.find("-->", i + 4);
        if (close == std::string_view::npos) break;
        i = close + 3;
      } else if (body_.compare(i, 2, "<?") == 0) {
        const std::size_t close = body_.find("?>", i + 2);
        if (close == std::string_view::npos) break;
        i = close + 2;
      } else if (c == '[') {
        ++depth, ++i;
      } else if (c == ']') {
        --depth, ++i;
      } else if (c == '>' && depth <= 0) {
        advanceTo(i + 1);
        return {};
      } else {
        ++i;
      }
    }
    return syntaxError("unexpected EOF in declaration");
  }

  std::string_view body_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

Result<PrologEnd> skipProlog(std::string_view body) {
  return PrologScanner(body).run();
}

}  // namespace quorvane::decode
