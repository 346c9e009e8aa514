/*
** Expat behind the archive's XML parser call-backs.
**
** The parse function lets expat turn the document into the archive's
** KvSAX2 events: element names with their attribute name/value pairs in
** document order, the character data of an element as its contents, end
** tags and the end of the file. The document is never copied whole: a
** memory source is parsed where it lies, any other source in blocks read
** straight into expat's buffer; only the prolog is held until the DOCTYPE
** is judged, and a rewritten DOCTYPE is handed over in its place.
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

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ki/control.h"
#include "ki/kva_source.h"
#include "ki/kva_xml.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr size_t kReadStep = 65536;

struct Frame {
  std::string text;       // character data not yet delivered
  bool delivered = false; // contents handed over (at most once)
  bool had_child = false;
};

// frames[0, depth) are the open elements; the records past depth keep
// their text's room for the next elements.
struct ParseState {
  XML_Parser parser;
  KcTxtReader *reader;
  std::vector<Frame> frames = {};
  size_t depth = 0;
  KtStatus status = 0;
  std::string error = {};
  std::vector<std::string> values = {};  // converted attribute values of one start tag
  std::vector<const char *> pairs = {};
};

bool only_blanks(const std::string &text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Expat hands text over in UTF-8, so the writer's reference of 255 arrives
// as U+00FF; where two hexadecimal digits follow (the control-character
// form) it becomes the byte 0xFF the engine decodes.
// A text without 0xC3 needs no change (needs_engine_text false) and is
// passed as it stands.
bool needs_engine_text(const char *text, size_t n) { return std::memchr(text, 0xC3, n) != nullptr; }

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
  KtStatus s;
  if (needs_engine_text(frame.text.data(), frame.text.size()))
    s = KvSAX2ElementContents(state->reader, engine_text(frame.text.c_str()).c_str());
  else
    s = KvSAX2ElementContents(state->reader, frame.text.c_str());
  frame.text.clear();
  check(state, s, "contents of", name);
}

void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **attributes) {
  ParseState *state = static_cast<ParseState *>(data);
  if (state->depth >= VELUM_XML_PARSER_MAX_DEPTH) return fail(state, "elements nested too deeply");
  if (state->depth) {
    Frame &parent = state->frames[state->depth - 1];
    parent.had_child = true;
    if (!parent.delivered && !only_blanks(parent.text)) deliver_contents(state, parent, name);
    parent.text.clear();
    if (state->status & KI_STATUS_FAIL) return;
  }
  // Values are passed as expat holds them unless they need the engine's form.
  state->values.clear();
  state->pairs.clear();
  for (const XML_Char **a = attributes; a[0]; a += 2)
    if (needs_engine_text(a[1], std::strlen(a[1]))) state->values.push_back(engine_text(a[1]));
  size_t k = 0;
  for (const XML_Char **a = attributes; a[0]; a += 2) {
    state->pairs.push_back(a[0]);
    state->pairs.push_back(needs_engine_text(a[1], std::strlen(a[1])) ? state->values[k++].c_str() : a[1]);
  }
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR_ARRAY;
  cell.value.array.count = static_cast<KtNat32>(state->pairs.size());
  cell.value.array.data = state->pairs.empty() ? nullptr : state->pairs.data();
  if (state->depth == state->frames.size()) state->frames.emplace_back();
  Frame &frame = state->frames[state->depth++];
  frame.text.clear();
  frame.delivered = frame.had_child = false;
  check(state, KvSAX2StartElement(state->reader, name, &cell), "element", name);
}

void XMLCALL on_end(void *data, const XML_Char *name) {
  ParseState *state = static_cast<ParseState *>(data);
  if (!state->depth) return;
  Frame &frame = state->frames[state->depth - 1];
  // A string written on the start tag's line has no line feed around it;
  // the blanks of indentation are not contents.
  const bool contents = !only_blanks(frame.text) ||
                        (!frame.had_child && !frame.text.empty() && frame.text.find('\n') == std::string::npos);
  if (!frame.delivered && contents) deliver_contents(state, frame, name);
  --state->depth;
  if (state->status & KI_STATUS_FAIL) return;
  check(state, KvSAX2EndElement(state->reader, name), "end of element", name);
}

void XMLCALL on_text(void *data, const XML_Char *text, int length) {
  ParseState *state = static_cast<ParseState *>(data);
  if (state->depth) state->frames[state->depth - 1].text.append(text, static_cast<size_t>(length));
}

void XMLCALL on_entity(void *data, const XML_Char *name, int parameter, const XML_Char *, int, const XML_Char *,
                       const XML_Char *system_id, const XML_Char *public_id, const XML_Char *) {
  ParseState *state = static_cast<ParseState *>(data);
  if (parameter || system_id || public_id) fail(state, std::string("external or parameter entity \"") + name + "\" refused");
}

size_t skip_blanks(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  return i;
}

// The archive's own DTD: a bare file name "kva" ... ".dtd".
bool own_dtd_name(std::string_view name) {
  return name.size() > 7 && name.substr(0, 3) == "kva" && name.substr(name.size() - 4) == ".dtd" &&
         name.find_first_of("/\\:%") == std::string_view::npos;
}

// What the prolog asks: the document as it stands, its DOCTYPE (bytes
// [start, end)) replaced by the generated DTD, a refusal, or more bytes
// before that can be told.
struct Prolog {
  enum { kKeep, kReplace, kRefuse, kMore } verdict;
  size_t start = 0, end = 0;
  std::string text = {};  // the replacement, or the refusal's message
};

// Judges the DOCTYPE of the document's first bytes d (the whole document
// when complete): one naming the archive's own DTD gives way to the
// generated DTD; other external ids are refused.
Prolog judge_prolog(std::string_view d, bool complete) {
  const Prolog more{Prolog::kMore}, keep{Prolog::kKeep};
  auto cut = [&](size_t i, size_t n) { return !complete && i + n > d.size(); };  // d ends too soon to tell
  if (cut(0, 3)) return more;
  size_t i = d.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  for (;;) {  // the prolog: declarations, processing instructions, comments
    i = skip_blanks(d, i);
    if (cut(i, 9)) return more;
    if (d.compare(i, 2, "<?") == 0) {
      const size_t end = d.find("?>", i);
      if (end == std::string_view::npos) return complete ? keep : more;
      i = end + 2;
    } else if (d.compare(i, 4, "<!--") == 0) {
      const size_t end = d.find("-->", i + 4);
      if (end == std::string_view::npos) return complete ? keep : more;
      i = end + 3;
    } else {
      break;
    }
  }
  if (d.compare(i, 9, "<!DOCTYPE") != 0) return keep;  // expat judges the rest
  const size_t start = i;
  i = skip_blanks(d, i + 9);
  const size_t name_start = i;
  while (i < d.size() && !std::strchr(" \t\r\n[>", d[i])) ++i;
  const std::string_view root = d.substr(name_start, i - name_start);
  i = skip_blanks(d, i);
  if (cut(i, 6)) return more;
  if (d.compare(i, 6, "PUBLIC") == 0) return Prolog{Prolog::kRefuse, 0, 0, "DOCTYPE with a public id refused"};
  if (d.compare(i, 6, "SYSTEM") != 0) return keep;  // internal subset only
  i = skip_blanks(d, i + 6);
  if (cut(i, 1)) return more;
  const char quote = i < d.size() ? d[i] : 0;
  const size_t close = quote == '"' || quote == '\'' ? d.find(quote, i + 1) : std::string_view::npos;
  if (close == std::string_view::npos && cut(d.size(), 1) && (quote == '"' || quote == '\'')) return more;
  const std::string_view system = close == std::string_view::npos ? std::string_view() : d.substr(i + 1, close - i - 1);
  const size_t end = close == std::string_view::npos ? close : skip_blanks(d, close + 1);
  if (end != std::string_view::npos && cut(end, 1)) return more;
  if (end == std::string_view::npos || end >= d.size() || d[end] != '>' || !own_dtd_name(system))
    return Prolog{Prolog::kRefuse, 0, 0, "DOCTYPE with external id \"" + std::string(system) + "\" refused"};
  char *dtd = KvKVADTDText();
  if (!dtd) return Prolog{Prolog::kRefuse, 0, 0, "no memory for the archive's DTD"};
  Prolog replace{Prolog::kReplace, start, end + 1, "<!DOCTYPE " + std::string(root) + " [\n" + dtd + "]>"};
  KiDeallocate(dtd);
  return replace;
}

bool feed(XML_Parser parser, std::string_view bytes, bool last) {
  while (bytes.size() > size_t(INT32_MAX)) {  // expat counts in int
    if (XML_Parse(parser, bytes.data(), INT32_MAX, XML_FALSE) != XML_STATUS_OK) return false;
    bytes.remove_prefix(INT32_MAX);
  }
  return XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
}

// The first bytes with their DOCTYPE as the verdict says, the last of them
// final when nothing follows.
bool feed_head(XML_Parser parser, std::string_view head, const Prolog &p, bool last) {
  if (p.verdict != Prolog::kReplace) return feed(parser, head, last);
  return feed(parser, head.substr(0, p.start), false) && feed(parser, p.text, false) &&
         feed(parser, head.substr(p.end), last);
}

// Feeds the whole document to the parser; false when expat stops (the
// parser tells why) or, with *refusal set, when the prolog is refused.
bool parse_source(XML_Parser parser, KcDataSource *source, std::string *refusal) {
  if (source->GetType() == KI_KVA_SOURCE_MEMORY) {  // parsed where it lies
    KcGrowBuffer *buffer = static_cast<KcDataSourceMemory *>(source)->GetBuffer();
    unsigned char *bytes = nullptr;
    if (buffer) buffer->GetBuffer(&bytes);
    const size_t n = buffer ? buffer->Remaining() : 0;
    const std::string_view d = bytes ? std::string_view(reinterpret_cast<const char *>(bytes) + buffer->Tell(), n)
                                     : std::string_view();
    const Prolog p = judge_prolog(d, true);
    if (p.verdict == Prolog::kRefuse) return *refusal = p.text, false;
    const bool ok = feed_head(parser, d, p, true);
    if (n) source->ReadRaw(nullptr, n);  // the source is read to its end, as a copy would have
    return ok;
  }
  // Other sources: the head is held until the prolog is judged, the rest
  // read in blocks straight into expat's buffer.
  std::string head;
  Prolog p{Prolog::kMore};
  bool at_end = false;
  while (p.verdict == Prolog::kMore) {  // the head doubles, so a long prolog is judged in linear time
    const size_t had = head.size(), want = std::max<size_t>(4096, had);
    head.resize(had + want);
    size_t used = 0;
    const KtStatus status = source->ReadSome(head.data() + had, want, &used);
    head.resize(had + used);
    at_end = status || used == 0;
    p = judge_prolog(head, at_end);
  }
  if (p.verdict == Prolog::kRefuse) return *refusal = p.text, false;
  if (!feed_head(parser, head, p, at_end)) return false;
  while (!at_end) {
    void *block = XML_GetBuffer(parser, int(kReadStep));
    if (!block) return false;
    size_t used = 0;
    const KtStatus status = source->ReadSome(block, kReadStep, &used);
    at_end = status || used == 0;
    if (XML_ParseBuffer(parser, int(used), at_end ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) return false;
  }
  return true;
}

KtStatus parse_document(KcTxtReader *reader, KcDataSource *source) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return KI_STATUS_NO_MEMORY;
  ParseState state{parser, reader};
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetEntityDeclHandler(parser, on_entity);
  std::string refusal;
  const bool parsed = parse_source(parser, source, &refusal);
  if (!refusal.empty()) {
    XML_ParserFree(parser);
    KvSAX2Error(1, refusal.c_str());
    return KI_STATUS_FAIL;
  }
  if (!parsed && state.error.empty()) {
    const XML_Error code = XML_GetErrorCode(parser);
    state.error = code == XML_ERROR_NONE ? std::string("the document could not be read")
                                         : std::string(XML_ErrorString(code)) + " at line " +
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
