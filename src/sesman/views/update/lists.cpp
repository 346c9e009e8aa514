/*
** The geometry, scene and light part of the begin step: the view's
** primitive list and model bounds, then its lights, light groups,
** background and foreground made current, and whether the geometry
** changed since the view's last update.
**
** Runs on the updating thread, inside the begin step.
*/
#include "ki/geometry_ids.h"
#include "ki/shading.h"
#include "ki/shading_pixels.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"

namespace {

constexpr KtNat32 kGeometryChanged = 0x40000u, kFitPending = KI_SESSION_VIEW_INT_FIT_PENDING,
                  kViewChanged = 0x20000u;
constexpr KtNat32 kPreviewKinds[] = {20, 21, 22};

KtPrimRef current_list(const KtSessionViewData *v) noexcept { return static_cast<KtPrimRef>(v->prim_lists.slot0); }

KtStatus make_current(KtSessionViewData *v) noexcept {
  if (KiPrimitiveListSet) KiPrimitiveListSet(current_list(v));
  if (auto set = reinterpret_cast<KtStatus (*)(const KtFloat *)>(KiCallBackGet(KI_CALL_BACK_GEOMETRY_BOUNDS_SET)))
    set(v->bounds);
  return KI_STATUS_OK;
}

bool preview(KtNat32 kind) noexcept {
  for (KtNat32 k : kPreviewKinds)
    if (k == kind) return true;
  return false;
}

}  // namespace

KtStatus sn_session_view_update_lists(KvSnViewUpdate *u, bool *scene_failed) noexcept {
  KtSessionViewData *v = u->view;
  *scene_failed = false;
  v->view_int_flags &= ~kGeometryChanged;
  // The geometry: a new list identity, or a newer stamp, is a change.
  if (v->prim_lists.slot0_id != v->last_geometry_id) {
    v->last_geometry_id = v->prim_lists.slot0_id;
    v->view_int_flags |= kGeometryChanged;
  }
  if ((v->view_int_flags & kGeometryChanged) && (v->view_flags & KI_SESSION_VIEW_AUTO_FIT_VIEW) && !preview(v->geom_id) &&
      (!(v->view_int_flags & KI_SESSION_VIEW_INT_GEOMETRY_254) || v->last_geometry_id))
    v->view_int_flags |= kFitPending;
  if (v->view_int_flags & kFitPending) v->view_int_flags |= kViewChanged;
  make_current(v);
  make_current(v);
  if (u->flags & 0x40000000u) return KI_STATUS_OK;  // set up only: the caller ends the update
  KiLightListSet(static_cast<KtShaderRef>(v->lights));
  KiLightGroupListSet(static_cast<KtLightGroupRef>(v->light_groups));
  KiBackgroundSet(static_cast<KtShader>(v->background));
  KiForegroundSet(static_cast<KtShader>(v->foreground));
  return KI_STATUS_OK;
}
