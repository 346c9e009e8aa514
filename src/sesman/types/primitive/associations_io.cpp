/*
** A primitive's associations in files: the entities property's object
** stream form (a mask of the occupied slots, then each slot's path) and
** its archive form, the "PrimEntities" element with one path attribute per
** occupied slot. Entities are stored as their paths and read back as
** paths, which the association update and the entity queries resolve
** against the session once the entity can be found.
**
** Runs on the thread of the stream or archive read or write, inside the
** geometry model's primitive reader and writer.
*/
#include "ki/data_object.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/sesman_strings.h"
#include "sesman/types/primitive/associations.h"
#include "system/kit/cells.h"

namespace {

constexpr KtVersion kVersion = 0x7040000u;
constexpr KtNat32 kAllSlots = (1u << KV_SN_ASSOC_KINDS) - 1;
constexpr KtNat32 kAttributes[KV_SN_ASSOC_KINDS] = {1, 2, 3};
constexpr const char *kNames[KV_SN_ASSOC_KINDS] = {"material", "tex_space", "radiosity_ref"};
constexpr KtNat32 kStoredAttribute = 1;  // the attributes' declaration flags

// A record whose slots hold the paths (taken); null paths leave slots empty.
KvSnAssocRecord *record_of_paths(KtGString (&paths)[KV_SN_ASSOC_KINDS]) noexcept {
  KvSnAssocRecord *r = kv_sn_assoc_record_new();
  if (!r) return nullptr;
  for (KtNat32 k = 0; k < KV_SN_ASSOC_KINDS; ++k)
    if (paths[k]) {
      r->slots[k].path = paths[k];
      r->slots[k].state = KV_SN_ASSOC_PATH;
      paths[k] = nullptr;
    }
  return r;
}

void free_paths(KtGString (&paths)[KV_SN_ASSOC_KINDS]) noexcept {
  for (KtGString &p : paths) {
    if (p) KvGStringDealloc(p);
    p = nullptr;
  }
}

// ---- the object stream ----

KtStatus assoc_stream_write(KtPrim p, void *stream) noexcept {
  auto *s = static_cast<_KtStream *>(stream);
  const KvSnAssocRecord *r = kv_sn_assoc_record_of(p);
  KtNat32 mask = 0;
  for (KtNat32 k = 0; r && k < KV_SN_ASSOC_KINDS; ++k)
    if (kv_sn_assoc_occupied(r->slots[k])) mask |= 1u << k;
  KtStatus status = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &mask, s);
  for (KtNat32 k = 0; k < KV_SN_ASSOC_KINDS && !KI_FAILED(status); ++k) {
    if (!(mask & 1u << k)) continue;
    char *path = kv_sn_assoc_slot_path(r->slots[k]);
    status |= path ? kv_sn_string_encode(path, s) : KtStatus(KI_STATUS_FAIL);  // a slot is never stored without its path
    KiDeallocate(path);
  }
  return status;
}

KtStatus assoc_stream_read(KtPrim p, void *stream) noexcept {
  auto *s = static_cast<_KtStream *>(stream);
  KtNat32 mask = 0;
  KtStatus status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &mask, s);
  if (KI_FAILED(status) || mask == 0) return status;
  if (mask & ~kAllSlots) return KI_STATUS_FAIL;  // a slot this form does not have
  KtGString paths[KV_SN_ASSOC_KINDS] = {};
  for (KtNat32 k = 0; k < KV_SN_ASSOC_KINDS && !KI_FAILED(status); ++k)
    if (mask & 1u << k) {
      status |= kv_sn_string_decode(&paths[k], s);
      if (!KI_FAILED(status) && !paths[k]) status |= KI_STATUS_FAIL;  // a set slot stores a path
    }
  if (KI_FAILED(status)) {
    free_paths(paths);
    return status;
  }
  KvSnAssocRecord *r = record_of_paths(paths);
  if (!r) {
    free_paths(paths);
    return KI_STATUS_NO_MEMORY;
  }
  const KtStatus stored = kv_sn_assoc_record_store(p, r);
  if (KI_FAILED(stored)) kv_sn_assoc_record_free(r);
  return status | stored;
}

// ---- "PrimEntities" ----

// The element's object. The geometry model hands a property's sub-element
// to the property's read call-back as a value cell and destroys the object
// after, so the object starts with a cell naming itself, and the call-back
// takes the record out of it.
struct PrimEntitiesObject {
  KtData cell;
  KvSnAssocRecord *record;
};

KtStatus prim_entities_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto p = static_cast<KtPrim>(object);
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  const KvSnAssocRecord *r = kv_sn_assoc_record_of(p);
  for (KtNat32 k = 0; r && k < KV_SN_ASSOC_KINDS; ++k) {
    if (!kv_sn_assoc_occupied(r->slots[k])) continue;
    char *path = kv_sn_assoc_slot_path(r->slots[k]);
    const KtStatus s = path ? kv_sn_string_kva_write(path, attributes, kAttributes[k]) : KtStatus(KI_STATUS_FAIL);
    KiDeallocate(path);
    if (KI_FAILED(s)) return s;
  }
  const KtStatus s = KvKVAWriteStartElement(writer, KI_TAG_SESMAN_PRIM_ENTITIES, attributes);
  return KI_FAILED(s) ? s : s | KvKVAWriteEndElement();
}

KtStatus prim_entities_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  KtGString paths[KV_SN_ASSOC_KINDS] = {};
  KtStatus s = KI_STATUS_OK;
  for (KtNat32 k = 0; k < KV_SN_ASSOC_KINDS && !KI_FAILED(s); ++k) s |= kv_sn_string_kva_read(&paths[k], element, kAttributes[k]);
  if (s != KI_STATUS_OK) {
    free_paths(paths);
    return s;
  }
  if (!paths[0] && !paths[1] && !paths[2]) return KvKVAReadStackReturn(element, nullptr);
  auto *o = static_cast<PrimEntitiesObject *>(KiAllocate(sizeof(PrimEntitiesObject)));
  KvSnAssocRecord *r = o ? record_of_paths(paths) : nullptr;
  if (!r) {
    KiDeallocate(o);
    free_paths(paths);
    return KI_STATUS_NO_MEMORY;
  }
  o->cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, o);
  o->record = r;
  const KtStatus returned = KvKVAReadStackReturn(element, o);
  if (KI_FAILED(returned)) {
    kv_sn_assoc_record_free(r);
    KiDeallocate(o);
  }
  return returned;
}

KtStatus prim_entities_destroy(_KtKVAObject *record) {
  auto *o = static_cast<PrimEntitiesObject *>(record ? record->object : nullptr);
  if (!o) return KI_STATUS_OK;
  kv_sn_assoc_record_free(o->record);
  KiDeallocate(o);
  record->object = nullptr;
  return KI_STATUS_OK;
}

KtStatus assoc_kva_write(KtPrim p, void *writer, void *) noexcept {
  return KvKVAInterpreterWrite(KI_TAG_SESMAN_PRIM_ENTITIES, static_cast<KcWriter *>(writer), 0, 0, p);
}

KtStatus assoc_kva_read(KtPrim p, KtData *value) noexcept {
  if (!value || value->type != KI_TYPE_GENERIC_PTR || !value->value.ptr) return KI_STATUS_OK;  // nothing stored
  // Only our own element's object is one: another element's (a damaged
  // file puts any in this place) has no record word to take.
  if ((value->reserved & KI_KVA_TAG_MASK) != KI_TAG_SESMAN_PRIM_ENTITIES) return KI_STATUS_FAIL;
  auto *o = static_cast<PrimEntitiesObject *>(value->value.ptr);
  if (!o->record) return KI_STATUS_OK;
  // A second element of one primitive is damage, refused: storing it would
  // drop the first's record unfreed. Its own goes with its element.
  if (kv_sn_assoc_record_of(p)) return KI_STATUS_FAIL;
  const KtStatus s = kv_sn_assoc_record_store(p, o->record);
  if (!KI_FAILED(s)) o->record = nullptr;  // the primitive holds it now
  return s;
}

}  // namespace

KtStatus kv_sn_assoc_io_declare() noexcept {
  const struct {
    KtNat32 slot;
    KtFunc function;
  } rows[] = {{KI_PROPERTY_SLOT_STREAM_WRITE, reinterpret_cast<KtFunc>(&assoc_stream_write)},
              {KI_PROPERTY_SLOT_STREAM_READ, reinterpret_cast<KtFunc>(&assoc_stream_read)},
              {KI_PROPERTY_SLOT_ARCHIVE_WRITE, reinterpret_cast<KtFunc>(&assoc_kva_write)},
              {KI_PROPERTY_SLOT_ARCHIVE_READ, reinterpret_cast<KtFunc>(&assoc_kva_read)}};
  KtStatus status = KI_STATUS_OK;
  for (const auto &row : rows) status |= KiPropertySetCallBack(KI_PROP_PRIM_ENTITIES, row.slot, row.function);
  if (KI_FAILED(status)) return status;
  KcTagIntUser *i = KvKVAInterpreterDeclare(KI_TAG_SESMAN_PRIM_ENTITIES, "PrimEntities", kVersion, nullptr,
                                            prim_entities_read, prim_entities_write, prim_entities_destroy, nullptr,
                                            nullptr, nullptr);
  if (!i) return KvKVAInterpreterGet(KI_TAG_SESMAN_PRIM_ENTITIES) ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_NO_MEMORY);
  auto *base = reinterpret_cast<KcTagIntBase *>(i);
  for (KtNat32 k = 0; k < KV_SN_ASSOC_KINDS; ++k)
    status |= KvKVAInterpreterDeclareAttributeEx(base, kAttributes[k], kNames[k], KI_TYPE_STRING, kStoredAttribute, nullptr);
  return status;
}
