/*
** The panorama-movie variant of the main render: the movie execute of the
** view's method (module 80) renders through a pinhole copy of the view
** with the method's interface shader and the view's panorama parameters
** set as the module's controls. A failing control set is returned; without
** the module the set or the execute fails and that is the answer.
**
** Runs on the updating thread.
*/
#include "ki/control.h"
#include "ki/panorama_ids.h"
#include "ki/view.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/update/update_private.h"
#include "system/kit/cells.h"

namespace {

constexpr const char *kFailed = "Session view update failed: \"%s\"\n";
constexpr KtNat32 kViewOrGeometryChanged = 0x60000u;
// The field of view a parallel view is given when it becomes a pinhole one.
constexpr KtDouble kParallelFieldOfView = 45.0;

// A pinhole copy of the view: pinhole views as they are, others from their
// eye, target and up switched to perspective, with resolution and clipping.
KtView pinhole_of(KtView view) noexcept {
  KtInt32 type = 0;
  if (!view || KI_FAILED(KiViewGetType(view, &type, nullptr))) return nullptr;
  if (type == KI_VIEW_TYPE_PINHOLE) return KiViewCopy(view);
  KtPoint from{}, to{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble dimension = 0, near_distance = 0, far_distance = 0, aspect = 1;
  KtNat32 width = 0, height = 0;
  if (KI_FAILED(KiViewGetPinhole(view, from, to, up, &projection, &dimension)) ||
      KI_FAILED(KiViewGetResolution(view, &width, &height, &aspect)) ||
      KI_FAILED(KiViewGetClipping(view, &near_distance, &far_distance)))
    return nullptr;
  KtView pinhole = KiViewCreate();
  if (!pinhole) return nullptr;
  const KtDouble fov = projection == KI_VIEW_PROJECTION_PERSPECTIVE ? dimension : kParallelFieldOfView;
  if (KI_FAILED(KiViewSetPinhole(pinhole, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, fov)) ||
      KI_FAILED(KiViewSetResolution(pinhole, width, height, aspect)) ||
      KI_FAILED(KiViewSetClipping(pinhole, near_distance, far_distance))) {
    KiViewDestroy(pinhole);
    return nullptr;
  }
  return pinhole;
}

KtStatus set_control(KtNat32 control, const KtData &value) noexcept {
  KtData cell = value;
  return KiControlSet(control, &cell);
}

}  // namespace

KtStatus kv_sn_session_view_execute_qtvr(KtNat32, KtSessionViewData *v) noexcept {
  if (!v || !v->update_method) return KI_STATUS_BAD_ARGUMENT;
  if (!v->panorama) {
    sn_sview_output(v->session, kFailed, "Missing QTVR output file");
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtView pinhole = pinhole_of(v->current_view);
  if (!pinhole) {
    sn_sview_output(v->session, kFailed, "QTVR Bad view");
    return KI_STATUS_BAD_ARGUMENT;
  }
  const KtRenderMethod *m = v->update_method;
  KtStatus s = KiDriverSet(v->image_driver);
  if (!KI_FAILED(s)) s = set_control(KI_CONTROL_QTVR_RENDER_STYLE, kv_cell_pointer(KI_TYPE_SHADER, m->shader));
  if (!KI_FAILED(s)) s = set_control(KI_CONTROL_QTVR_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, v->panorama));
  if (!KI_FAILED(s) && m->movie == KI_EXECUTE_PANORAMA_MOVIE) {
    s = set_control(KI_CONTROL_QTVR_WINDOW_WIDTH, kv_cell_nat32(v->effective_width));
    if (!KI_FAILED(s)) s = set_control(KI_CONTROL_QTVR_WINDOW_HEIGHT, kv_cell_nat32(v->effective_height));
  }
  if (!KI_FAILED(s)) {
    KiViewSet(pinhole);
    s = sn_sview_execute(v, m->movie, v->view_int_flags & kViewOrGeometryChanged ? KV_SN_EXEC_CLEAR : 0);
    KiViewSet(v->current_view);
  }
  KiViewDestroy(pinhole);
  return s;
}
