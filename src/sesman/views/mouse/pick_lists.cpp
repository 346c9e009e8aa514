/*
** The primitive lists a pick casts at: the pick's own primitive-list set,
** made from the session view's lists its flags name (the scene's geometry
** unless 0x8, the scenery with 0x20000, the light geometry with 0x40000,
** and the list of every entity class of the context mask), whose combined
** list is the input list while the pick runs; then everything goes back.
**
** The view owns its geometry list (slot 0): that one is moved into the
** set, spliced rather than copied, and moved back. The other slots only
** borrow lists that their scene or session owns and may rebuild while the
** pick runs (reading an entity's variable can do it), so the set holds
** copies of their references (the primitives are the model's). The scene
** bounds are kept across both changes of the input list, which resets
** them. A failure while the set is made leaves the view, the input list
** and the bounds as they were.
**
** Runs inside a picking update of the view, on the thread that processes
** the mouse event.
*/
#include <cassert>

#include "ki/control.h"
#include "ki/entity_masks.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "sesman/types/primitive_list/plist_sets.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/mouse/mouse.h"

namespace {

// Pick flags.
constexpr KtNat32 kNoScene = 0x8u, kScenery = 0x20000u, kLights = 0x40000u;
// Slots of a primitive-list set.
constexpr KtNat32 kSceneSlot = 0, kScenerySlot = 1, kLightSlot = 2, kSlots = 10;
constexpr KtNat32 kEntityTypes = 256;
constexpr uintptr_t kNoMask = 1;

using BoundsGet = KtStatus (*)(KtFloat *) noexcept;
using BoundsSet = KtStatus (*)(const KtFloat *) noexcept;

// The view's list of set slot k: the view keeps slot 0 apart and slot k >= 1 at k - 1.
void **view_slot(KtSessionViewData *v, KtNat32 k) noexcept {
  if (k == kSceneSlot) return &v->prim_lists.slot0;
  return v->prim_lists.slots && k - 1 < v->prim_lists.count ? &v->prim_lists.slots[k - 1] : nullptr;
}

// A copy of the view's borrowed list of slot k into the pick's slot k.
KtStatus copy_slot(KtSessionViewData *v, KvSnPickLists *p, KtNat32 k) noexcept {
  void **slot = view_slot(v, k);
  if (!slot || !*slot) return KI_STATUS_OK;
  KtPrimRef copy = KiPrimitiveReferenceCopy(static_cast<KtPrimRef>(*slot), 0);
  if (!copy) return KI_STATUS_NO_MEMORY;
  const KtStatus s = kv_sn_plist_replace_list(&p->set, k, copy, nullptr);
  if (KI_FAILED(s)) KiPrimitiveReferenceDestroy(copy, 0);
  return s;
}

bool class_lists_held(const KtSessionViewData *v) noexcept {
  for (KtNat32 k = KV_SN_PLIST_FIRST_KEY; v->prim_lists.slots && k - 1 < v->prim_lists.count; ++k)
    if (v->prim_lists.slots[k - 1]) return true;
  return false;
}

// The lists of the entity classes of the context mask, by their slot numbers.
KtStatus copy_class_lists(const KtMouseRecord *m, KvSnPickLists *p) noexcept {
  KtSessionViewData *v = m->view_data;
  // The numbering is asked only when the view holds such a list at all.
  if (reinterpret_cast<uintptr_t>(m->context_mask) == kNoMask || !class_lists_held(v)) return KI_STATUS_OK;
  for (KtNat32 type = 0; type < kEntityTypes; ++type) {
    if (!kv_sn_mask_flag_in_mask(m->context_mask, type)) continue;
    const KtNat32 k = kv_sn_plist_convert_index_to_id(type);
    if (k < KV_SN_PLIST_FIRST_KEY) continue;
    if (const KtStatus s = copy_slot(v, p, k); KI_FAILED(s)) return s;
  }
  return KI_STATUS_OK;
}

void keep_bounds(KvSnPickLists *p) noexcept {
  const auto get = KvCallBackAs<BoundsGet>(KI_CALL_BACK_GEOMETRY_BOUNDS_GET);
  p->bounds_kept = get && get(p->bounds) == KI_STATUS_OK;
}

KtStatus put_bounds(const KvSnPickLists *p) noexcept {
  const auto set = KvCallBackAs<BoundsSet>(KI_CALL_BACK_GEOMETRY_BOUNDS_SET);
  return p->bounds_kept && set ? set(p->bounds) : KI_STATUS_OK;
}

}  // namespace

KtStatus sn_mouse_pick_lists_begin(KtMouseRecord *m, KtNat32 flags, KvSnPickLists *p) noexcept {
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  *p = {};
  if (!m || !m->view_data) return KI_STATUS_BAD_ARGUMENT;
  KtSessionViewData *v = m->view_data;
  KtStatus s = kv_sn_plist_replace_list(&p->set, kSlots - 1, nullptr, nullptr);  // ten slots
  if (!KI_FAILED(s) && !(flags & kNoScene) && v->prim_lists.slot0) {
    s = kv_sn_plist_replace_list(&p->set, kSceneSlot, static_cast<KtPrimRef>(v->prim_lists.slot0), nullptr);
    if (!KI_FAILED(s)) {
      p->scene = static_cast<KtPrimRef>(v->prim_lists.slot0);
      v->prim_lists.slot0 = nullptr;
    }
  }
  if (!KI_FAILED(s) && (flags & kScenery)) s = copy_slot(v, p, kScenerySlot);
  if (!KI_FAILED(s) && (flags & kLights)) s = copy_slot(v, p, kLightSlot);
  if (!KI_FAILED(s)) s = copy_class_lists(m, p);
  if (!KI_FAILED(s)) {
    p->previous = KiPrimitiveListGet();
    keep_bounds(p);
    p->installed = 1;  // from here the end gives the input list and bounds back
    s = KiPrimitiveListSet(p->set.combined);
    if (!KI_FAILED(s)) s = put_bounds(p);
  }
  if (KI_FAILED(s)) {
    sn_mouse_pick_lists_end(m, p);
    return s;
  }
  return KI_STATUS_OK;
}

KtStatus sn_mouse_pick_lists_end(KtMouseRecord *m, KvSnPickLists *p) noexcept {
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  KtSessionViewData *v = m ? m->view_data : nullptr;
  KtStatus s = KI_STATUS_OK;
  // The view's own list leaves the chain before the input list is given back.
  if (p->scene) {
    KtPrimRef back = kv_sn_plist_extract_list(&p->set, kSceneSlot);
    assert(back == p->scene);  // a member cut out is handed by the node it came in by
    if (v && !v->prim_lists.slot0) {
      v->prim_lists.slot0 = back;
    } else {
      // The view took another geometry meanwhile: ours is no longer its.
      if (p->previous == back) p->previous = v ? static_cast<KtPrimRef>(v->prim_lists.slot0) : nullptr;
      KiPrimitiveReferenceDestroy(back, 0);
    }
  }
  if (p->installed) {
    s |= KiPrimitiveListSet(p->previous);
    s |= put_bounds(p);
  }
  s |= kv_sn_plist_set_clear(&p->set);
  *p = {};
  return KI_FAILED(s) ? s : KI_STATUS_OK;
}
