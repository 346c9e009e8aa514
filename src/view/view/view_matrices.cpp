/*
** Views given by their matrices: the "matrix view" front end and the
** decomposition that recovers a camera (eye, up, view-plane normal, screen
** axes, aspect, projection, field of view, near and far) from a
** screen-to-world matrix, so that evaluation can read matrix views like
** any other and rebuild their projection when the image or clipping
** settings ask for it. Set refuses singular and left-handed matrices
** before changing anything. Per thread, no lock.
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

KtStatus vc_matrix_is_singular() noexcept {
  kv_vc_diag_plain(KI_STATUS_BAD_ARGUMENT, KV_VC_MSG_SINGULAR);
  return KI_STATUS_BAD_ARGUMENT;
}

KtStatus vc_matrix_is_left_handed() noexcept {
  kv_vc_diag_plain(KI_STATUS_BAD_ARGUMENT, KV_VC_MSG_LEFT_HANDED);
  return KI_STATUS_BAD_ARGUMENT;
}

// The result is non-zero, and kv_vc_decompose_view_matrix relies on that when it assigns it to a
// bool.
KtStatus issue_bad_vanishing_point_diagnostic(KtNat32 axis) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_VC_MSG_VANISHING_POINT, KI_MODULE_VIEW);
  KiDiagnosticNat32(axis);
  KiDiagnosticEnd();
  return KI_STATUS_BAD_ARGUMENT;
}

// The negated comparison sends a NaN determinant to the singular case. Callers divide by the
// determinant only after this has passed.
KtStatus check_matrix(const KtMatrix m) noexcept {
  const double det = KiMatrixDeterminant(m);
  if (!(std::fabs(det) >= 1e-20)) return vc_matrix_is_singular();
  if (det < 0) return vc_matrix_is_left_handed();
  return KI_STATUS_OK;
}

// S(x, y, z): the world point of a screen point, divided by w.
bool s_to_w(const KtMatrix s, double x, double y, double z, double out[3]) noexcept {
  const double p[4] = {x, y, z, 1.0};
  return kv_vc_project_s_to_w(p, s, out) == 1;
}

// The direction must have unit length. A point is on the line when its distance from c equals its
// projection: an offset of (3, 4, 0) against the x axis gives 5 and 3, so it is off. The tolerance
// grows with the distances, and c itself counts as on the line.
bool on_line(const double q[3], const double c[3], const double direction[3]) noexcept {
  double d[3];
  sub3(d, q, c);
  const double l = length(d), along = dot(d, direction);
  return std::fabs(l - std::fabs(along)) < (1.0 + l + std::fabs(along)) * 1e-7;
}

// Rounding can push the dot product of two unit vectors just past 1, where acos would give NaN.
double clamped_acos(double c) { return std::acos(std::clamp(c, -1.0, 1.0)); }

}  // namespace

// Returns 1 on failure, otherwise the skewed and oblique bits that apply, or 0. A failure can
// leave the evaluation record partly rewritten.
KtNat32 kv_vc_decompose_view_matrix(_view_eval *eval, double centre[3], double *centre_distance,
                                    double *window_size, double screen_y[3]) noexcept {
  _view_eval &e = *eval;
  const double *s = e.screen_to_world;
  // The previous eye and target are saved because a matrix does not fix the target, nor the eye of
  // a parallel view; the old values fill that gap after the record's own are overwritten.
  const double e0[3] = {e.eye[0], e.eye[1], e.eye[2]}, t0[3] = {e.target[0], e.target[1], e.target[2]};
  KtNat32 bits = 0;
  double p00[3], p01[3], p10[3], d[3];
  // Three corners of the near plane (screen z = 0) give both screen axes and the window's width
  // and height.
  if (!s_to_w(s, 0, 0, 0, p00) || !s_to_w(s, 0, 1, 0, p01) || !s_to_w(s, 1, 0, 0, p10)) return 1;
  sub3(d, p01, p00);
  const double height = length(d);
  if (!normalise(screen_y, d)) return 1;
  // Screen y runs downwards, so up is its opposite.
  set3(e.up, -screen_y[0], -screen_y[1], -screen_y[2]);
  sub3(d, p10, p00);
  const double width = length(d);
  if (!normalise(e.screen_x, d)) return 1;
  double n[3];
  cross(n, e.screen_x, screen_y);
  const double inverse_length = 1.0 / length(n);
  if (!normalise(e.vpn, n)) return 1;
  // The cross product of perpendicular unit axes has length 1. Axes at 60 degrees give 0.866 and
  // an inverse of 1.155, which marks the view as skewed.
  if (std::fabs(inverse_length - 1.0) >= (2.0 + inverse_length) * 1e-7) bits |= KV_VE_SKEWED;
  if (!s_to_w(s, 0.5, 0.5, 0, centre)) return 1;
  e.aspect = width / height;

  double far_point[3];
  bool have_far = false;
  // w is x*s[3] + y*s[7] + z*s[11] + s[15]; when only s[15] counts, w is constant and nothing
  // converges.
  const bool orthographic = std::fabs(s[15]) >= 1e-10 && std::fabs(s[3]) < 1e-10 && std::fabs(s[7]) < 1e-10 &&
                            std::fabs(s[11]) < 1e-10;
  sub3(d, t0, e0);
  const double distance = length(d);
  if (orthographic) {
    e.perspective = 0;
    // In a parallel view this field holds the shorter window side, not an angle.
    e.field_of_view = *window_size = std::min(width, height);
    if (!s_to_w(s, 0.5, 0.5, 1, far_point)) return 1;
    have_far = true;
    sub3(d, far_point, centre);
    if (!normalise(e.direction, d)) return 1;
    const bool target_on = on_line(t0, centre, e.direction), eye_on = on_line(e0, centre, e.direction);
    sub3(d, t0, e0);
    if (target_on) {
      copy3(e.target, t0);
      // The old eye survives only if it is on the viewing line and looks along it; otherwise it is
      // placed behind the target at the old distance.
      if (!eye_on || dot(d, e.direction) < 0) axpy3(e.eye, t0, -distance, e.direction);
      else copy3(e.eye, e0);
    } else if (eye_on) {
      copy3(e.eye, e0);
      axpy3(e.target, e0, distance, e.direction);
    } else {
      // With neither old point usable, the target goes midway between near and far, and the eye as
      // far in front of the near plane as the far plane lies behind it: near 10 and far 30 give
      // target 20 and eye -10.
      set3(e.target, (centre[0] + far_point[0]) / 2, (centre[1] + far_point[1]) / 2, (centre[2] + far_point[2]) / 2);
      set3(e.eye, 2 * centre[0] - far_point[0], 2 * centre[1] - far_point[1], 2 * centre[2] - far_point[2]);
    }
  } else {
    e.perspective = 1;
    if (!(std::fabs(s[11]) >= 1e-20)) return 1;  // the eye would lie at infinity
    // Lines of constant screen x and y meet at the eye. That point is (0, 0, 1, 0) times the
    // matrix, which is the row s[8] to s[11], divided by its w.
    set3(e.eye, s[8] / s[11], s[9] / s[11], s[10] / s[11]);
    double a[3], b[3];
    // Window size and field of view are taken across the shorter side, between the midpoints of
    // its two opposite edges.
    const bool mapped = e.aspect <= 1.0 ? s_to_w(s, 0, 0.5, 0, a) && s_to_w(s, 1, 0.5, 0, b)
                                        : s_to_w(s, 0.5, 0, 0, a) && s_to_w(s, 0.5, 1, 0, b);
    if (!mapped) return 1;
    sub3(a, a, e.eye);
    sub3(b, b, e.eye);
    sub3(d, a, b);
    *window_size = length(d);
    double ua[3], ub[3];
    if (!normalise(ua, a) || !normalise(ub, b)) return 1;
    e.field_of_view = clamped_acos(dot(ua, ub));
    bool vanishing = false;
    if (std::fabs(s[15]) < std::fabs(s[3])) vanishing = issue_bad_vanishing_point_diagnostic(0);
    else if (std::fabs(s[15]) < std::fabs(s[7])) vanishing = issue_bad_vanishing_point_diagnostic(1);
    if (std::fabs(s[11]) < 1e-10) {
      have_far = s_to_w(s, 0.5, 0.5, 1, far_point);
    } else {
      // r is the screen depth at which w reaches zero for x = y = 0. At or before the near plane
      // it is an error. A far point is taken only when r is clearly beyond 1: s[15] = 1 with s[11]
      // = -0.5 gives r = 2, while s[11] = -1 gives r = 1, a far plane at infinity.
      const double r = -s[15] / s[11];
      if (r <= 0) {
        if (!vanishing) issue_bad_vanishing_point_diagnostic(2);
        vanishing = true;
      } else if (r >= 1 && std::fabs(r - 1) >= (r + 2) * 1e-10) {
        have_far = s_to_w(s, 0.5, 0.5, 1, far_point);
      }
    }
    sub3(d, centre, e.eye);
    if (!normalise(e.direction, d)) return 1;
    axpy3(e.target, e.eye, distance, e.direction);
    // The failure is returned only now, so the eye, direction and target are filled in even for a
    // matrix with a bad vanishing point.
    if (vanishing) return 1;
  }
  sub3(d, centre, e.eye);
  *centre_distance = length(d);
  // Near and far are measured along the plane normal, not along the view direction. A centre 4
  // ahead and 3 sideways is 5 away with a near distance of 4, and that difference marks the view
  // as oblique.
  e.near_distance = dot(d, e.vpn);
  if (!nearly_equal(*centre_distance, e.near_distance)) bits |= KV_VE_OBLIQUE;
  if (have_far) {
    sub3(d, far_point, e.eye);
    e.far_distance = dot(d, e.vpn);
  } else {
    // Stands in for a far plane that is infinite or not found, and is never below 1e10: near 0.5
    // gives 1e10, near 3 gives 3e10.
    e.far_distance = e.near_distance <= 1 ? 1e10 : e.near_distance * 1e10;
  }
  if (e.perspective && !(std::fabs(e.near_distance) >= 1e-20)) return 1;  // no window to measure
  return bits;
}

// One matrix is enough, as the other is computed by inversion. When both come, screen_to_world is
// the one checked and both are stored as passed, so the caller must supply a matching pair.
extern "C" KtStatus KiViewSetMatrices(KtView view, const KtMatrix world_to_screen,
                                      const KtMatrix screen_to_world) noexcept {
  _view_context *c = kv_vc_context();
  if (!kv_vc_resolve(c, view) || (!world_to_screen && !screen_to_world)) return KI_STATUS_BAD_ARGUMENT;
  KtMatrix forward, inverse;
  if (world_to_screen && !screen_to_world) {
    if (KtStatus s = check_matrix(world_to_screen)) return s;
    KiMatrixAssign(forward, world_to_screen);
    KiMatrixInverse(forward, KiMatrixDeterminant(forward), inverse);
  } else {
    if (KtStatus s = check_matrix(screen_to_world)) return s;
    KiMatrixAssign(inverse, screen_to_world);
    if (world_to_screen) KiMatrixAssign(forward, world_to_screen);
    else KiMatrixInverse(inverse, KiMatrixDeterminant(inverse), forward);
  }
  // Done after the checks so that a refused matrix leaves the old type in place, and before the
  // interface is read, because the matrices are stored in that shader.
  KtStatus status = KiViewSetType(view, KV_VC_MATRIX_VIEW);
  if (KI_FAILED(status)) return status;
  KtShader shader = kv_vc_resolve(c, view)->interface;
  if (!shader) return KI_STATUS_BAD_ARGUMENT;
  status |= kv_vc_interface_set_matrix(shader, "world to screen", forward);
  status |= kv_vc_interface_set_matrix(shader, "screen to world", inverse);
  return status;
}

extern "C" KtStatus KiViewGetMatrices(KtView view, KtMatrix world_to_screen, KtMatrix screen_to_world) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  // A matrix view answers from its shader parameters without evaluation, so a viewport does not
  // show in the result. Other types are evaluated first and return the final matrices, viewport
  // included.
  if (kv_vc_type_number(v->interface) == KI_VIEW_TYPE_MATRIX) {
    KtStatus status = KI_STATUS_OK;
    if (world_to_screen) status |= kv_vc_interface_get_matrix(v->interface, "world to screen", world_to_screen);
    if (screen_to_world) status |= kv_vc_interface_get_matrix(v->interface, "screen to world", screen_to_world);
    return status;
  }
  if (KtStatus s = kv_vc_view_eval(v, c); KI_FAILED(s)) return s;
  if (world_to_screen) KiMatrixAssign(world_to_screen, v->matrices->world_to_screen);
  if (screen_to_world) KiMatrixAssign(screen_to_world, v->matrices->screen_to_world);
  return KI_STATUS_OK;
}
