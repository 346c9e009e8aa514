/*
** The primitive type's "PrimitiveEntity" archive element: the flag word
** (the kind above bit 16) and the geom id as attributes, then the geometry
** as a "Prim", "PrimRef" or "Directory" element, the transform and the
** associated entities as "Entity" elements numbered 0-2. Geometry is
** written with only the writing contents (primitive_io.cpp arranges them).
** A read element already read once is shared: its geometry gains an owner.
**
** Runs on the thread of the archive read or write.
*/
#include "ki/geometry_ids.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/sesman_ids.h"
#include "ki/transform_ids.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/types/directory/directory_private.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/type_module.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

constexpr KtNat32 kFlagsAttribute = 1, kGeomIdAttribute = 2;
constexpr KtNat32 kAsReference = KI_KVA_TAG_AS_REFERENCE;
constexpr KtStatus kMissing = KI_STATUS_FAIL;

KtNat32 content_tag(KtNat32 kind) noexcept {
  switch (kind) {
    case KI_PRIMITIVE_ENTITY_PRIMITIVE: return KI_TAG_GEOMETRY_PRIMITIVE;
    case KI_PRIMITIVE_ENTITY_LIST: return KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE;
    case KI_PRIMITIVE_ENTITY_DIRECTORY: return KI_TAG_SESMAN_DIRECTORY;
    default: return 0;
  }
}

// Takes a child's object over: the element no longer destroys it.
void *take(KtKVAChild *child) noexcept {
  void *object = child->object;
  child->tag = KI_KVA_TAG_NONE;
  child->object = nullptr;
  return object;
}

}  // namespace

KtStatus sn_primitive_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *t = static_cast<KvSnPrimData *>(object);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, kv_sn_prim_flag_word(t)), geom_id = kv_cell_word(KI_TYPE_NAT32, t->geom_id);
  KtStatus status = KvKVAAttributeAdd(attributes, kFlagsAttribute, &flags, 0);
  status |= KvKVAAttributeAdd(attributes, kGeomIdAttribute, &geom_id, 0);
  status |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_PRIMITIVE_ENTITY, attributes);
  if (const KtNat32 tag = content_tag(t->kind); tag && t->content && !KI_FAILED(status)) {
    KvSnWritingContents arranged;
    const KtNat32 word_of = tag == KI_TAG_SESMAN_DIRECTORY ? tag : tag | kAsReference;
    status |= KvKVAInterpreterWrite(word_of, writer, 0, 0, t->content);
  }
  if (t->transform && !KI_FAILED(status)) status |= KvKVAInterpreterWrite(KI_TAG_TRANSFORM | kAsReference, writer, 0, 0, t->transform);
  const KtEntity entities[] = {t->material, t->texture_space, t->radiosity_ref};
  for (KtNat32 k = 0; k < 3 && !KI_FAILED(status); ++k)
    if (entities[k]) status |= KvKVAInterpreterWrite(KI_TAG_SESMAN_ENTITY | kAsReference, writer, k, 0, entities[k]);
  return status | KvKVAWriteEndElement();
}

KtStatus sn_primitive_kva_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  const KtData *flags = KvKVAReadStackGetAttribute(element, kFlagsAttribute, 1);
  if (!flags) return kMissing;
  const KtData *stored_id = KvKVAReadStackGetAttribute(element, kGeomIdAttribute, 1);
  KvSnPrimData *t = nullptr;
  if (KI_FAILED(status = kv_sn_prim_data_from_words(flags->value.n32, stored_id ? stored_id->value.n32 : 0, &t)))
    return status;
  t->owner = kv_sn_entity_being_read();  // its entity primitive answers the entity
  const KtNat32 kind = t->kind;
  const KtNat32 wanted = content_tag(kind);
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    const KtNat32 index = child->group & 0xFF;
    const bool shared = child->flags & KI_KVA_CHILD_REFERENCE;
    if (child->tag == wanted && index == 0 && !t->content) {
      // A reference to geometry read before is one owner more; a directory has one place.
      if (shared && kind == KI_PRIMITIVE_ENTITY_DIRECTORY) return;
      t->content = take(child);
      if (shared && kind == KI_PRIMITIVE_ENTITY_PRIMITIVE) kv_sn_prim_share(static_cast<KtPrim>(t->content));
      if (shared && kind == KI_PRIMITIVE_ENTITY_LIST)
        kv_sn_prim_share(kv_sn_prim_list_handle(static_cast<KtPrimRef>(t->content)));
    } else if (child->tag == KI_TAG_TRANSFORM && index == 0 && !t->transform && !shared) {
      t->transform = static_cast<KtTransform>(take(child));
    } else if (child->tag == KI_TAG_SESMAN_ENTITY && index < 3 && !shared) {
      KtEntity *slot = index == 0 ? &t->material : index == 1 ? &t->texture_space : &t->radiosity_ref;
      if (!*slot) *slot = static_cast<KtEntity>(take(child));
    }
  });
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(returned)) kv_sn_prim_data_release(t, KV_SN_DESTROY_DISCARD);
  return status | returned;
}

KtStatus sn_primitive_kva_destructor(_KtKVAObject *record) {
  if (record && record->object) kv_sn_prim_data_release(static_cast<KvSnPrimData *>(record->object), KV_SN_DESTROY_DISCARD);
  return KI_STATUS_OK;
}

KtStatus sn_primitive_kva_handle_unknown(_KtKVAObject *record, KtInt32 mode, void **list) {
  auto *t = static_cast<KvSnPrimData *>(record ? record->object : nullptr);
  return t ? kv_sn_kva_unknown_elems_handle(&t->unknown, list, mode == KI_KVA_UNKNOWN_READ) : KtStatus(KI_STATUS_OK);
}
