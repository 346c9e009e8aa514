/*
** Mappings between world, screen and image coordinates through a view's
** evaluated matrices and screen vectors. The Ki forms work on the calling
** thread's current view, evaluate it when it is modified (never while an
** evaluation runs on the thread) and map through whatever the matrices
** record holds when evaluation fails, so a caller in the middle of a
** render always gets an answer; the Kv forms take a view and return the
** evaluation's failure instead. Screen points are homogeneous and left
** undivided unless said. These run per point: no allocation and no lock.
*/
#include <cmath>

#include "ki/status.h"
#include "view/view/view_private.h"

namespace {

// The current view's record, evaluated when it is out of date.
inline _view_config *current(_view_context *c) noexcept {
  _view_config *v = &c->working;
  if ((v->flags & KV_VC_FLAG_MODIFIED) && !c->evaluating) kv_vc_view_eval(v, c);
  return v;
}

// The ray through window fractions (u, v) of an evaluated record.
void ray(const _view_config *v, double u, double w, KtFloat origin[3], KtFloat direction[3]) noexcept {
  const double *sv = v->vectors->v;
  double p[3], d[3];
  for (int i = 0; i < 3; ++i) p[i] = sv[KV_SV_WINDOW_ORIGIN + i] + u * sv[KV_SV_X_EDGE + i] + w * sv[KV_SV_Y_EDGE + i];
  if (v->matrices->projection == KI_VIEW_PROJECTION_PERSPECTIVE) {
    kv_vc::sub3(d, p, sv + KV_SV_EYE);
    if (!kv_vc::normalise(d, d)) kv_vc::copy3(d, sv + KV_SV_DIRECTION);
    for (int i = 0; i < 3; ++i) origin[i] = static_cast<KtFloat>(sv[KV_SV_EYE + i]), direction[i] = static_cast<KtFloat>(d[i]);
  } else {
    for (int i = 0; i < 3; ++i)
      origin[i] = static_cast<KtFloat>(p[i]), direction[i] = static_cast<KtFloat>(sv[KV_SV_DIRECTION + i]);
  }
}

}  // namespace

void kv_vc_screen_to_world(const KtFloat screen[4], KtFloat world[3], const KtMatrix s2w) noexcept {
  const double in[4] = {screen[0], screen[1], screen[2], screen[3]};
  double r[4];
  KiMatrixMultiplyDoubleHPoint(r, in, s2w);
  const double w = std::fabs(r[3]) >= 1e-5 ? r[3] : 1.0;
  for (int i = 0; i < 3; ++i) world[i] = static_cast<KtFloat>(r[i] / w);
}

int kv_vc_project_s_to_w(const double screen[4], const KtMatrix s2w, double world[3]) noexcept {
  double r[4];
  KiMatrixMultiplyDoubleHPoint(r, screen, s2w);
  if (!(std::fabs(r[3]) >= 1e-20)) {
    kv_vc::set3(world, 0, 0, 0);
    return 0;
  }
  kv_vc::set3(world, r[0] / r[3], r[1] / r[3], r[2] / r[3]);
  return 1;
}

void kv_vc_screen_to_image(const KtFloat screen[4], KtInt32 pixel[2], _view_context *c) noexcept {
  const _view_matrices &m = *c->working.matrices;
  double x = screen[0], y = screen[1];
  const double w = screen[3];
  if (w != 0.0 && w != 1.0) x /= w, y /= w;
  const auto place = [](double s, double low, double high, KtNat32 resolution, KtNat32 first, KtNat32 last) {
    if (s < low) return static_cast<KtInt32>(first);
    if (s >= high) return static_cast<KtInt32>(last);
    return static_cast<KtInt32>(s * resolution);
  };
  pixel[0] = place(x, m.image_window[0], m.image_window[1], m.x_resolution, m.pixel_window[0], m.pixel_window[1]);
  pixel[1] = place(y, m.image_window[2], m.image_window[3], m.y_resolution, m.pixel_window[2], m.pixel_window[3]);
}

extern "C" KtStatus KiViewProjectWorldToScreen(const KtPoint world, KtHPoint screen) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !world || !screen) return KI_STATUS_BAD_ARGUMENT;
  kv_vc_world_to_screen(world, screen, current(c)->matrices);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewProjectScreenToWorld(const KtHPoint screen, KtPoint world) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !world || !screen) return KI_STATUS_BAD_ARGUMENT;
  kv_vc_screen_to_world(screen, world, current(c)->matrices->screen_to_world);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewProjectScreenToImage(const KtHPoint screen, KtInt32 pixel[2]) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !screen || !pixel) return KI_STATUS_BAD_ARGUMENT;
  current(c);
  kv_vc_screen_to_image(screen, pixel, c);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewProjectWorldToImage(const KtPoint world, KtInt32 pixel[2]) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !world || !pixel) return KI_STATUS_BAD_ARGUMENT;
  KtHPoint screen;
  kv_vc_world_to_screen(world, screen, current(c)->matrices);
  kv_vc_screen_to_image(screen, pixel, c);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewProjectImageToWorld(const KtInt32 pixel[2], KtPoint origin, KtVector direction) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !pixel || !origin || !direction) return KI_STATUS_BAD_ARGUMENT;
  const _view_config *v = current(c);
  const _view_matrices &m = *v->matrices;
  ray(v, (pixel[0] + 0.5) / m.x_resolution, (pixel[1] + 0.5) / m.y_resolution, origin, direction);
  return KI_STATUS_OK;
}

extern "C" KtStatus KvViewProjectWorldToScreen(KtView view, const KtPoint world, KtHPoint screen) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v || !world || !screen) return KI_STATUS_BAD_ARGUMENT;
  if (KtStatus s = kv_vc_view_eval(v, c); KI_FAILED(s)) return s;
  kv_vc_world_to_screen(world, screen, v->matrices);
  return KI_STATUS_OK;
}

extern "C" KtStatus KvViewProjectScreenToWorld(KtView view, const KtHPoint screen, KtPoint world) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v || !world || !screen) return KI_STATUS_BAD_ARGUMENT;
  if (KtStatus s = kv_vc_view_eval(v, c); KI_FAILED(s)) return s;
  kv_vc_screen_to_world(screen, world, v->matrices->screen_to_world);
  return KI_STATUS_OK;
}

extern "C" KtStatus KvViewProjectImageToWorld(KtView view, const KtFloat position[2], KtPoint origin,
                                              KtVector direction) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !view || !position || !origin || !direction) return KI_STATUS_BAD_ARGUMENT;
  _view_config *v = view->data;
  const KtStatus status = kv_vc_view_eval(v, c);
  if (KI_FAILED(status)) return status;
  ray(v, position[0] / v->matrices->x_resolution, position[1] / v->matrices->y_resolution, origin, direction);
  return status;
}
