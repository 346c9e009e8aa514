/*
** The mouse record's current intersection and the least layer of picking
** under the pointer: the nearest hit of the pointer ray on the view's
** primitives, asked of the geometry-selection module through its
** call-backs inside a picking update of the view. The selection context,
** the pick flags and the pick actions (9, 11) come with the picking
** layer; until then the flags are not read and the pick actions do nothing.
**
** Runs inside an event of the mouse module.
*/
#include "ki/control.h"
#include "ki/select.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"
#include "sesman/views/views_private.h"

namespace {

constexpr KtNat32 kPickingUpdate = 0x20000000u;

using PickRay = KtStatus (*)(const KtDouble *, const KtDouble *, void *, _gref **) noexcept;
using Destroy = KtStatus (*)(KtIntersection *) noexcept;
using ListDestroy = KtStatus (*)(_gref *, KtNat32) noexcept;
using Create = KtIntersection *(*)() noexcept;

template <class F>
F select_call(KtNat32 id) noexcept {
  return reinterpret_cast<F>(KiCallBackGet(id));
}

}  // namespace

void kv_sn_mouse_release_intersection(KtMouseRecord *m) noexcept {
  if (!m || !m->intersection) return;
  if (auto destroy = select_call<Destroy>(KI_CALL_BACK_SELECT_INTERSECTION_DESTROY)) destroy(m->intersection);
  m->intersection = nullptr;
}

KtStatus kv_sn_mouse_pick_point(KtMouseRecord *m, KtNat32, KtDouble hit[3]) noexcept {
  if (!m || !m->view) return KI_STATUS_BAD_ARGUMENT;
  const auto pick = select_call<PickRay>(KI_CALL_BACK_SELECT_INTERSECTION_PICK_RAY);
  const auto create = select_call<Create>(KI_CALL_BACK_SELECT_INTERSECTION_CREATE);
  const auto destroy = select_call<ListDestroy>(KI_CALL_BACK_SELECT_REFERENCE_DESTROY);
  if (!pick || !create || !destroy) return KI_STATUS_FAIL;
  kv_sn_mouse_release_intersection(m);
  KtDouble origin[3], direction[3];
  KtStatus s = sn_mouse_pixel_ray(m->view, m->current[0], m->current[1], origin, direction);
  if (KI_FAILED(s)) return s;
  for (int i = 0; i < 3; ++i) m->ray_origin[i] = KtFloat(origin[i]), m->ray_direction[i] = KtFloat(direction[i]);
  if (KI_FAILED(s = kv_sn_session_view_begin_update(m->view_data, kPickingUpdate))) return s;
  _gref *list = nullptr;
  s = pick(origin, direction, nullptr, &list);
  kv_sn_session_view_end_update(m->view_data);
  if (KI_FAILED(s) || !list) {
    if (list) destroy(list, 1);
    return KI_FAILED(s) ? s : KI_STATUS_FAIL;
  }
  // The list starts at the nearest record: the current intersection takes its values.
  KtIntersection *own = create();
  if (own) {
    *own = *static_cast<const KtIntersection *>(list->item);
    own->hit = nullptr;
    own->destroy = nullptr;
    own->user = KtData{};
  }
  destroy(list, 1);
  if (!own) return KI_STATUS_NO_MEMORY;
  m->intersection = own;
  for (int i = 0; i < 3; ++i) hit[i] = m->intersection->point[i];
  return KI_STATUS_OK;
}

KtStatus sn_mouse_pick_primitives(KtEntity, KtNat32, KtInt32, KtInt32) noexcept { return KI_STATUS_OK; }
KtStatus sn_mouse_pick_point(KtEntity, KtNat32, KtInt32, KtInt32) noexcept { return KI_STATUS_OK; }
