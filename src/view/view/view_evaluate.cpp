/*
** View evaluation: turns a view's type settings, resolution and clipping
** into its camera frame, world-to-screen and screen-to-world matrices and
** screen vectors. Matrix views are decomposed back into a camera so that
** their eye, direction, field of view and clipping can be read too.
**
** Matrices are applied to row vectors; screen x runs 0..1 left to right, y
** 0..1 top to bottom, z 0..1 near to far. Evaluation runs once per change:
** an unmodified view answers 0 at once. There is no viewport or sub-image
** step in this layer: the whole image is rendered.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/status.h"
#include "view/view/view_private.h"

using namespace kv_vc;

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;

// What the projection needs and what it gives back.
struct KvProjection {
  double eye[3], direction[3], up[3], vpn[3];
  const double *hint;  // screen x direction hint or null
  double window_size, aspect, near_distance, far_distance;
  bool perspective;
  double centre[3], centre_distance, screen_x[3], screen_y[3];
};

// One screen point through the screen-to-world matrix, divided by w.
bool screen_to_world(const KtMatrix s2w, double x, double y, double z, double out[3]) noexcept {
  const double p[4] = {x, y, z, 1.0};
  double r[4];
  KiMatrixMultiplyDoubleHPoint(r, p, s2w);
  if (!(std::fabs(r[3]) >= 1e-20)) {
    set3(out, 0, 0, 0);
    return false;
  }
  set3(out, r[0] / r[3], r[1] / r[3], r[2] / r[3]);
  return true;
}

void sub3(double out[3], const double a[3], const double b[3]) { set3(out, a[0] - b[0], a[1] - b[1], a[2] - b[2]); }
void axpy3(double out[3], const double a[3], double s, const double b[3]) {
  set3(out, a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]);
}
double clamped_acos(double c) { return std::acos(std::clamp(c, -1.0, 1.0)); }

// The built-in shading of the pinhole and general types and of a view
// without a type, writing the evaluation record.
void aim(_view_eval &e, const double from[3], const double to[3]) {
  copy3(e.eye, from);
  double d[3];
  sub3(d, to, from);
  if (length(d) >= 1e-7) {
    normalise(e.direction, d);
    copy3(e.target, to);
  } else {
    set3(e.direction, -1, 0, 0);
    axpy3(e.target, e.eye, 1.0, e.direction);
  }
}

void choose_up(_view_eval &e, const double up[3], const double axis[3]) {
  double c[3];
  cross(c, up, axis);
  if (length(c) < 0.001) {
    if (std::fabs(axis[0]) < 1e-7 && std::fabs(axis[1]) < 1e-7) set3(e.up, 0, 1, 0);
    else set3(e.up, 0, 0, 1);
  } else {
    copy3(e.up, up);
  }
}

void shade_pinhole(_view_eval &e, const KvViewPinhole &p, double plane_distance) {
  const double from[3] = {p.from[0], p.from[1], p.from[2]}, to[3] = {p.to[0], p.to[1], p.to[2]};
  const double up[3] = {p.up[0], p.up[1], p.up[2]};
  e.perspective = p.projection == KI_VIEW_PROJECTION_PERSPECTIVE;
  aim(e, from, to);
  choose_up(e, up, e.direction);
  if (e.perspective) {
    e.field_of_view = p.dimension * kDegreesToRadians;
    e.screen_size = 2.0 * plane_distance * std::tan(e.field_of_view / 2.0);
  } else {
    e.screen_size = e.field_of_view = p.dimension;
  }
  e.flags |= 0x83fu;
}

void shade_general(_view_eval &e, const KvViewGeneral &g) {
  e.perspective = g.projection == KI_VIEW_PROJECTION_PERSPECTIVE;
  aim(e, g.from, g.to);
  choose_up(e, g.up, g.vpn);
  e.screen_size = g.screen_size;
  copy3(e.vpn, g.vpn);
  copy3(e.screen_x, g.vpr);
  e.flags |= 0xffu;
}

void shade_default(_view_eval &e, double plane_distance) {
  set3(e.eye, 1, 0, 0);
  set3(e.target, 0, 0, 0);
  set3(e.direction, -1, 0, 0);
  set3(e.vpn, -1, 0, 0);
  set3(e.up, 0, 0, 1);
  e.perspective = 1;
  e.field_of_view = M_PI / 2;
  e.screen_size = 2.0 * plane_distance * std::tan(e.field_of_view / 2.0);
  e.flags |= 0x83fu;
}

// Builds world-to-screen and screen-to-world into the matrices; answers
// the result bits, or false in ok when the camera frame is degenerate.
KtNat32 create_projection(KvProjection &p, KtMatrix w2s, KtMatrix s2w, bool &ok) noexcept {
  KtNat32 bits = 0;
  ok = true;
  const double c = dot(p.direction, p.vpn);
  double a = 0.0;
  bool oblique = false;
  p.centre_distance = p.near_distance;
  if (std::fabs(c - 1.0) >= (2.0 + std::fabs(c)) * 1e-7) {
    if (c < 1e-7) {  // the line of sight runs along the view plane: no window
      ok = false;
      return 0;
    }
    a = clamped_acos(c);
    oblique = std::fabs(a) >= 1e-7;
    p.centre_distance = p.near_distance / c;
  }
  axpy3(p.centre, p.eye, p.centre_distance, p.direction);
  KtMatrix t, t_inverse;
  KiMatrixSetIdentity(t);
  KiMatrixSetIdentity(t_inverse);
  KiMatrixCreateTranslation(t, t_inverse, p.centre);

  double x[3], y[3], n_cross_up[3];
  cross(n_cross_up, p.vpn, p.up);
  if (!normalise(x, n_cross_up)) {
    ok = false;
    return 0;
  }
  cross(y, p.vpn, x);
  copy3(p.screen_y, y);
  KtMatrix r, r_transpose;
  KiMatrixSetIdentity(r);
  for (int i = 0; i < 3; ++i) r[4 * i + 0] = x[i], r[4 * i + 1] = y[i], r[4 * i + 2] = p.vpn[i];
  KiMatrixTranspose(r, r_transpose);

  // Skew towards the hint; the hint is a direction, so its length is not used.
  double k = 1.0, hint[3];
  bool skewed = false, have_shear = false;
  KtMatrix shear, shear_inverse;
  KiMatrixSetIdentity(shear);
  KiMatrixSetIdentity(shear_inverse);
  if (p.hint && normalise(hint, p.hint)) {
    k = dot(x, hint);
    const double b = clamped_acos(k);
    if (std::fabs(k - 1.0) >= (2.0 + std::fabs(k)) * 1e-7 && b >= 1e-7) {
      const double plane[3] = {1, 0, 0}, towards[3] = {0, 1, 0};
      if (KiMatrixCreateShear(shear, shear_inverse, plane, towards, b) == KI_STATUS_OK) {
        skewed = have_shear = true;
        bits |= KV_VE_SKEWED;
      } else {
        k = 1.0;
      }
    } else {
      k = 1.0;
    }
  }
  if (oblique) {
    double d[3] = {dot(p.direction, x), dot(p.direction, y), 0.0};
    const double plane[3] = {0, 0, 1};
    KtMatrix o, o_inverse;
    if (normalise(d, d) && KiMatrixCreateShear(o, o_inverse, plane, d, a) == KI_STATUS_OK) {
      bits |= KV_VE_OBLIQUE;
      if (have_shear) {
        KiMatrixMultiply(shear, o, shear);
        KiMatrixMultiply(shear_inverse, shear_inverse, o_inverse);
      } else {
        KiMatrixAssign(shear, o);
        KiMatrixAssign(shear_inverse, o_inverse);
      }
      have_shear = true;
    }
  }
  if (skewed) copy3(p.screen_x, hint);
  else copy3(p.screen_x, x);

  const double size = p.window_size;
  double sx, sy, sz;
  if (p.aspect < 1.0) {
    sx = 1.0 / (size * k);
    sy = p.aspect / size;
  } else {
    sx = 1.0 / (size * p.aspect * k);
    sy = 1.0 / size;
  }
  KtMatrix pm, pm_inverse;
  KiMatrixSetIdentity(pm);
  KiMatrixSetIdentity(pm_inverse);
  if (p.perspective) {
    pm[4 * 2 + 3] = 1.0 / p.near_distance;
    pm_inverse[4 * 2 + 3] = -1.0 / p.near_distance;
    sz = std::fabs(p.far_distance) >= 1e-7
             ? p.far_distance / ((p.far_distance - p.near_distance) * p.near_distance)
             : 1.0 / p.near_distance;
  } else {
    if (std::fabs(p.far_distance) < 1e-7) return bits;  // keeps the matrices already there
    sz = 1.0 / (p.far_distance - p.near_distance);
  }
  KtMatrix s, s_inverse;
  KiMatrixSetIdentity(s);
  KiMatrixSetIdentity(s_inverse);
  KiMatrixCreateScale(s, s_inverse, nullptr, sx, sy, sz);
  s[12] += 0.5, s[13] += 0.5;
  s_inverse[12] = -0.5 / sx, s_inverse[13] = -0.5 / sy;

  KiMatrixMultiply(w2s, t_inverse, r);
  if (have_shear) KiMatrixMultiply(w2s, w2s, shear);
  if (p.perspective) KiMatrixMultiply(w2s, w2s, pm);
  KiMatrixMultiply(w2s, w2s, s);
  KiMatrixAssign(s2w, s_inverse);
  if (p.perspective) KiMatrixMultiply(s2w, s2w, pm_inverse);
  if (have_shear) KiMatrixMultiply(s2w, s2w, shear_inverse);
  KiMatrixMultiply(s2w, s2w, r_transpose);
  KiMatrixMultiply(s2w, s2w, t);
  return bits;
}

// What the decomposition of given matrices yields beyond the record.
struct KvDecomposition {
  double centre[3], centre_distance, window_size, screen_y[3];
};

bool on_line(const double q[3], const double c[3], const double direction[3]) {
  double d[3];
  sub3(d, q, c);
  const double l = length(d), along = dot(d, direction);
  return std::fabs(l - std::fabs(along)) < (1.0 + l + std::fabs(along)) * 1e-7;
}

void report_vanishing_point(KtNat32 axis) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_VC_MSG_VANISHING_POINT, KI_MODULE_VIEW);
  KiDiagnosticNat32(axis);
  KiDiagnosticEnd();
}

// Recovers the camera of the screen-to-world matrix in e; 1 on failure,
// else the result bits.
KtNat32 decompose(_view_eval &e, KvDecomposition &out) noexcept {
  const double *s = e.screen_to_world;
  const double e0[3] = {e.eye[0], e.eye[1], e.eye[2]}, t0[3] = {e.target[0], e.target[1], e.target[2]};
  KtNat32 bits = 0;
  double p00[3], p01[3], p10[3], d[3];
  bool ok = screen_to_world(s, 0, 0, 0, p00) & screen_to_world(s, 0, 1, 0, p01) & screen_to_world(s, 1, 0, 0, p10);
  if (!ok) return 1;
  sub3(d, p01, p00);
  const double height = length(d);
  if (!normalise(out.screen_y, d)) return 1;
  set3(e.up, -out.screen_y[0], -out.screen_y[1], -out.screen_y[2]);
  sub3(d, p10, p00);
  const double width = length(d);
  if (!normalise(e.screen_x, d)) return 1;
  double n[3];
  cross(n, e.screen_x, out.screen_y);
  const double inverse_length = 1.0 / length(n);
  if (!normalise(e.vpn, n)) return 1;
  if (std::fabs(inverse_length - 1.0) >= (2.0 + inverse_length) * 1e-7) bits |= KV_VE_SKEWED;
  if (!screen_to_world(s, 0.5, 0.5, 0, out.centre)) return 1;
  e.aspect = width / height;

  double far_point[3];
  bool have_far = false;
  const bool orthographic = std::fabs(s[15]) >= 1e-10 && std::fabs(s[3]) < 1e-10 && std::fabs(s[7]) < 1e-10 &&
                            std::fabs(s[11]) < 1e-10;
  sub3(d, t0, e0);
  const double distance = length(d);
  if (orthographic) {
    e.perspective = 0;
    e.field_of_view = out.window_size = std::min(width, height);
    if (!screen_to_world(s, 0.5, 0.5, 1, far_point)) return 1;
    have_far = true;
    sub3(d, far_point, out.centre);
    if (!normalise(e.direction, d)) return 1;
    const bool target_on = on_line(t0, out.centre, e.direction), eye_on = on_line(e0, out.centre, e.direction);
    sub3(d, t0, e0);
    if (target_on) {
      copy3(e.target, t0);
      if (!eye_on || dot(d, e.direction) < 0) axpy3(e.eye, t0, -distance, e.direction);
      else copy3(e.eye, e0);
    } else if (eye_on) {
      copy3(e.eye, e0);
      axpy3(e.target, e0, distance, e.direction);
    } else {
      set3(e.target, (out.centre[0] + far_point[0]) / 2, (out.centre[1] + far_point[1]) / 2,
           (out.centre[2] + far_point[2]) / 2);
      set3(e.eye, 2 * out.centre[0] - far_point[0], 2 * out.centre[1] - far_point[1],
           2 * out.centre[2] - far_point[2]);
    }
  } else {
    e.perspective = 1;
    if (!(std::fabs(s[11]) >= 1e-20)) return 1;  // the eye would lie at infinity
    set3(e.eye, s[8] / s[11], s[9] / s[11], s[10] / s[11]);
    double a[3], b[3];
    if (e.aspect <= 1.0) ok = screen_to_world(s, 0, 0.5, 0, a) & screen_to_world(s, 1, 0.5, 0, b);
    else ok = screen_to_world(s, 0.5, 0, 0, a) & screen_to_world(s, 0.5, 1, 0, b);
    if (!ok) return 1;
    sub3(a, a, e.eye);
    sub3(b, b, e.eye);
    sub3(d, a, b);
    out.window_size = length(d);
    double ua[3], ub[3];
    if (!normalise(ua, a) || !normalise(ub, b)) return 1;
    e.field_of_view = clamped_acos(dot(ua, ub));
    bool vanishing = false;
    if (std::fabs(s[15]) < std::fabs(s[3])) report_vanishing_point(0), vanishing = true;
    else if (std::fabs(s[15]) < std::fabs(s[7])) report_vanishing_point(1), vanishing = true;
    if (std::fabs(s[11]) < 1e-10) {
      have_far = screen_to_world(s, 0.5, 0.5, 1, far_point);
    } else {
      const double r = -s[15] / s[11];
      if (r <= 0) {
        if (!vanishing) report_vanishing_point(2);
        vanishing = true;
      } else if (r >= 1 && std::fabs(r - 1) >= (r + 2) * 1e-10) {
        have_far = screen_to_world(s, 0.5, 0.5, 1, far_point);
      }
    }
    sub3(d, out.centre, e.eye);
    if (!normalise(e.direction, d)) return 1;
    axpy3(e.target, e.eye, distance, e.direction);
    if (vanishing) return 1;
  }
  sub3(d, out.centre, e.eye);
  out.centre_distance = length(d);
  e.near_distance = dot(d, e.vpn);
  if (std::fabs(out.centre_distance - e.near_distance) >=
      (1.0 + std::fabs(out.centre_distance) + std::fabs(e.near_distance)) * 1e-7)
    bits |= KV_VE_OBLIQUE;
  if (have_far) {
    sub3(d, far_point, e.eye);
    e.far_distance = dot(d, e.vpn);
  } else {
    e.far_distance = e.near_distance <= 1 ? 1e10 : e.near_distance * 1e10;
  }
  return bits;
}

// The image step: evaluated resolution, pixel window and (with view flag
// 0) the aspect from the resolution.
void evaluate_image(_view_config *v, _view_eval &e) noexcept {
  _view_matrices *m = v->matrices;
  m->x_resolution = v->x_resolution ? v->x_resolution : 1;
  m->y_resolution = v->y_resolution ? v->y_resolution : 1;
  m->pixel_window[0] = 0;
  m->pixel_window[1] = m->x_resolution - 1;
  m->pixel_window[2] = 0;
  m->pixel_window[3] = m->y_resolution - 1;
  m->image_window[0] = 0.0f, m->image_window[1] = 1.0f, m->image_window[2] = 0.0f, m->image_window[3] = 1.0f;
  m->depth_range[0] = 0.0f, m->depth_range[1] = 1.0f;
  if (v->flags & KV_VC_FLAG_ASPECT_FROM_RESOLUTION) {
    e.aspect = m->x_resolution * v->pixel_aspect / m->y_resolution;
    e.flags |= KV_VE_ASPECT;
  }
}

}  // namespace

KtStatus kv_vc_view_eval(_view_config *view, _view_context *c) noexcept {
  _view_config *v = view->data;
  if (!(v->flags & KV_VC_FLAG_MODIFIED) && v->eval) return KI_STATUS_OK;
  if (!v->eval) {
    v->eval = static_cast<_view_eval *>(KiFreeListAllocate(kv_vc_list(c, KI_FREE_LIST_VIEW_EVAL)));
    if (!v->eval) return KI_STATUS_NO_MEMORY;
  }
  _view_eval &e = *v->eval;
  std::memset(&e, 0, sizeof e);
  e.view = v;
  double *sv = v->vectors->v;
  copy3(e.eye, sv + KV_SV_EYE);
  copy3(e.target, sv + KV_SV_TARGET);
  v->serial = ++c->serial;
  const double plane_distance = sv[KV_SV_PLANE_DISTANCE];

  const KvViewArguments &args = v->arguments;
  switch (args.type) {
    case KI_VIEW_TYPE_PINHOLE: shade_pinhole(e, args.pinhole, plane_distance); break;
    case KI_VIEW_TYPE_GENERAL: shade_general(e, args.general); break;
    case KI_VIEW_TYPE_MATRIX:
      KiMatrixAssign(e.world_to_screen, args.matrix.world_to_screen);
      KiMatrixAssign(e.screen_to_world, args.matrix.screen_to_world);
      e.flags |= KV_VE_WORLD_TO_SCREEN | KV_VE_SCREEN_TO_WORLD;
      break;
    default: shade_default(e, plane_distance); break;
  }
  const bool matrix_given = (e.flags & (KV_VE_WORLD_TO_SCREEN | KV_VE_SCREEN_TO_WORLD)) != 0;
  KtNat32 given;
  KvDecomposition dec{};
  const double *hint = nullptr;
  if (matrix_given) {
    if (c->evaluation_control & 0x1u) v->flags &= ~KV_VC_FLAG_ASPECT_FROM_RESOLUTION;
    if (c->evaluation_control & 0x2u) v->flags &= ~KV_VC_FLAG_CLIPPING_SET;
    given = e.flags;
    const KtNat32 bits = decompose(e, dec);
    if ((bits & 1u) || !(std::fabs(e.near_distance) >= 1e-20)) return kv_vc_view_diag(KV_VC_MSG_DECOMPOSITION, v);
    e.flags |= bits;
    e.screen_size = e.perspective ? dec.window_size * plane_distance / e.near_distance : dec.window_size;
    hint = e.screen_x;
  } else {
    const bool complete = e.perspective ? (e.flags & KV_VE_EYE) && (e.flags & (KV_VE_TARGET | KV_VE_DIRECTION))
                                        : (e.flags & KV_VE_DIRECTION) || (e.flags & 0x3u) == 0x3u;
    if (!complete || (e.flags & 0x34u) != 0x34u) return kv_vc_view_diag(KV_VC_MSG_INCOMPLETE, v);
    if (!(e.flags & KV_VE_VPN)) copy3(e.vpn, e.direction);
    else if (dot(e.vpn, e.direction) < 0) set3(e.vpn, -e.vpn[0], -e.vpn[1], -e.vpn[2]);
    if ((e.flags & (KV_VE_NEAR | KV_VE_FAR)) != (KV_VE_NEAR | KV_VE_FAR)) v->flags |= KV_VC_FLAG_CLIPPING_SET;
    given = e.flags;
    if (!(e.flags & KV_VE_ASPECT)) v->flags |= KV_VC_FLAG_ASPECT_FROM_RESOLUTION;
    if (e.flags & KV_VE_VPR) hint = e.screen_x;
  }
  if (length(e.up) < 1e-7 || !normalise(e.up, e.up)) return KI_STATUS_BAD_ARGUMENT;

  evaluate_image(v, e);
  if (v->flags & KV_VC_FLAG_CLIPPING_SET) {
    e.near_distance = std::min(v->near_distance, v->far_distance);
    e.far_distance = std::max(v->near_distance, v->far_distance);
    e.flags |= KV_VE_NEAR | KV_VE_FAR;
  }

  double centre[3], centre_distance, window_size, screen_y[3];
  if (matrix_given && (e.flags & 0x7FFu) == (given & 0x7FFu)) {
    e.flags |= KV_VE_FOV;  // the decomposed field of view stands
    copy3(centre, dec.centre);
    centre_distance = dec.centre_distance;
    window_size = dec.window_size;
    copy3(screen_y, dec.screen_y);
  } else {
    double n = e.near_distance, f = e.far_distance;
    if (f < n) std::swap(n, f);
    if (e.perspective) {
      if (f < 0.001) f = 0.001;
      if (n < 0.001) n = std::max(0.001, f * 0.001);
    }
    if (std::fabs(n - f) < (1.0 + std::fabs(n) + std::fabs(f)) * 1e-7) {
      if (f >= 0.002) {
        const double h = std::max(f * 0.001, 0.001);
        n -= h, f += h;
      } else {
        n = 0.001, f = 0.002;
      }
    }
    e.near_distance = n, e.far_distance = f;
    KvProjection p{};
    copy3(p.eye, e.eye);
    copy3(p.direction, e.direction);
    copy3(p.up, e.up);
    copy3(p.vpn, e.vpn);
    double given_hint[3];
    if (hint) copy3(given_hint, hint), p.hint = given_hint;
    p.window_size = e.perspective ? n * e.screen_size / plane_distance : e.screen_size;
    p.aspect = e.aspect;
    p.near_distance = n, p.far_distance = f;
    p.perspective = e.perspective != 0;
    bool ok;
    const KtNat32 bits = create_projection(p, e.world_to_screen, e.screen_to_world, ok);
    if (!ok) return kv_vc_view_diag(KV_VC_MSG_INCOMPLETE, v);
    e.flags |= bits;
    copy3(e.screen_x, p.screen_x);
    copy3(screen_y, p.screen_y);
    copy3(centre, p.centre);
    centre_distance = p.centre_distance;
    window_size = p.window_size;
  }
  KiMatrixAssign(v->matrices->world_to_screen, e.world_to_screen);
  KiMatrixAssign(v->matrices->screen_to_world, e.screen_to_world);

  if (!(e.flags & KV_VE_FOV)) {
    if (!e.perspective) {
      e.field_of_view = e.screen_size;
    } else {
      const double h = window_size / 2.0;
      double offset[3], a[3], b[3];
      if (e.aspect <= 1.0) set3(offset, h * e.screen_x[0], h * e.screen_x[1], h * e.screen_x[2]);
      else set3(offset, -h * screen_y[0], -h * screen_y[1], -h * screen_y[2]);
      set3(a, centre[0] + offset[0] - e.eye[0], centre[1] + offset[1] - e.eye[1], centre[2] + offset[2] - e.eye[2]);
      set3(b, centre[0] - offset[0] - e.eye[0], centre[1] - offset[1] - e.eye[1], centre[2] - offset[2] - e.eye[2]);
      normalise(a, a);
      normalise(b, b);
      e.field_of_view = clamped_acos(dot(a, b));
    }
  }

  copy3(sv + KV_SV_EYE, e.eye);
  copy3(sv + KV_SV_TARGET, e.target);
  copy3(sv + KV_SV_UP, e.up);
  copy3(sv + KV_SV_DIRECTION, e.direction);
  copy3(sv + KV_SV_VPN, e.vpn);
  copy3(sv + KV_SV_SCREEN_X, e.screen_x);
  copy3(sv + KV_SV_SCREEN_Y, screen_y);
  v->matrices->projection = e.perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC;
  sv[KV_SV_FOV] = e.field_of_view;
  sv[KV_SV_SCREEN_SIZE] = e.screen_size;
  sv[KV_SV_NEAR] = e.near_distance;
  sv[KV_SV_FAR] = e.far_distance;
  const double size = e.screen_size, inverse_aspect = static_cast<float>(1.0 / e.aspect);
  double *xe = sv + KV_SV_X_EDGE, *ye = sv + KV_SV_Y_EDGE;
  if (e.aspect > 1.0) {
    set3(ye, size * screen_y[0], size * screen_y[1], size * screen_y[2]);
    const double w = size * e.aspect;
    set3(xe, w * e.screen_x[0], w * e.screen_x[1], w * e.screen_x[2]);
  } else {
    set3(xe, size * e.screen_x[0], size * e.screen_x[1], size * e.screen_x[2]);
    const double h = inverse_aspect * size;
    set3(ye, h * screen_y[0], h * screen_y[1], h * screen_y[2]);
  }
  const double m = std::fabs(e.near_distance) >= 1e-7 ? plane_distance * centre_distance / e.near_distance
                                                      : plane_distance / dot(e.vpn, e.direction);
  for (int i = 0; i < 3; ++i) sv[KV_SV_WINDOW_ORIGIN + i] = e.eye[i] + m * e.direction[i] - (xe[i] + ye[i]) / 2;
  sv[KV_SV_ASPECT] = e.aspect;
  sv[KV_SV_INVERSE_ASPECT] = inverse_aspect;
  const KtNat32 larger = std::max(v->matrices->x_resolution, v->matrices->y_resolution);
  if (e.perspective && e.field_of_view > 0) {
    sv[KV_SV_PIXEL_ANGLE] = e.field_of_view / larger;
    sv[KV_SV_PIXEL_TANGENT] = std::tan(sv[KV_SV_PIXEL_ANGLE]);
  } else {
    sv[KV_SV_PIXEL_ANGLE] = sv[KV_SV_PIXEL_TANGENT] = 0.0;
  }
  for (int i = 0; i < KV_SV_COUNT; ++i)
    v->float_vectors->v[i] = i == KV_SV_INVERSE_ASPECT ? 0.0f : static_cast<KtFloat>(sv[i]);
  v->flags &= ~KV_VC_FLAG_MODIFIED;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewEvaluate(KtView view) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  return v ? kv_vc_view_eval(v, c) : KI_STATUS_BAD_ARGUMENT;
}
