/*
** View evaluation: turns a view's interface arguments and its image,
** clipping and viewport settings into the evaluation record, the matrices
** record and the screen vectors that renderers read. Views given by
** matrices are decomposed back into a camera (view_matrices.cpp) so that
** their eye, direction, field of view and clipping can be read too.
**
** Matrices are applied to row vectors; screen x runs 0..1 left to right,
** y 0..1 top to bottom, z 0..1 near to far. Evaluation runs once per
** change: an unmodified view answers 0 at once, which is the path every
** reader takes. The interface shader runs with the record's collecting
** flag set; an evaluation that is already collecting is not entered again.
** Per thread: it touches the view's records and the context's serial.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/status.h"
#include "view/view/view_private.h"

using namespace kv_vc;

namespace {

double clamped_acos(double c) { return std::acos(std::clamp(c, -1.0, 1.0)); }

// The context's evaluation depth, for readers that must not evaluate
// while an interface shader runs.
struct Evaluating {
  _view_context *c;
  explicit Evaluating(_view_context *context) : c(context) { ++c->evaluating; }
  ~Evaluating() { --c->evaluating; }
};

void defaults(_view_eval &e, double plane_distance) noexcept {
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

// Runs the interface: KiShaderExecute once the shading module is there,
// else the shader's shading entry directly (the view entries use no
// shading globals).
KtStatus run_interface(_view_context *c, KtShader shader) noexcept {
  return c->execute ? c->execute(shader) : KvShaderPerformExecution(shader, nullptr, 3);
}

}  // namespace

KtNat32 kv_vc_create_projection(const double eye[3], const double direction[3], const double up[3],
                                const double vpn[3], const double *hint, double window_size, double aspect,
                                bool perspective, double near_distance, double far_distance, double centre[3],
                                double *centre_distance, double screen_x[3], double screen_y[3], KtMatrix w2s,
                                KtMatrix s2w) noexcept {
  KtNat32 bits = 0;
  const double c = dot(direction, vpn);
  double a = 0.0;
  bool oblique = false;
  *centre_distance = near_distance;
  if (std::fabs(c - 1.0) >= (2.0 + std::fabs(c)) * 1e-7) {
    if (c < 1e-7) return 1;  // the line of sight runs along the view plane: no window
    a = clamped_acos(c);
    oblique = std::fabs(a) >= 1e-7;
    *centre_distance = near_distance / c;
  }
  axpy3(centre, eye, *centre_distance, direction);
  KtMatrix t, t_inverse;
  KiMatrixSetIdentity(t);
  KiMatrixSetIdentity(t_inverse);
  KiMatrixCreateTranslation(t, t_inverse, centre);

  double x[3], y[3], n_cross_up[3];
  cross(n_cross_up, vpn, up);
  if (!normalise(x, n_cross_up)) return 1;  // up along the view-plane normal
  cross(y, vpn, x);
  copy3(screen_y, y);
  KtMatrix r, r_transpose;
  KiMatrixSetIdentity(r);
  for (int i = 0; i < 3; ++i) r[4 * i + 0] = x[i], r[4 * i + 1] = y[i], r[4 * i + 2] = vpn[i];
  KiMatrixTranspose(r, r_transpose);

  // Skew towards the hint; the hint is a direction, so its length is not used.
  double k = 1.0, unit_hint[3];
  bool skewed = false, have_shear = false;
  KtMatrix shear, shear_inverse;
  KiMatrixSetIdentity(shear);
  KiMatrixSetIdentity(shear_inverse);
  if (hint && normalise(unit_hint, hint)) {
    k = dot(x, unit_hint);
    const double b = clamped_acos(k);
    const double plane[3] = {1, 0, 0}, towards[3] = {0, 1, 0};
    if (std::fabs(k - 1.0) >= (2.0 + std::fabs(k)) * 1e-7 && b >= 1e-7 &&
        KiMatrixCreateShear(shear, shear_inverse, plane, towards, b) == KI_STATUS_OK) {
      skewed = have_shear = true;
      bits |= KV_VE_SKEWED;
    } else {
      k = 1.0;
    }
  }
  if (oblique) {
    // The shear takes the line of sight onto the frame's z axis, so that
    // the target lands in the middle of the screen: frame x and y shrink
    // by tan a times frame z along the sight's sideways part.
    double d[3] = {-dot(direction, x), -dot(direction, y), 0.0};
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
  copy3(screen_x, skewed ? unit_hint : x);

  const double size = window_size;
  double sx, sy, sz;
  if (aspect < 1.0) {
    sx = 1.0 / (size * k);
    sy = aspect / size;
  } else {
    sx = 1.0 / (size * aspect * k);
    sy = 1.0 / size;
  }
  KtMatrix pm, pm_inverse;
  KiMatrixSetIdentity(pm);
  KiMatrixSetIdentity(pm_inverse);
  if (perspective) {
    pm[4 * 2 + 3] = 1.0 / near_distance;
    pm_inverse[4 * 2 + 3] = -1.0 / near_distance;
    sz = std::fabs(far_distance) >= 1e-7 ? far_distance / ((far_distance - near_distance) * near_distance)
                                         : 1.0 / near_distance;
  } else {
    if (std::fabs(far_distance) < 1e-7) return bits;  // keeps the matrices already there
    sz = 1.0 / (far_distance - near_distance);
  }
  KtMatrix s, s_inverse;
  KiMatrixCreateScale(s, s_inverse, nullptr, sx, sy, sz);
  s[12] += 0.5, s[13] += 0.5;
  s_inverse[12] = -0.5 / sx, s_inverse[13] = -0.5 / sy;

  KiMatrixMultiply(w2s, t_inverse, r);
  if (have_shear) KiMatrixMultiply(w2s, w2s, shear);
  if (perspective) KiMatrixMultiply(w2s, w2s, pm);
  KiMatrixMultiply(w2s, w2s, s);
  KiMatrixAssign(s2w, s_inverse);
  if (perspective) KiMatrixMultiply(s2w, s2w, pm_inverse);
  if (have_shear) KiMatrixMultiply(s2w, s2w, shear_inverse);
  KiMatrixMultiply(s2w, s2w, r_transpose);
  KiMatrixMultiply(s2w, s2w, t);
  return bits;
}

void kv_vc_set_float_screen_vectors(_view_config *record) noexcept {
  const double *sv = record->vectors->v;
  for (int i = 0; i < KV_SV_COUNT; ++i)
    record->float_vectors->v[i] = i == KV_SV_INVERSE_ASPECT ? 0.0f : static_cast<KtFloat>(sv[i]);
}

KtStatus kv_vc_view_eval(_view_config *view, _view_context *c) noexcept {
  _view_config *v = view->data;
  if (!(v->flags & KV_VC_FLAG_MODIFIED)) return KI_STATUS_OK;
  if (v->eval && (v->eval->flags & KV_VE_COLLECTING)) return KI_STATUS_BAD_ARGUMENT;  // already under way
  Evaluating running(c);
  // Arguments set on the interface since its last reset are clamped and
  // mark the view, before the evaluation record is taken.
  if (v->interface) KiShaderReset(v->interface);
  if (!v->eval && !(v->eval = kv_vc_eval_copy(c, nullptr))) return KI_STATUS_NO_MEMORY;
  _view_eval &e = *v->eval;
  std::memset(&e, 0, sizeof e);
  e.view = v;
  double *sv = v->vectors->v;
  copy3(e.eye, sv + KV_SV_EYE);
  copy3(e.target, sv + KV_SV_TARGET);
  v->serial = ++c->serial;
  const double plane_distance = sv[KV_SV_PLANE_DISTANCE];

  bool matrix_given = false;
  if (v->interface) {
    e.determinant = 0.0;
    e.flags = KV_VE_COLLECTING;
    const KtStatus status = run_interface(c, v->interface);
    e.flags &= ~KV_VE_COLLECTING;
    if (KI_FAILED(status)) return kv_vc_view_diag(KV_VC_MSG_INCOMPLETE, v);
    if (e.flags & (KV_VE_WORLD_TO_SCREEN | KV_VE_SCREEN_TO_WORLD)) {
      matrix_given = true;
      if (!(e.flags & KV_VE_SCREEN_TO_WORLD)) {
        const double det = e.determinant != 0.0 ? e.determinant : KiMatrixDeterminant(e.world_to_screen);
        if (KI_FAILED(KiMatrixInverse(e.world_to_screen, det, e.screen_to_world)))
          return kv_vc_view_diag(KV_VC_MSG_DECOMPOSITION, v);
        e.flags |= KV_VE_SCREEN_TO_WORLD;
      } else if (!(e.flags & KV_VE_WORLD_TO_SCREEN) &&
                 KI_FAILED(KiMatrixInverse(e.screen_to_world, KiMatrixDeterminant(e.screen_to_world),
                                           e.world_to_screen))) {
        return kv_vc_view_diag(KV_VC_MSG_DECOMPOSITION, v);
      }
      if (c->evaluation_control & KV_VC_EVAL_KEEP_ASPECT) v->flags &= ~KV_VC_FLAG_ASPECT_FROM_RESOLUTION;
      if (c->evaluation_control & KV_VC_EVAL_KEEP_CLIPPING) v->flags &= ~KV_VC_FLAG_CLIPPING_SET;
    } else if ((e.flags & (KV_VE_UP | KV_VE_SCREEN_SIZE | KV_VE_PROJECTION)) !=
               (KV_VE_UP | KV_VE_SCREEN_SIZE | KV_VE_PROJECTION)) {
      return kv_vc_view_diag(KV_VC_MSG_INCOMPLETE, v);
    }
  } else {
    defaults(e, plane_distance);
  }

  KtNat32 given;
  double centre[3] = {0, 0, 0}, centre_distance = 0, window_size = 0, screen_y[3] = {0, 0, 0};
  const double *hint = nullptr;
  if (matrix_given) {
    given = e.flags;
    const KtNat32 bits = kv_vc_decompose_view_matrix(&e, centre, &centre_distance, &window_size, screen_y);
    if (bits & 1u) return kv_vc_view_diag(KV_VC_MSG_DECOMPOSITION, v);
    e.flags |= bits & (KV_VE_OBLIQUE | KV_VE_SKEWED);
    if (!(e.flags & KV_VE_SCREEN_SIZE))
      e.screen_size = e.perspective ? window_size * plane_distance / e.near_distance : window_size;
    hint = e.screen_x;
  } else {
    const bool complete = e.perspective ? (e.flags & KV_VE_EYE) && (e.flags & (KV_VE_TARGET | KV_VE_DIRECTION))
                                        : (e.flags & KV_VE_DIRECTION) || (e.flags & 0x3u) == 0x3u;
    if (!complete) return kv_vc_view_diag(KV_VC_MSG_INCOMPLETE, v);
    if (!(e.flags & KV_VE_VPN)) copy3(e.vpn, e.direction);
    else if (dot(e.vpn, e.direction) < 0) set3(e.vpn, -e.vpn[0], -e.vpn[1], -e.vpn[2]);
    if ((e.flags & (KV_VE_NEAR | KV_VE_FAR)) != (KV_VE_NEAR | KV_VE_FAR)) v->flags |= KV_VC_FLAG_CLIPPING_SET;
    given = e.flags;
    if (!(e.flags & KV_VE_ASPECT)) v->flags |= KV_VC_FLAG_ASPECT_FROM_RESOLUTION;
    if (e.flags & KV_VE_VPR) hint = e.screen_x;
  }
  if (length(e.up) < 1e-7 || !normalise(e.up, e.up)) return KI_STATUS_BAD_ARGUMENT;

  if (KI_FAILED(kv_vc_evaluate_image(&e))) return kv_vc_view_diag(KV_VC_MSG_IMAGE, v);
  kv_vc_evaluate_clipping(&e);

  if (matrix_given && (e.flags & 0x7FFu) == (given & 0x7FFu)) {
    e.flags |= KV_VE_FOV;  // the decomposed field of view stands
  } else {
    double n = e.near_distance, f = e.far_distance;
    if (f < n) std::swap(n, f);
    if (e.perspective) {
      if (f < 0.001) f = 0.001;
      if (n < 0.001) n = std::max(0.001, f * 0.001);
    }
    if (nearly_equal(n, f)) {
      if (f >= 0.002) {
        const double h = std::max(f * 0.001, 0.001);
        n -= h, f += h;
      } else {
        n = 0.001, f = 0.002;
      }
    }
    e.near_distance = n, e.far_distance = f;
    double given_hint[3];
    if (hint) copy3(given_hint, hint);
    window_size = e.perspective ? n * e.screen_size / plane_distance : e.screen_size;
    double screen_x[3];
    const KtNat32 bits = kv_vc_create_projection(e.eye, e.direction, e.up, e.vpn, hint ? given_hint : nullptr,
                                                 window_size, e.aspect, e.perspective != 0, n, f, centre,
                                                 &centre_distance, screen_x, screen_y, e.world_to_screen,
                                                 e.screen_to_world);
    if (bits & 1u) return kv_vc_view_diag(KV_VC_MSG_INCOMPLETE, v);
    e.flags = (e.flags & ~(KV_VE_OBLIQUE | KV_VE_SKEWED)) | bits;
    copy3(e.screen_x, screen_x);
  }

  if (KI_FAILED(kv_vc_evaluate_viewport(&e, centre, &centre_distance, &window_size))) return KI_STATUS_BAD_ARGUMENT;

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

  _view_matrices *m = v->matrices;
  copy3(sv + KV_SV_EYE, e.eye);
  copy3(sv + KV_SV_TARGET, e.target);
  copy3(sv + KV_SV_UP, e.up);
  copy3(sv + KV_SV_DIRECTION, e.direction);
  copy3(sv + KV_SV_VPN, e.vpn);
  copy3(sv + KV_SV_SCREEN_X, e.screen_x);
  copy3(sv + KV_SV_SCREEN_Y, screen_y);
  m->projection = e.perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC;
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
  const double along = std::fabs(e.near_distance) >= 1e-7 ? plane_distance * centre_distance / e.near_distance
                                                          : plane_distance / dot(e.vpn, e.direction);
  for (int i = 0; i < 3; ++i) sv[KV_SV_WINDOW_ORIGIN + i] = e.eye[i] + along * e.direction[i] - (xe[i] + ye[i]) / 2;
  sv[KV_SV_ASPECT] = e.aspect;
  sv[KV_SV_INVERSE_ASPECT] = inverse_aspect;
  const KtNat32 larger = std::max(m->x_resolution, m->y_resolution);
  if (e.perspective && e.field_of_view > 0) {
    sv[KV_SV_PIXEL_ANGLE] = e.field_of_view / larger;
    sv[KV_SV_PIXEL_TANGENT] = std::tan(sv[KV_SV_PIXEL_ANGLE]);
  } else {
    sv[KV_SV_PIXEL_ANGLE] = sv[KV_SV_PIXEL_TANGENT] = 0.0;
  }
  kv_vc_set_float_screen_vectors(v);
  v->flags &= ~KV_VC_FLAG_MODIFIED;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewEvaluate(KtView view) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  return v->data->flags & KV_VC_FLAG_MODIFIED ? kv_vc_view_eval(v, c) : KI_STATUS_OK;
}
