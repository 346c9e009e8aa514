/*
** The primitive type in object streams: the flag word (kind above bit 16),
** the geom id, the geometry, then the associated entities and from
** revision 12 the transform. Geometry is written with only the writing
** contents, the default contents off; both are put back after. Forms of
** revisions before 6 stored geometry in object types this engine no
** longer registers: their writes leave it out and their reads fail.
**
** Runs on the thread of the stream read or write.
*/
#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/geometry_ids.h"
#include "ki/transform_ids.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/types/directory/directory_private.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/type_module.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kGeometrySince = 6, kRadiositySince = 10, kTransformSince = 12;
constexpr KtNat32 kGeomIdShiftedUpTo = 2;  // stored geom ids of these revisions count from 0
constexpr KtNat32 kPrimitiveObject = KI_DATA_OBJECT_COMPRESSED | KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE;
constexpr KtNat32 kListObject = KI_DATA_OBJECT_COMPRESSED | KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_REFERENCE_LIST;
constexpr KtNat32 kTransformObject = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_TRANSFORM;
constexpr KtStatus kRetired = KI_STATUS_BAD_ARGUMENT;  // a geometry form no longer registered

// Revision 0 is the modern form, newer than every numbered one.
bool at_least(KtNat32 revision, KtNat32 lowest) noexcept { return revision == 0 || revision >= lowest; }

KtStatus save_geometry(const KvSnPrimData *t, _KtStream *stream) noexcept {
  if (t->kind == KI_PRIMITIVE_ENTITY_PREDEFINED) return KI_STATUS_OK;
  if (!at_least(kv_sn_entity_write_revision(), kGeometrySince)) return KI_STATUS_OK;
  KvSnWritingContents arranged;
  void *content = t->content;
  switch (t->kind) {
    case KI_PRIMITIVE_ENTITY_PRIMITIVE: return KvDataObjectWrite(nullptr, kPrimitiveObject, &content, stream);
    case KI_PRIMITIVE_ENTITY_LIST: return KvDataObjectWrite(nullptr, kListObject, &content, stream);
    case KI_PRIMITIVE_ENTITY_DIRECTORY: return kv_sn_dir_save(static_cast<KvSnDirectory *>(content), stream);
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

// A stored object read a second time is shared: one owner more.
void share_if_shared(KtNat32 object, KtPrim counted) noexcept {
  if (KiObjectGetFlags(object) & KI_DATA_OBJECT_FLAG_BACK_REFERENCE) kv_sn_prim_share(counted);
}

KtStatus restore_geometry(KvSnPrimData *t, KtNat32 stored, _KtStream *stream) noexcept {
  if (t->kind == KI_PRIMITIVE_ENTITY_PREDEFINED) return KI_STATUS_OK;
  if (!at_least(stored, kGeometrySince)) return kRetired;
  void *content = nullptr;
  KtStatus s = KI_STATUS_OK;
  switch (t->kind) {
    case KI_PRIMITIVE_ENTITY_PRIMITIVE:
      if (KI_FAILED(s = KvDataObjectRead(nullptr, kPrimitiveObject, &content, stream))) return s;
      t->content = content;
      share_if_shared(KI_OBJECT_GEOMETRY_PRIMITIVE, static_cast<KtPrim>(content));
      return s;
    case KI_PRIMITIVE_ENTITY_LIST:
      if (KI_FAILED(s = KvDataObjectRead(nullptr, kListObject, &content, stream))) return s;
      t->content = content;
      share_if_shared(KI_OBJECT_GEOMETRY_REFERENCE_LIST, kv_sn_prim_list_handle(static_cast<KtPrimRef>(content)));
      return s;
    default: {
      KvSnDirectory *d = nullptr;
      s = kv_sn_dir_restore(stream, &d);
      t->content = d;
      return s;
    }
  }
}

KtStatus restore_entities(KvSnPrimData *t, KtNat32 stored, _KtStream *stream) noexcept {
  KtStatus s = kv_sn_entity_decode(&t->material, stream);
  if (!KI_FAILED(s)) s |= kv_sn_entity_decode(&t->texture_space, stream);
  if (!KI_FAILED(s) && at_least(stored, kRadiositySince)) s |= kv_sn_entity_decode(&t->radiosity_ref, stream);
  if (!KI_FAILED(s) && at_least(stored, kTransformSince)) {
    void *transform = nullptr;
    s |= KvDataObjectRead(nullptr, kTransformObject, &transform, stream);
    t->transform = static_cast<KtTransform>(transform);
  }
  return s;
}

}  // namespace

KvSnWritingContents::KvSnWritingContents() noexcept : default_(KiContentsGetDefault()) {
  had_ = KiControlGet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &saved_) == KI_STATUS_OK;
  KiContentsSetDefault(nullptr);
  const KvSnPrimState *s = kv_sn_prim_state();
  KtData writing = kv_cell_pointer(KI_TYPE_GENERIC_PTR, s ? s->writing : nullptr);
  KiControlSet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &writing);
}

KvSnWritingContents::~KvSnWritingContents() {
  if (had_) KiControlSet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &saved_);
  KiContentsSetDefault(default_);
}

KtStatus sn_primitive_save(KtEntity, void *data, _KtStream *stream) noexcept {
  auto *t = static_cast<KvSnPrimData *>(data);
  if (!t || !stream) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_encode_revision() < 1) return KI_STATUS_BAD_ARGUMENT;  // revision 0 is the modern form
  const KtNat32 revision = kv_sn_entity_write_revision();
  KtNat32 word = kv_sn_prim_flag_word(t);
  // The earliest revisions count geom ids from 0; their reader adds the one back.
  KtNat32 geom_id = t->geom_id;
  if (revision != 0 && revision <= kGeomIdShiftedUpTo && geom_id) --geom_id;
  KtStatus status = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &word, stream);
  status |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &geom_id, stream);
  status |= save_geometry(t, stream);
  status |= kv_sn_entity_encode(t->material, stream);
  status |= kv_sn_entity_encode(t->texture_space, stream);
  if (at_least(revision, kRadiositySince)) status |= kv_sn_entity_encode(t->radiosity_ref, stream);
  if (at_least(revision, kTransformSince)) {
    void *transform = t->transform;
    status |= KvDataObjectWrite(nullptr, kTransformObject, &transform, stream);
  }
  return status;
}

KtStatus sn_primitive_restore(KtEntity entity, void *, _KtStream *stream, void **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  const KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  KtNat32 word = 0, geom_id = 0;
  KtStatus status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &word, stream);
  if (!KI_FAILED(status)) status |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &geom_id, stream);
  if (KI_FAILED(status)) return status;
  if (stored != 0 && stored <= kGeomIdShiftedUpTo) ++geom_id;
  KvSnPrimData *t = nullptr;
  if (KI_FAILED(status = kv_sn_prim_data_from_words(word, geom_id, &t))) return status;
  t->owner = entity;
  status |= restore_geometry(t, stored, stream);
  if (!KI_FAILED(status)) status |= restore_entities(t, stored, stream);
  if (KI_FAILED(status)) {
    kv_sn_prim_data_release(t, KV_SN_DESTROY_DISCARD);
    return status;
  }
  *out = t;
  if ((t->prim_flags & KI_PRIMITIVE_ENTITY_DISABLED) && entity) status |= kv_sn_entity_enable(entity, 0);
  return status;
}
