/*
** Reference trees: a copy of an entity in which every descendant of a
** type outside the mask becomes a new reference to the original, so that
** the tree can be changed at the types of the mask while the rest stays
** shared. A reference met on the way is copied as a reference to the same
** target unless references are in the mask.
**
** A tree that cannot be finished is destroyed again: the caller gets the
** whole tree or null. Runs on the caller's thread inside the interface
** guard.
*/
#include "sesman/core/merge/merge.h"

namespace {

constexpr KtNat32 kWithoutChildren = 0x8;  // to the class's copy: the children follow one by one
constexpr KtNat32 kPlaceChild = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_BEFORE;

bool alive(KtEntity e) noexcept { return e && !kv_sn_dead(e) && e->item; }

}  // namespace

KtEntity sn_entity_create_ref_entity(KtEntity e, const _KtMask *mask, KtNat32 flags) noexcept {
  if (!alive(e) || KI_FAILED(kv_sn_entity_complete_read(e))) return nullptr;
  if (kv_sn_entity_is_reference(e) && !kv_sn_mask_flag_in_mask(mask, e->item->entity_class->type))
    return kv_sn_entity_copy(e, nullptr, flags | KI_ENTITY_COPY_REFERENCE_AWARE);
  if (!kv_sn_entity_in_mask(e, mask)) return kv_sn_entity_copy(e, nullptr, flags | KI_ENTITY_COPY_REFERENCE);
  KtEntityRef children = nullptr;
  if (kv_sn_merge_children(e, &children) < 0) return nullptr;
  KtEntity copy = kv_sn_entity_copy(e, nullptr, flags | kWithoutChildren);
  // A class without a copy callback shares the item: children placed under
  // such a copy would land under the original.
  if (copy && children && kv_sn_entities_are_linked(copy, e)) {
    kv_sn_entity_handle_destroy(copy, 1);
    copy = nullptr;
  }
  bool ok = copy != nullptr;
  for (KtEntityRef r = children; r && ok; r = r->next) {
    KtEntity child = sn_entity_create_ref_entity(r->entity, mask, flags);
    ok = child && !KI_FAILED(kv_sn_entity_exchange(child, copy, nullptr, kPlaceChild));
    if (!ok && child) kv_sn_entity_destroy(child, KV_SN_DESTROY_MADE);
  }
  kv_sn_entity_ref_destroy(children);
  if (ok) return copy;
  if (copy) kv_sn_entity_destroy(copy, KV_SN_DESTROY_MADE);
  return nullptr;
}
