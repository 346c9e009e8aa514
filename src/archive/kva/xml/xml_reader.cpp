/*
** The XML event adapter of the tagged archive (KcTxtReader and the KvSAX2
** functions).
**
** The engine has no XML parser; an installed one (module 150's parser
** call-backs, KI_CALL_BACK_KVA_PARSER_…) reads the document and calls the
** KvSAX2 functions, which turn element and attribute names back into tag and
** attribute ids, parse the value texts with the declared types and hand
** element events to the reader's handler (the object reader, or a writer
** when an archive is converted).
**
** Each start is delivered one event late, so that the element's contents,
** which the parser reports after the start tag, join its attribute list
** before the handler sees it. Elements that stand for an object read
** earlier (an "_ref" index found in the reference map) produce no start and
** no end, and nothing nested in them reaches the handler: it gets the
** object as a child instead. One stack node
** per open element; one thread per reader.
*/
#include <cassert>
#include <cstring>
#include <new>
#include <string>

#include "archive/kva/binary/pager.h"  // the damaged-archive report
#include "archive/kva/kva_private.h"
#include "archive/kva/xml/xml_private.h"
#include "ki/control.h"
#include "ki/data.h"
#include "ki/diagnostics.h"
#include "ki/kva_text.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// Only a pointer, as the caller gave it; read whenever a reader is made.
const char *s_schema_location = nullptr;

constexpr KtNat32 kLastTypeCode = 52;
constexpr KtStatus kStatusError = 0x40000000u;  // severity error, no reason bits  // type prefixes name codes 1-52

bool is_array_code(KtNat32 code) {
  switch (code) {
    case KI_TYPE_INT32_ARRAY: case KI_TYPE_NAT32_ARRAY: case KI_TYPE_FLOAT_ARRAY:
    case KI_TYPE_DOUBLE_ARRAY: case KI_TYPE_ENUM_ARRAY: case KI_TYPE_GENERIC_PTR_ARRAY:
    case KI_TYPE_INT16_ARRAY: case KI_TYPE_NAT16_ARRAY: case KI_TYPE_BITFIELD_ARRAY:
    case KI_TYPE_NAT8_ARRAY:
      return true;
    default:
      return false;
  }
}

// la_determine_arg_type: "KtInt32_Value" gives KI_TYPE_INT32 and "Value";
// a name without a known prefix gives 0 and the whole name (as rest) or 0
// and the text after the prefix when the prefix names no type.
KtNat32 determine_arg_type(const char *name, const char **rest) {
  *rest = name;
  const char *underscore = std::strchr(name, '_');
  if (!underscore || std::strncmp(name, "Kt", 2) != 0) return 0;
  const size_t length = static_cast<size_t>(underscore - name);
  const char *after = underscore;
  while (*after == '_') ++after;
  *rest = after;
  for (KtNat32 code = 1; code <= kLastTypeCode; ++code) {
    const char *type = KiTypeGetTypeName(code);
    if (type && std::strlen(type) == length && std::strncmp(type, name, length) == 0) return code;
  }
  return 0;
}

// The id (lookup: a GetElemId) and type prefix of a name as the writer
// wrote it: as it stands, else with its name escapes decoded.
template <class Lookup>
KtInt32 find_name(const char *name, KtNat32 *type, Lookup lookup) {
  const char *rest = nullptr;
  *type = determine_arg_type(name, &rest);
  const KtInt32 id = lookup(rest);
  std::string decoded;
  if (id >= 0 || !kv_la_xml_name_decode(name, &decoded)) return id;
  const KtNat32 decoded_type = determine_arg_type(decoded.c_str(), &rest);
  const KtInt32 decoded_id = lookup(rest);
  if (decoded_id >= 0) *type = decoded_type;
  return decoded_id >= 0 ? decoded_id : id;
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// la_read_xml_string: a KiAllocate copy in which 0xFF and two hexadecimal
// digits become the byte they denote (the writer's control-character form).
char *read_xml_string(const char *text) {
  const size_t n = std::strlen(text);
  char *copy = static_cast<char *>(KiAllocate(n + 1));
  if (!copy) return nullptr;
  char *out = copy;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    int high, low;
    if (*p == 0xFF && (high = hex_digit(p[1])) >= 0 && (low = hex_digit(p[2])) >= 0) {
      *out++ = static_cast<char>(high * 16 + low);
      p += 2;
    } else {
      *out++ = static_cast<char>(*p);
    }
  }
  *out = '\0';
  return copy;
}

// Parse text as a value of code into cell, which then owns its payload.
// Strings are decoded as read_xml_string; an empty text of an array code is
// the empty array the writer wrote as ""; leading blanks of numbers go.
KtStatus parse_value(const char *text, KtNat32 code, KtData *cell) {
  *cell = KtData{};
  if (code == KI_TYPE_STRING) {
    char *s = read_xml_string(text);
    if (!s) return KI_STATUS_NO_MEMORY;
    cell->type = KI_TYPE_STRING;
    cell->value.str = s;
    return 0;
  }
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
  if (!*text && is_array_code(code)) {
    cell->type = code;
    return 0;
  }
  const size_t n = std::strlen(text);
  char *copy = static_cast<char *>(KiAllocate(n + 1));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, text, n + 1);
  const KtStatus status = kv_la_parse_data(copy, code, cell);
  KiDeallocate(copy);
  return status ? KI_STATUS_FAIL : 0;
}

// Parse text as a KtNat32 no greater than limit.
KtStatus parse_number(const char *text, KtNat32 limit, KtNat32 *number) {
  KtData cell;
  const KtStatus status = parse_value(text, KI_TYPE_NAT32, &cell);
  if (status) return status;
  if (cell.value.n32 > limit) return KI_STATUS_FAIL;
  *number = cell.value.n32;
  return 0;
}

KtStatus no_parser() {
  KiDiagnosticBegin(KI_STATUS_FAIL, KV_LA_MSG_NO_XML_PARSER, KI_MODULE_KVAIO);
  KiDiagnosticEnd();
  return KI_STATUS_FAIL;
}

}  // namespace

/* ---- default parser functions ---- */

KtStatus kv_la_parser_init(const char *) noexcept { return no_parser(); }
KtStatus kv_la_parser_terminate(void) noexcept { return no_parser(); }
KtStatus kv_la_parser_parse(KcTxtReader *, void *, KcDataSource *) noexcept { return no_parser(); }

/* ---- the reader ---- */

KcTxtReader::KcTxtReader(KcElementHandler *handler, KcDataSource *source, KtBoolean redirect) noexcept
    : m_valid(0), m_handler(handler), m_redirect(redirect), m_source(source), m_state(0),
      m_terminate(nullptr), m_parse(nullptr), _idStack(nullptr), m_pending(nullptr),
      m_by_reference(nullptr), m_met_by_reference(0), m_started(0), m_replaced(nullptr), m_stored{}, m_current{},
      m_name_type(0) {
  if (!handler || !source) return;
  KtKVAXMLParserInit init = KvCallBackAs<KtKVAXMLParserInit>(KI_KVA_XML_PARSER_INIT);
  m_terminate = KvCallBackAs<KtKVAXMLParserTerminate>(KI_KVA_XML_PARSER_TERMINATE);
  m_parse = KvCallBackAs<KtKVAXMLParserParse>(KI_KVA_XML_PARSER_PARSE);
  if (!init) init = kv_la_parser_init;
  if (!m_terminate) m_terminate = kv_la_parser_terminate;
  if (!m_parse) m_parse = kv_la_parser_parse;
  m_valid = init(s_schema_location) == 0;
}

KcTxtReader::~KcTxtReader() {
  if (m_valid) m_terminate();  // the parser was initialised for this reader
  DropPending();
  while (StackNode *node = _idStack) {
    _idStack = node->next;
    KiDeallocate(node);
  }
}

void KcTxtReader::DropPending() noexcept {
  delete m_pending;
  m_pending = nullptr;
}

KtStatus KcTxtReader::InitRead(KcDataSourceAddress *address) noexcept { return address ? KI_STATUS_FAIL : 0; }

KtStatus KcTxtReader::Read(KcDataSourceAddress *address, KtInt32 mode) noexcept {
  if (!m_source || address || mode == 0) return KI_STATUS_BAD_ARGUMENT;
  if (!m_valid) return KI_STATUS_FAIL;
  if (!m_source->IsOpenRead() && m_source->OpenRead()) return KI_STATUS_FAIL;
  return m_parse(this, nullptr, m_source);
}

KcTagIntBase *KcTxtReader::TopInterpreter() const noexcept {
  return _idStack ? KcTagManager::Find(_idStack->tag) : nullptr;
}

// The start held back: a writer in redirect mode may write a reference in
// its place; otherwise the handler gets it with its list.
KtStatus KcTxtReader::DeliverPending() noexcept {
  if (!m_pending) return 0;
  KcTagAttributes *list = m_pending;
  m_pending = nullptr;
  const KtNat32 tag = _idStack ? _idStack->tag : m_current.tag;
  KtStatus status = 0;
  if (m_redirect && m_current.reference_index) {
    KcWriter *writer = dynamic_cast<KcWriter *>(m_handler);
    status = writer ? writer->WriteReference(tag, reinterpret_cast<void *>(uintptr_t(m_current.reference_index)))
                    : KI_STATUS_BAD_ARGUMENT;
    if (status == 0) {
      // The writer has the reference: nothing of this element may reach it,
      // not even its end, which would close the parent there.
      m_replaced = _idStack;
      delete list;
      return 0;
    }
    status = KI_FAILED(status) ? status : 0;
  }
  status |= m_handler->SAX2StartElement(tag, list);
  // A writer takes events only, so the list stays the reader's; any other
  // handler (the object reader) owns it now.
  if (dynamic_cast<KcWriter *>(m_handler)) delete list;
  return status;
}

// The system attributes of the element being started: a known reference
// index stands for the object read earlier, when that was read under the
// same tag (tags share maps: another kind's index is a damaged archive);
// a new one is entered.
KtStatus KcTxtReader::ProcessStored() noexcept {
  m_current = m_stored;
  m_met_by_reference = 0;
  m_by_reference = nullptr;
  const KtNat32 index = m_current.reference_index;
  if (!index || m_redirect) return m_handler->SAX2SystemAttributes(m_current);
  KcTagIntBase *interpreter = KcTagManager::Find(m_current.tag);
  const KtNat32 map = interpreter ? interpreter->GetMapNumber() : 0;
  void *object = nullptr;
  KtNat32 kind = KI_KVA_TAG_NONE;
  if (index != 0xFFFFFFFFu && m_source->MapFindObject(map, index, &object, &kind) == 0) {
    if (kind != m_current.tag) return kv_la_report_damaged("reference to an object of another kind");
    m_met_by_reference = 1;
    m_by_reference = object;
    return 0;
  }
  KtStatus status = m_handler->AddIdxToPointerMap(nullptr, index, map, m_source);
  if (status == KI_KVA_NOT_HANDLED) status = 0;
  return status | m_handler->SAX2SystemAttributes(m_current);
}

KtStatus KcTxtReader::SAX2SystemAttributes(KvSystemAttributes &attributes) noexcept {
  m_stored = attributes;
  return 0;
}

// Takes the list.
KtStatus KcTxtReader::SAX2StartElement(KtNat32 word, KcTagAttributes *attributes) noexcept {
  KtStatus status = DeliverPending();
  StackNode *node = static_cast<StackNode *>(KiAllocate(sizeof(StackNode)));
  if (!node) {
    delete attributes;
    return status | KI_STATUS_NO_MEMORY;
  }
  *node = {word & KI_KVA_TAG_MASK, m_name_type, _idStack};
  _idStack = node;
  m_started = 1;
  if (m_replaced) {  // inside an element the writer took as a reference
    delete attributes;
    return status;
  }
  status |= ProcessStored();
  if (!m_met_by_reference || m_redirect) {
    m_pending = attributes;
    return status;
  }
  delete attributes;
  // What the element holds is the earlier object's, read already: anything
  // nested in it is passed over with its end.
  m_replaced = _idStack;
  KcTagIntBase *interpreter = KcTagManager::Find(word);
  _KtKVAObject record{word & KI_KVA_TAG_MASK, m_by_reference};
  void *key = interpreter ? interpreter->RefGenerator(&record) : m_by_reference;
  const KtStatus added = m_handler->AddChild(key, word & KI_KVA_TAG_MASK, m_current);
  return status | (added == KI_KVA_NOT_HANDLED ? 0 : added);
}

// Takes the value's payload.
KtStatus KcTxtReader::SAX2ElementContents(KtData *cell) noexcept {
  KcTagIntBase *interpreter = TopInterpreter();
  KtStatus status = 0;
  if (m_replaced) {
    // dropped with the element written as a reference
  } else if (!interpreter) {
    status = KI_STATUS_FAIL;
  } else if (interpreter->HasContents() && m_pending && !m_pending->GetAttrValue(KI_KVA_CONTENTS)) {
    status = m_pending->AddAttribute(KI_KVA_CONTENTS, cell, 0);
    if (status == 0) return 0;
  }
  KcTagAttrValue::FreePayload(cell);
  return status;
}

KtStatus KcTxtReader::SAX2EndElement(KtNat32 word) noexcept {
  KtStatus status = DeliverPending();
  StackNode *top = _idStack;
  const bool replaced = m_replaced != nullptr;
  if (top) {
    if (top == m_replaced) m_replaced = nullptr;
    _idStack = top->next;
    KiDeallocate(top);
  }
  if (replaced) {
    if (!m_replaced) {  // the element itself ended
      m_met_by_reference = 0;
      m_by_reference = nullptr;
    }
    return status;
  }
  return status | m_handler->SAX2EndElement(word);
}

KtStatus KcTxtReader::SAX2EndOfFile() noexcept {
  const KtStatus status = DeliverPending();
  return status | m_handler->SAX2EndOfFile();
}

/* ---- the event functions a parser calls ---- */

KtStatus KvSAX2StartElement(KcTxtReader *reader, const char *name, const KtData *attributes) noexcept {
  if (!reader || !name || !attributes || attributes->type != KI_TYPE_GENERIC_PTR_ARRAY ||
      (attributes->value.array.count & 1u) || (attributes->value.array.count && !attributes->value.array.data))
    return KI_STATUS_BAD_ARGUMENT;
  KcTagManager *manager = KcTagManager::Instance();
  if (!manager) return KI_STATUS_FAIL;
  KtNat32 name_type = 0;
  const KtInt32 id = find_name(name, &name_type, [manager](const char *n) { return manager->GetElemId(n); });
  reader->SetNameType(name_type);
  KcTagIntBase *interpreter = id >= 0 ? manager->GetInterpreter(static_cast<KtNat32>(id)) : nullptr;
  KcTagAttributes *list = new (std::nothrow) KcTagAttributes;
  if (!list || !list->IsValid()) {
    delete list;
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = interpreter ? 0 : KI_STATUS_FAIL;
  KvSystemAttributes system{0, 0, 0, static_cast<KtNat32>(id) & KI_KVA_TAG_MASK};
  const char *const *pairs = static_cast<const char *const *>(attributes->value.array.data);
  for (KtNat32 i = 0; i + 1 < attributes->value.array.count && !status; i += 2) {
    const char *key = pairs[i], *text = pairs[i + 1];
    if (!key || !text) {
      status |= KI_STATUS_BAD_ARGUMENT;
    } else if (std::strcmp(key, "_group_id") == 0) {
      status |= parse_number(text, 0xFFu, &system.group);
    } else if (std::strcmp(key, "_key") == 0) {
      status |= parse_number(text, 0xFFFFFFFFu, &system.value);
    } else if (std::strcmp(key, "_ref") == 0) {
      status |= parse_number(text, 0xFFFFFFFFu, &system.reference_index);
    } else if (std::strcmp(key, "noNamespaceSchemaLocation") != 0) {
      KtNat32 prefix = 0;
      const KtInt32 aid =
          find_name(key, &prefix, [interpreter](const char *n) { return interpreter->GetElemId(n); });
      const KcTagArg *declaration = aid >= 0 ? interpreter->GetAttribute(static_cast<KtNat32>(aid)) : nullptr;
      const KtNat32 code = declaration ? (declaration->GetType() ? declaration->GetType() : prefix) : 0;
      KtData cell;
      if (!declaration || code == 0 || declaration->GetId() == KI_KVA_CONTENTS ||
          parse_value(text, code, &cell)) {
        status |= KI_STATUS_FAIL;
      } else if (list->AddAttribute(declaration->GetId(), &cell, 0)) {
        KcTagAttrValue::FreePayload(&cell);
        status |= KI_STATUS_FAIL;  // the same attribute twice
      }
    }
  }
  if (status) {
    delete list;
    return status;
  }
  const KtStatus status_system = reader->SAX2SystemAttributes(system);  // before the start it belongs to
  return status_system | reader->SAX2StartElement(system.tag, list);
}

KtStatus KvSAX2EndElement(KcTxtReader *reader, const char *name) noexcept {
  if (!reader || !name) return KI_STATUS_BAD_ARGUMENT;
  KcTagManager *manager = KcTagManager::Instance();
  KtNat32 ignored = 0;
  const KtInt32 id =
      manager ? find_name(name, &ignored, [manager](const char *n) { return manager->GetElemId(n); }) : -1;
  return reader->SAX2EndElement(static_cast<KtNat32>(id) & KI_KVA_TAG_MASK);
}

KtStatus KvSAX2ElementContents(KcTxtReader *reader, const char *text) noexcept {
  if (!reader || !text) return KI_STATUS_BAD_ARGUMENT;
  KcTagIntBase *interpreter = reader->TopInterpreter();
  if (!interpreter) return KI_STATUS_FAIL;
  if (!interpreter->HasContents()) return 0;
  KtNat32 code = interpreter->GetContentsType();
  if (!code) code = reader->GetNameType();
  if (!code) return KI_STATUS_FAIL;  // untyped contents need a type prefix
  KtData cell;
  const KtStatus status = parse_value(text, code, &cell);
  if (status) return status;
  return reader->SAX2ElementContents(&cell);
}

KtStatus KvSAX2EndOfFile(KcTxtReader *reader) noexcept {
  return reader ? reader->SAX2EndOfFile() : KI_STATUS_BAD_ARGUMENT;
}

KtStatus KvSAX2Error(KtBoolean fatal, const char *message) noexcept {
  KiDiagnosticBegin(fatal ? kStatusError : KI_STATUS_WARNING,
                    fatal ? KV_LA_MSG_XML_FATAL : KV_LA_MSG_XML_WARNING, KI_MODULE_KVAIO);
  KiDiagnosticString(message ? message : "");
  KiDiagnosticEnd();
  return 0;
}

KtStatus KvSetXMLSchemaLocation(const char *location) noexcept {
  s_schema_location = location;
  return 0;
}

const char *KvGetXMLSchemaLocation(void) noexcept { return s_schema_location; }
