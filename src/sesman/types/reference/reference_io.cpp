/*
** The reference type on disk: its "ReferenceEntity" archive element (the
** flag word and the path as attributes, unknown sub-elements kept) and
** its object-stream form (flags from revision 3, then the path). A stream
** of revision 7 or older updates the path from the target at the first
** follow. Runs on the thread of the archive read or write.
*/
#include "ki/data_object.h"
#include "ki/kva_module.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_strings.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/types/reference/reference_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kFlagsAttribute = 1, kPathAttribute = 2;
constexpr KtNat32 kFlagsSince = 3;       // revisions from which the flags are stored
constexpr KtNat32 kLastStale = 7;        // revisions up to which stored paths are refreshed
constexpr KtStatus kMissing = KI_STATUS_FAIL;

// Revision 0 is the modern form, newer than every numbered one.
bool at_least(KtNat32 revision, KtNat32 lowest) noexcept { return revision == 0 || revision >= lowest; }

}  // namespace

KtStatus sn_reference_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *r = static_cast<KvSnReference *>(object);
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, r->flags);
  KtStatus status = KvKVAAttributeAdd(attributes, kFlagsAttribute, &flags, 0);
  status |= kv_sn_string_kva_write(r->path, attributes, kPathAttribute);
  status |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_REFERENCE_ENTITY, attributes);
  return status | KvKVAWriteEndElement();
}

KtStatus sn_reference_kva_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  KvSnReference *r = sn_reference_create();
  if (!r) return KI_STATUS_NO_MEMORY;
  const KtData *flags = KvKVAReadStackGetAttribute(element, kFlagsAttribute, 1);
  if (!flags) {
    sn_reference_destroy(nullptr, r, KV_SN_DESTROY_DISCARD);
    return kMissing;
  }
  r->flags = flags->value.n32;
  KtStatus s = kv_sn_string_kva_read(&r->path, element, kPathAttribute);
  if (KI_FAILED(s) || !r->path) {
    sn_reference_destroy(nullptr, r, KV_SN_DESTROY_DISCARD);
    return KI_FAILED(s) ? s : kMissing;
  }
  return status | KvKVAReadStackReturn(element, r);
}

KtStatus sn_reference_kva_destructor(_KtKVAObject *record) {
  if (record && record->object) sn_reference_destroy(nullptr, record->object, KV_SN_DESTROY_DISCARD);
  return KI_STATUS_OK;
}

KtStatus sn_reference_kva_handle_unknown(_KtKVAObject *record, KtInt32 mode, void **list) {
  auto *r = static_cast<KvSnReference *>(record ? record->object : nullptr);
  return r ? kv_sn_kva_unknown_elems_handle(&r->unknown, list, mode == KI_KVA_UNKNOWN_READ) : KtStatus(KI_STATUS_OK);
}

KtStatus sn_reference_save(KtEntity, void *data, _KtStream *stream) noexcept {
  auto *r = static_cast<KvSnReference *>(data);
  if (!r || kv_sn_entity_encode_revision() < 1) return KI_STATUS_BAD_ARGUMENT;  // revision 0 is the modern form
  KtStatus status = KI_STATUS_OK;
  if (at_least(kv_sn_entity_write_revision(), kFlagsSince)) {
    KtNat32 flags = r->flags;
    status |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &flags, stream);
  }
  return KI_FAILED(status) ? status : status | kv_sn_string_encode(r->path, stream);
}

KtStatus sn_reference_restore(KtEntity entity, void *, _KtStream *stream, void **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KvSnReference *r = sn_reference_create();
  if (!r) return KI_STATUS_NO_MEMORY;
  const KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  KtStatus status = KI_STATUS_OK;
  if (at_least(stored, kFlagsSince)) status |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &r->flags, stream);
  if (!KI_FAILED(status)) status |= kv_sn_string_decode(&r->path, stream);
  if (KI_FAILED(status)) {
    sn_reference_destroy(nullptr, r, KV_SN_DESTROY_DISCARD);
    return status;
  }
  if (stored != 0 && stored <= kLastStale) r->flags |= KI_REFERENCE_UPDATE_PATH;
  r->owner = entity;
  *out = r;
  return status;
}
