/*
** The camera placed from extents: zoom and pan to a rectangle of the image
** (a rubber band), and framing a box (the scene's by default) with an
** optional second pass that leaves a margin free on each side.
**
** Both run inside the camera bracket (view_camera.cpp) and read the view's
** matrices as begin evaluated them. Screen points are normalised: 0 to 1
** across the image, depth 0 to 1 through the view volume. A screen point
** that does not map back to the world, or a fit direction along up,
** answers KI_STATUS_BAD_ARGUMENT with the view unchanged.
*/
#include <algorithm>
#include <cmath>

#include "ki/status.h"
#include "view/view/camera/view_camera.h"
#include "view/view/project/view_geometry.h"

using namespace kv_vc;
using kv_cam::near_zero;

namespace {

// world(u, v, z): a screen point through the screen-to-world matrix.
bool world(double out[3], const _view_camera *k, double u, double v, double z) noexcept {
  const double p[3] = {u, v, z};
  return kv_cam::map_point(out, p, k->matrices->screen_to_world);
}

void midpoint(double out[3], const double a[3], const double b[3]) {
  set3(out, (a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5);
}

// The angle at the eye between two world points.
double angle_at(const double eye[3], const double a[3], const double b[3]) noexcept {
  double ea[3], eb[3], ab[3];
  sub3(ea, a, eye), sub3(eb, b, eye), sub3(ab, b, a);
  const double p = length(ea), q = length(eb), r = length(ab);
  if (near_zero(p) || near_zero(q)) return 0;
  return std::acos(std::clamp((p * p + q * q - r * r) / (2 * p * q), -1.0, 1.0));
}

struct Window {
  double xmin, xmax, ymin, ymax, X, Y, u, v, w, h, A;
};

double window_scale(const Window &r) noexcept { return r.w / r.h <= r.A ? r.h / r.Y : r.w / r.X; }

KtStatus set_window_parallel(_view_camera *k, const Window &r, KtNat32 flags, const KtDouble *target,
                             const double p1[3]) noexcept {
  double delta[3] = {0, 0, 0};
  if ((flags & KI_VIEW_WINDOW_PAN) || !target) {
    double centre[3];
    if (!world(centre, k, 0.5, 0.5, 1)) return KI_STATUS_BAD_ARGUMENT;
    sub3(delta, p1, centre);
  }
  if (!target) {
    axpy3(k->target, k->target, 1, delta);
  } else if (target == KI_VIEW_WINDOW_TARGET_MIDDLE) {
    double p0[3];
    if (!world(p0, k, r.u, r.v, 0)) return KI_STATUS_BAD_ARGUMENT;
    midpoint(k->target, p0, p1);
  } else {
    copy3(k->target, target);
  }
  if (flags & KI_VIEW_WINDOW_PAN) axpy3(k->eye, k->eye, 1, delta);
  if (r.w != 0 && r.h != 0 && (flags & KI_VIEW_WINDOW_SCALE)) k->screen_size *= window_scale(r);
  return KI_STATUS_OK;
}

KtStatus set_window_perspective(_view_camera *k, const Window &r, KtNat32 flags, const KtDouble *target,
                                const double p1[3]) noexcept {
  const _view_eval &e = *k->eval;
  double ray[3], to_p1[3];
  sub3(to_p1, p1, k->eye);
  if (!normalise(ray, to_p1)) return KI_STATUS_BAD_ARGUMENT;
  if (!target) {
    double to[3];
    sub3(to, k->target, k->eye);
    axpy3(k->target, k->eye, length(to), ray);
  } else if (target == KI_VIEW_WINDOW_TARGET_MIDDLE) {
    double p0[3];
    if (!world(p0, k, r.u, r.v, 0)) return KI_STATUS_BAD_ARGUMENT;
    midpoint(k->target, p0, p1);
  } else {
    double q[3];
    sub3(q, target, k->eye);
    const double along = dot(q, ray);
    if (near_zero(along)) return KI_STATUS_BAD_ARGUMENT;  // in the plane through the eye across the ray
    axpy3(k->target, k->eye, along, ray);
  }
  const double t[4] = {k->target[0], k->target[1], k->target[2], 1};
  double s[4];
  KiMatrixMultiplyDoubleHPoint(s, t, k->matrices->world_to_screen);
  if (near_zero(s[3])) return KI_STATUS_BAD_ARGUMENT;
  const double z = s[2] / s[3];
  double delta[3] = {0, 0, 0};
  if (flags & KI_VIEW_WINDOW_PAN) {
    double centre[3];
    if (!world(centre, k, 0.5, 0.5, z)) return KI_STATUS_BAD_ARGUMENT;
    sub3(delta, k->target, centre);
    copy3(ray, e.direction);
  }
  if (r.w == 0 || r.h == 0 || (flags & KI_VIEW_WINDOW_SCALE)) {
    if (r.w != 0 && r.h != 0) k->screen_size *= window_scale(r);
    if (flags & KI_VIEW_WINDOW_PAN) axpy3(k->eye, k->eye, 1, delta);
    return KI_STATUS_OK;
  }
  // Dolly: the rectangle's extent at the target's depth fills the current view angle.
  double a[3], b[3];
  if (r.A <= 1) {
    double ua = r.xmin / r.X, ub = r.xmax / r.X;
    if (r.w / r.h < r.A) ua = r.u - r.h * 0.5 / r.Y, ub = r.u + r.h * 0.5 / r.Y;
    if (!world(a, k, ua, r.v, z) || !world(b, k, ub, r.v, z)) return KI_STATUS_BAD_ARGUMENT;
  } else {
    double va = r.ymin / r.Y, vb = r.ymax / r.Y;
    if (r.A < r.w / r.h) va = r.v - r.w * 0.5 / r.X, vb = r.v + r.w * 0.5 / r.X;
    if (!world(a, k, r.u, va, z) || !world(b, k, r.u, vb, z)) return KI_STATUS_BAD_ARGUMENT;
  }
  double extent[3], edge0[3], edge1[3];
  sub3(extent, b, a);
  const bool wide = r.X > r.Y;
  if (!world(edge0, k, wide ? 0.5 : 0, wide ? 0 : 0.5, 0.5) || !world(edge1, k, wide ? 0.5 : 1, wide ? 1 : 0.5, 0.5))
    return KI_STATUS_BAD_ARGUMENT;  // the view angle cannot be measured
  const double alpha = angle_at(e.eye, edge0, edge1);
  if (near_zero(alpha)) return KI_STATUS_BAD_ARGUMENT;
  axpy3(k->eye, k->target, -(length(extent) * 0.5 / std::tan(alpha / 2)), ray);
  // The view angle stays alpha; the camera carries it as the window at the view-plane distance.
  k->screen_size = 2 * k->vectors->v[KV_SV_PLANE_DISTANCE] * std::tan(alpha / 2);
  return KI_STATUS_OK;
}

// The second pass of a fit: the screen size so that the box leaves the margin m free.
KtStatus fit_margin(KtView view, const KtBounds &box, double m) noexcept {
  _view_camera *k = vc_camera_begin(view, KV_CAM_FIT);
  if (!k) return KI_STATUS_BAD_ARGUMENT;
  const _view_eval &e = *k->eval;
  float xmin = 1e30f, xmax = -1e30f, ymin = 1e30f, ymax = -1e30f;
  bool any = false;
  for (int i = 0; i < 8; ++i) {
    const double p[4] = {box.v[(i >> 2) & 1], box.v[2 + ((i >> 1) & 1)], box.v[4 + (i & 1)], 1};
    double s[4];
    KiMatrixMultiplyDoubleHPoint(s, p, k->matrices->world_to_screen);
    if (s[3] <= 0) continue;  // behind the eye
    const float x = static_cast<float>(s[0] / s[3]), y = static_cast<float>(s[1] / s[3]);
    xmin = std::min(xmin, x), xmax = std::max(xmax, x), ymin = std::min(ymin, y), ymax = std::max(ymax, y);
    any = true;
  }
  if (!any) return KI_STATUS_BAD_ARGUMENT;
  const double dx = 1 - 2 * std::min(xmin, 1 - xmax), dy = 1 - 2 * std::min(ymin, 1 - ymax);
  _view_context *c = kv_vc_context();
  const _view_config *v = kv_vc_resolve(c, view);
  const double image = k->matrices->x_resolution * v->pixel_aspect / k->matrices->y_resolution;
  k->screen_size *= (dx * e.aspect / dy <= image ? dy : dx) / (1 - 2 * m);
  kv_cam_vectors_from_view(k);
  if (KtStatus s = vc_camera_end(k, true); KI_FAILED(s)) return s;
  if (e.perspective) return KI_STATUS_OK;
  // A parallel view: the eye moves up to the box, the clipping with it.
  if (!(k->mode & KV_CAM_MODE_AUTO_CLIP))
    if (KtStatus s = vc_camera_auto_clip(k); KI_FAILED(s)) return s;
  KtPoint from, to;
  KtVector up;
  KtEnum projection = 0;
  KtDouble dimension = 0, n = 0, f = 0;
  if (KtStatus s = KiViewGetPinhole(view, from, to, up, &projection, &dimension); KI_FAILED(s)) return s;
  if (KtStatus s = KiViewGetClipping(view, &n, &f); KI_FAILED(s)) return s;
  const float t = static_cast<float>(n - (f - n) * m);
  for (int i = 0; i < 3; ++i) from[i] = static_cast<KtFloat>(from[i] + t * e.direction[i]);
  if (KtStatus s = KiViewSetPinhole(view, from, to, up, projection, dimension); KI_FAILED(s)) return s;
  return KiViewSetClipping(view, n - t, f - t);
}

}  // namespace

extern "C" KtStatus KiViewSetWindow(KtView view, const KtInt32 rectangle[4], KtNat32 flags,
                                    const KtDouble *target) noexcept {
  if (!rectangle) return KI_STATUS_BAD_ARGUMENT;
  _view_camera *k = vc_camera_begin(view, KV_CAM_SET_WINDOW);
  if (!k) return KI_STATUS_BAD_ARGUMENT;
  Window r;
  r.xmin = rectangle[0], r.xmax = rectangle[1], r.ymin = rectangle[2], r.ymax = rectangle[3];
  r.X = k->matrices->x_resolution, r.Y = k->matrices->y_resolution;
  if (r.X == 0 || r.Y == 0) return KI_STATUS_BAD_ARGUMENT;
  r.u = (r.xmin + r.xmax) * 0.5 / r.X, r.v = (r.ymin + r.ymax) * 0.5 / r.Y;
  r.A = r.X / r.Y, r.w = r.xmax - r.xmin, r.h = r.ymax - r.ymin;
  double p1[3];
  if (!world(p1, k, r.u, r.v, 1)) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus s = k->eval->perspective ? set_window_perspective(k, r, flags, target, p1)
                                          : set_window_parallel(k, r, flags, target, p1);
  if (KI_FAILED(s)) return s;
  copy3(k->up, k->eval->up);
  return vc_camera_end(k, false);
}

extern "C" KtStatus KiViewFit(KtView view, const KtBounds *bounds) noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  KtBounds scene;
  if (!bounds) {
    if (KtStatus s = kv_vc_scene_bounds(c, &scene); KI_FAILED(s)) return s;
    bounds = &scene;
  }
  _view_camera *k = vc_camera_begin(view, KV_CAM_FIT);
  if (!k) return KI_STATUS_BAD_ARGUMENT;
  k->clip_bounds = bounds;
  const _view_eval &e = *k->eval;
  const KtFloat *b = bounds->v;
  double dir[3];
  sub3(dir, k->eye, k->target);
  if (near_zero(length(dir)) || !normalise(dir, dir)) copy3(dir, k->fit_direction);
  const double diagonal[3] = {double(b[1]) - b[0], double(b[3]) - b[2], double(b[5]) - b[4]};
  const double radius = 0.5 * length(diagonal);
  if (near_zero(radius)) return KI_STATUS_BAD_ARGUMENT;
  double right[3];
  cross(right, e.up, dir);
  if (near_zero(length(right)) || !normalise(right, right)) return KI_STATUS_BAD_ARGUMENT;  // looking along up
  set3(k->target, (b[0] + b[1]) * 0.5, (b[2] + b[3]) * 0.5, (b[4] + b[5]) * 0.5);
  const double half = k->angle * KV_CAM_DEGREES / 2;
  const double distance = e.perspective ? radius / std::sin(half) : radius;
  if (k->fit) axpy3(k->eye, k->target, distance, dir);
  k->screen_size = e.perspective ? 2 * k->vectors->v[KV_SV_PLANE_DISTANCE] * std::tan(half) : 2 * radius;
  copy3(k->up, e.up);
  set3(k->vpn, -dir[0], -dir[1], -dir[2]);
  copy3(k->vpr, right);
  if (KtStatus s = vc_camera_end(k, true); KI_FAILED(s)) return s;
  return k->fit_margin >= 0 ? fit_margin(view, *bounds, k->fit_margin) : KI_STATUS_OK;
}
