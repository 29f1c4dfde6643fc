// XML bodies (XML 1.0, UTF-8):
//
//   body   = prolog record *OCTET          ; what follows the record is never read
//   record = element of any name           ; its attributes and character data are ignored
//   field  = child element of the record whose local name (after a "prefix:") is a declared
//            field name, case included; its value is its character data (references resolved,
//            CDATA included), without the text of elements nested in it
//
// The prolog is passed over by skipProlog; Expat then parses from the record's start tag, so it
// never sees a document type declaration: only the five predefined entities and character
// references are known, and nothing is ever fetched. Expat keeps its own stack of open
// elements on the heap; the state here is a depth count and the one field being read.
//
// What Expat keeps is bounded by the body's size (xml_memory.hpp): a document that needs more
// (say, a million unclosed elements) fails with
// "failed to unmarshal: XML parser memory limit of <n> bytes reached on line <l>".
#include <expat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "decode/kinds.hpp"
#include "decode/xml_memory.hpp"
#include "decode/xml_prolog.hpp"

namespace quorvane::decode {
namespace {

constexpr std::size_t kChunk = 1 << 20;  // XML_Parse takes an int length

// What the parser may hold for a body: four times its size, and room for the parser itself.
// With the body (and its text, which is part of it) that keeps a decoding below eight times the
// body and a megabyte. An open element costs Expat some 180 bytes, so nesting to about 4000
// levels always fits.
std::size_t parserMemoryLimit(std::size_t body) {
  return 4 * body + 768 * 1024;
}

struct RecordReader {
  Fields fields;
  XML_Parser parser = nullptr;
  std::size_t depth = 0;  // open elements; the record is depth 1, its children depth 2
  const store::FieldRef* field = nullptr;  // the field element open at depth 2, if any
  std::string text;                        // its character data so far
  bool done = false;                       // the record's end tag was read
  const char* refusal = nullptr;           // why a handler stopped the parser
};

std::string_view localName(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
  auto& reader = *static_cast<RecordReader*>(data);
  if (++reader.depth != 2) return;
  const std::string_view local = localName(name);
  for (const store::FieldRef& field : reader.fields) {
    if (field.declared_name == local) {
      reader.field = &field;
      reader.text.clear();
      return;
    }
  }
}

void XMLCALL onEnd(void* data, const XML_Char*) {
  auto& reader = *static_cast<RecordReader*>(data);
  if (reader.depth == 2 && reader.field != nullptr) {
    *reader.field->value = std::move(reader.text);
    reader.text.clear();
    reader.field = nullptr;
  }
  if (--reader.depth == 0) {
    reader.done = true;
    XML_StopParser(reader.parser, XML_FALSE);
  }
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
  auto& reader = *static_cast<RecordReader*>(data);
  if (reader.depth == 2 && reader.field != nullptr) reader.text.append(text, length);
}

// Neither can happen without a document type declaration; they make sure that no entity is
// ever declared or fetched all the same.
void XMLCALL onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int,
                                 const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char*) {
  auto& reader = *static_cast<RecordReader*>(data);
  reader.refusal = "entity declarations are not allowed";
  XML_StopParser(reader.parser, XML_FALSE);
}
int XMLCALL onExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                             const XML_Char*) {
  return XML_STATUS_ERROR;
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

Result<> decodeXml(std::string_view body, Fields fields) {
  auto prolog = skipProlog(body);
  if (!prolog) return fail("failed to unmarshal: " + prolog.error().text);
  if (!prolog->found) return fail("failed to unmarshal: EOF");
  std::string_view rest = body.substr(prolog->offset);

  XmlMemory memory(parserMemoryLimit(body.size()));  // outlives the parser
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(
      XML_ParserCreate_MM("UTF-8", &XmlMemory::suite(), nullptr));
  if (!parser) return fail("failed to unmarshal: cannot create the XML parser");
  RecordReader reader;
  reader.fields = fields;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  XML_SetEntityDeclHandler(parser.get(), onEntityDeclaration);
  XML_SetExternalEntityRefHandler(parser.get(), onExternalEntity);

  for (;;) {
    const std::size_t size = std::min(rest.size(), kChunk);
    const bool last = size == rest.size();
    const XML_Status status =
        XML_Parse(parser.get(), rest.data(), static_cast<int>(size), last ? XML_TRUE : XML_FALSE);
    if (reader.done) return {};
    if (status != XML_STATUS_OK || last) break;
    rest.remove_prefix(size);
  }

  const XML_Error code = XML_GetErrorCode(parser.get());
  std::string reason = reader.refusal != nullptr ? reader.refusal : XML_ErrorString(code);
  // Expat names an input that ends inside the record "no element found".
  if (code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_NONE) reason = "unexpected EOF";
  const std::size_t line = prolog->line - 1 + XML_GetCurrentLineNumber(parser.get());
  if (memory.exceeded()) {
    return fail("failed to unmarshal: XML parser memory limit of " +
                std::to_string(memory.limit()) + " bytes reached on line " + std::to_string(line));
  }
  return fail("failed to unmarshal: XML syntax error on line " + std::to_string(line) + ": " +
              reason);
}

}  // namespace quorvane::decode
