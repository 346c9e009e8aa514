/*
** The scene's two stored forms. "SceneEntity" carries the icon, the
** descriptor and parentless copies of the six entities, each an "Entity"
** child with its slot's index; a read with a descriptor keeps those
** entities until the scene goes (the shader names its own), and a read of
** the older form without one puts them in the slots and gives them to a
** default descriptor. The legacy object stream carries the flags, entity
** references by revision, the icon from revision 5 and the radiosity
** refinement from revision 10.
**
** Runs on the thread of an archive read or write, inside the session
** manager's guard.
*/
#include "ki/data_object.h"
#include "ki/entity_disk.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_shader_types.h"
#include "ki/shader.h"
#include "ki/shader_table_operations.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/scene/scene_private.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

constexpr KtNat32 kCopyForWrite = 5;
constexpr KtNat32 kImageObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kShaderObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_SHADER;
// Legacy revisions: references before it are two null shaders; the
// background and foreground written as null below it; the icon; the
// radiosity refinement.
constexpr KtNat32 kReferencesFrom = 3, kBackdropsFrom = 16, kImageFrom = 5, kRefinementFrom = 10;

KtSceneData *of(void *data) noexcept { return static_cast<KtSceneData *>(data); }

KtNat32 image_write_mask() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v ? v->write_options : 0;
}

// The kinds in the order of their "Entity" children (index 1 to 6).
constexpr KvSnSceneKind kWriteOrder[] = {KV_SN_SCENE_BACKGROUND, KV_SN_SCENE_FOREGROUND, KV_SN_SCENE_ENVIRONMENT,
                                         KV_SN_SCENE_LIGHT_STUDIO, KV_SN_SCENE_SCENERY,
                                         KV_SN_SCENE_RADIOSITY_REFINEMENT};

// A parentless copy of the entity under the scene being written.
KtStatus write_entity(KcWriter *writer, KtEntity e, KtNat32 index) noexcept {
  KtEntity copy = kv_sn_entity_copy(e, nullptr, kCopyForWrite);
  if (!copy) return KI_STATUS_NO_MEMORY;
  const KvSnDiskSlot *d = kv_sn_disk();
  copy->parent = d ? d->encoding : nullptr;
  const KtStatus s = KvKVAInterpreterWrite(KI_TAG_SESMAN_ENTITY, writer, index, 0, copy);
  copy->parent = nullptr;
  kv_sn_entity_destroy(copy, KV_SN_DESTROY_DISCARD);
  return s;
}

// A failed read gives back the entities it took from the element that
// nothing holds yet; the scene's destroy does not own its slots.
void drop_unplaced(KtSceneData *t) noexcept {
  for (KtEntity &e : t->slots) {
    if (e && !e->parent) kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
    e = nullptr;
  }
}

// Gives a default descriptor the scene's entity and its slots.
KtStatus adopt(KtSceneData *t) noexcept {
  KtEntity e = kv_sn_entity_being_read();
  const KtStatus s = kv_sn_shader_desc_set_entity(t->descriptor, e);
  if (KI_FAILED(s)) return s;
  return sn_scene_update_shader_desc(e, t, true);
}

}  // namespace

KtStatus sn_scene_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtSceneData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, t->flags), user = kv_cell_boolean(1);
  KtStatus s = KvKVAAttributeAdd(attributes, KV_SN_SCENE_ATTR_FLAGS, &flags, 0);
  if (t->image && (t->image_state & KV_SN_SCENE_IMAGE_GIVEN))
    s |= KvKVAAttributeAdd(attributes, KV_SN_SCENE_ATTR_USER_IMAGE, &user, 0);
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_SCENE_ENTITY, attributes);
  if (t->image && (image_write_mask() & t->image_state)) s |= KvKVAInterpreterWrite(KI_TAG_IMAGE, writer, 0, 0, t->image);
  s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_SHADER_DESC, writer, 0, 0, t->descriptor);
  for (KvSnSceneKind k : kWriteOrder) {
    if (KI_FAILED(s)) break;  // once one fails, the later ones are not written
    if (t->slots[k]) s |= write_entity(writer, t->slots[k], kv_sn_scene_slots[k].child);
  }
  return s | KvKVAWriteEndElement();
}

KtStatus sn_scene_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  KtImage *image = nullptr;
  KtShaderDescriptor *d = nullptr;
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    if (child->group & 0xFF) return;
    if (child->tag == KI_TAG_IMAGE && !image) image = static_cast<KtImage *>(kv_kva_take(child));
    else if (child->tag == KI_TAG_SESMAN_SHADER_DESC && !d) d = static_cast<KtShaderDescriptor *>(kv_kva_take(child));
  });
  const bool described = d != nullptr;
  KtSceneData *t = kv_sn_scene_data_create(d);
  if (!t) {
    if (d) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    if (image) KiImageDestroy(image);
    return KI_STATUS_NO_MEMORY;
  }
  if (const KtData *flags = KvKVAReadStackGetAttribute(element, KV_SN_SCENE_ATTR_FLAGS, 1)) t->flags = flags->value.n32;
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    const KtNat32 index = child->group & 0xFF;
    if (child->tag != KI_TAG_SESMAN_ENTITY || index < 1 || index > KV_SN_SCENE_KINDS || !child->object) return;
    // A reference holds no use: one a failed part of the read ended is
    // held, dead, only until the read's reference maps go.
    if (kv_sn_child_names_ended_entity(child)) return;
    KtEntity &slot = t->slots[kWriteOrder[index - 1]];
    if (!described && slot) return;
    auto e = static_cast<KtEntity>(kv_kva_take(child));
    e->parent = nullptr;
    if (described) t->kept = kv_sn_entity_ref_prepend(t->kept, e);
    else slot = e;
  });
  if (image) {
    t->image = image;
    const KtData *user = KvKVAReadStackGetAttribute(element, KV_SN_SCENE_ATTR_USER_IMAGE, 1);
    t->image_state = user && user->value.n32 ? KV_SN_SCENE_IMAGE_GIVEN : KV_SN_SCENE_IMAGE_ARCHIVED;
  }
  if (!described) {
    const KtStatus adopted = adopt(t);
    if (KI_FAILED(adopted)) {
      drop_unplaced(t);
      sn_scene_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
      return adopted;
    }
  }
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(returned)) sn_scene_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return status | returned;
}

KtStatus KvEntityGetUnknownElementsCount(KtEntity e, KtNat32 *count) noexcept {
  if (!e || !count || !kv_sn_entity_is_type(e, KI_ENTITY_TYPE_SCENE)) return KV_SN_NOT_SERVED;
  void *data = nullptr;
  if (kv_sn_entity_get_data(e, &data) != KI_STATUS_OK || !data) return KV_SN_NOT_SERVED;
  void *unknown = kv_sn_scene_get_unknown_data(data);
  *count = unknown ? KvKVAUnknownDataGetSubElemsCount(unknown) : 0;
  return KI_STATUS_OK;
}

// ---- legacy object streams ----

KtStatus sn_scene_save(KtEntity e, void *data, _KtStream *stream) noexcept {
  KtSceneData *t = of(data);
  if (!t || !stream) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 revision = kv_sn_entity_encode_revision();
  if (revision < 1) return KI_STATUS_BAD_ARGUMENT;
  // The record holds the entities by what the shader publishes: a scene
  // never updated since its entities came would write none of them, and
  // whoever else writes them (a session's current entities) would bring
  // them back held by nobody. A failed update keeps the slots.
  KtNat32 state = 0;
  sn_scene_update(e, t, 0, &state);
  KtStatus s = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &t->flags, stream);
  if (revision >= kReferencesFrom) {
    const bool backdrops = revision >= kBackdropsFrom;
    s |= kv_sn_entity_encode(backdrops ? t->slots[KV_SN_SCENE_BACKGROUND] : nullptr, stream);
    s |= kv_sn_entity_encode(backdrops ? t->slots[KV_SN_SCENE_FOREGROUND] : nullptr, stream);
    s |= kv_sn_entity_encode(t->slots[KV_SN_SCENE_ENVIRONMENT], stream);
  } else {
    KtShader none = nullptr;  // null references: the shader encoder takes no null
    s |= KvDataObjectWrite(nullptr, kShaderObject, &none, stream);
    s |= KvDataObjectWrite(nullptr, kShaderObject, &none, stream);
  }
  s |= kv_sn_entity_encode(t->slots[KV_SN_SCENE_LIGHT_STUDIO], stream);
  s |= kv_sn_entity_encode(t->slots[KV_SN_SCENE_SCENERY], stream);
  if (revision >= kImageFrom) s |= KvDataObjectWrite(nullptr, kImageObject, &t->image, stream);
  if (revision >= kRefinementFrom) s |= kv_sn_entity_encode(t->slots[KV_SN_SCENE_RADIOSITY_REFINEMENT], stream);
  return s;
}

KtStatus sn_scene_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtSceneData *t = kv_sn_scene_data_create(nullptr);
  if (!t) return KI_STATUS_NO_MEMORY;
  const KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  const KtNat32 revision = stored ? stored : KV_SN_REVISION_CURRENT;
  KtEntity *slots = t->slots;
  KtStatus s = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &t->flags, stream);
  if (revision >= kReferencesFrom) {
    for (KvSnSceneKind k : {KV_SN_SCENE_BACKGROUND, KV_SN_SCENE_FOREGROUND, KV_SN_SCENE_ENVIRONMENT})
      if (!KI_FAILED(s)) s |= kv_sn_entity_decode(&slots[k], stream);
  } else {
    const struct {
      KvSnSceneKind kind;
      const char *name;
    } shaders[] = {{KV_SN_SCENE_BACKGROUND, "Background"}, {KV_SN_SCENE_FOREGROUND, "Foreground"}};
    for (const auto &b : shaders) {
      KtShader shader = nullptr;
      if (!KI_FAILED(s)) s |= KvDataObjectRead(nullptr, kShaderObject, &shader, stream);
      // The creator takes the shader, and destroys it when it fails.
      if (shader && !(slots[b.kind] = kv_sn_shader_create(b.name, shader))) s |= KI_STATUS_NO_MEMORY;
    }
  }
  for (KvSnSceneKind k : {KV_SN_SCENE_LIGHT_STUDIO, KV_SN_SCENE_SCENERY})
    if (!KI_FAILED(s)) s |= kv_sn_entity_decode(&slots[k], stream);
  if (!KI_FAILED(s) && revision >= kImageFrom) {
    s |= KvDataObjectRead(nullptr, kImageObject, &t->image, stream);
    if (!KI_FAILED(s) && revision >= kRefinementFrom)
      s |= kv_sn_entity_decode(&slots[KV_SN_SCENE_RADIOSITY_REFINEMENT], stream);
  }
  if (!KI_FAILED(s)) {
    s |= kv_sn_shader_desc_set_entity(t->descriptor, e);
    if (!KI_FAILED(s)) s |= sn_scene_update_shader_desc(e, t, true);
  }
  if (KI_FAILED(s)) {
    if (revision < kReferencesFrom)  // the backdrops made here from stored shaders are the scene's alone
      for (KvSnSceneKind k : {KV_SN_SCENE_BACKGROUND, KV_SN_SCENE_FOREGROUND})
        if (slots[k]) slots[k]->parent = e;
    kv_sn_entity_discard_slots(e, slots, KV_SN_SCENE_KINDS);  // those read as the scene's own go with it
    sn_scene_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  *out = t;
  return s;
}
