/*
** View initialisation of the update: the image size from what the user
** set, the driver or the device, the view record made current at that
** resolution, the view-changed state, and the effective image fitted to
** the wanted aspect inside the device box, centred when the view asks.
**
** A device smaller than the image centres nothing: the offset is half of
** a positive margin, else 0 (halving the difference unsigned would put
** the image some 2^31 pixels away). Runs on the updating thread.
*/
#include <cmath>

#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/entity_variables.h"
#include "ki/sesman_ids.h"
#include "ki/view.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARGUMENT;
constexpr KtNat32 kParamsSet = 0x3u, kViewChanged = 0x20000u;
constexpr KtNat32 kWindowAspect = 0x80000000u;  // view flag: the aspect comes from the view's window
constexpr KtNat32 kSettableSize = 0x1000u;
constexpr KtNat32 kStampParameter = 22, kWindowParameter = 28;

KtInt32 centred(KtNat32 box, KtNat32 image) noexcept {
  return box > image ? KtInt32((box - image) / 2) : 0;
}

KtNat32 rounded(KtDouble x) noexcept {
  x = std::floor(x + 0.5);
  return x <= 0 ? 0u : x >= 4294967295.0 ? 4294967295u : KtNat32(x);
}

void read_size(KtDriver driver, KtNat32 control, KtNat32 *value) noexcept {
  KtData cell{};
  if (!*value && KiDriverGetControl(driver, control, &cell) == KI_STATUS_OK) *value = cell.value.n32;
}

// The length of the window's first edge over its second; 0 when either is degenerate.
KtDouble window_aspect(KtView view) noexcept {
  KtData cell{};
  if (KiViewGetParameter(view, kWindowParameter, &cell) != KI_STATUS_OK || !cell.value.ptr) return 0;
  const auto *e = static_cast<const KtDouble *>(cell.value.ptr);
  const KtDouble a = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  const KtDouble b = std::sqrt(e[3] * e[3] + e[4] * e[4] + e[5] * e[5]);
  return a < 1e-5 || b < 1e-5 ? 0 : a / b;
}

KtStatus set_resolution(KtView view, KtNat32 width, KtNat32 height) noexcept {
  const KtStatus s = KiViewSetResolution(view, width, height, 1.0);
  return KI_FAILED(s) ? s : KiViewEvaluate(view);
}

}  // namespace

KvSnViewFit sn_sview_fit_image(const KtSessionViewData *v, KtDouble wanted) noexcept {
  const bool centre = v->view_flags & KI_SESSION_VIEW_CENTRE_IMAGE;
  const bool offsets = v->x_offset || v->y_offset;
  const KtNat32 dev_w = v->dev_width ? v->dev_width : v->width, dev_h = v->dev_height ? v->dev_height : v->height;
  KtDouble a = KtDouble(v->width) / v->height;
  const KtDouble w = wanted > 0 ? wanted : a;
  KvSnViewFit fit{v->width, v->height, 0, 0, 0};
  if (std::fabs(w - a) < (std::fabs(w) + 1 + std::fabs(a)) * 0.001) {
    if (offsets) fit.x_offset = KtInt32(v->x_offset), fit.y_offset = KtInt32(v->y_offset);
    else if (centre) fit.x_offset = centred(dev_w, v->width), fit.y_offset = centred(dev_h, v->height);
    return fit;
  }
  const KtNat32 box_w = offsets ? v->width : dev_w, box_h = offsets ? v->height : dev_h;
  if (!offsets) a = KtDouble(box_w) / box_h;
  if (w > a) {
    fit.width = box_w;
    fit.height = rounded(box_w / w);
    if (centre) fit.y_offset = centred(box_h, fit.height);
  } else {
    fit.height = box_h;
    fit.width = rounded(box_h * w);
    if (centre) fit.x_offset = centred(box_w, fit.width);
  }
  fit.x_offset += KtInt32(v->x_offset);
  fit.y_offset += KtInt32(v->y_offset);
  fit.modified = 1;
  return fit;
}

// The view's change stamp (view parameter 22), 0 when it cannot be read.
static KtNat32 change_stamp(KtView view) noexcept {
  KtData cell{};
  return KiViewGetParameter(view, kStampParameter, &cell) == KI_STATUS_OK && cell.value.ptr
             ? *static_cast<const KtNat32 *>(cell.value.ptr)
             : 0;
}

// The view configuration's view in use, else the own view; the own view
// keeps a private copy of whatever record the update uses.
KtStatus kv_sn_session_view_update_use_view(KtSessionViewData *v) noexcept {
  KtData cell{};
  KtView view = nullptr;
  if (KtEntity config = kv_sn_entity_table_get_entity(&v->children, KI_SESSION_VIEW_KEY_VIEW_CONFIG)) {
    const KtStatus s = kv_sn_entity_get_variable(config, KI_VIEW_CONFIG_VAR_VIEW_IN_USE, &cell);
    if (KI_FAILED(s)) return s;
    view = static_cast<KtView>(cell.value.ptr);
  }
  if (!view && v->own_view >= KI_SESSION_VIEW_PREDEFINED_VIEWS) view = reinterpret_cast<KtView>(v->own_view);
  if (!view) {  // neither a configuration nor a record of its own: a default view, the view's own
    if (!(view = KiViewCreate())) return KI_STATUS_NO_MEMORY;
    v->own_view = reinterpret_cast<uintptr_t>(view);
  } else if (reinterpret_cast<uintptr_t>(view) != v->own_view &&
             (v->own_view < KI_SESSION_VIEW_PREDEFINED_VIEWS ||
              change_stamp(view) != change_stamp(reinterpret_cast<KtView>(v->own_view)))) {
    KtView copy = KiViewCopy(view);
    if (!copy) return KI_STATUS_NO_MEMORY;
    if (v->own_view >= KI_SESSION_VIEW_PREDEFINED_VIEWS) KiViewDestroy(reinterpret_cast<KtView>(v->own_view));
    v->own_view = reinterpret_cast<uintptr_t>(copy);
  }
  v->current_view = view;
  return KI_STATUS_OK;
}

KtStatus sn_sview_initialise_view(KtSessionViewData *v) noexcept {
  if (!v->width || !v->height) {
    if (sn_sview_driver_has_capabilities(v, kSettableSize)) {
      read_size(v->image_driver, KI_CONTROL_DRIVER_WIDTH, &v->width);
      read_size(v->image_driver, KI_CONTROL_DRIVER_HEIGHT, &v->height);
    }
    if (!v->width) v->width = v->dev_width;
    if (!v->height) v->height = v->dev_height;
    if (!v->width || !v->height) return kBad;
  }
  KtStatus s = kv_sn_session_view_update_use_view(v);
  if (KI_FAILED(s)) return s;
  s = KiViewSet(v->current_view);
  if (KI_FAILED(s)) return s;
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 0;
  KiViewGetResolution(v->current_view, &width, &height, &aspect);
  if (width != v->width || height != v->height || std::fabs(aspect - 1) >= (std::fabs(aspect) + 2) * 1e-5) {
    s = set_resolution(v->current_view, v->width, v->height);
    if (KI_FAILED(s)) return s;
  }
  bool changed = v->view_int_flags & kParamsSet;
  if (!changed) {
    KtData cell{};
    changed = KiViewGetParameter(v->current_view, kStampParameter, &cell) == KI_STATUS_OK && cell.value.ptr &&
              *static_cast<const KtNat32 *>(cell.value.ptr) != v->view_stamps[0];
  }
  v->view_int_flags = changed ? v->view_int_flags | kViewChanged : v->view_int_flags & ~kViewChanged;
  KtDouble wanted = 0;
  if (v->view_flags & kWindowAspect) {
    wanted = window_aspect(v->current_view);
    if (wanted == 0) return kBad;
  }
  const KvSnViewFit fit = sn_sview_fit_image(v, wanted);
  v->effective_width = fit.width;
  v->effective_height = fit.height;
  v->effective_x_offset = fit.x_offset;
  v->effective_y_offset = fit.y_offset;
  if (fit.modified)
    sn_sview_output(v->session, "Modifed image-ar from (%dx%d) to (%dx%d)\n", int(v->width), int(v->height),
                    int(fit.width), int(fit.height));
  return set_resolution(v->current_view, fit.width, fit.height);
}
