/*
** The scenery's two stored forms. "SceneryEntity" carries the flags, the
** icon, the user transform, the parts' directory and the orientation; its
** descriptor is not stored: a read scenery gets a new default "scenery"
** shader and its settings are pushed into it. The type data is made when
** the element starts, so that the "Orientation" child reads straight into
** its record. The legacy object stream carries the flags, the
** orientation, the user transform (before revision 6 as the older
** transform object), the directory and, from revision 5, the icon.
**
** Runs on the thread of an archive read or write, inside the session
** manager's guard.
*/
#include "ki/data_object.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_module.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/transform_ids.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/scene/scene.h"
#include "sesman/types/scene/scenery_private.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

constexpr KtNat32 kImageObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kTransformObject = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_TRANSFORM;
// Older streams keep transforms as the data object of before the
// transforms module's own type.
constexpr KtNat32 kOldTransformObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_TRANSFORM;
constexpr KtNat32 kImageFrom = 5, kTransformTypeFrom = 6;  // legacy revisions

KtSceneryData *of(void *data) noexcept { return static_cast<KtSceneryData *>(data); }

KtNat32 image_write_mask() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v ? v->write_options : 0;
}

// Gives the new default descriptor the entity being read and the settings.
KtStatus adopt(KtEntity e, KtSceneryData *t) noexcept {
  const KtStatus s = kv_sn_shader_desc_set_entity(t->descriptor, e);
  return KI_FAILED(s) ? s : sn_scenery_update_shader_desc(e, t);
}

}  // namespace

KtStatus sn_scenery_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtSceneryData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, t->flags & ~(KV_SN_SCENERY_REBUILD_LIST |
                                                                    KV_SN_SCENERY_REBUILD_TRANSFORM));
  const KtData user = kv_cell_boolean(1);
  KtStatus s = KvKVAAttributeAdd(attributes, KV_SN_SCENERY_ATTR_FLAGS, &flags, 0);
  if (t->image && (t->image_state & KV_SN_SCENE_IMAGE_GIVEN))
    s |= KvKVAAttributeAdd(attributes, KV_SN_SCENERY_ATTR_USER_IMAGE, &user, 0);
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_SCENERY_ENTITY, attributes);
  if (t->image && (image_write_mask() & t->image_state)) s |= KvKVAInterpreterWrite(KI_TAG_IMAGE, writer, 0, 0, t->image);
  if (t->user_transform) s |= KvKVAInterpreterWrite(KI_TAG_TRANSFORM, writer, 0, 0, t->user_transform);
  if (t->directory) s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_DIRECTORY, writer, 0, 0, t->directory);
  s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_ORIENTATION, writer, 0, 0, &t->orientation);
  return s | KvKVAWriteEndElement();
}

KtStatus sn_scenery_kva_pre_read(KcTagStackElement *element) noexcept {
  KtSceneryData *t = sn_scenery_create(nullptr);
  if (!t) return KI_STATUS_NO_MEMORY;
  return KvKVAReadStackSetData(element, t);
}

KtStatus sn_scenery_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  KtSceneryData *t = of(KvKVAReadStackGetData(element));
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KvKVAReadStackSetData(element, nullptr);
  if (KI_FAILED(status)) {
    sn_scenery_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return status;
  }
  if (const KtData *flags = KvKVAReadStackGetAttribute(element, KV_SN_SCENERY_ATTR_FLAGS, 1))
    t->flags = flags->value.n32 & ~(KV_SN_SCENERY_REBUILD_LIST | KV_SN_SCENERY_REBUILD_TRANSFORM);
  t->flags |= KV_SN_SCENERY_REBUILD_LIST;
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    if (child->group & 0xFF || !child->object) return;  // only index 0 is the scenery's
    if (child->tag == KI_TAG_TRANSFORM && !t->user_transform)
      t->user_transform = static_cast<KtTransform>(kv_kva_take(child));
    else if (child->tag == KI_TAG_SESMAN_DIRECTORY && !t->directory)
      t->directory = static_cast<KvSnDirectory *>(kv_kva_take(child));
    else if (child->tag == KI_TAG_IMAGE && !t->image)
      t->image = static_cast<KtImage *>(kv_kva_take(child));
  });
  KtStatus s = KI_STATUS_OK;
  // A scenery keeps its parts in a directory even when the element had none.
  if (!t->directory && !(t->directory = kv_sn_dir_create(0, kv_sn_scenery_part_mask()))) s = KI_STATUS_NO_MEMORY;
  if (t->image) {
    const KtData *user = KvKVAReadStackGetAttribute(element, KV_SN_SCENERY_ATTR_USER_IMAGE, 1);
    t->image_state = user && user->value.n32 ? KV_SN_SCENE_IMAGE_GIVEN : KV_SN_SCENE_IMAGE_ARCHIVED;
  }
  kv_sn_scenery_mirror(t);
  if (!KI_FAILED(s)) s = adopt(kv_sn_entity_being_read(), t);
  if (KI_FAILED(s)) {
    sn_scenery_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(returned)) sn_scenery_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return status | returned;
}

// ---- legacy object streams ----

KtStatus sn_scenery_save(KtEntity, void *data, _KtStream *stream) noexcept {
  KtSceneryData *t = of(data);
  if (!t || !t->directory || !stream) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 revision = kv_sn_entity_encode_revision();
  if (revision < 1) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 flags = t->flags & ~(KV_SN_SCENERY_REBUILD_LIST | KV_SN_SCENERY_REBUILD_TRANSFORM);
  KtStatus s = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &flags, stream);
  s |= kv_sn_orient_save(&t->orientation, stream);
  KtTransform user = t->user_transform;
  s |= KvDataObjectWrite(nullptr, revision >= kTransformTypeFrom ? kTransformObject : kOldTransformObject, &user,
                         stream);
  s |= kv_sn_dir_save(t->directory, stream);
  if (revision >= kImageFrom) s |= KvDataObjectWrite(nullptr, kImageObject, &t->image, stream);
  return s;
}

KtStatus sn_scenery_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtSceneryData *t = sn_scenery_create(nullptr);
  if (!t) return KI_STATUS_NO_MEMORY;
  const KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  const KtNat32 revision = stored ? stored : KV_SN_REVISION_CURRENT;
  KtStatus s = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &t->flags, stream);
  if (!KI_FAILED(s)) s |= kv_sn_orient_restore(&t->orientation, stream);
  const bool typed = KiDataObjectGetVersion(stream, KI_OBJECT_TRANSFORM) != 0;
  if (!KI_FAILED(s))
    s |= KvDataObjectRead(nullptr, typed ? kTransformObject : kOldTransformObject, &t->user_transform, stream);
  if (!KI_FAILED(s)) s |= kv_sn_dir_restore(stream, &t->directory);
  if (!KI_FAILED(s) && revision >= kImageFrom) s |= KvDataObjectRead(nullptr, kImageObject, &t->image, stream);
  t->flags = (t->flags & ~KV_SN_SCENERY_REBUILD_TRANSFORM) | KV_SN_SCENERY_REBUILD_LIST;
  if (!KI_FAILED(s) && !t->directory) s = KI_STATUS_BAD_ARGUMENT;  // a scenery without its parts' record
  if (!KI_FAILED(s)) {
    kv_sn_scenery_mirror(t);
    s |= adopt(e, t);
  }
  if (KI_FAILED(s)) {
    sn_scenery_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  *out = t;
  return s;
}
