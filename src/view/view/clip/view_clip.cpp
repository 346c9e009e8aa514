/*
** Clipping of a view: the near and far distances in world space (set,
** read, fitted to a box), the six screen-space plane functions with the
** set chosen at each evaluation (plain, or the sub-image's where its edges
** lie inside the image), point classification and clipped paths to the
** current image driver.
**
** A plane function gives the signed distance of a homogeneous screen
** point, positive inside; a point on a plane counts as outside. The plane
** set is picked once per evaluation, so the per-point loops here and in
** polygon clipping test no settings. Everything runs on the calling
** thread's context: no lock.
*/
#include <cmath>
#include <cstring>
#include <utility>

#include "ki/driver_ids.h"
#include "ki/status.h"
#include "view/view/project/view_geometry.h"
#include "view/view/view_private.h"

namespace {

KtFloat clip_to_right(const KtFloat p[4], _view_context *) { return p[3] - p[0]; }
KtFloat clip_to_left(const KtFloat p[4], _view_context *) { return p[0]; }
KtFloat clip_to_top(const KtFloat p[4], _view_context *) { return p[1]; }
KtFloat clip_to_bottom(const KtFloat p[4], _view_context *) { return p[3] - p[1]; }
KtFloat clip_to_near(const KtFloat p[4], _view_context *) { return p[2]; }
KtFloat clip_to_far(const KtFloat p[4], _view_context *) { return p[3] - p[2]; }
// The sub-image planes read the current view's image window.
KtFloat clip_to_sub_right(const KtFloat p[4], _view_context *c) {
  return p[3] * c->working.matrices->image_window[1] - p[0];
}
KtFloat clip_to_sub_left(const KtFloat p[4], _view_context *c) {
  return p[0] - p[3] * c->working.matrices->image_window[0];
}
KtFloat clip_to_sub_top(const KtFloat p[4], _view_context *c) {
  return p[1] - p[3] * c->working.matrices->image_window[2];
}
KtFloat clip_to_sub_bottom(const KtFloat p[4], _view_context *c) {
  return p[3] * c->working.matrices->image_window[3] - p[1];
}

constexpr KvViewClipFunc kPlain[6] = {clip_to_right, clip_to_left, clip_to_top,
                                      clip_to_bottom, clip_to_near, clip_to_far};
constexpr KvViewClipFunc kSub[6] = {clip_to_sub_left, clip_to_sub_right, clip_to_sub_top,
                                    clip_to_sub_bottom, clip_to_near, clip_to_far};

// Folds one corner's distance along the view-plane normal into [lo, hi].
void distance_to_corner(const double corner[3], const _view_eval &e, double &lo, double &hi) noexcept {
  double d[3];
  kv_vc::sub3(d, corner, e.eye);
  const double along = kv_vc::dot(d, e.vpn);
  if (along < lo) lo = along;
  if (along > hi) hi = along;
}

KtStatus bounds_clipping(_view_context *c, KtView view, const KtBounds *bounds, double *out_near,
                         double *out_far) noexcept {
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = KiViewEvaluate(view);
  if (KI_FAILED(status)) return status;
  KtBounds scene;
  if (!bounds) {
    if (KtStatus s = kv_vc_scene_bounds(c, &scene); KI_FAILED(s)) return s;
    bounds = &scene;
  }
  const _view_eval &e = *v->data->eval;
  double lo = 1e20, hi = -1e20;
  for (int i = 0; i < 8; ++i) {
    const double corner[3] = {bounds->v[(i >> 2) & 1], bounds->v[2 + ((i >> 1) & 1)], bounds->v[4 + (i & 1)]};
    distance_to_corner(corner, e, lo, hi);
  }
  double margin;
  if (std::fabs(lo - hi) >= (std::fabs(lo) + std::fabs(hi) + 1) * 0.001 || std::fabs(lo) < 0.001)
    margin = std::max((hi - lo) * 0.001, 0.001);
  else
    margin = std::fabs(lo * 0.001);
  if (out_near) *out_near = lo - margin;
  if (out_far) *out_far = hi + margin;
  return status;
}

// Cuts the segment [a, b] by the current planes: false when nothing is left;
// end_cut tells whether b moved.
bool clip_segment(_view_context *c, KtFloat a[4], KtFloat b[4], bool &end_cut) noexcept {
  end_cut = false;
  for (KvViewClipFunc plane : c->working.clip) {
    const KtFloat d1 = plane(a, c), d2 = plane(b, c);
    if (d1 <= 0 && d2 <= 0) return false;
    if (d1 <= 0) {
      const KtFloat t = d2 / (d2 - d1);
      for (int i = 0; i < 4; ++i) a[i] = t * a[i] + (1 - t) * b[i];
    } else if (d2 <= 0) {
      const KtFloat t = d1 / (d1 - d2);
      for (int i = 0; i < 4; ++i) b[i] = t * b[i] + (1 - t) * a[i];
      end_cut = true;
    }
  }
  return true;
}

}  // namespace

KvViewClipFunc kv_vc_sub_plane(int id) noexcept { return id >= 0 && id < 6 ? kSub[id] : nullptr; }

void kv_vc_default_clipping(_view_config *record) noexcept { std::memcpy(record->clip, kPlain, sizeof kPlain); }

bool kv_vc_plain_clipping(const _view_config *record) noexcept {
  return std::memcmp(record->clip, kPlain, sizeof kPlain) == 0;
}

void kv_vc_clipping_initialise(_view_config *record) noexcept { record->near_distance = record->far_distance = 0.0; }

void kv_vc_evaluate_clipping(_view_eval *eval) noexcept {
  _view_config *v = eval->view;
  if (v->flags & KV_VC_FLAG_CLIPPING_SET) {
    eval->near_distance = std::min(v->near_distance, v->far_distance);
    eval->far_distance = std::max(v->near_distance, v->far_distance);
    eval->flags |= KV_VE_NEAR | KV_VE_FAR;
  }
  kv_vc_default_clipping(v);
  if (!v->sub_image_set) return;
  KtFloat *w = v->matrices->image_window;
  if (w[0] >= 0.001f) v->clip[1] = clip_to_sub_left; else w[0] = 0.0f;
  if (w[1] <= 0.999f) v->clip[0] = clip_to_sub_right; else w[1] = 1.0f;
  if (w[2] >= 0.001f) v->clip[2] = clip_to_sub_top; else w[2] = 0.0f;
  if (w[3] <= 0.999f) v->clip[3] = clip_to_sub_bottom; else w[3] = 1.0f;
}

KtStatus kv_vc_init_clipping(_view_context *c) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  _view_path &p = c->path;
  p = {};
  p.pair[0] = p.buffers[0];
  p.pair[1] = p.buffers[1];
  p.data[0] = nullptr;
  p.data[1] = p.pair;
  kv_vc_default_clipping(&c->working);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewGetBoundsClipping(KtView view, const KtBounds *bounds, KtDouble *near_distance,
                                            KtDouble *far_distance) noexcept {
  _view_context *c = kv_vc_context();
  return c ? bounds_clipping(c, view, bounds, near_distance, far_distance) : KI_STATUS_BAD_ARGUMENT;
}

// Until the geometry module answers the scene bounds the clipping stays as
// it is, as it always has for callers that refit on every render.
extern "C" KtStatus KiViewAutoClipping(KtView view) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !kv_vc_resolve(c, view)) return KI_STATUS_BAD_ARGUMENT;
  if (!kv_vc_geo<KV_VC_GEO_BOUNDS_GET>(c)) return KI_STATUS_OK;
  double n = 0, f = 0;
  const KtStatus s = KiViewGetBoundsClipping(view, nullptr, &n, &f);
  return KI_FAILED(s) ? s : KiViewSetClipping(view, n, f);
}

// Kept for the interface's sake: there is no general clipping.
extern "C" KtStatus KiViewSetGeneralClipping(KtView, KtNat32, const void *) noexcept { return KI_STATUS_OK; }
extern "C" KtStatus KiViewGetGeneralClipping(KtView, KtNat32 *, void *) noexcept { return KI_STATUS_OK; }

extern "C" KtInt32 KiViewClassifyScreenPoints(KtNat32 count, const KtHPoint *points) noexcept {
  _view_context *c = kv_vc_context();
  if (count == 0) return 2;
  if (!c || !points) return 0;
  bool clear = true;
  for (KvViewClipFunc plane : c->working.clip) {
    KtNat32 outside = 0;
    for (KtNat32 i = 0; i < count; ++i)
      if (plane(points[i], c) <= 0) ++outside;
    if (outside == count) return 0;
    if (outside) clear = false;
  }
  return clear ? 2 : 1;
}

extern "C" KtStatus KiPathBegin(void) noexcept {
  if (_view_context *c = kv_vc_context()) c->path.start_pending = 1;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiPathPoint4(const KtHPoint point) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !point) return KI_STATUS_OK;
  _view_path &p = c->path;
  if (p.start_pending) {
    std::memcpy(p.last, point, sizeof p.last);
    p.start_pending = 0;
    p.end_clipped = 1;
    return KI_STATUS_OK;
  }
  KtFloat *start = p.pair[0], *end = p.pair[1];
  std::memcpy(start, p.last, sizeof p.last);
  std::memcpy(end, point, sizeof p.last);
  std::memcpy(p.last, point, sizeof p.last);
  bool end_cut = false;
  if (!clip_segment(c, start, end, end_cut)) return KI_STATUS_OK;
  const KtStatus drawn =
      c->image_primitive
          ? c->image_primitive(nullptr, KI_DRIVER_PRIMITIVE_POLYLINE | KI_DRIVER_PRIMITIVE_SCREEN_POINTS, 2, p.data)
          : KI_STATUS_OK;
  // A driver that could not be made current never saw the segment: as a
  // dropped one, it leaves the end flag alone, so no end follows it.
  if (drawn == KI_STATUS_DRIVER_STACK_FAILED) return KI_STATUS_OK;
  std::swap(p.pair[0], p.pair[1]);
  p.end_clipped = end_cut ? 1 : 0;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiPathPoint3(const KtPoint point) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !point) return KI_STATUS_OK;
  if ((c->working.flags & KV_VC_FLAG_MODIFIED) && !c->evaluating) kv_vc_view_eval(&c->working, c);
  KtHPoint screen;
  kv_vc_world_to_screen(point, screen, c->working.matrices);
  return KiPathPoint4(screen);
}

extern "C" KtStatus KiPathEnd(void) noexcept {
  _view_context *c = kv_vc_context();
  if (c && !c->path.end_clipped && c->driver[1]) reinterpret_cast<KtStatus (*)()>(c->driver[1])();
  return KI_STATUS_OK;
}
