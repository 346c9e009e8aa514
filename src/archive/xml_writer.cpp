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
** token. Control characters are written as the reference of 255 followed
** by two hexadecimal digits, the form the reader decodes; other bytes pass
** unchanged, so text is expected in UTF-8.
*/
#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "archive/kva_private.h"
#include "archive/xml_private.h"
#include "ki/data.h"
#include "ki/kva_source.h"
#include "ki/kva_text.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr const char *kIndentUnit = "   ";

// The text form of a number in a small buffer.
struct Decimal {
  char text[16];
  explicit Decimal(KtNat32 value) { std::snprintf(text, sizeof text, "%" PRIu32, value); }
};

}  // namespace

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

KtStatus KcTxtWriter::WriteIndent() noexcept {
  KtStatus status = 0;
  for (KtNat32 i = 0; i < m_indent; ++i) status |= Write(kIndentUnit);
  return status;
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
        if (c < 0x20 && c != '\n' && c != '\r') {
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
  KtStatus status = 0;
  if (type) status |= Put(KiTypeGetTypeName(type), "_");
  return status | Write(interpreter->GetName());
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
  char *text = kv_la_write_data(value);
  if (!text) return 0;  // an empty array or a kind without text: no text
  const KtStatus status = WriteXMLString(text);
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
      if (declaration->GetType() == 0) status |= Put(KiTypeGetTypeName(value->GetData()->type), "_");
      status |= Put(declaration->GetName(), "=\"");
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
      char *text = kv_la_write_data(contents->GetData());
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
