/*
** The compiled shader table as tagged-archive elements: "ShaderTable"
** (0x170070: ident, version, slot count, entry count, list heads) holding
** one "ShaderTableEntry" (0x170071) per non-empty slot in index order, its
** words packed two 16-bit halves to a NAT32 attribute. Tag 0x170070 is
** mapped onto the legacy object type 0x170003, so the object layer writes
** and reads the table as these elements when the archive is its form.
**
** Reading fills the session manager's one table: the table element is
** refused while the table holds entries, an entry outside a table element
** or without the attributes its kind needs is refused, so are chains that
** loop, and a failed read
** leaves the table empty. The attributes that only arguments carry are
** declared optional, so the XML of other entries passes the exported
** schema. Called by the archive module inside the manager's load or
** compile.
*/
#include <cstring>

#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "sesman/table/table_private.h"
#include "system/kit/cells.h"
#include "system/kit/text_copy.h"

namespace {

enum : KtNat32 { kIdent = 1, kVersion, kSize, kEntries, kHeads };
enum : KtNat32 { kName = 1, kIds, kKindFlags, kLinks, kClassId, kEnumValue, kReserved, kLinkGroup, kLevelStyleOrder };

struct Attribute {
  KtNat32 id;
  const char *name;
  KtNat32 type;
  KtNat32 flags;  // 1: every element carries it
};
constexpr Attribute kTableAttributes[] = {
    {kIdent, "ident", KI_TYPE_STRING, 1},    {kVersion, "version", KI_TYPE_NAT32, 1},
    {kSize, "size", KI_TYPE_NAT32, 1},       {kEntries, "n_entries", KI_TYPE_NAT32, 1},
    {kHeads, "shd_classes_enum_typedefs", KI_TYPE_NAT32, 1},
};
constexpr Attribute kEntryAttributes[] = {
    {kName, "name", KI_TYPE_STRING, 1},
    {kIds, "pid_id", KI_TYPE_NAT32, 1},
    {kKindFlags, "type_flags", KI_TYPE_NAT32, 1},
    {kLinks, "first_next", KI_TYPE_NAT32, 1},
    {kClassId, "shd_class", KI_TYPE_NAT32, 0},
    {kEnumValue, "enum_val", KI_TYPE_NAT32, 0},
    {kReserved, "reserved", KI_TYPE_NAT8, 0},
    {kLinkGroup, "link_id_grp_id", KI_TYPE_NAT32, 0},
    {kLevelStyleOrder, "level_style_order", KI_TYPE_NAT32, 0},
};

KtStatus AddWord(KcTagAttributes *list, KtNat32 id, KtNat32 type, KtNat32 value) {
  KtData cell = kv_cell_word(type, value);
  return KvKVAAttributeAdd(list, id, &cell, 0);
}

KtStatus AddText(KcTagAttributes *list, KtNat32 id, const char *text) {
  KtData cell = kv_cell_pointer(KI_TYPE_STRING, text ? text : "");
  return KvKVAAttributeAdd(list, id, &cell, 0);  // the text outlives the write
}

// An attribute's word; false when the element lacks it.
bool Word(KcTagStackElement *element, KtNat32 id, KtNat32 *out) {
  const KtData *cell = KvKVAReadStackGetAttribute(element, id, 1);
  if (!cell) return false;
  *out = cell->type == KI_TYPE_NAT8 ? cell->value.n32 & 0xFF : cell->value.n32;
  return true;
}

const char *Text(KcTagStackElement *element, KtNat32 id) {
  const KtData *cell = KvKVAReadStackGetAttribute(element, id, 1);
  return cell && cell->type == KI_TYPE_STRING ? cell->value.str : nullptr;
}

// The table a "ShaderTable" element being read fills, or null.
KtShaderTable *ReadingTable(KcTagStackElement *element) {
  return static_cast<KtShaderTable *>(KvKVAReadStackGetData(element));
}

KtStatus table_pop(KcTagStackElement *element, KtStatus status) {
  KtShaderTable *t = ReadingTable(element);
  if (!t) return KI_FAILED(status) ? status : KI_STATUS_FAIL;
  KvKVAReadStackSetData(element, nullptr);
  KtNat32 stored = 0;  // the count read is what the element claimed
  for (KtNat32 i = 0; i < t->slot_count; ++i) stored += t->slots[i] != nullptr;
  t->entry_count = stored;
  if (!KI_FAILED(status)) status = sn_shade_check_chains(t);
  if (!KI_FAILED(status)) status = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(status)) destroy_string_table(t);
  return status;
}

// A table left over by a read that failed: emptied, never freed.
KtStatus table_destroy(_KtKVAObject *record) {
  KtShaderTable *t = kv_sn_shade_table();
  if (t && record && record->object == t) destroy_string_table(t);
  return KI_STATUS_OK;
}

KcTagIntUser *Declare(KtNat32 tag, const char *name, KtKVAReadPushFunc push, KtKVAReadPopFunc pop,
                      KtKVAWriteFunc write, KtKVADestroyFunc destroy) {
  KcTagIntUser *interpreter = KvKVAInterpreterDeclare(tag, name, KV_SN_SHADE_TABLE_VERSION_ARCHIVE, push, pop, write,
                                                      destroy, nullptr, nullptr, nullptr);
  // The registry outlives one start of the manager: a second start finds
  // the interpreter of the first, with the same call-backs.
  return interpreter ? interpreter : static_cast<KcTagIntUser *>(KvKVAInterpreterGet(tag));
}

template <size_t N>
KtStatus DeclareAttributes(KcTagIntUser *interpreter, const Attribute (&attributes)[N]) {
  KtStatus status = KI_STATUS_OK;
  for (const Attribute &a : attributes)
    if (!interpreter->GetAttribute(a.id))
      status |= KvKVAInterpreterDeclareAttributeEx(interpreter, a.id, a.name, a.type, a.flags, nullptr);
  return status;
}

}  // namespace

KtStatus sn_shader_table_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto *t = static_cast<KtShaderTable *>(object);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = AddText(attributes, kIdent, t->ident);
  status |= AddWord(attributes, kVersion, KI_TYPE_NAT32, t->version);
  status |= AddWord(attributes, kSize, KI_TYPE_NAT32, t->slot_count);
  status |= AddWord(attributes, kEntries, KI_TYPE_NAT32, t->entry_count);
  status |= AddWord(attributes, kHeads, KI_TYPE_NAT32, KtNat32(t->class_head) << 16 | t->enum_head);
  if (KI_FAILED(status)) return status;
  status = KvKVAWriteStartElement(writer, KI_TAG_SESMAN_SHADER_TABLE, attributes);
  for (KtNat32 i = 1; i < t->slot_count && !KI_FAILED(status); ++i)
    if (t->slots[i]) status |= KvKVAInterpreterWrite(KI_TAG_SESMAN_SHADER_TABLE_ENTRY, writer, 0, 0, t->slots[i]);
  return status;
}

KtStatus sn_shader_table_entry_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto *e = static_cast<const KtShaderTableEntry *>(object);
  if (!e) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = AddText(attributes, kName, e->name);
  status |= AddWord(attributes, kIds, KI_TYPE_NAT32, KtNat32(e->parent) << 16 | e->index);
  status |= AddWord(attributes, kKindFlags, KI_TYPE_NAT32, KtNat32(e->kind) << 16 | e->flags);
  status |= AddWord(attributes, kLinks, KI_TYPE_NAT32, KtNat32(e->first_child) << 16 | e->next);
  switch (kv_sn_shade_layout(e->kind)) {
    case KvSnShadeLayout::class_entry:
      status |= AddWord(attributes, kClassId, KI_TYPE_NAT32, static_cast<const KvSnShadeClassEntry *>(e)->class_id);
      break;
    case KvSnShadeLayout::shader:
      status |= AddWord(attributes, kReserved, KI_TYPE_NAT8, static_cast<const KvSnShadeShaderEntry *>(e)->reserved);
      break;
    case KvSnShadeLayout::enumeration:
      if (e->kind == KI_SHADER_TABLE_ENUM_VAL)
        status |= AddWord(attributes, kEnumValue, KI_TYPE_NAT32, static_cast<const KvSnShadeEnumEntry *>(e)->value);
      break;
    case KvSnShadeLayout::argument: {
      auto *a = static_cast<const KvSnShadeArgEntry *>(e);
      if (sn_shade_stored_extra(e->kind) == 3) status |= AddWord(attributes, kEnumValue, KI_TYPE_NAT32, a->value.value.n32);
      status |= AddWord(attributes, kLinkGroup, KI_TYPE_NAT32, KtNat32(a->link_id) << 16 | a->group_id);
      status |= AddWord(attributes, kLevelStyleOrder, KI_TYPE_NAT32,
                        KtNat32(a->level) << 16 | KtNat32(a->style) << 8 | a->order);
      break;
    }
  }
  if (KI_FAILED(status)) return status;
  return KvKVAWriteStartElement(writer, KI_TAG_SESMAN_SHADER_TABLE_ENTRY, attributes);
}

KtStatus sn_shader_table_kva_pre_read(KcTagStackElement *element) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  if (!t || !t->lists[0] || t->entry_count) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 version = 0, slots = 0, entries = 0, heads = 0;
  const char *ident = Text(element, kIdent);
  if (!ident || !Word(element, kVersion, &version) || !Word(element, kSize, &slots) ||
      !Word(element, kEntries, &entries) || !Word(element, kHeads, &heads))
    return KI_STATUS_FAIL;
  char *copy = kv_ss_text_copy(ident);
  if (!copy) return KI_STATUS_NO_MEMORY;
  const KtStatus status = sn_shade_table_reset(t, slots);  // refuses more slots than 16-bit indices reach
  if (KI_FAILED(status)) {
    KiDeallocate(copy);
    return status;
  }
  t->ident = copy;
  t->version = version;
  t->entry_count = entries;  // made true by the table's end
  t->class_head = uint16_t(heads >> 16);
  t->enum_head = uint16_t(heads & 0xFFFF);
  return KvKVAReadStackSetData(element, t);
}

KtStatus sn_shader_table_entry_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  KcTagStackElement *parent = KvKVAReadStackGetPrev(element);
  KtShaderTable *t = KvKVAReadStackGetId(parent) == KtInt32(KI_TAG_SESMAN_SHADER_TABLE) ? ReadingTable(parent) : nullptr;
  if (!t) return KI_STATUS_FAIL;
  if (t->entry_count == 0) return KI_STATUS_BAD_ARGUMENT;
  KvSnShadeStoredEntry w{};
  const char *name = Text(element, kName);
  if (!name || !Word(element, kIds, &w.ids) || !Word(element, kKindFlags, &w.kind_flags) ||
      !Word(element, kLinks, &w.links))
    return KI_STATUS_FAIL;
  const uint16_t kind = uint16_t(w.kind_flags >> 16);
  bool complete = true;
  switch (kv_sn_shade_layout(kind)) {
    case KvSnShadeLayout::shader: complete = Word(element, kReserved, &w.extra[0]); break;
    case KvSnShadeLayout::class_entry: complete = Word(element, kClassId, &w.extra[0]); break;
    case KvSnShadeLayout::enumeration:
      if (kind == KI_SHADER_TABLE_ENUM_VAL) complete = Word(element, kEnumValue, &w.extra[0]);
      break;
    case KvSnShadeLayout::argument:
      complete = Word(element, kLinkGroup, &w.extra[0]) && Word(element, kLevelStyleOrder, &w.extra[1]) &&
                 (sn_shade_stored_extra(kind) < 3 || Word(element, kEnumValue, &w.extra[2]));
      break;
  }
  if (kind == 0) return KI_STATUS_OK;  // no entry
  if (!complete) return KI_STATUS_FAIL;
  w.name = kv_ss_text_copy(name);
  if (!w.name) return KI_STATUS_NO_MEMORY;
  return sn_shade_store_words(t, w);
}

KtStatus sn_shade_declare_archive_elements() noexcept {
  KcTagIntUser *table = Declare(KI_TAG_SESMAN_SHADER_TABLE, "ShaderTable", sn_shader_table_kva_pre_read, table_pop,
                                sn_shader_table_kva_write, table_destroy);
  KcTagIntUser *entry = Declare(KI_TAG_SESMAN_SHADER_TABLE_ENTRY, "ShaderTableEntry", nullptr,
                                sn_shader_table_entry_kva_read, sn_shader_table_entry_kva_write, nullptr);
  if (!table || !entry) return KI_STATUS_FAIL;
  KtStatus status = DeclareAttributes(table, kTableAttributes) | DeclareAttributes(entry, kEntryAttributes);
  status |= KvKVAInterpreterAssignChildByObject(table, KI_TAG_SESMAN_SHADER_TABLE_ENTRY);
  if (KvKVAGetTagFromLOB(KI_OBJECT_SESMAN_SHADER_TABLE) != KI_TAG_SESMAN_SHADER_TABLE)
    status |= KvKVAMapTAG2LOB(KI_TAG_SESMAN_SHADER_TABLE, KI_OBJECT_SESMAN_SHADER_TABLE);
  return KI_FAILED(status) ? KI_STATUS_FAIL : KI_STATUS_OK;
}
