/*
** Directories on disk: the "DirectoryEntity" element of a directory's type
** data, the "Directory" element of a record (child mask, flags, then the
** children as "Entity" elements and a plain directory's template directory)
** and the object-stream form of a record.
**
** Both forms write the children last to first and the readers insert each
** at the front, so the order survives. A stored child count above 2^24 is
** refused before any child is read (a damaged count would otherwise cost
** billions of failed decodes); a directory whose stored children were all
** lost is dropped unless the read asks to keep empty directories. An
** entity read a second time (an archive's reference, a stream's back
** reference) is not placed again: an archive's is refused as damage. A null
** child mask is left out of "contents" (absent reads back as null).
**
** Runs on the thread of the archive read or write.
*/
#include "ki/data_object.h"
#include "ki/entity_masks.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/sesman_ids.h"
#include "ki/stream.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/tree.h"
#include "sesman/types/directory/directory_private.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

constexpr KtNat32 kContents = 1, kFlags = 2;
constexpr KtNat32 kBitfieldArray = 41;
constexpr KtNat32 kChildWord = KI_TAG_SESMAN_ENTITY | KI_KVA_TAG_AS_REFERENCE;
constexpr KtNat32 kChildGroup = 0, kTemplateGroup = 1;
constexpr KtNat32 kFlagsSince = 22;             // stored formats that carry the flags and the template
constexpr KtNat32 kKeepEmpty = 0x1 | 0x2;       // restore flags asking to keep emptied directories
constexpr KtNat32 kFirstItemPending = 0x2;
constexpr KtNat32 kMostChildren = 1u << 24;     // a damaged count beyond this fails at once
constexpr KtStatus kEveryChildLost = 0x20000000u | KI_STATUS_FAIL;
constexpr KtStatus kNoDirectory = KI_STATUS_FAIL;

// Stored format 0 is the modern form, newer than every numbered one.
bool at_least(KtNat32 format, KtNat32 lowest) noexcept { return format == 0 || format >= lowest; }

KtStatus discard(KvSnDirectory *d) noexcept { return kv_sn_dir_destroy(d, KV_SN_DESTROY_DISCARD); }

KtStatus sn_dir_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *d = static_cast<KvSnDirectory *>(object);
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  KtData contents = kv_cell(KI_TYPE_GENERIC_PTR);
  const bool has_contents = d->mask && kv_sn_mask_to_bitfield_array(d->mask, &contents) == KI_STATUS_OK;
  if (has_contents) status |= KvKVAAttributeAdd(attributes, kContents, &contents, 0);
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, d->flags);
  status |= KvKVAAttributeAdd(attributes, kFlags, &flags, 0);
  status |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_DIRECTORY, attributes);
  bool failed = KI_FAILED(status);
  for (KtEntity c = d->last; c && !failed; c = c->previous) {
    status |= KvKVAInterpreterWrite(kChildWord, writer, kChildGroup, 0, c);
    failed = KI_FAILED(status);
  }
  if (KtEntity t = kv_sn_dir_template(d); t && !failed)
    status |= KvKVAInterpreterWrite(kChildWord, writer, kTemplateGroup, 0, t);
  if (has_contents) KiDeallocate(contents.value.array.data);
  return status | KvKVAWriteEndElement();
}

KtStatus sn_dir_kva_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  _KtMask *mask = nullptr;
  if (const KtData *contents = KvKVAReadStackGetAttribute(element, kContents, 1);
      contents && contents->type == kBitfieldArray && KI_FAILED(kv_sn_mask_from_bitfield_array(&mask, contents)))
    mask = nullptr;
  const KtData *flags = KvKVAReadStackGetAttribute(element, kFlags, 1);
  KvSnDirectory *d = kv_sn_dir_create(flags ? flags->value.n32 : 0, mask);
  if (!d) return KI_STATUS_NO_MEMORY;
  KtStatus failures = KI_STATUS_OK;
  bool failed = false;
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    const KtNat32 group = child->group & 0xFF;
    if (child->tag != KI_TAG_SESMAN_ENTITY || (group != kChildGroup && group != kTemplateGroup)) return;
    auto e = static_cast<KtEntity>(child->object);
    // An entity has one place: a reference to one read already, or the
    // same one again, would close the child list into a ring. Damage,
    // refused; a reference stays its first place's.
    const bool reference = child->flags & KI_KVA_CHILD_REFERENCE;
    if (reference || kv_sn_dir_is_child(d, e) || e == kv_sn_dir_template(d)) {
      if (!reference) child->tag = KI_KVA_TAG_NONE, child->object = nullptr;  // already the record's
      failures |= KI_STATUS_BAD_ARGUMENT;
      failed = true;
      return;
    }
    child->tag = KI_KVA_TAG_NONE;
    child->object = nullptr;
    if (group == kTemplateGroup) {
      if (kv_sn_dir_is_template(d) || d->templ) kv_sn_entity_discard(e);
      else d->templ = e;
      return;
    }
    const KtStatus s = kv_sn_dir_add(d, e, nullptr, 0);
    if (KI_FAILED(s)) {
      e->parent = nullptr;
      kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
      failures |= s;
      failed = true;
    }
  });
  if (failed) {
    discard(d);
    return failures;
  }
  return status | KvKVAReadStackReturn(element, d);
}

KtStatus sn_dir_kva_destructor(_KtKVAObject *record) {
  if (record && record->object) discard(static_cast<KvSnDirectory *>(record->object));
  return KI_STATUS_OK;
}

KtStatus sn_dir_kva_handle_unknown(_KtKVAObject *record, KtInt32 mode, void **list) {
  auto *d = static_cast<KvSnDirectory *>(record ? record->object : nullptr);
  return d ? kv_sn_kva_unknown_elems_handle(&d->unknown, list, mode == KI_KVA_UNKNOWN_READ) : KtStatus(KI_STATUS_OK);
}

}  // namespace

KtStatus sn_dir_item_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  if (!object) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KvKVAWriteStartElement(writer, KI_TAG_SESMAN_DIRECTORY_ENTITY, attributes);
  status |= KvKVAInterpreterWrite(KI_TAG_SESMAN_DIRECTORY, writer, 0, 0, object);
  return status | KvKVAWriteEndElement();
}

KtStatus sn_dir_item_kva_read(KcTagStackElement *element, KtStatus status) {
  KvSnDirectory *d = nullptr;
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    if (d || child->tag != KI_TAG_SESMAN_DIRECTORY) return;
    d = static_cast<KvSnDirectory *>(child->object);
    child->tag = KI_KVA_TAG_NONE;
    child->object = nullptr;
  });
  if (!d) return KI_FAILED(status) ? status : kNoDirectory;
  if (KI_FAILED(status)) {
    discard(d);
    return status;
  }
  return status | KvKVAReadStackReturn(element, d);
}

KtStatus sn_dir_item_kva_destructor(_KtKVAObject *record) { return sn_dir_kva_destructor(record); }

KtStatus kv_sn_dir_declare_directory_element() noexcept {
  KcTagIntUser *i = KvKVAInterpreterDeclare(KI_TAG_SESMAN_DIRECTORY, "Directory", 0, nullptr, sn_dir_kva_read,
                                            sn_dir_kva_write, sn_dir_kva_destructor, nullptr,
                                            sn_dir_kva_handle_unknown, nullptr);
  if (!i) return KvKVAInterpreterGet(KI_TAG_SESMAN_DIRECTORY) ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  auto *base = reinterpret_cast<KcTagIntBase *>(i);
  const KtData no_mask = kv_cell(KI_TYPE_GENERIC_PTR);
  KtStatus status = KvKVAInterpreterDeclareAttributeEx(base, kContents, "contents", kBitfieldArray, 0, &no_mask);
  status |= KvKVAInterpreterDeclareAttributeEx(base, kFlags, "flags", KI_TYPE_BITFIELD, 0, nullptr);
  status |= KvKVAInterpreterAssignChild(KI_TAG_SESMAN_DIRECTORY_ENTITY, KI_TAG_SESMAN_DIRECTORY);
  status |= KvKVAInterpreterAssignChild(KI_TAG_SESMAN_DIRECTORY, KI_TAG_SESMAN_ENTITY);
  return status;
}

// ---- the object-stream form ----

KtStatus kv_sn_dir_save(const KvSnDirectory *d, _KtStream *stream) noexcept {
  if (!d || !stream) return KI_STATUS_BAD_ARGUMENT;
  const bool modern = kv_sn_entity_version_in_range(0, 0) != 0;
  const KtNat32 revision = kv_sn_entity_write_revision();
  const bool full = modern || at_least(revision, kFlagsSince);
  KtNat32 count = 0;
  for (KtEntity c = d->first; c; c = c->next)
    if (modern || kv_sn_entity_version_is_valid(c, 0)) ++count;
  KtStatus status = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &count, stream);
  status |= kv_sn_mask_save(d->mask, stream);
  if (full) {
    KtNat32 flags = d->flags;
    status |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &flags, stream);
  }
  for (KtEntity c = d->last; c && !KI_FAILED(status); c = c->previous)
    if (modern || kv_sn_entity_version_is_valid(c, 0)) status |= kv_sn_entity_encode(c, stream);
  if (full && !kv_sn_dir_is_template(d) && !KI_FAILED(status)) status |= kv_sn_entity_encode(kv_sn_dir_template(d), stream);
  return status;
}

KtStatus kv_sn_dir_restore(_KtStream *stream, KvSnDirectory **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  const KtNat32 format = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  KtNat32 count = 0, flags = 0;
  _KtMask *mask = nullptr;
  KtStatus status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &count, stream);
  if (!KI_FAILED(status)) status |= kv_sn_mask_restore(&mask, stream);
  if (!KI_FAILED(status) && at_least(format, kFlagsSince))
    status |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &flags, stream);
  if (KI_FAILED(status)) return status;
  if (count > kMostChildren) return KI_STATUS_BAD_ARGUMENT;  // a damaged count, before anything is read by it
  KvSnDirectory *d = kv_sn_dir_create(flags, mask);
  if (!d) return KI_STATUS_NO_MEMORY;
  KvSnTreeSlot *t = kv_sn_tree();
  const KtNat32 saved = t ? t->read_flags : 0;
  if (t) t->read_flags &= ~kFirstItemPending;
  KtInt32 added = 0;
  for (KtNat32 k = 0; k < count; ++k) {
    KtEntity c = nullptr;
    const KtNat32 before = KvStreamLength(stream);
    if (kv_sn_entity_decode_child(&c, stream) != KI_STATUS_OK || !c) {
      // A failed decode that read nothing (the data has run out) would fail
      // the same way for every child still counted: those are lost as well.
      // (The length is clamped to 32 bits: beyond that every child is tried.)
      if (before != UINT32_MAX && KvStreamLength(stream) == before) break;
      continue;
    }
    if (kv_sn_dir_is_child(d, c)) continue;  // a back reference to one of these: a second place would ring the list
    if (kv_sn_dir_add(d, c, nullptr, 0) == KI_STATUS_OK) ++added;
  }
  if (t) t->read_flags = saved;
  if (at_least(format, kFlagsSince) && !kv_sn_dir_is_template(d)) {
    KtEntity templ = nullptr;
    const KtStatus s = kv_sn_entity_decode_child(&templ, stream);
    if (KI_FAILED(s)) {
      discard(d);
      return s;
    }
    d->templ = templ;
    if (templ) {
      *out = d;
      return KI_STATUS_OK;
    }
  }
  if ((saved & kKeepEmpty) || count == 0 || added > 0) {
    *out = d;
    return KI_STATUS_OK;
  }
  discard(d);
  return kEveryChildLost;
}

KtStatus sn_dir_item_save(KtEntity, void *data, _KtStream *stream) noexcept {
  // Revision 0 is the modern form (encoded as the current one), so only a
  // numbered revision below the first can be refused here.
  if (kv_sn_entity_encode_revision() < 1) return KI_STATUS_BAD_ARGUMENT;
  return kv_sn_dir_save(static_cast<KvSnDirectory *>(data), stream);
}

KtStatus sn_dir_item_restore(KtEntity, void *, _KtStream *stream, void **out) noexcept {
  KvSnDirectory *d = nullptr;
  const KtStatus s = kv_sn_dir_restore(stream, &d);
  if (out) *out = d;
  return s;
}
