/*
** The XML writer of the tagged archive (KcTxtWriter).
**
** It receives the same element events as the binary writer and writes them
** as an indented XML document into a text data source: one XML element per
** archive element, attributes under their declared names, values in their
** text forms, enumeration and bit names as entity references of the
** exported DTD. Element contents follow the start tag: a string as escaped
** text on the same line, any other value inside a CDATA section.
**
** Repeated objects become empty elements carrying the reference index of
** the first, through the data source's reference maps (as in the binary
** form). The writer holds one element stack node per open element; writes
** go straight to the source, so the workload is one source write per
** token. LF and CR are written as character references (a parser would
** otherwise normalise them away); other control characters as the
** reference of 255 followed by two hexadecimal digits, the form the reader
** decodes; other bytes pass unchanged, so text is expected in UTF-8.
** Declared names that are no XML names are escaped ("_xHH_") so that the
** document stays well-formed; legal names are written as declared.
*/
#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/kva/kva_private.h"
#include "archive/kva/source_private.h"
#include "archive/kva/xml/xml_private.h"
#include "ki/data.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr const char *kIndentUnit = "   ";

// The text form of a number in a small buffer.
struct Decimal {
  char text[16];
  explicit Decimal(KtNat32 value) { std::snprintf(text, sizeof text, "%" PRIu32, value); }
};

// One UTF-8 sequence at p: its code point and length, or 0 for bytes that
// are no well-formed sequence (each then stands alone).
size_t utf8_next(const unsigned char *p, uint32_t *cp) {
  if (p[0] < 0x80) return *cp = p[0], 1;
  const size_t n = p[0] >= 0xF0 && p[0] < 0xF5 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 && p[0] < 0xE0 ? 2 : 0;
  if (!n) return 0;
  uint32_t c = p[0] & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return *cp = c, n;
}

// NameStartChar and NameChar of XML 1.0 (fifth edition).
bool name_start(uint32_t c) {
  return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
bool name_char(uint32_t c) {
  return name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// "KtInt32_" for a type-prefixed name; nothing for code 0 or an unknown one.
std::string type_prefix(KtNat32 code) {
  const char *type = code ? KiTypeGetTypeName(code) : nullptr;
  return type ? std::string(type) + "_" : std::string();
}

bool is_upper_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// "_xHH_" at p.
bool is_escape(const unsigned char *p) {
  return p[0] == '_' && p[1] == 'x' && is_upper_hex(p[2]) && is_upper_hex(p[3]) && p[4] == '_';
}

bool legal_name(const unsigned char *p) {
  if (!*p) return false;
  for (bool first = true; *p; first = false) {
    uint32_t c;
    const size_t n = utf8_next(p, &c);
    if (!n || !(first ? name_start(c) : name_char(c))) return false;
    p += n;
  }
  return true;
}

}  // namespace

std::string kv_la_xml_name(const char *name) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name ? name : "");
  if (legal_name(p)) return name;  // the common case, byte for byte
  std::string out;
  char escape[8];
  for (bool first = true; *p; first = false) {
    uint32_t c;
    size_t n = utf8_next(p, &c);
    const bool keep = n && (first ? name_start(c) : name_char(c)) && !is_escape(p);
    if (!n) n = 1;
    if (keep) {
      out.append(reinterpret_cast<const char *>(p), n);
    } else {
      for (size_t i = 0; i < n; ++i) {
        std::snprintf(escape, sizeof escape, "_x%02X_", static_cast<unsigned>(p[i]));
        out += escape;
      }
    }
    p += n;
  }
  return out.empty() ? "_x_" : out;  // an empty name still needs a start character
}

bool kv_la_xml_name_decode(const char *name, std::string *decoded) {
  if (!name) return false;
  if (std::strcmp(name, "_x_") == 0) return decoded->clear(), true;
  bool any = false;
  decoded->clear();
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p;) {
    if (is_escape(p)) {
      auto hex = [](unsigned char h) { return h <= '9' ? h - '0' : h - 'A' + 10; };
      *decoded += static_cast<char>(hex(p[2]) * 16 + hex(p[3]));
      p += 5;
      any = true;
    } else {
      *decoded += static_cast<char>(*p++);
    }
  }
  return any;
}

KcTxtWriter::KcTxtWriter(KcDataSource *source) noexcept
    : KcWriter(source), _idStack(nullptr), m_pending_index(0), m_indent(0), m_indent_end_tag(1) {}

KcTxtWriter::~KcTxtWriter() {
  while (StackNode *node = _idStack) {
    _idStack = node->next;
    KiDeallocate(node);
  }
}

KtStatus KcTxtWriter::Write(const char *bytes, size_t length) noexcept {
  if (!m_source) return KI_STATUS_FAIL;
  return length ? m_source->WriteRaw(static_cast<const void *>(bytes), length) : 0;
}

KtStatus KcTxtWriter::Write(const char *text) noexcept { return text ? Write(text, std::strlen(text)) : 0; }

// Indentation stops deepening at 64 levels: elements nested 10^5 deep (the
// strips of a mesh) would otherwise make the text quadratic in their count.
KtStatus KcTxtWriter::WriteIndent() noexcept {
  constexpr KtNat32 kDeepest = 64, kUnit = 3;
  static_assert(kUnit == std::char_traits<char>::length(kIndentUnit));
  static constexpr char kSpaces[kDeepest * kUnit + 1] =
      "                                                                "
      "                                                                "
      "                                                                ";
  static_assert(std::char_traits<char>::length(kSpaces) == kDeepest * kUnit);
  return Write(kSpaces, size_t(std::min(m_indent, kDeepest)) * kUnit);
}

// Runs of plain bytes go out in one piece; the five markup characters as
// their predefined entities; control characters other than LF and CR as
// the reference of 255 and two hexadecimal digits.
KtStatus KcTxtWriter::WriteXMLString(const char *text) noexcept {
  if (!text) return 0;
  KtStatus status = 0;
  const char *run = text;
  for (const char *p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const char *entity = nullptr;
    char control[16];
    switch (c) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&apos;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      default:
        // Attribute-value normalisation would turn raw LF and CR into
        // blanks, and line-end handling CR into LF: references survive.
        if (c == '\n') entity = "&#10;";
        else if (c == '\r') entity = "&#13;";
        else if (c < 0x20) {
          std::snprintf(control, sizeof control, "&#%d;%.2X", 255, static_cast<unsigned>(c));
          entity = control;
        }
    }
    if (!entity) continue;
    status |= Write(run, static_cast<size_t>(p - run));
    status |= Write(entity);
    run = p + 1;
  }
  return status | Write(run);
}

KtStatus KcTxtWriter::WriteTagName(KtNat32 id, KtNat32 type) noexcept {
  KcTagIntBase *interpreter = KcTagManager::Find(id);
  if (!interpreter || !interpreter->GetName()) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const std::string name = type_prefix(type) + interpreter->GetName();
  const std::string xml = kv_la_xml_name(name.c_str());
  return Write(xml.data(), xml.size());
}

KtStatus KcTxtWriter::WriteTagHeader(KtNat32 word, KtNat32 type) noexcept {
  KtStatus status = WriteIndent();
  status |= Write("<");
  status |= WriteTagName(word & KI_KVA_TAG_MASK, type);
  if (m_system.group & 0xFFu) {
    status |= Write("\n");
    status |= WriteIndent();
    status |= Put("_group_id", "=\"", Decimal(m_system.group & 0xFFu).text, "\"");
  }
  if (m_pending_index) {
    status |= Put(" ", "_ref", "=\"", Decimal(m_pending_index).text, "\"");
    m_pending_index = 0;
  }
  return status;
}

KtStatus KcTxtWriter::InitWrite(KcDataSourceAddress *) noexcept {
  if (!m_source) return KI_STATUS_FAIL;
  if (!m_source->IsOpenWrite() && m_source->OpenWrite()) return KI_STATUS_FAIL;
  m_indent = 0;
  return Put("<?xml version='1.0'?>", "\n\n", "<!DOCTYPE KVARoot SYSTEM \"", KvKVADTDGetFileName(), "\">", "\n\n");
}

KtStatus KcTxtWriter::SAX2SystemAttributes(KvSystemAttributes &attributes) noexcept {
  return KcWriter::SAX2SystemAttributes(attributes);
}

// An enumeration value as its name's entity, a bit field as the entities of
// the names that cover its bits; what no name covers follows in decimal.
KtStatus KcTxtWriter::WriteValue(const KcTagArg *declaration, const KtData *value) noexcept {
  const KcTagArgEx *extended =
      declaration && declaration->IsExtended() ? static_cast<const KcTagArgEx *>(declaration) : nullptr;
  const KtEnumerationValue *names = extended ? extended->GetEnumerationTable() : nullptr;
  if (names && value->type == KI_TYPE_ENUM) {
    const char *name = extended->GetEnumerationName(value->value.n32);
    if (name) return Put("&", name, ";");
    return Write(Decimal(value->value.n32).text);
  }
  if (names && value->type == KI_TYPE_BITFIELD) {
    const KtNat32 bits = value->value.n32;
    KtStatus status = 0;
    bool any = false;
    KtNat32 written = 0;
    if (bits == 0) {
      const char *zero = extended->GetEnumerationName(0);
      if (zero) return Put("&", zero, ";");
    }
    for (const KtEnumerationValue *e = names; e->name; ++e) {
      if (!(e->value & bits & ~written)) continue;
      status |= Put(any ? " | &" : "&", e->name, ";");
      written |= e->value;
      any = true;
    }
    if (bits == 0 || (bits & ~written)) status |= Put(any ? " | " : "", Decimal(bits).text);
    return status;
  }
  if (value->type == KI_TYPE_STRING) return WriteXMLString(value->value.str);
  char *text = nullptr;
  KtStatus status = kv_la_value_text(value, &text);
  if (!text) return status;  // empty, no text form or no memory
  status |= WriteXMLString(text);
  KiDeallocate(text);
  return status;
}

KtStatus KcTxtWriter::SAX2StartElement(KtNat32 word, KcTagAttributes *attributes) noexcept {
  KcTagIntBase *interpreter = KcTagManager::Find(word);
  if (!interpreter || !m_source) return KI_STATUS_FAIL;
  KcTagAttrValue *contents = attributes ? attributes->GetAttrValue(KI_KVA_CONTENTS) : nullptr;
  const KtNat32 type = contents && interpreter->GetContentsType() == 0 ? contents->GetData()->type : 0;

  KtStatus status = 0;
  StackNode *node = static_cast<StackNode *>(KiAllocate(sizeof(StackNode)));
  if (node) {
    *node = {word & KI_KVA_TAG_MASK, type, _idStack};
    _idStack = node;
  } else {
    status |= KI_STATUS_NO_MEMORY;  // the end tag then falls back to the word's name
  }
  status |= WriteTagHeader(word, type);
  if (!attributes) {
    status |= Write(">\n");
  } else {
    ++m_indent;
    for (KcElement *e = attributes->GetFirst(); e; e = attributes->GetNext()) {
      KcTagAttrValue *value = static_cast<KcTagAttrValue *>(e);
      if (value->GetId() == KI_KVA_CONTENTS) continue;
      const KcTagArg *declaration = interpreter->GetAttribute(value->GetId());
      if (!declaration || !declaration->GetName()) {
        status |= KI_STATUS_WARNING;  // nothing to name it by
        continue;
      }
      status |= Write("\n");
      status |= WriteIndent();
      const std::string name =
          (declaration->GetType() ? std::string() : type_prefix(value->GetData()->type)) + declaration->GetName();
      const std::string xml = kv_la_xml_name(name.c_str());
      status |= Write(xml.data(), xml.size());
      status |= Write("=\"");
      status |= WriteValue(declaration, value->GetData());
      status |= Write("\"");
    }
    --m_indent;
    status |= Write(">");
    if (!contents) {
      status |= Write("\n");
    } else if (contents->GetData()->type == KI_TYPE_STRING) {
      status |= WriteXMLString(contents->GetData()->value.str);
      m_indent_end_tag = 0;
    } else {
      char *text = nullptr;
      status |= kv_la_value_text(contents->GetData(), &text);
      status |= Put("\n<![CDATA[\n", text, "\n]]>\n");
      KiDeallocate(text);
    }
  }
  ++m_indent;
  return status | KcWriter::SAX2StartElement(word, attributes);
}

KtStatus KcTxtWriter::SAX2EndElement(KtNat32 word) noexcept {
  if (!m_source) return KI_STATUS_FAIL;
  if (m_indent) --m_indent;
  KtStatus status = 0;
  if (m_indent_end_tag) status |= WriteIndent();
  else m_indent_end_tag = 1;
  StackNode *top = _idStack;
  const KtNat32 id = word == KI_KVA_TAG_NONE && top ? top->tag : word & KI_KVA_TAG_MASK;
  status |= Write("</");
  status |= WriteTagName(id, top ? top->type : 0);
  status |= Write(">\n");
  if (top) {
    _idStack = top->next;
    KiDeallocate(top);
  }
  return status | KcWriter::SAX2EndElement(word);
}

KtStatus KcTxtWriter::WriteReference(KtNat32 word, void *object) noexcept {
  if (!m_source) return KI_STATUS_FAIL;
  KcTagIntBase *interpreter = KcTagManager::Find(word);
  const KtNat32 map = interpreter ? interpreter->GetMapNumber() : 0;
  KtStatus status = interpreter ? 0 : KI_STATUS_WARNING;
  uintptr_t index = 0;
  if (m_source->MapFind(map, reinterpret_cast<uintptr_t>(object), &index) == 0) {
    m_pending_index = static_cast<KtNat32>(index);
    status |= WriteTagHeader(word, 0);
    return status | Write("/>\n");
  }
  KtNat32 fresh = 0;
  const KtStatus entered = m_source->EnterReference(map, reinterpret_cast<uintptr_t>(object), &fresh);
  if (entered) return status | entered;
  m_pending_index = fresh;
  return status | KI_STATUS_WARNING;  // write it in full; its header carries the index
}

// A child met by reference while converting: an empty element with its
// index (closed here, so that the document stays well-formed).
KtStatus KcTxtWriter::AddChild(void *, KtNat32 word, KvSystemAttributes &attributes) noexcept {
  if (!m_source) return KI_STATUS_FAIL;
  m_pending_index = attributes.reference_index;
  m_system = attributes;
  const KtStatus status = WriteTagHeader(word, 0);
  return status | Write("/>\n");
}

KtStatus KcTxtWriter::AddIdxToPointerMap(void *, KtNat32 index, KtNat32 map, KcDataSource *source) noexcept {
  if (index == 0xFFFFFFFFu) return 0;
  if (!source) return KI_STATUS_BAD_ARGUMENT;
  source->NextIndex();
  return source->MapInsert(map, index, index);
}

// "--" may not stand inside a comment: a blank goes between two dashes.
KtStatus KcTxtWriter::WriteComment(const char *text) noexcept {
  if (!text) return KI_STATUS_BAD_ARGUMENT;
  if (!m_source) return KI_STATUS_FAIL;
  KtStatus status = WriteIndent();
  status |= Write("<!-- ");
  const char *run = text;
  for (const char *p = text; *p; ++p) {
    if (p[0] == '-' && p[1] == '-') {
      status |= Write(run, static_cast<size_t>(p - run + 1));
      status |= Write(" ");
      run = p + 1;
    }
  }
  status |= Write(run);
  return status | Write(" -->\n");
}
