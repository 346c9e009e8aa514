/*
** Expat behind the archive's XML parser call-backs.
**
** The parse function reads the whole document from the data source, then
** lets expat turn it into the archive's KvSAX2 events: element names with
** their attribute name/value pairs in document order, the character data
** of an element as its contents, end tags and the end of the file.
**
** Safety: nothing outside the document is ever read. A DOCTYPE may name
** only the archive's own DTD (a bare file name "kva....dtd"); it is not
** opened: the engine's generated DTD text is put in its place as the
** internal subset. Any other external id, any external or parameter entity
** declaration, and nesting deeper than VELUM_XML_PARSER_MAX_DEPTH stop the
** parse with a diagnostic. Each parse has its own expat parser, so parses
** on different threads do not meet.
*/
#include "velum_xml_parser.h"

#include <expat.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/kva_source.h"
#include "ki/kva_xml.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr size_t kReadStep = 4096;

struct Frame {
  std::string text;       // character data not yet delivered
  bool delivered = false; // contents handed over (at most once)
  bool had_child = false;
};

struct ParseState {
  XML_Parser parser;
  KcTxtReader *reader;
  std::vector<Frame> frames;
  KtStatus status = 0;
  std::string error;
};

bool only_blanks(const std::string &text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Expat hands text over in UTF-8, so the writer's reference of 255 arrives
// as U+00FF; where two hexadecimal digits follow (the control-character
// form) it becomes the byte 0xFF the engine decodes.
// Runs without 0xC3 are copied whole: text is long and the form is rare.
std::string engine_text(const char *text) {
  const size_t n = std::strlen(text);
  std::string out;
  out.reserve(n);
  const char *p = text, *end = text + n;
  while (p < end) {
    const char *lead = static_cast<const char *>(std::memchr(p, 0xC3, size_t(end - p)));
    if (!lead) lead = end;
    out.append(p, size_t(lead - p));
    p = lead;
    if (p == end) break;
    if (static_cast<unsigned char>(p[1]) == 0xBF && is_hex(p[2]) && is_hex(p[3])) {
      out += static_cast<char>(0xFF);
      p += 2;
    } else {
      out += *p++;
    }
  }
  return out;
}

void fail(ParseState *state, const std::string &message) {
  if (state->error.empty()) state->error = message;
  state->status |= KI_STATUS_FAIL;
  XML_StopParser(state->parser, XML_FALSE);
}

void check(ParseState *state, KtStatus status, const char *what, const char *name) {
  if (KI_FAILED(status)) fail(state, std::string(what) + " \"" + name + "\" refused");
  else state->status |= status & ~KI_STATUS_FAIL;
}

void deliver_contents(ParseState *state, Frame &frame, const char *name) {
  frame.delivered = true;
  const std::string text = engine_text(frame.text.c_str());
  frame.text.clear();
  check(state, KvSAX2ElementContents(state->reader, text.c_str()), "contents of", name);
}

void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **attributes) {
  ParseState *state = static_cast<ParseState *>(data);
  if (state->frames.size() >= VELUM_XML_PARSER_MAX_DEPTH) return fail(state, "elements nested too deeply");
  if (!state->frames.empty()) {
    Frame &parent = state->frames.back();
    parent.had_child = true;
    if (!parent.delivered && !only_blanks(parent.text)) deliver_contents(state, parent, name);
    parent.text.clear();
    if (state->status & KI_STATUS_FAIL) return;
  }
  std::vector<std::string> values;
  std::vector<const char *> pairs;
  for (const XML_Char **a = attributes; a[0]; a += 2) values.push_back(engine_text(a[1]));
  size_t k = 0;
  for (const XML_Char **a = attributes; a[0]; a += 2) {
    pairs.push_back(a[0]);
    pairs.push_back(values[k++].c_str());
  }
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR_ARRAY;
  cell.value.array.count = static_cast<KtNat32>(pairs.size());
  cell.value.array.data = pairs.empty() ? nullptr : pairs.data();
  state->frames.emplace_back();
  check(state, KvSAX2StartElement(state->reader, name, &cell), "element", name);
}

void XMLCALL on_end(void *data, const XML_Char *name) {
  ParseState *state = static_cast<ParseState *>(data);
  if (state->frames.empty()) return;
  Frame &frame = state->frames.back();
  // A string written on the start tag's line has no line feed around it;
  // the blanks of indentation are not contents.
  const bool contents = !only_blanks(frame.text) ||
                        (!frame.had_child && !frame.text.empty() && frame.text.find('\n') == std::string::npos);
  if (!frame.delivered && contents) deliver_contents(state, frame, name);
  state->frames.pop_back();
  if (state->status & KI_STATUS_FAIL) return;
  check(state, KvSAX2EndElement(state->reader, name), "end of element", name);
}

void XMLCALL on_text(void *data, const XML_Char *text, int length) {
  ParseState *state = static_cast<ParseState *>(data);
  if (!state->frames.empty()) state->frames.back().text.append(text, static_cast<size_t>(length));
}

void XMLCALL on_entity(void *data, const XML_Char *name, int parameter, const XML_Char *, int, const XML_Char *,
                       const XML_Char *system_id, const XML_Char *public_id, const XML_Char *) {
  ParseState *state = static_cast<ParseState *>(data);
  if (parameter || system_id || public_id) fail(state, std::string("external or parameter entity \"") + name + "\" refused");
}

// Everything the source holds. A memory source hands over its rest at
// once; other streams in blocks, as far as each can read short.
bool read_all(KcDataSource *source, std::string *document) {
  if (source->GetType() == KI_KVA_SOURCE_MEMORY) {
    KcGrowBuffer *buffer = static_cast<KcDataSourceMemory *>(source)->GetBuffer();
    const size_t n = buffer ? buffer->Remaining() : 0;
    document->resize(n);
    return n == 0 || source->ReadRaw(static_cast<void *>(document->data()), n) == 0;
  }
  char chunk[kReadStep];
  for (;;) {
    size_t used = 0;
    const KtStatus status = source->ReadSome(chunk, kReadStep, &used);
    document->append(chunk, used);
    if (status || used == 0) return true;
  }
}

size_t skip_blanks(const std::string &s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  return i;
}

// The archive's own DTD: a bare file name "kva" ... ".dtd".
bool own_dtd_name(const std::string &name) {
  return name.size() > 7 && name.compare(0, 3, "kva") == 0 && name.compare(name.size() - 4, 4, ".dtd") == 0 &&
         name.find_first_of("/\\:%") == std::string::npos;
}

// Put the generated DTD in place of a DOCTYPE that names the archive's
// own; refuse other external ids. False with a message when refused.
bool rewrite_doctype(std::string *document, std::string *message) {
  std::string &d = *document;
  size_t i = d.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (;;) {  // the prolog: declarations, processing instructions, comments
    i = skip_blanks(d, i);
    if (d.compare(i, 2, "<?") == 0) {
      const size_t end = d.find("?>", i);
      if (end == std::string::npos) return true;
      i = end + 2;
    } else if (d.compare(i, 4, "<!--") == 0) {
      const size_t end = d.find("-->", i + 4);
      if (end == std::string::npos) return true;
      i = end + 3;
    } else {
      break;
    }
  }
  if (d.compare(i, 9, "<!DOCTYPE") != 0) return true;  // expat judges the rest
  const size_t start = i;
  i = skip_blanks(d, i + 9);
  const size_t name_start = i;
  while (i < d.size() && !std::strchr(" \t\r\n[>", d[i])) ++i;
  const std::string root = d.substr(name_start, i - name_start);
  i = skip_blanks(d, i);
  if (d.compare(i, 6, "PUBLIC") == 0) {
    *message = "DOCTYPE with a public id refused";
    return false;
  }
  if (d.compare(i, 6, "SYSTEM") != 0) return true;  // internal subset only
  i = skip_blanks(d, i + 6);
  const char quote = i < d.size() ? d[i] : 0;
  const size_t close = quote == '"' || quote == '\'' ? d.find(quote, i + 1) : std::string::npos;
  const std::string system = close == std::string::npos ? std::string() : d.substr(i + 1, close - i - 1);
  const size_t end = close == std::string::npos ? close : skip_blanks(d, close + 1);
  if (end == std::string::npos || end >= d.size() || d[end] != '>' || !own_dtd_name(system)) {
    *message = "DOCTYPE with external id \"" + system + "\" refused";
    return false;
  }
  char *dtd = KvKVADTDText();
  if (!dtd) {
    *message = "no memory for the archive's DTD";
    return false;
  }
  const std::string replacement = "<!DOCTYPE " + root + " [\n" + dtd + "]>";
  KiDeallocate(dtd);
  d.replace(start, end + 1 - start, replacement);
  return true;
}

KtStatus parse_document(KcTxtReader *reader, KcDataSource *source) {
  std::string document;
  if (!read_all(source, &document)) {
    KvSAX2Error(1, "the document could not be read");
    return KI_STATUS_FAIL;
  }
  std::string message;
  if (!rewrite_doctype(&document, &message)) {
    KvSAX2Error(1, message.c_str());
    return KI_STATUS_FAIL;
  }
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return KI_STATUS_NO_MEMORY;
  ParseState state{parser, reader, {}, 0, {}};
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetEntityDeclHandler(parser, on_entity);
  const XML_Status parsed = XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE);
  if (parsed != XML_STATUS_OK && state.error.empty()) {
    state.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                  std::to_string(XML_GetCurrentLineNumber(parser));
    state.status |= KI_STATUS_FAIL;
  }
  XML_ParserFree(parser);
  if (!state.error.empty()) {
    KvSAX2Error(1, state.error.c_str());
    return state.status | KI_STATUS_FAIL;
  }
  return state.status | KvSAX2EndOfFile(reader);
}

// Each parse makes its own expat parser: nothing to set up or tear down.
KtStatus parser_init(const char *) noexcept { return 0; }
KtStatus parser_terminate(void) noexcept { return 0; }

KtStatus parser_parse(KcTxtReader *reader, void *, KcDataSource *source) noexcept {
  if (!reader || !source) return KI_STATUS_BAD_ARGUMENT;
  try {
    return parse_document(reader, source);
  } catch (const std::bad_alloc &) {
    return KI_STATUS_NO_MEMORY;
  } catch (...) {
    return KI_STATUS_FAIL;
  }
}

}  // namespace

KtStatus VelumXmlParserInstall(void) noexcept {
  KtKVAXMLParserInit init = parser_init;
  KtKVAXMLParserTerminate terminate = parser_terminate;
  KtKVAXMLParserParse parse = parser_parse;
  return KiCallBackSet(KI_KVA_XML_PARSER_INIT, reinterpret_cast<void *>(init)) |
         KiCallBackSet(KI_KVA_XML_PARSER_TERMINATE, reinterpret_cast<void *>(terminate)) |
         KiCallBackSet(KI_KVA_XML_PARSER_PARSE, reinterpret_cast<void *>(parse));
}
