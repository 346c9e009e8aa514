/*
** The archive element "SfEntity" through which every reference from one
** topology entity to another is written: its "type" attribute and, for a
** real entity, the kind's own element as its child. Reading makes an empty
** entity of the type (the kind's maker) at the element's start, for the
** child to fill; an unknown type or a kind without a maker gives
** 0x40000006 and nothing. An element is an open topology read from its
** push to its pop (kv_sf_read_open), so a face taken meanwhile is known
** to be inside a graph still being read. Runs on the thread that reads or
** writes the archive, with the archive functions fetched at update.
*/
#include "geometry/surfaces/surfaces_private.h"
#include "ki/kva_ids.h"

namespace {

constexpr KtNat32 kType = 1;  // attribute "type"

KtStatus sf_sf_entity_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  auto *e = static_cast<KtTopologyEntity *>(object);
  if (!e || !a) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtData type{};
  type.type = KI_TYPE_NAT32;
  type.value.n32 = e->entity_class ? e->entity_class->type : 0;
  if (KtStatus s = a->attribute_add(attributes, kType, &type, 0)) return s;
  KtStatus status = a->start(writer, KI_TAG_SURF_ENTITY, attributes);
  if (type.value.n32 != 0) status |= a->write(e->entity_class->archive_tag, writer, 0, 0, e);
  return status | a->end();
}

// Whether no other "SfEntity" element is open around this one.
bool outermost(const KvSfArchive *a, KcTagStackElement *element) noexcept {
  if (!a->element_tag) return false;
  for (KcTagStackElement *up = a->parent(element); up; up = a->parent(up))
    if ((a->element_tag(up) & KI_KVA_TAG_MASK) == KI_TAG_SURF_ENTITY) return false;
  return true;
}

// Every push is matched by its pop, which closes what the push opened.
KtStatus sf_sf_entity_kva_pre_read(KcTagStackElement *element) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  if (a) kv_sf_read_open(outermost(a, element));
  const KtData *type = a ? a->attribute(element, kType, 1) : nullptr;
  if (!type) return KI_STATUS_FAIL;
  if (type->value.n32 == 0) {
    a->set_data(element, nullptr);
    return a->hand_up(element, nullptr);
  }
  KtTopologyEntity *e = kv_sf_entity_make(type->value.n32);
  if (!e) return KI_STATUS_FATAL_NO_MEMORY;
  a->set_data(element, e);
  const KtStatus status = a->hand_up(element, e);
  if (KI_FAILED(status)) KvEntityDelete(e);
  return status;
}

KtStatus sf_sf_entity_kva_read(KcTagStackElement *, KtStatus status) noexcept {
  const KtStatus claimed = kv_sf_read_close();
  return KI_FAILED(status) ? status | claimed : claimed;
}

KtStatus sf_sf_entity_kva_destructor(_KtKVAObject *holder) noexcept {
  return kv_sf_entity_discard(holder ? static_cast<KtTopologyEntity *>(holder->object) : nullptr);
}

}  // namespace

KtStatus kv_sf_init_entity_kva_interp() noexcept {
  const KvSfArchive *a = kv_sf_archive();
  if (!a || !a->declare_attribute) return KI_STATUS_OK;
  KcTagIntUser *i = a->declare(KI_TAG_SURF_ENTITY, "SfEntity", KI_SURF_ARCHIVE_VERSION, sf_sf_entity_kva_pre_read,
                               sf_sf_entity_kva_read, sf_sf_entity_kva_write, sf_sf_entity_kva_destructor, nullptr,
                               nullptr, nullptr);
  if (!i) return KI_STATUS_FAIL;
  return a->declare_attribute(i, kType, "type", KI_TYPE_NAT32);
}

KtStatus kv_sf_entity_discard(KtTopologyEntity *e) noexcept {
  switch (kv_sf_type(e)) {
    case KI_ENTITY_FACE: return KvFaceDestroy(reinterpret_cast<KtFace *>(e));
    case KI_ENTITY_FACE_LOOP:
    case KI_ENTITY_PRIM_FACE_LOOP: {
      // A damaged archive can leave a loop's element unclaimed while a
      // face names the loop by reference: the face frees its loops. One
      // its owner does not hold may still be named by another face.
      const auto *l = reinterpret_cast<KtFaceLoop *>(e);
      if (kv_sf_face_holds_loop(l->owner, l)) return KI_STATUS_OK;
      kv_sf_record_let_go(l);
      return e->entity_class->destroy(e);
    }
    case KI_ENTITY_FACE_EDGE: KvFaceEdgeDestroyTopology(reinterpret_cast<KtFaceEdge *>(e)); return KI_STATUS_OK;
    case KI_ENTITY_EDGE: return KvEdgeDestroy(reinterpret_cast<KtEdgeEntity *>(e));
    case KI_ENTITY_PRIM_FACE: {
      // A face no primitive took ends here: what it frees must be its own.
      auto *face = reinterpret_cast<KtPrimFace *>(e);
      if (face->count <= 1) kv_sf_claim_read_face(face);
      KvPrimFaceDestroy(face);
      return KI_STATUS_OK;
    }
    case KI_ENTITY_PRIM_FACE_EDGE: KvPrimFaceEdgeDestroy(reinterpret_cast<KtFaceEdge *>(e)); return KI_STATUS_OK;
    default: return e && e->entity_class ? KvEntityDelete(e) : KI_STATUS_OK;  // a kind a test installs
  }
}
