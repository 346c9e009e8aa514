/*
** Descriptions of the archive vocabulary of the running system: the DTD of
** entity declarations through which XML archives name enumeration values
** and bits, and an XML schema of every declared element.
**
** Both are built from the tag manager's interpreters when asked for; the
** work is one pass over the interpreters and their declarations per part
** (the schema's type descriptions follow related interpreters depth first,
** each interpreter once). The file names carry the newest interpreter
** version and live in per-thread buffers that the next call rebuilds.
** Exports read the tag manager without locks: one thread at a time.
**
** The schema describes documents as a validator reads them, with the
** DTD's entities replaced: an enumeration attribute holds a number (its
** name's entity, or the decimal value the writer uses where no name
** fits), so its type lists the named numbers and admits any 32-bit
** unsigned number. Every named element is declared globally, so that any
** element of an archive, one with children included, can be a document's
** root and open content finds its children. "Entity" is declared only as
** one of them: a declaration of a type no interpreter describes would
** keep the schema from compiling. An element with typed contents that
** also carries attributes extends its contents' type, as a simple type
** cannot hold them.
*/
#include <cassert>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <set>

#include "archive/kva/kva_private.h"
#include "archive/kva/xml/xml_private.h"
#include "ki/data.h"
#include "ki/file.h"
#include "ki/kva_text.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "ki/version.h"

namespace {

constexpr const char *kOuter = "   ";
constexpr const char *kInner = "      ";
constexpr const char *kXsd = "xsd:";
constexpr KtVersion kIgnoredVersion = 0xFFFFF0FFu;  // -3841: a marker, not a version
constexpr size_t kNameSize = 128;

// The value types the schema offers where a declaration leaves the type open.
constexpr KtNat32 kValueTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 33, 34, 39, 42, 43, 44, 45, 48, 49};

thread_local char t_dtd_name[kNameSize];
thread_local char t_schema_name[kNameSize];

// "kva" + version text with "_" for "." + suffix.
const char *build_name(char *buffer, const char *suffix) {
  KtVersion newest = 0;
  bool any = false;
  if (KcTagManager *manager = KcTagManager::Instance()) {
    for (KcElement *e = manager->GetFirst(); e; e = manager->GetNext()) {
      const KtVersion v = static_cast<KcTagIntBase *>(e)->GetVersion();
      if (v == kIgnoredVersion) continue;
      if (!any || static_cast<KtInt32>(v) > static_cast<KtInt32>(newest)) newest = v;
      any = true;
    }
  }
  KtString text = nullptr;
  if (KiVersionToString(newest, &text) || !text) text = const_cast<char *>("");
  std::snprintf(buffer, kNameSize, "kva%s%s", text, suffix);
  for (char *p = buffer; *p; ++p)
    if (*p == '.' && std::strcmp(p, suffix) != 0) *p = '_';
  return buffer;
}

const KcTagArgEx *named_declaration(KcElement *e, KtNat32 type) {
  const KcTagArg *declaration = static_cast<KcTagArg *>(e);
  if (!declaration->IsExtended() || declaration->GetType() != type) return nullptr;
  const KcTagArgEx *extended = static_cast<const KcTagArgEx *>(declaration);
  return extended->GetEnumerationTable() && extended->GetEnumerationTable()->name ? extended : nullptr;
}

KtStatus write_dtd(FILE *file) {
  KcTagManager *manager = KcTagManager::Instance();
  if (!manager) return KI_STATUS_NO_MEMORY;
  KtStatus status = 0;
  for (KtNat32 type : {KtNat32(KI_TYPE_ENUM), KtNat32(KI_TYPE_BITFIELD)}) {
    for (KcElement *i = manager->GetFirst(); i; i = manager->GetNext()) {
      KcTagIntBase *interpreter = static_cast<KcTagIntBase *>(i);
      for (KcElement *a = interpreter->GetFirst(); a; a = interpreter->GetNext()) {
        const KcTagArgEx *declaration = named_declaration(a, type);
        if (!declaration) continue;
        for (const KtEnumerationValue *v = declaration->GetEnumerationTable(); v->name; ++v)
          if (std::fprintf(file, "<!ENTITY %s \"%" PRIu32 "\">\n", v->name, v->value) < 0) status |= KI_STATUS_FAIL;
        if (std::fputs("\n", file) < 0) status |= KI_STATUS_FAIL;
      }
    }
  }
  return status;
}

// The schema writer: one file, the described marks of one export.
class SchemaWriter {
 public:
  explicit SchemaWriter(FILE *file, KcTagManager *manager) : m_file(file), m_manager(manager) {}
  KtStatus Write();

 private:
  void Print(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void Enumerations();
  void FixedTypes();
  void Describe(KcTagIntBase *interpreter);
  void DescribeRelated(KcTagIntBase *interpreter);
  void ChildrenPart(KcTagIntBase *interpreter, bool open_content);
  void AttributesPart(KcTagIntBase *interpreter);
  void ElementDeclarations();
  KcTagIntBase *WithContentsType(KtNat32 type);

  FILE *m_file;
  KcTagManager *m_manager;
  std::set<KtNat32> m_described;
  KtStatus m_status = 0;
};

void SchemaWriter::Print(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  if (std::vfprintf(m_file, format, arguments) < 0) m_status |= KI_STATUS_FAIL;
  va_end(arguments);
}

// The list type of a value of several numbers, whose length then counts
// numbers: a restriction of the number type itself, a string, would count
// characters. Null for every other type.
const char *numbers_list(KtNat32 type) {
  switch (type) {
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT: case KI_TYPE_HPOINT: case KI_TYPE_COLOUR4:
    case KI_TYPE_BOUNDS: case KI_TYPE_COMPLEX:
      return "KtFloatList";
    case KI_TYPE_DOUBLE_POINT: case KI_TYPE_DOUBLE_VECTOR:
      return "KtDoubleList";
    default:
      return nullptr;
  }
}

bool untyped_contents(KcTagIntBase *interpreter) {
  return interpreter->HasContents() && interpreter->GetContentsType() == 0;
}

bool has_children(KcTagIntBase *interpreter) { return interpreter->GetFirstChildElemenet() != 0; }

bool has_attributes(KcTagIntBase *interpreter) {
  for (KcElement *a = interpreter->GetFirst(); a; a = interpreter->GetNext())
    if (a->GetId() != KI_KVA_CONTENTS) return true;
  return false;
}

KcTagIntBase *SchemaWriter::WithContentsType(KtNat32 type) {
  if (!type) return nullptr;
  // Callers are never inside a walk of the manager (see Write).
  KcTagIntBase *found = nullptr;
  for (KcElement *e = m_manager->GetFirst(); e; e = m_manager->GetNext()) {
    KcTagIntBase *candidate = static_cast<KcTagIntBase *>(e);
    if (!found && candidate->HasContents() && candidate->GetContentsType() == type) found = candidate;
  }
  return found;
}

void SchemaWriter::Enumerations() {
  Print("\n<!-- Enumeration definitions -->\n");
  for (KcElement *i = m_manager->GetFirst(); i; i = m_manager->GetNext()) {
    KcTagIntBase *interpreter = static_cast<KcTagIntBase *>(i);
    for (KcElement *a = interpreter->GetFirst(); a; a = interpreter->GetNext()) {
      const KcTagArgEx *declaration = named_declaration(a, KI_TYPE_ENUM);
      if (!declaration) continue;
      // The named numbers first, for editors that offer them.
      Print("<%ssimpleType name=\"%s%sEnum\">\n", kXsd, interpreter->GetName(), declaration->GetName());
      Print("%s<%sunion memberTypes=\"%sunsignedInt\">\n", kOuter, kXsd, kXsd);
      Print("%s<%ssimpleType>\n", kInner, kXsd);
      Print("%s%s<%srestriction base=\"%sstring\">\n", kInner, kOuter, kXsd, kXsd);
      for (const KtEnumerationValue *v = declaration->GetEnumerationTable(); v->name; ++v)
        Print("%s%s<%senumeration value=\"%" PRIu32 "\"/>\n", kInner, kInner, kXsd, v->value);
      Print("%s%s</%srestriction>\n", kInner, kOuter, kXsd);
      Print("%s</%ssimpleType>\n", kInner, kXsd);
      Print("%s</%sunion>\n", kOuter, kXsd);
      Print("</%ssimpleType>\n", kXsd);
      Print("\n");
    }
  }
}

void SchemaWriter::FixedTypes() {
  Print("\n<!-- Type definitions -->\n");
  for (const char *name : {"KtInt16", "KtNat16", "KtGenericPtr"}) {
    Print("%s<%ssimpleType name=\"%s\">\n", kOuter, kXsd, name);
    Print("%s<%srestriction base=\"%sstring\">\n", kInner, kXsd, kXsd);
    Print("%s</%srestriction>\n", kInner, kXsd);
    Print("%s</%ssimpleType>\n", kOuter, kXsd);
    Print("%s<%ssimpleType name=\"%sList\">\n", kOuter, kXsd, name);
    Print("%s<%slist itemType=\"%s\"/>\n", kInner, kXsd, name);
    Print("%s</%ssimpleType>\n\n", kOuter, kXsd);
  }
}

// The interpreters an interpreter's description names: that of its
// contents' base type, those of its attributes' types, its children.
void SchemaWriter::DescribeRelated(KcTagIntBase *interpreter) {
  const KtNat32 contents = interpreter->GetContentsType();
  if (contents)
    if (KcTagIntBase *base = WithContentsType(KiTypeGetBaseType(contents))) Describe(base);
  std::set<KtNat32> types;
  for (KcElement *a = interpreter->GetFirst(); a; a = interpreter->GetNext())
    if (a->GetId() != KI_KVA_CONTENTS) types.insert(static_cast<KcTagArg *>(a)->GetType());
  for (KtNat32 type : types)
    if (KcTagIntBase *related = WithContentsType(type)) Describe(related);
  std::set<KtNat32> children;
  for (KtBoolean more = interpreter->GetFirstChildElemenet(); more; more = interpreter->GetNextChildElemenet())
    children.insert(static_cast<KtNat32>(interpreter->GetChildElementId()));
  for (KtNat32 child : children)
    if (KcTagIntBase *c = KcTagManager::Find(child)) Describe(c);
}

void SchemaWriter::ChildrenPart(KcTagIntBase *interpreter, bool open_content) {
  if (!has_children(interpreter)) {
    if (!open_content) return;
    Print("%s<%ssequence minOccurs=\"0\" maxOccurs=\"unbounded\">\n", kInner, kXsd);
    Print("%s%s<%sany minOccurs=\"0\"/>\n", kInner, kOuter, kXsd);
    Print("%s</%ssequence>\n", kInner, kXsd);
    return;
  }
  Print("%s<%schoice minOccurs=\"0\" maxOccurs=\"unbounded\">\n", kInner, kXsd);
  for (KtBoolean more = interpreter->GetFirstChildElemenet(); more; more = interpreter->GetNextChildElemenet()) {
    KcTagIntBase *child = KcTagManager::Find(static_cast<KtNat32>(interpreter->GetChildElementId()));
    if (!child || !child->GetName()) continue;
    if (untyped_contents(child)) {
      for (KtNat32 type : kValueTypes) {
        const char *t = KiTypeGetTypeName(type);
        Print("%s<%selement name=\"%s_%s\" type=\"%s_%s\"/>\n", kInner, kXsd, t, child->GetName(), t, child->GetName());
      }
    } else {
      Print("%s<%selement name=\"%s\" type=\"%s\"/>\n", kInner, kXsd, child->GetName(), child->GetName());
    }
  }
  Print("%s</%schoice>\n", kInner, kXsd);
}

void SchemaWriter::AttributesPart(KcTagIntBase *interpreter) {
  if (!has_attributes(interpreter)) {
    Print("%s<%sanyAttribute processContents=\"skip\"/>\n", kInner, kXsd);
    return;
  }
  Print("%s<%sattribute name=\"_ref\" use =\"optional\"/>\n", kInner, kXsd);
  Print("%s<%sattribute name=\"_group_id\" use =\"optional\"/>\n", kInner, kXsd);
  for (KcElement *a = interpreter->GetFirst(); a; a = interpreter->GetNext()) {
    const KcTagArg *declaration = static_cast<KcTagArg *>(a);
    const char *name = declaration->GetName();
    if (declaration->GetId() == KI_KVA_CONTENTS || !name) continue;
    const KtNat32 type = declaration->GetType();
    if (type == 0) {
      for (KtNat32 value_type : kValueTypes) {
        const char *t = KiTypeGetTypeName(value_type);
        Print("%s<%sattribute name=\"%s_%s\" type=\"%s\"/>\n", kInner, kXsd, t, name, t);
      }
    } else if (std::strcmp(name, "xmlns:xsi") == 0) {
      Print("%s<%sattribute name=\"xsi\" type=\"KtString\"/>\n", kInner, kXsd);
    } else if (std::strcmp(name, "xsi:noNamespaceSchemaLocation") == 0) {
      Print("%s<%sattribute name=\"noNamespaceSchemaLocation\" type=\"KtString\"/>\n", kInner, kXsd);
    } else if (declaration->IsExtended()) {
      const KcTagArgEx *extended = static_cast<const KcTagArgEx *>(declaration);
      Print("%s<%sattribute name=\"%s\"", kInner, kXsd, name);
      if (named_declaration(a, KI_TYPE_ENUM)) Print(" type=\"%s%sEnum\"", interpreter->GetName(), name);
      else Print(" type=\"%s\"", kv_la_xml_type_name(type));
      if (extended->GetFlags()) {
        Print(" use = \"%s\"", "required");
      } else {
        Print(" use = \"%s\"", "optional");
        const KtData *value = extended->GetDefault();
        // An enumeration's default is its number, as documents carry it.
        if (value->type != 0 && value->type != KI_TYPE_GENERIC_PTR) {
          char *text = kv_la_write_data(value);
          Print(" default = \"%s\"", text ? text : "");
          KiDeallocate(text);
        }
      }
      Print("/>\n");
    } else {
      Print("%s<%sattribute name=\"%s\" type=\"%s\"/>\n", kInner, kXsd, name, kv_la_xml_type_name(type));
    }
  }
}

void SchemaWriter::Describe(KcTagIntBase *interpreter) {
  if (!interpreter->GetName() || !m_described.insert(interpreter->GetId()).second) return;
  const char *name = interpreter->GetName();
  if (!interpreter->HasContents()) {
    DescribeRelated(interpreter);
    Print("%s<%scomplexType name=\"%s\">\n", kOuter, kXsd, name);
    ChildrenPart(interpreter, true);
    AttributesPart(interpreter);
    Print("%s</%scomplexType>\n", kOuter, kXsd);
    Print("\n");
    return;
  }
  const KtNat32 t = interpreter->GetContentsType();
  if (t == 0) {
    for (KtNat32 type : kValueTypes) {
      Print("%s<%scomplexType name=\"%s_%s\" mixed=\"true\">\n", kOuter, kXsd, KiTypeGetTypeName(type), name);
      ChildrenPart(interpreter, true);
      AttributesPart(interpreter);
      Print("%s</%scomplexType>\n", kOuter, kXsd);
      Print("\n");
    }
    return;
  }
  const KtNat32 base = KiTypeGetBaseType(t);
  // A value element (named as its contents' type) stays the simple type others name.
  const bool attributed = has_attributes(interpreter) && !has_children(interpreter) &&
                          std::strcmp(name, kv_la_xml_type_name(t)) != 0;
  if ((base != t && KiTypeGetTransferType(t) != t && KiTypeGetTypeSize(t) == KiTypeGetTypeSize(base)) || attributed) {
    DescribeRelated(interpreter);
    const bool complex = has_children(interpreter);
    const char *content = complex ? "complexContent" : "simpleContent";
    Print("%s<%scomplexType name=\"%s\">\n", kOuter, kXsd, name);
    Print("%s<%s%s>\n", kOuter, kXsd, content);
    if (std::strcmp(name, "KtImage") == 0) Print("%s<%sextension base=\"%sstring\">\n", kOuter, kXsd, kXsd);
    else Print("%s<%sextension base=\"%s\">\n", kOuter, kXsd, kv_la_xml_type_name(t));
    ChildrenPart(interpreter, false);
    AttributesPart(interpreter);
    Print("%s</%sextension>\n", kOuter, kXsd);
    Print("%s</%s%s>\n", kOuter, kXsd, content);
    Print("%s</%scomplexType>\n", kOuter, kXsd);
    Print("\n");
    return;
  }
  Print("%s<%ssimpleType name=\"%s\">\n", kOuter, kXsd, name);
  const KtNat32 base_size = KiTypeGetTypeSize(base);
  if (KiTypeGetTypeSize(t) == base_size) {
    Print("%s<%srestriction base=\"%sstring\">\n", kInner, kXsd, kXsd);
    Print("%s</%srestriction>\n", kInner, kXsd);
    Print("%s</%ssimpleType>\n", kOuter, kXsd);
    Print("%s<%ssimpleType name=\"%sList\">\n", kOuter, kXsd, name);
    Print("%s<%slist itemType=\"%s\"/>\n", kInner, kXsd, name);
  } else {
    const char *numbers = numbers_list(t);
    Print("%s<%srestriction base=\"%s\">\n", kInner, kXsd, numbers ? numbers : kv_la_xml_type_name(base));
    if (base_size) Print("%s<%slength value=\"%d\"/>\n", kInner, kXsd, static_cast<int>(KiTypeGetTypeSize(t) / base_size));
    Print("%s</%srestriction>\n", kInner, kXsd);
  }
  Print("%s</%ssimpleType>\n\n", kOuter, kXsd);
}

void SchemaWriter::ElementDeclarations() {
  Print("\n<!-- Element declarations -->\n");
  for (KcElement *i = m_manager->GetFirst(); i; i = m_manager->GetNext()) {
    KcTagIntBase *interpreter = static_cast<KcTagIntBase *>(i);
    const char *name = interpreter->GetName();
    if (!name) continue;
    if (!untyped_contents(interpreter)) {
      Print("%s<%selement name=\"%s\" type=\"%s\"/>\n", kOuter, kXsd, name, name);
      continue;
    }
    for (KtNat32 type : kValueTypes) {
      const char *t = KiTypeGetTypeName(type);
      Print("%s<%selement name=\"%s_%s\" type=\"%s_%s\"/>\n", kOuter, kXsd, t, name, t, name);
    }
  }
}

KtStatus SchemaWriter::Write() {
  Print("<%sschema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n\n", kXsd);
  Enumerations();
  FixedTypes();
  // Describe may walk the manager itself: take the interpreters first.
  KtNat32 count = m_manager->GetCount();
  KcTagIntBase **all = static_cast<KcTagIntBase **>(KiAllocate((count + 1) * sizeof(KcTagIntBase *)));
  if (!all) return m_status | KI_STATUS_NO_MEMORY;
  KtNat32 n = 0;
  for (KcElement *i = m_manager->GetFirst(); i && n < count; i = m_manager->GetNext())
    all[n++] = static_cast<KcTagIntBase *>(i);
  m_described.clear();
  for (KtNat32 k = 0; k < n; ++k) Describe(all[k]);
  KiDeallocate(all);
  ElementDeclarations();
  Print("\n</%sschema>\n", kXsd);
  return m_status;
}

// Opens folder/name for writing, runs write, closes.
template <class F>
KtStatus export_file(const char *folder, const char *name, F write) {
  char path[4096];
  if (std::snprintf(path, sizeof path, "%s/%s", folder ? folder : ".", name) >= static_cast<int>(sizeof path))
    return KI_STATUS_BAD_ARGUMENT;
  FILE *file = KiFileOpen(path, 2);
  if (!file) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = write(file);
  return status | (KiFileClose(file) ? KI_STATUS_FAIL : 0);
}

}  // namespace

const char *kv_la_xml_type_name(KtNat32 code) noexcept {
  switch (code) {
    case KI_TYPE_INT32_ARRAY: return "KtInt32List";
    case KI_TYPE_NAT32_ARRAY: return "KtNat32List";
    case KI_TYPE_FLOAT_ARRAY: return "KtFloatList";
    case KI_TYPE_DOUBLE_ARRAY: return "KtDoubleList";
    case KI_TYPE_ENUM_ARRAY: return "KtEnumList";
    case KI_TYPE_GENERIC_PTR_ARRAY: return "KtGenericPtrList";
    case KI_TYPE_INT16_ARRAY: return "KtInt16List";
    case KI_TYPE_NAT16_ARRAY: return "KtNat16List";
    case KI_TYPE_BITFIELD_ARRAY: return "KtBitfieldList";
    case KI_TYPE_NAT8_ARRAY: return "KtNat8List";
    default: return KiTypeGetTypeName(code);
  }
}

const char *KvKVADTDGetFileName(void) noexcept { return build_name(t_dtd_name, ".dtd"); }
const char *KvKVAXMLSchemaGetFileName(void) noexcept { return build_name(t_schema_name, ".xsd"); }

KtStatus KvKVADTDExport(const char *folder) noexcept {
  return export_file(folder, KvKVADTDGetFileName(), write_dtd);
}

KtStatus KvKVAXMLSchemaExport(const char *folder) noexcept {
  KcTagManager *manager = KcTagManager::Instance();
  if (!manager) return KI_STATUS_NO_MEMORY;
  try {
    return export_file(folder, KvKVAXMLSchemaGetFileName(), [manager](FILE *file) {
      SchemaWriter writer(file, manager);
      return writer.Write();
    });
  } catch (...) {  // the described marks could not grow
    return KI_STATUS_NO_MEMORY;
  }
}

char *KvKVADTDText(void) noexcept {
  char *bytes = nullptr;
  size_t length = 0;
  FILE *memory = open_memstream(&bytes, &length);
  if (!memory) return nullptr;
  const KtStatus status = write_dtd(memory);
  std::fclose(memory);
  char *text = status ? nullptr : static_cast<char *>(KiAllocate(length + 1));
  if (text) {
    std::memcpy(text, bytes, length);
    text[length] = '\0';
  }
  std::free(bytes);
  return text;
}
