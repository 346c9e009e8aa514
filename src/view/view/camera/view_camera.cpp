/*
** Camera navigation: the bracket that snapshots a view into the thread's
** camera state and writes the edited camera back (general, matrices or
** pinhole form), the free, fixed and orbit-around motions, and the
** operations an interactive viewer drives: orbit, pan, track, walk, move,
** zoom, roll, the up vector and the projection.
**
** Angles arrive in degrees. Rotations are built for row vectors (p' = p M)
** and compose left to right, so A x B applies A first. Fixed modes keep
** the view's up vector and stop the view direction 0.01 radian short of
** it; they keep the screen's x direction level. Everything runs on the
** calling thread's camera state: no lock, and a view must not be moved
** from two threads at once.
*/
#include "view/view/camera/view_camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/matrix.h"
#include "ki/status.h"
#include "view/view/project/view_geometry.h"

using namespace kv_vc;
using kv_cam::near_zero;

namespace {

// The clamp compares against kOrbitKind alone, so any other kind is handled as panning.
constexpr KtInt32 kOrbitKind = 1108, kPanKind = 1109;
// Of the unit (3, 2, 1).
constexpr double kFitDirection[3] = {0.8017837257372732, 0.5345224838248488, 0.2672612419124244};

// Null when the thread has no context. The getters then return 0, and the setters drop the value
// and still return KI_STATUS_OK.
_view_camera *camera_of_thread() noexcept {
  _view_context *c = kv_vc_context();
  return c ? &c->camera : nullptr;
}

// A vanishing axis is replaced by z. The centre may be null where only directions will be mapped,
// as in KiViewSetViewUp.
void rotation(KtMatrix m, const double centre[3], const double axis[3], double angle) noexcept {
  double a[3];
  if (!normalise(a, axis)) set3(a, 0, 0, 1);
  KiMatrixCreateAxisRotation(m, nullptr, centre, a, angle);
}

// A x B, applying A first.
void then(KtMatrix out, const KtMatrix a, const KtMatrix b) noexcept { KiMatrixMultiply(out, a, b); }

// v by the 3x3 part of m, normalised; false when it vanishes.
bool map_vector(double out[3], const double v[3], const KtMatrix m) noexcept {
  // With w = 0 the translation row drops out, so a rotation about any centre turns a direction as
  // one about the origin would.
  const double h[4] = {v[0], v[1], v[2], 0};
  double r[4];
  KiMatrixMultiplyDoubleHPoint(r, h, m);
  return normalise(out, r);
}

// vpr's components along the horizontal and vertical screen axes of (vpn, up).
struct Level {
  double s1, s2;
};
// h is vpn x up, and the test fails when the two are parallel. For vpn (0,0,1) and up (0,1,0) it
// gives h = (-1,0,0) and then v = h x vpn = (0,1,0). The sign of h does not matter, because
// level_of and apply_level use the same formula.
bool horizontal(double h[3], const double vpn[3], const double up[3]) noexcept {
  double n[3];
  cross(n, vpn, up);
  return !near_zero(length(n)) && normalise(h, n);
}
bool level_of(Level &l, const double vpn[3], const double up[3], const double vpr[3]) noexcept {
  double h[3], v[3];
  if (!horizontal(h, vpn, up)) return false;
  cross(v, h, vpn);
  l = {dot(vpr, h), dot(vpr, v)};
  return true;
}
// Rebuilds vpr from the components measured by level_of, now in the frame of the new vpn and up.
// This keeps the tilt of the picture against up constant through a pitch. A part of vpr along vpn
// is not stored, so the result lies in the view plane.
bool apply_level(double vpr[3], const Level &l, const double vpn[3], const double up[3]) noexcept {
  double h[3], v[3];
  if (!horizontal(h, vpn, up)) return false;
  cross(v, h, vpn);
  set3(vpr, l.s1 * h[0] + l.s2 * v[0], l.s1 * h[1] + l.s2 * v[1], l.s1 * h[2] + l.s2 * v[2]);
  return true;
}

// Bits to be combined. A point that is itself the centre of rotation needs no bit, which is why a
// plain orbit moves just the eye and a pan just the target.
enum Moved { kMoveEye = 1, kMoveTarget = 2, kTurnUp = 4 };

// Applies a rotation to the camera: the moved points, vpn (and up), and vpr
// rotated (yaw only) or kept level. 0x20000012 for a frame with vpn along up.
KtStatus turn(_view_camera *k, const KtMatrix r, int moved, bool yaw_only) noexcept {
  const _view_eval &e = *k->eval;
  Level level{};
  // Measured before anything turns, against the old vpn and up. A pure yaw skips this because
  // turning about up leaves the angles to up unchanged, so vpr can simply be rotated.
  if (!yaw_only && !level_of(level, e.vpn, k->up, e.screen_x)) return KI_STATUS_BAD_ARGUMENT;
  // Results collect in locals and are copied to the camera after every step has succeeded, so a
  // failure leaves the camera description as it was.
  double eye[3], target[3], vpn[3], up[3], vpr[3];
  copy3(eye, k->eye), copy3(target, k->target), copy3(up, k->up);
  if ((moved & kMoveEye) && !kv_cam::map_point(eye, k->eye, r)) return KI_STATUS_BAD_ARGUMENT;
  if ((moved & kMoveTarget) && !kv_cam::map_point(target, k->target, r)) return KI_STATUS_BAD_ARGUMENT;
  if (!map_vector(vpn, e.vpn, r)) return KI_STATUS_BAD_ARGUMENT;
  if ((moved & kTurnUp) && !map_vector(up, k->up, r)) return KI_STATUS_BAD_ARGUMENT;
  if (yaw_only ? !map_vector(vpr, e.screen_x, r) : !apply_level(vpr, level, vpn, up)) return KI_STATUS_BAD_ARGUMENT;
  copy3(k->eye, eye), copy3(k->target, target), copy3(k->up, up), copy3(k->vpn, vpn), copy3(k->vpr, vpr);
  return KI_STATUS_OK;
}

// The centre of orbit-around motions.
KtStatus orbit_centre(double out[3]) noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  // Mode 2 is a stored point and mode 1 the middle of the scene's bounds. Any other mode has no
  // centre and fails, and vc_camera_begin installs the orbit-around motions just for a non-zero
  // mode.
  if (c->orbit_mode == 2) {
    set3(out, c->orbit_centre[0], c->orbit_centre[1], c->orbit_centre[2]);
    return KI_STATUS_OK;
  }
  if (c->orbit_mode != 1) return KI_STATUS_BAD_ARGUMENT;
  KtBounds bounds;
  if (KtStatus s = kv_vc_scene_bounds(c, &bounds); KI_FAILED(s)) return s;
  // Bounds come as pairs per axis: x in 0 and 1, y in 2 and 3, z in 4 and 5. An x range of 2 to 6
  // gives a centre x of 4.
  const KtFloat *b = bounds.v;
  set3(out, (b[0] + b[1]) * 0.5f, (b[2] + b[3]) * 0.5f, (b[4] + b[5]) * 0.5f);
  return KI_STATUS_OK;
}

// The free motions rotate the world in front of the matrix.
KtStatus free_motion(_view_camera *k, const double centre[3], double first, double second) noexcept {
  // Turning the world is the inverse of turning the camera, so the signs flip and the order
  // reverses. For an orbit of yaw 10 and pitch 5, the fixed form turns the camera by -5 about
  // right, then 10 about up; here the world turns by -10 about up, then 5 about right.
  KtMatrix a, b, ab;
  rotation(a, centre, k->up, first);
  rotation(b, centre, k->right, second);
  then(ab, a, b);
  then(k->matrix, ab, k->eval->world_to_screen);
  // Eye, target and the vectors are left alone, so this matrix is the sole result. Without the
  // mark vc_camera_end would not use it.
  k->matrix_made = true;
  return KI_STATUS_OK;
}

// The fixed and orbit-around motions: R(c, right, pitch_sign p) x R(c, up, yaw_sign y).
KtStatus frame_motion(_view_camera *k, const double centre[3], double y, double p, double pitch_sign,
                      double yaw_sign, int moved) noexcept {
  KtMatrix r;
  // p may have been cut to zero by the clamp, for instance when the view already stands at its
  // stop. That is why y is tested again here although the caller has checked both angles.
  const bool yaw_only = near_zero(p);
  if (yaw_only) {
    if (near_zero(y)) return KV_CAM_NOTHING;
    rotation(r, centre, k->up, yaw_sign * y);
  } else {
    KtMatrix a, b;
    // Pitch goes first, while right is still the axis of the current frame; the yaw about up then
    // carries the pitched view round. In the other order the pitch would be about a stale axis.
    rotation(a, centre, k->right, pitch_sign * p);
    rotation(b, centre, k->up, yaw_sign * y);
    then(r, a, b);
  }
  return turn(k, r, moved, yaw_only);
}

bool nothing_to_do(double y, double p) { return near_zero(y) && near_zero(p); }

}  // namespace

// The output is written after p has been read and on success alone, so a failed call leaves out
// untouched.
bool kv_cam::map_point(double out[3], const double p[3], const KtMatrix m) noexcept {
  const double h[4] = {p[0], p[1], p[2], 1};
  double r[4];
  KiMatrixMultiplyDoubleHPoint(r, h, m);
  if (near_zero(r[3])) return false;
  set3(out, r[0] / r[3], r[1] / r[3], r[2] / r[3]);
  return true;
}

// ---- state ----

void kv_vc_aim_camera(_view_camera *k) noexcept { k->eval = &k->eval_copy; }

KtStatus kv_vc_init_camera(_view_camera *k) noexcept {
  if (!k) return KI_STATUS_BAD_ARGUMENT;
  // Must come before the other settings: it also clears the eval pointer, which kv_vc_aim_camera
  // sets again below.
  std::memset(static_cast<void *>(k), 0, sizeof *k);
  k->mode = KV_CAM_MODE_FIXED_UP;
  // In degrees. KiViewSetProjection uses it as the opening angle when it turns an orthographic
  // view into a perspective one.
  k->angle = 60.0;
  k->fit = 1;
  copy3(k->fit_direction, kFitDirection);
  k->fit_margin = -1.0;
  // eval points into this same structure. A camera copied to another address has to be aimed
  // again, or it would read the snapshot of the old one.
  kv_vc_aim_camera(k);
  return KI_STATUS_OK;
}

KtStatus kv_vc_term_camera(_view_camera *) noexcept { return KI_STATUS_OK; }

KtInt32 kv_vc_get_camera_mode() noexcept {
  _view_camera *k = camera_of_thread();
  return k ? k->mode : 0;
}
// The mode is read by vc_camera_begin to choose the motions and by vc_camera_end for automatic
// clipping, so a change shows from the next operation on.
KtStatus kv_vc_set_camera_mode(KtInt32 mode) noexcept {
  if (_view_camera *k = camera_of_thread()) k->mode = mode;
  return KI_STATUS_OK;
}
KtBoolean kv_vc_get_camera_preserve() noexcept {
  _view_camera *k = camera_of_thread();
  return k ? k->preserve : 0;
}
// When set, vc_camera_end leaves the view in the form it was written in and does not turn it into
// a pinhole.
KtStatus kv_vc_set_camera_preserve(KtBoolean preserve) noexcept {
  if (_view_camera *k = camera_of_thread()) k->preserve = preserve;
  return KI_STATUS_OK;
}

// ---- the bracket ----

void vc_camera_init_from_and_to(_view_camera *k) noexcept {
  copy3(k->eye, k->eval->eye);
  copy3(k->target, k->eval->target);
}

// vc_camera_begin does not fill vpn and vpr, and fills up just for operations that ask for a
// frame. An operation written back in general form must therefore call this or set all three
// itself. It overwrites up, so any use of the frame's up has to come first.
void kv_cam_vectors_from_view(_view_camera *k) noexcept {
  copy3(k->up, k->eval->up);
  copy3(k->vpn, k->eval->vpn);
  copy3(k->vpr, k->eval->screen_x);
}

// clip_bounds is reset by vc_camera_begin, so bounds other than the scene's have to be set between
// begin and end.
KtStatus vc_camera_auto_clip(_view_camera *k) noexcept {
  if (!k->clip_bounds) return KiViewAutoClipping(k->view);  // the scene's bounds, when there are any
  double n = 0, f = 0;
  const KtStatus s = KiViewGetBoundsClipping(k->view, k->clip_bounds, &n, &f);
  return KI_FAILED(s) ? s : KiViewSetClipping(k->view, n, f);
}

_view_camera *vc_camera_begin(KtView view, KtNat32 flags) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !kv_vc_resolve(c, view)) return nullptr;
  _view_camera *k = &c->camera;
  k->view = view;
  k->clip_bounds = nullptr;
  // Clipping is fitted before the evaluation so that the snapshot already holds the new near and
  // far distances.
  if ((flags & KV_CAM_FIT_FIRST) && KI_FAILED(vc_camera_auto_clip(k))) return nullptr;
  if (KI_FAILED(KiViewEvaluate(view))) return nullptr;
  // The evaluation is copied, not pointed to. An operation can go on reading the old values after
  // it has changed the view, as KiViewSetProjection does with the near distance.
  _view_config *v = kv_vc_resolve(c, view);
  if (!v->eval) return nullptr;
  *k->eval = *v->eval;
  k->matrices = v->matrices;
  k->vectors = v->vectors;
  k->flags = flags;
  vc_camera_init_from_and_to(k);
  const _view_eval &e = *k->eval;
  if (flags & (KV_CAM_KEEP_UP | KV_CAM_PERPENDICULAR_UP)) {
    double right[3];
    cross(right, e.direction, e.up);
    const double len = length(right);
    if (near_zero(len)) return nullptr;  // looking along up
    if (!nearly_equal(len, 1.0)) normalise(right, right);
    copy3(k->right, right);
    // Keeping up gives a level frame, while the other choice follows the line of sight. For
    // direction (0,-0.6,-0.8) and up (0,1,0), right is (1,0,0) in both. Kept up gives back
    // (0,0,1), so forward stays level; perpendicular up gives back (0,0.6,0.8) and up
    // (0,0.8,-0.6).
    if (flags & KV_CAM_KEEP_UP) {
      copy3(k->up, e.up);
      cross(k->back, k->right, k->up);
    } else {
      set3(k->back, -e.direction[0], -e.direction[1], -e.direction[2]);
      cross(k->up, k->back, k->right);
    }
  }
  k->projection = e.perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC;
  k->screen_size = e.screen_size;
  std::memcpy(k->matrix, e.world_to_screen, sizeof k->matrix);
  // The camera state outlives the operation, so a mark left by an earlier free motion must be
  // cleared here.
  k->matrix_made = false;
  const bool fixed = k->mode & KV_CAM_MODE_FIXED_UP;
  // An exact comparison: orbit passes this flag and nothing else. The form chosen must match what
  // the motion produces. Free pan and free orbit make a matrix, while the fixed motions and both
  // orbit-around motions edit the camera description and need the general form.
  if (flags == KV_CAM_KEEP_UP)  // orbit
    k->flags |= !fixed && c->orbit_mode == 0 ? KV_CAM_MATRICES : KV_CAM_GENERAL;
  else if (!(flags & KV_CAM_FORMS))
    k->flags |= fixed ? KV_CAM_GENERAL : KV_CAM_MATRICES;
  k->pan = fixed ? vc_camera_fixed_pan : vc_camera_free_pan;
  if (c->orbit_mode) k->orbit = fixed ? vc_camera_fixed_orbit_around : vc_camera_free_orbit_around;
  else k->orbit = fixed ? vc_camera_fixed_orbit : vc_camera_free_orbit;
  return k;
}

namespace {

KtStatus write_pinhole(_view_camera *k) noexcept {
  KtPoint from, to;
  KtVector up;
  for (int i = 0; i < 3; ++i)
    from[i] = static_cast<KtFloat>(k->eye[i]), to[i] = static_cast<KtFloat>(k->target[i]),
    up[i] = static_cast<KtFloat>(k->up[i]);
  // Orthographic views pass the window size itself. In perspective, a size of 2 at plane distance
  // 1 gives 2 atan(1), which is 90 degrees.
  double dimension = k->screen_size;
  if (k->projection == KI_VIEW_PROJECTION_PERSPECTIVE)  // a pinhole takes the view angle
    dimension = 2.0 * std::atan(k->screen_size * 0.5 / k->vectors->v[KV_SV_PLANE_DISTANCE]) * KV_CAM_RADIANS;
  return KiViewSetPinhole(k->view, from, to, up, static_cast<KtEnum>(k->projection), dimension);
}

}  // namespace

KtStatus vc_camera_end(_view_camera *k, bool refit) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !k) return KI_STATUS_BAD_ARGUMENT;
  KtView view = k->view;
  if (k->flags & KV_CAM_PINHOLE) {
    if (KtStatus s = write_pinhole(k); KI_FAILED(s)) return s;
  } else {
    KtStatus s;
    // Needs both the flag and a finished matrix. Otherwise the general form is written, provided
    // one of the form flags is set.
    if ((k->flags & KV_CAM_MATRICES) && k->matrix_made) s = KiViewSetMatrices(view, k->matrix, nullptr);
    else if (k->flags & KV_CAM_FORMS)
      s = kv_vc_view_set_general(c, view, k->eye, k->target, k->up, static_cast<KtEnum>(k->projection),
                                 k->screen_size, k->vpn, k->vpr);
    else
      return KI_STATUS_BAD_ARGUMENT;
    if (KI_FAILED(s)) return s;
    // The flags tested below must describe the view just written, not the snapshot taken at begin.
    if (s = KiViewEvaluate(view); KI_FAILED(s)) return s;
    _view_config *v = kv_vc_resolve(c, view);
    if (!v || !v->eval) return KI_STATUS_BAD_ARGUMENT;
    // A view that is neither oblique nor skewed can be described by a pinhole, so it is read back
    // and set in that form unless preserve asks to keep it.
    if (!(v->eval->flags & (KV_VE_OBLIQUE | KV_VE_SKEWED)) && !k->preserve) {
      KtPoint from, to;
      KtVector up;
      KtEnum projection = 0;
      KtDouble dimension = 0;
      if (s = KiViewGetPinhole(view, from, to, up, &projection, &dimension); KI_FAILED(s)) return s;
      KiViewSetPinhole(view, from, to, up, projection, dimension);
    }
  }
  // With execute set, refit alone decides whether clipping is fitted, and it happens before the
  // execution. Without it the auto clip mode bit is needed too.
  if (k->execute) {
    if (refit)
      if (KtStatus s = vc_camera_auto_clip(k); KI_FAILED(s)) return s;
    const KtStatus s = KiExecute(static_cast<KtNat32>(k->execute));
    return KI_FAILED(s) ? s : KI_STATUS_OK;
  }
  if (refit && (k->mode & KV_CAM_MODE_AUTO_CLIP))
    if (KtStatus s = vc_camera_auto_clip(k); KI_FAILED(s)) return s;
  return KI_STATUS_OK;
}

// ---- motions ----

double vc_camera_clamp_to_up(_view_camera *k, KtInt32 kind, double pitch) noexcept {
  // The pitch reduces the angle a0 between the view direction and up. When orbiting, a positive
  // pitch raises the eye and tips the view down, so the angle is taken from -up instead.
  double d = dot(k->eval->direction, k->up);
  if (kind == kOrbitKind) d = -d;
  // Rounding can push the dot product just past 1, where acos would return NaN.
  const double a0 = std::acos(std::clamp(d, -1.0, 1.0));
  // The new angle a0 - pitch is held between 0.01 and pi - 0.01. With a0 = 0.5 a pitch of 0.6 is
  // cut to 0.49; with a0 = 3.0 a pitch of -0.5 is cut to about -0.1316.
  if (a0 - pitch < 0.01) return a0 - 0.01;
  if (a0 - pitch > 3.131592654) return a0 - 3.131592654;
  return pitch;
}

KtStatus vc_camera_free_pan(_view_camera *k, double yaw, double pitch) noexcept {
  const double y = yaw * KV_CAM_DEGREES, p = pitch * KV_CAM_DEGREES;
  if (nothing_to_do(y, p)) return KV_CAM_NOTHING;
  return free_motion(k, k->eye, y, -p);
}

KtStatus vc_camera_free_orbit(_view_camera *k, double yaw, double pitch) noexcept {
  const double y = yaw * KV_CAM_DEGREES, p = pitch * KV_CAM_DEGREES;
  if (nothing_to_do(y, p)) return KV_CAM_NOTHING;
  return free_motion(k, k->target, -y, p);
}

KtStatus vc_camera_fixed_pan(_view_camera *k, double yaw, double pitch) noexcept {
  const double y = yaw * KV_CAM_DEGREES;
  double p = pitch * KV_CAM_DEGREES;
  if (nothing_to_do(y, p)) return KV_CAM_NOTHING;
  // A pure yaw skips the clamp. With the view 0.005 from up, clamping a zero pitch would return
  // -0.005 and add a tilt nobody asked for.
  if (!near_zero(p)) p = vc_camera_clamp_to_up(k, kPanKind, p);
  return frame_motion(k, k->eye, y, p, 1, -1, kMoveTarget);
}

KtStatus vc_camera_fixed_orbit(_view_camera *k, double yaw, double pitch) noexcept {
  const double y = yaw * KV_CAM_DEGREES;
  double p = pitch * KV_CAM_DEGREES;
  if (nothing_to_do(y, p)) return KV_CAM_NOTHING;
  if (!near_zero(p)) p = vc_camera_clamp_to_up(k, kOrbitKind, p);
  return frame_motion(k, k->target, y, p, -1, 1, kMoveEye);
}

// Up turns along with the camera, so there is no stop at the poles and no clamp. Unlike the free
// orbit this edits the camera description and makes no matrix.
KtStatus vc_camera_free_orbit_around(_view_camera *k, double yaw, double pitch) noexcept {
  const double y = yaw * KV_CAM_DEGREES, p = pitch * KV_CAM_DEGREES;
  if (nothing_to_do(y, p)) return KV_CAM_NOTHING;
  double centre[3];
  if (KtStatus s = orbit_centre(centre); KI_FAILED(s)) return KI_STATUS_BAD_ARGUMENT;
  return frame_motion(k, centre, y, p, -1, 1, kMoveEye | kMoveTarget | kTurnUp);
}

KtStatus vc_camera_fixed_orbit_around(_view_camera *k, double yaw, double pitch) noexcept {
  const double y = yaw * KV_CAM_DEGREES;
  double p = pitch * KV_CAM_DEGREES;
  if (nothing_to_do(y, p)) return KV_CAM_NOTHING;
  double centre[3];
  if (KtStatus s = orbit_centre(centre); KI_FAILED(s)) return KI_STATUS_BAD_ARGUMENT;
  // The clamp depends on the view direction and up alone, so it holds for any centre, not just the
  // target.
  if (!near_zero(p)) p = vc_camera_clamp_to_up(k, kOrbitKind, p);
  return frame_motion(k, centre, y, p, -1, 1, kMoveEye | kMoveTarget);
}

// ---- operations ----

namespace {

KtStatus rotate_by(KtView view, KtNat32 flags, double yaw, double pitch, bool orbit) noexcept {
  _view_camera *k = vc_camera_begin(view, flags);
  if (!k) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus s = (orbit ? k->orbit : k->pan)(k, yaw, pitch);
  // Returning here skips vc_camera_end, so the view is not rewritten, clipped or executed.
  if (s == KV_CAM_NOTHING) return KI_STATUS_OK;
  if (KI_FAILED(s)) return s;
  return vc_camera_end(k, true);
}

// Eye and target move by a right + b up - c back of the frame.
KtStatus translate(KtView view, KtNat32 flags, double a, double b, double c, bool refit) noexcept {
  if (near_zero(a) && near_zero(b) && near_zero(c)) return KI_STATUS_OK;
  _view_camera *k = vc_camera_begin(view, flags);
  if (!k) return KI_STATUS_BAD_ARGUMENT;
  // The offset uses the frame's up, which may differ from the view's. It must be computed before
  // kv_cam_vectors_from_view puts the view's up back.
  double offset[3];
  for (int i = 0; i < 3; ++i) offset[i] = a * k->right[i] + b * k->up[i] - c * k->back[i];
  axpy3(k->eye, k->eye, 1, offset);
  axpy3(k->target, k->target, 1, offset);
  kv_cam_vectors_from_view(k);
  return vc_camera_end(k, refit);
}

}  // namespace

// vc_camera_begin recognises an orbit by this exact value; another bit added here would change
// which form is written back.
extern "C" KtStatus KiViewOrbit(KtView view, KtDouble yaw, KtDouble pitch) noexcept {
  return rotate_by(view, 0x100u, yaw, pitch, true);
}

extern "C" KtStatus KiViewPan(KtView view, KtDouble yaw, KtDouble pitch) noexcept {
  return rotate_by(view, 0x102u, yaw, pitch, false);
}

// Forward follows the line of sight. Steps to the right or up leave the scene's depth along that
// line unchanged, so clipping is refitted just for a forward step.
extern "C" KtStatus KiViewTrack(KtView view, KtDouble right, KtDouble up, KtDouble forward) noexcept {
  return translate(view, 0x211u, right, up, forward, forward != 0);
}

// Here up is the view's own up vector and forward is level, square to it, even when the view looks
// down.
extern "C" KtStatus KiViewUpTrack(KtView view, KtDouble right, KtDouble up, KtDouble forward) noexcept {
  return translate(view, 0x119u, right, up, forward, true);
}

extern "C" KtStatus KiViewWalk(KtView view, KtDouble distance, KtDouble turn_degrees) noexcept {
  const double t = turn_degrees * KV_CAM_DEGREES;
  if (near_zero(distance) && near_zero(t)) return KI_STATUS_OK;
  _view_camera *k = vc_camera_begin(view, 0x118u);
  if (!k) return KI_STATUS_BAD_ARGUMENT;
  // The step is taken first, along the old heading; the turn is then made about the new eye. It
  // has the same sign as the yaw of a fixed pan.
  axpy3(k->eye, k->eye, -distance, k->back);
  axpy3(k->target, k->target, -distance, k->back);
  KtMatrix r;
  rotation(r, k->eye, k->up, -t);
  double target[3], vpn[3], vpr[3];
  if (!kv_cam::map_point(target, k->target, r) || !map_vector(vpn, k->eval->vpn, r) ||
      !map_vector(vpr, k->eval->screen_x, r))
    return KI_STATUS_BAD_ARGUMENT;
  copy3(k->target, target), copy3(k->vpn, vpn), copy3(k->vpr, vpr);
  return vc_camera_end(k, true);
}

extern "C" KtStatus KiViewMove(KtView view, KtDouble factor) noexcept {
  if (nearly_equal(factor, 1.0)) return KI_STATUS_OK;
  _view_camera *k = vc_camera_begin(view, 0x15u);
  if (!k) return KI_STATUS_BAD_ARGUMENT;
  double v[3];
  // The eye moves on the line through the target: factor 2 doubles the distance, 0.5 halves it and
  // a negative one passes to the other side. Factor 0 takes the positive side at the minimum
  // distance.
  sub3(v, k->eye, k->target);
  const double len = length(v);
  if (near_zero(len)) return KI_STATUS_BAD_ARGUMENT;
  double moved[3];
  if (std::fabs(factor) * len < 0.001) {
    const double s = (factor < 0 ? -0.001 : 0.001) / len;  // no closer than 0.001, on the factor's side
    set3(moved, s * v[0], s * v[1], s * v[2]);
  } else {
    set3(moved, factor * v[0], factor * v[1], factor * v[2]);
  }
  axpy3(k->eye, k->target, 1, moved);
  kv_cam_vectors_from_view(k);
  return vc_camera_end(k, true);
}

extern "C" KtStatus KiViewZoom(KtView view, KtDouble factor) noexcept {
  if (near_zero(factor)) return KI_STATUS_BAD_ARGUMENT;
  // A positive factor magnifies and a negative one gives the window scale directly: 2 halves the
  // window, -2 doubles it. Zero has no meaning here and is refused.
  const double scale = factor > 0 ? 1.0 / factor : -factor;
  if (nearly_equal(scale, 1.0)) return KI_STATUS_OK;
  _view_camera *k = vc_camera_begin(view, 0x14u);
  if (!k) return KI_STATUS_BAD_ARGUMENT;
  k->screen_size *= scale;
  kv_cam_vectors_from_view(k);
  return vc_camera_end(k, false);
}

extern "C" KtStatus KiViewRoll(KtView view, KtDouble angle) noexcept {
  const double a = angle * KV_CAM_DEGREES;
  if (near_zero(a)) return KI_STATUS_OK;
  _view_camera *k = vc_camera_begin(view, 0x13u);
  if (!k) return KI_STATUS_BAD_ARGUMENT;
  KtMatrix r;
  rotation(r, k->target, k->eval->vpn, a);
  // Must precede the mapping below, which replaces up and vpr with their rolled versions. Eye,
  // target and vpn stay as they are.
  kv_cam_vectors_from_view(k);
  if (!map_vector(k->up, k->eval->up, r) || !map_vector(k->vpr, k->eval->screen_x, r)) return KI_STATUS_BAD_ARGUMENT;
  return vc_camera_end(k, false);
}

namespace {

// The axis the selection bits choose (see KiViewSetViewUp).
void choose_axis(KtNat32 selection, const double current_up[3], double out[3]) noexcept {
  static constexpr double kAxes[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  // Bit 0 asks for the axis nearest the current up; bits 1 to 6 name -x, +x, -y, +y, -z and +z.
  // Without bit 0 the lowest named axis wins, and +z if none is named: 0x40 gives +z, 0x18 gives
  // -y.
  const KtNat32 chosen = (selection >> 1) & 0x3Fu;
  if (!(selection & 1u)) {
    for (int i = 0; i < 6; ++i)
      if (chosen & (1u << i)) return copy3(out, kAxes[i]);
    return copy3(out, kAxes[5]);
  }
  // Of two opposite axes the absolute dot products tie: the one along the
  // current up wins, so the view is not turned upside down.
  double best = -1, best_signed = -2;
  // With no axis named all six compete. For a current up of (0.1,-0.9,0.3), -y and +y tie at 0.9
  // and -y is taken for its positive sign.
  for (int i = 0; i < 6; ++i) {
    if (chosen && !(chosen & (1u << i))) continue;
    const double s = dot(kAxes[i], current_up), d = std::fabs(s);
    if (d > best || (d == best && s > best_signed)) best = d, best_signed = s, copy3(out, kAxes[i]);
  }
}

}  // namespace

extern "C" KtStatus KiViewSetViewUp(KtView view, KtNat32 selection, KtDouble vector[3]) noexcept {
  // The caller's vector is normalised in place. It is not read at all when selection is non-zero.
  if (selection == 0 && (!vector || !normalise(vector, vector))) return KI_STATUS_BAD_ARGUMENT;
  _view_camera *k = vc_camera_begin(view, 0x1Au);
  if (!k) return KI_STATUS_BAD_ARGUMENT;
  const _view_eval &e = *k->eval;
  double up[3];
  if (selection == 0) copy3(up, vector);
  else choose_axis(selection, e.up, up);
  double n[3], h[3];
  // n and h are the horizontals for the new and the current up. The view rolls by the angle
  // between them, so a new up along vpn, which has no horizontal, is refused.
  cross(n, e.vpn, up);
  if (near_zero(length(n)) || !normalise(n, n)) return KI_STATUS_BAD_ARGUMENT;
  if (!horizontal(h, e.vpn, e.up)) return KI_STATUS_BAD_ARGUMENT;
  const double t = std::acos(std::clamp(dot(h, n), -1.0, 1.0));
  if (near_zero(t)) return KI_STATUS_OK;
  double axis[3];
  // Both horizontals are square to vpn, so this axis lies along vpn, and its sign gives the sense
  // of the turn that acos cannot tell.
  cross(axis, h, n);
  if (near_zero(length(axis))) copy3(axis, e.vpn);  // a half turn: about the view-plane normal
  KtMatrix r;
  rotation(r, nullptr, axis, t);
  kv_cam_vectors_from_view(k);
  copy3(k->up, up);
  if (!map_vector(k->vpr, e.screen_x, r)) return KI_STATUS_BAD_ARGUMENT;
  return vc_camera_end(k, false);
}

extern "C" KtStatus KiViewSetProjection(KtView view, KtEnum projection) noexcept {
  if (projection != KI_VIEW_PROJECTION_ORTHOGRAPHIC && projection != KI_VIEW_PROJECTION_PERSPECTIVE)
    return KI_STATUS_BAD_ARGUMENT;
  // Fits the clipping first, since both conversions below are computed from the near distance.
  _view_camera *k = vc_camera_begin(view, 0x1016u);
  if (!k) return KI_STATUS_BAD_ARGUMENT;
  const _view_eval &e = *k->eval;
  const double plane = k->vectors->v[KV_SV_PLANE_DISTANCE];
  if (static_cast<KtEnum>(k->projection) != projection) {
    if (projection == KI_VIEW_PROJECTION_ORTHOGRAPHIC) {
      // The orthographic window takes the size the perspective one has at the near plane: near 2,
      // size 3 and plane distance 1 give 6.
      k->screen_size = e.near_distance * e.screen_size / plane;
    } else {
      // The distance at which the present window fills the stored angle. For size 2 and 60 degrees
      // it is 1 / tan(30), about 1.732.
      const double distance = e.screen_size * 0.5 / std::tan(k->angle * KV_CAM_DEGREES / 2);
      const double along = dot(e.direction, e.vpn);
      if (near_zero(along) || near_zero(distance)) return KI_STATUS_BAD_ARGUMENT;
      // The depth between near and far is kept: near 5, far 25 and distance 10 become 10 and 30.
      KiViewSetClipping(view, distance, e.far_distance + distance - e.near_distance);
      // Scaled from the new near distance to the view plane, so the window at the near plane keeps
      // its old size.
      k->screen_size = plane * e.screen_size / distance;
      // Dividing by along makes the shift measure distance minus the old near distance along vpn,
      // even when the view direction is slanted to it.
      axpy3(k->eye, k->eye, -(distance - e.near_distance) / along, e.direction);
    }
  }
  k->projection = static_cast<KtInt32>(projection);
  kv_cam_vectors_from_view(k);
  return vc_camera_end(k, projection == KI_VIEW_PROJECTION_PERSPECTIVE);
}
