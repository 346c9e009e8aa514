/*
** The compiled shader table as the legacy data object 0x170003 (version
** 3; objects of version 1 carry no ident and version): its encoder,
** decoder, allocator and deallocator, and the declaration of the type and
** of the archive elements at the table's initialise.
**
** Limits: the object keeps counts in 16 bits, so a table of 65536 slots or
** more is refused when written; a stored entry whose index is not below
** the stored slot count, or chains that loop, are refused when read. Called by the object layer
** inside the session manager's load or compile.
*/
#include "ki/data_object.h"
#include "ki/io_manager.h"
#include "ki/memory.h"
#include "ki/object_stream.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "sesman/table/table_private.h"
#include "system/kit/text_copy.h"

namespace {

KtStatus PutWord(KtNat32 w, _KtStream *s) { return KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &w, s); }
KtStatus GetWord(KtNat32 *w, _KtStream *s) { return KiDataObjectRead(KI_DATA_OBJECT_NAT32, w, s); }
KtStatus PutText(const char *text, _KtStream *s) {
  const char *p = text ? text : "";
  return KiDataObjectWrite(KI_DATA_OBJECT_STRING, &p, s);
}
KtStatus GetText(char **text, _KtStream *s) {
  char *p = nullptr;
  const KtStatus status = KiDataObjectRead(KI_DATA_OBJECT_STRING, &p, s);
  if (KI_FAILED(status)) {  // a text read whole whose checksum then failed is still ours
    KiDeallocate(p);
    return status;
  }
  *text = kv_ss_text_copy(p ? p : "");
  KiDeallocate(p);
  return *text ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

}  // namespace

KtStatus shader_table_encode(void *object, _KtStream *s) noexcept {
  auto *t = static_cast<KtShaderTable *>(object);
  if (t->slot_count >= KV_SN_SHADE_INDEX_LIMIT || t->entry_count >= KV_SN_SHADE_INDEX_LIMIT) {
    sn_shade_issue_diag(KV_SN_SHADE_ERROR, "Shader table too large for its stored form\n");
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtStatus status = PutText(t->ident, s) | PutWord(t->version, s) | PutWord(t->entry_count << 16 | t->slot_count, s);
  if (t->slot_count == 0 || KI_FAILED(status)) return status;
  status |= PutWord(KtNat32(t->class_head) << 16 | t->enum_head, s);
  for (KtNat32 i = 1; i < t->slot_count && !KI_FAILED(status); ++i) {
    const KtShaderTableEntry *e = t->slots[i];
    if (!e) continue;
    status |= PutText(e->name, s) | PutWord(KtNat32(e->parent) << 16 | e->index, s) |
              PutWord(KtNat32(e->kind) << 16 | e->flags, s) | PutWord(KtNat32(e->first_child) << 16 | e->next, s);
    switch (kv_sn_shade_layout(e->kind)) {
      case KvSnShadeLayout::shader: status |= PutWord(static_cast<const KvSnShadeShaderEntry *>(e)->reserved, s); break;
      case KvSnShadeLayout::class_entry: status |= PutWord(static_cast<const KvSnShadeClassEntry *>(e)->class_id, s); break;
      case KvSnShadeLayout::enumeration:
        if (e->kind == KI_SHADER_TABLE_ENUM_VAL) status |= PutWord(static_cast<const KvSnShadeEnumEntry *>(e)->value, s);
        break;
      case KvSnShadeLayout::argument: {
        auto *a = static_cast<const KvSnShadeArgEntry *>(e);
        status |= PutWord(KtNat32(a->link_id) << 16 | a->group_id, s) |
                  PutWord(KtNat32(a->level) << 16 | KtNat32(a->style) << 8 | a->order, s);
        if (sn_shade_stored_extra(e->kind) == 3) status |= PutWord(a->value.value.n32, s);
        break;
      }
    }
  }
  return status;
}

KtStatus shader_table_decode(void *object, _KtStream *s) noexcept {
  auto *t = static_cast<KtShaderTable *>(object);
  destroy_string_table(t);
  char *ident = nullptr;
  KtNat32 version = 0;
  KtStatus status = KI_STATUS_OK;
  if (KiDataObjectGetVersion(s, KI_OBJECT_SESMAN_SHADER_TABLE) >= 2) {
    status = GetText(&ident, s);
    if (!KI_FAILED(status)) status = GetWord(&version, s);
  } else {
    ident = kv_ss_text_copy("unknown");
    if (!ident) status = KI_STATUS_NO_MEMORY;
  }
  KtNat32 counts = 0, heads = 0;
  if (!KI_FAILED(status)) status = GetWord(&counts, s);
  const KtNat32 entries = counts >> 16, slots = counts & 0xFFFF;
  if (!KI_FAILED(status) && slots) status = GetWord(&heads, s);
  if (!KI_FAILED(status)) status = sn_shade_table_reset(t, slots);
  if (KI_FAILED(status)) {
    KiDeallocate(ident);
    return status;
  }
  t->ident = ident;
  t->version = version;
  if (slots == 0) return KI_STATUS_OK;
  t->class_head = uint16_t(heads >> 16);
  t->enum_head = uint16_t(heads & 0xFFFF);
  for (KtNat32 n = 0; n < entries; ++n) {
    KvSnShadeStoredEntry w{};
    status = GetText(&w.name, s);
    if (!KI_FAILED(status)) status = GetWord(&w.ids, s);
    if (!KI_FAILED(status)) status = GetWord(&w.kind_flags, s);
    if (!KI_FAILED(status)) status = GetWord(&w.links, s);
    const size_t extra = sn_shade_stored_extra(uint16_t(w.kind_flags >> 16));
    for (size_t i = 0; i < extra && !KI_FAILED(status); ++i) status = GetWord(&w.extra[i], s);
    if (!KI_FAILED(status)) status = sn_shade_store_words(t, w);
    KiDeallocate(w.name);  // null once stored
    if (KI_FAILED(status)) return status;
  }
  return sn_shade_check_chains(t);
}

void *shader_table_allocate(KtNat32) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  return t && t->entry_count == 0 ? t : nullptr;
}

void shader_table_deallocate(void *) noexcept {}  // the table is never freed by the object layer

KtStatus sn_shade_declare_stored_forms() noexcept {
  KtStatus status = sn_shade_declare_archive_elements();
  // The registry of types is process-wide: a manager started again finds
  // the type declared by its first start.
  if (KiObjectGetFunc(KI_OBJECT_SESMAN_SHADER_TABLE, KI_OBJECT_FUNCTION_ENCODER) ==
      reinterpret_cast<void *>(&shader_table_encode))
    return status;
  return status | KiObjectDeclare(KI_OBJECT_SESMAN_SHADER_TABLE, KV_SN_SHADE_TABLE_VERSION_LEGACY,
                                  shader_table_encode, shader_table_decode, shader_table_allocate,
                                  shader_table_deallocate);
}
