/*
** Orientation records and their transform: the axes of an alignment mode
** (fixed axes, the view snapped to an axis, the view itself, the session's
** model directions), the fit of the record's unit box to the model's
** extent by a scale mode, and the user's rotation, scale and offset. The
** transforms module's tolerance is held at 1e-6 while a transform is built
** and put back after. The sub-module's state is the fallback extent used
** for a model extent too small to scale by.
**
** Runs inside the session manager's guard on the caller's thread.
*/
#include "sesman/types/orientation/orientation.h"

#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/entity_variables.h"
#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "ki/session.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/types_private.h"
#include "sesman/views/update/update_private.h"
#include "system/kit/cells.h"

namespace {

// Used as zero in several places: vectors shorter than this are not normalised, extents below it
// are replaced by the fallback, and user values this close to neutral are not applied.
constexpr KtFloat kNear = 1e-5f;
constexpr KtFloat kFallbackExtent = 0.1f;
constexpr KtDouble kTolerance = 1e-6;
constexpr KtNat32 kViewUp = 18, kViewDirection = 19;
// With these two vectors modes 1 to 4 all give u = x, v = y and w = z, so a missing view behaves
// like the fixed axes.
constexpr KtFloat kDefaultUp[3] = {0, 0, 1}, kDefaultDirection[3] = {-1, 0, 0};
// The session's model directions until the session type keeps its own.
constexpr KtFloat kSessionUp[3] = {0, 0, 1}, kSessionFront[3] = {0, 1, 0};

struct OrienState {
  KtFloat fallback;  // 0 while the sub-module is stopped
};

OrienState *state() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v && v->orien ? static_cast<OrienState *>(v->orien->own) : nullptr;
}

KtFloat fallback() noexcept {
  const OrienState *s = state();
  return s && s->fallback > 0 ? s->fallback : kFallbackExtent;
}

void set3(KtFloat *d, KtFloat x, KtFloat y, KtFloat z) noexcept { d[0] = x, d[1] = y, d[2] = z; }
void copy3(KtFloat *d, const KtFloat *s) noexcept { std::memcpy(d, s, 3 * sizeof(KtFloat)); }
KtFloat dot(const KtFloat *a, const KtFloat *b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The result is built in a local array first, so out may be the same array as a or b.
void cross(KtFloat *out, const KtFloat *a, const KtFloat *b) noexcept {
  const KtFloat r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  copy3(out, r);
}
// Normalises in place; false (unchanged) below the tolerance.
bool normalise(KtFloat *a) noexcept {
  const KtFloat n = std::sqrt(dot(a, a));
  if (n < kNear) return false;
  for (int i = 0; i < 3; ++i) a[i] /= n;
  return true;
}
void unit(KtFloat *d, int axis, KtFloat sign = 1) noexcept {
  set3(d, 0, 0, 0);
  d[axis] = sign;
}
// The index of the longest component, sign ignored. The comparison is strict, so a tie goes to the
// lower index: (1, -1, 0) gives 0.
int dominant(const KtFloat *a) noexcept {
  int g = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(a[i]) > std::fabs(a[g])) g = i;
  return g;
}
void to_double(KtDouble *d, const KtFloat *f) noexcept {
  for (int i = 0; i < 3; ++i) d[i] = f[i];
}

// Three components of a view quantity (float or double cells).
bool view_vector(KtView view, KtNat32 kind, KtFloat *out) noexcept {
  KtData cell{};
  if (!view || KiViewGetParameter(view, kind, &cell) != KI_STATUS_OK || !cell.value.ptr) return false;
  // The cell's type decides the width of the read; whatever is not a double pointer is read as
  // three floats.
  if (cell.type == KI_TYPE_DOUBLE_PTR) {
    const auto *d = static_cast<const KtDouble *>(cell.value.ptr);
    set3(out, KtFloat(d[0]), KtFloat(d[1]), KtFloat(d[2]));
  } else {
    copy3(out, static_cast<const KtFloat *>(cell.value.ptr));
  }
  return true;
}

KtView pointer_view(KtEntity e, KtNat32 variable) noexcept {
  KtData cell{};
  if (!e || KI_FAILED(kv_sn_entity_get_variable(e, variable, &cell))) return nullptr;
  return static_cast<KtView>(cell.value.ptr);
}

// Up and direction of the session view given, or of the one being updated.
void view_vectors(KtEntity entity, KtFloat *up, KtFloat *direction) noexcept {
  // The defaults go in first, so the early return and a failed read below still leave usable
  // vectors.
  copy3(up, kDefaultUp);
  copy3(direction, kDefaultDirection);
  if (!entity)
    if (KvSnViewUpdate *u = kv_sn_view_update_current()) entity = u->entity;
  // The session view's own view comes first, and the current session's view is used only when that
  // gives none.
  KtView view = pointer_view(entity, KI_SESSION_VIEW_VAR_VIEW);
  if (!view) view = pointer_view(kv_sn_session_get_current(), KI_SESSION_VAR_USE_VIEW);
  if (!view) return;
  KtFloat a[3], b[3];
  // Both vectors must be read before either is stored, so a view's up is never paired with the
  // default direction.
  if (view_vector(view, kViewUp, a) && view_vector(view, kViewDirection, b)) copy3(up, a), copy3(direction, b);
}

// The session's model up and front; front made not parallel to up.
bool session_vectors(KtFloat *up, KtFloat *front) noexcept {
  if (!kv_sn_session_get_current()) return false;
  copy3(up, kSessionUp);
  copy3(front, kSessionFront);
  // The present constants are at right angles, so this changes nothing now; it matters once up and
  // front can take other values.
  kv_sn_orient_unparallel_front(up, front);
  return true;
}

// v normalised, w normalised, u = v x w.
KtStatus sn_orient_calc_axes(KtFloat *u, KtFloat *v, KtFloat *w) noexcept {
  // Callers pass a v that is already a cross product with w, so u comes out at unit length. A v
  // near zero, from two parallel inputs, fails here.
  if (!normalise(v) || !normalise(w)) return KI_STATUS_BAD_ARGUMENT;
  cross(u, v, w);
  return KI_STATUS_OK;
}

// Mode 1: snapped to the view's up and to the quadrant the view looks from.
void snap_to_view(const KtFloat *up, const KtFloat *direction, KtFloat *u, KtFloat *v, KtFloat *w) noexcept {
  // a and b follow g cyclically, so axis a x axis b = axis g. The handedness of the frames chosen
  // below rests on this order.
  const int g = dominant(up), a = (g + 1) % 3, b = (g + 2) % 3;
  const bool positive = up[g] > 0;
  unit(w, g, positive ? 1.0f : -1.0f);
  // d points back towards the viewer. Its part along the up axis is dropped, which leaves only the
  // quadrant to choose by.
  KtFloat d[3] = {-direction[0], -direction[1], -direction[2]};
  d[g] = 0;
  // The test is against -kNear and not 0, so a component that is zero but for rounding counts as
  // positive and the frame does not flip when looking straight along an axis.
  const bool p = d[a] > -kNear, q = d[b] > -kNear;
  if (positive) {
    // With up z and d = (1, -1, 0), p is true and q false: u = -y and v = +x, and u x v = +z = w.
    if (p != q) {
      unit(u, b, p ? -1.0f : 1.0f);
      unit(v, a, p ? 1.0f : -1.0f);
    } else {
      unit(u, a, p ? 1.0f : -1.0f);
      unit(v, b, p ? 1.0f : -1.0f);
    }
  } else {
    // With up -z and d = (1, 1, 0), u = -y and v starts as +x; the negation below makes it -x, so
    // that u x v = -z = w.
    if (p == q) {
      unit(u, b, p ? -1.0f : 1.0f);
      unit(v, a, p ? 1.0f : -1.0f);
    } else {
      unit(u, a, q ? -1.0f : 1.0f);
      unit(v, b, q ? -1.0f : 1.0f);
    }
    // Those frames are left-handed (u x v = -w) and would mirror what they place.
    for (int i = 0; i < 3; ++i) v[i] = -v[i];
  }
}

// The scale step: scales t by the mode's factors; the factor along z.
KtFloat scale_step(KtTransform t, KtNat32 mode, KtFloat a, KtFloat b, KtFloat c) noexcept {
  // An extent near zero would flatten what is placed, so the fallback stands in for it. Other
  // values pass unchanged, sign included.
  auto fit = [](KtFloat x) { return std::fabs(x) < kNear ? fallback() : x; };
  // For extents 2, 4 and 1, mode 1 scales by 4, 4, 4, mode 2 by 4, 4, 1 and mode 3 by 2, 4, 1.
  // Mode 0 ignores the extents, and a mode above 3 leaves t alone.
  switch (mode) {
    case 0: KiTransformScale(t, 1, 1, 1); return 1;
    case 1: {
      const KtFloat m = fit(std::max(a, std::max(b, c)));
      KiTransformScale(t, m, m, m);
      return m;
    }
    case 2: {
      const KtFloat m = fit(std::max(a, b)), z = fit(c);
      KiTransformScale(t, m, m, z);
      return z;
    }
    case 3: {
      const KtFloat z = fit(c);
      KiTransformScale(t, fit(a), fit(b), z);
      return z;
    }
    default: return 1;
  }
}

// Bounds are low and high pairs for each axis: 1 to 5 on x gives offset 3 and size 4. Null bounds
// give a unit box at the origin.
void from_bounds(KvSnOrientation *r, const KtFloat *bounds) noexcept {
  for (int i = 0; i < 3; ++i) {
    r->offset[i] = bounds ? (bounds[2 * i] + bounds[2 * i + 1]) * 0.5f : 0.0f;
    r->size[i] = bounds ? bounds[2 * i + 1] - bounds[2 * i] : 1.0f;
  }
}

// Holds the transforms' tolerance at 1e-6 for the life of the guard.
class ToleranceGuard {
 public:
  ToleranceGuard() noexcept {
    // The tolerance is changed only if the old value could be read, so the destructor never writes
    // back a value it did not get.
    held_ = KiControlGet(KI_CONTROL_XFORM_TOLERANCE, &saved_) == KI_STATUS_OK;
    if (!held_) return;
    KtData tight = kv_cell(KI_TYPE_DOUBLE);
    tight.value.f64 = kTolerance;
    KiControlSet(KI_CONTROL_XFORM_TOLERANCE, &tight);
  }
  ~ToleranceGuard() {
    if (held_) KiControlSet(KI_CONTROL_XFORM_TOLERANCE, &saved_);
  }
  // A copy would restore the saved tolerance a second time, when its own life ends.
  ToleranceGuard(const ToleranceGuard &) = delete;
  ToleranceGuard &operator=(const ToleranceGuard &) = delete;

 private:
  KtData saved_{};
  bool held_ = false;
};

}  // namespace

// ---- the sub-module ----

KtStatus kv_sn_orien_declare_element() noexcept;

KtStatus kv_sn_orien_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  // A second start without a terminate between is refused, which keeps the existing slot from
  // being overwritten and lost.
  if (!v || v->orien) return KI_STATUS_BAD_ARGUMENT;
  auto *slot = kv_sn_record_new<KvSnTypeSlot>();
  auto *s = kv_sn_record_new<OrienState>();
  if (!slot || !s) {
    KiDeallocate(slot);
    KiDeallocate(s);
    return KI_STATUS_NO_MEMORY;
  }
  s->fallback = kFallbackExtent;
  slot->own = s;
  // The slot is attached before the element is declared, because terminate finds both allocations
  // through it when the declaration fails.
  v->orien = slot;
  const KtStatus status = kv_sn_orien_declare_element();
  if (KI_FAILED(status)) kv_sn_orien_terminate();
  return status;
}

KtStatus kv_sn_orien_purge() noexcept { return state() ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_BAD_ARGUMENT); }

KtStatus kv_sn_orien_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->orien) return KI_STATUS_BAD_ARGUMENT;
  // The state goes first, since it is reached only through the slot.
  KiDeallocate(v->orien->own);
  KiDeallocate(v->orien);
  v->orien = nullptr;
  return KI_STATUS_OK;
}

// ---- the record ----

KtStatus kv_sn_orient_initialise(KvSnOrientation *r, KtNat32 alignment, KtNat32 scale_mode) noexcept {
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  // Each mode is cut to the eight bits it has in the packed word of the stored forms.
  r->alignment = alignment & 0xFFu;
  r->scale_mode = scale_mode & 0xFFu;
  r->flags = 0;
  set3(r->user_scale, 1, 1, 1);
  set3(r->user_rotation, 0, 0, 0);
  set3(r->user_offset, 0, 0, 0);
  r->unknown = nullptr;
  return KI_STATUS_OK;
}

// The copy is flat: both records hold the same unknown pointer afterwards, not a list each.
KtStatus kv_sn_orient_copy(KvSnOrientation *destination, const KvSnOrientation *source) noexcept {
  if (!destination || !source) return KI_STATUS_BAD_ARGUMENT;
  *destination = *source;
  return KI_STATUS_OK;
}

KtStatus kv_sn_orient_debug() noexcept { return KI_STATUS_OK; }

void sn_orient_update(KvSnOrientation *r) noexcept {
  if (!r) return;
  auto away = [](KtFloat x, KtFloat from) { return std::fabs(x - from) >= kNear; };
  if (r->flags & KV_SN_ORIENT_SCALE_SET) {
    bool in_force = false;
    // One component away from both 0 and 1 is enough: (1, 1, 2) puts the scale in force, while (0,
    // 1, 1) does not.
    for (KtFloat s : r->user_scale) in_force |= away(s, 0) && away(s, 1);
    r->flags = KtNat16(in_force ? r->flags | KV_SN_ORIENT_USER_SCALE : r->flags & ~KV_SN_ORIENT_USER_SCALE);
  }
  if (r->flags & KV_SN_ORIENT_ROTATION_SET) {
    constexpr KtNat16 bits[3] = {KV_SN_ORIENT_ROTATE_X, KV_SN_ORIENT_ROTATE_Y, KV_SN_ORIENT_ROTATE_Z};
    // Each axis has its own presence bit, so the transform skips turns that are near zero.
    for (int i = 0; i < 3; ++i)
      r->flags = KtNat16(away(r->user_rotation[i], 0) ? r->flags | bits[i] : r->flags & ~bits[i]);
  }
  if (r->flags & KV_SN_ORIENT_OFFSET_SET) {
    bool in_force = false;
    for (KtFloat o : r->user_offset) in_force |= away(o, 0);
    r->flags = KtNat16(in_force ? r->flags | KV_SN_ORIENT_USER_OFFSET : r->flags & ~KV_SN_ORIENT_USER_OFFSET);
  }
  // Clearing the change bits makes a repeated call do nothing until a user value is marked as
  // changed again.
  r->flags &= KtNat16(~(KV_SN_ORIENT_SCALE_SET | KV_SN_ORIENT_ROTATION_SET | KV_SN_ORIENT_OFFSET_SET));
}

KtStatus kv_sn_orient_get_bounds(const KvSnOrientation *r, KtEntity entity, KtFloat bounds[6]) noexcept {
  if (!bounds) return KI_STATUS_BAD_ARGUMENT;
  if (!r || !(r->flags & KV_SN_ORIENT_FIXED_BOUNDS)) return kv_sn_sview_get_bounds(entity, bounds);
  for (int i = 0; i < 3; ++i) {
    // The reverse of from_bounds: offset 3 and size 4 give 1 to 5.
    bounds[2 * i] = r->offset[i] - r->size[i] * 0.5f;
    bounds[2 * i + 1] = r->offset[i] + r->size[i] * 0.5f;
  }
  return KI_STATUS_OK;
}

KtStatus kv_sn_orient_fix(KvSnOrientation *r, const KtFloat *bounds, KtBoolean fix_axes, KtEntity entity) noexcept {
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  if (bounds) {
    // The bounds are stored and flagged before the axes are tried, so they stay fixed even when
    // the call then fails on the axes.
    from_bounds(r, bounds);
    r->flags |= KV_SN_ORIENT_FIXED_BOUNDS;
  }
  if (fix_axes) {
    // The axes are worked out in locals, so a failure leaves the record's own axes and flag as
    // they were.
    KtFloat u[3], v[3], w[3];
    const KtStatus s = kv_sn_orient_get_axes(r->alignment, entity, u, v, w);
    if (KI_FAILED(s)) return s;
    copy3(r->u, u), copy3(r->v, v), copy3(r->w, w);
    r->flags |= KV_SN_ORIENT_FIXED_AXES;
  }
  return KI_STATUS_OK;
}

void kv_sn_orient_unparallel_front(const KtFloat up[3], KtFloat front[3]) noexcept {
  // Both vectors must be of unit length for this test. The inner absolute value makes opposite
  // directions count as parallel too.
  if (std::fabs(1.0f - std::fabs(dot(up, front))) >= 1e-6f) return;
  const KtFloat ax = std::fabs(front[0]), ay = std::fabs(front[1]), az = std::fabs(front[2]);
  // The branches pick the axis on which front is smallest, the one farthest from parallel: front z
  // is replaced by y, and front y by z.
  if (ay > ax) {
    if (ax < az) set3(front, 1, 0, 0);
    else set3(front, 0, 0, 1);
  } else if (ay < az) {
    set3(front, 0, 1, 0);
  } else {
    set3(front, 0, 0, 1);
  }
}

KtStatus kv_sn_orient_get_axes(KtNat32 alignment, KtEntity entity, KtFloat u[3], KtFloat v[3], KtFloat w[3]) noexcept {
  if (!u || !v || !w) return KI_STATUS_BAD_ARGUMENT;
  KtFloat up[3], direction[3];
  if (alignment >= 1 && alignment <= 4) view_vectors(entity, up, direction);
  switch (alignment) {
    case 1: snap_to_view(up, direction, u, v, w); return KI_STATUS_OK;
    case 2: {
      const int g = dominant(up), a = (g + 1) % 3, b = (g + 2) % 3;
      if (up[g] > 0) {
        unit(w, g), unit(u, a), unit(v, b);
      } else {
        // For up -z this gives u = -y, v = -x and w = -z. Swapping a and b keeps u x v = w when w
        // is reversed.
        unit(w, g, -1), unit(u, b, -1), unit(v, a, -1);
      }
      return KI_STATUS_OK;
    }
    case 3:
      // The view's up is kept exactly and u is made to fit. A view looking along its own up makes
      // v zero, and the call fails.
      copy3(w, up);
      cross(v, direction, up);
      return sn_orient_calc_axes(u, v, w);
    case 4:
      // Here the line towards the viewer is kept exactly, and w is worked out last, so it can tilt
      // away from the view's up.
      set3(u, -direction[0], -direction[1], -direction[2]);
      cross(v, up, u);
      if (!normalise(v) || !normalise(u)) return KI_STATUS_BAD_ARGUMENT;
      cross(w, u, v);
      return KI_STATUS_OK;
    case 5:
    case 6: {
      KtFloat front[3];
      if (!session_vectors(w, front)) return KI_STATUS_BAD_ARGUMENT;
      if (alignment == 5) {
        copy3(u, front);
        cross(v, w, u);
      } else {
        // Only the direction is used; w stays the session's up. Looking straight along that up
        // makes v zero and fails.
        view_vectors(entity, up, direction);
        cross(v, direction, w);
      }
      return sn_orient_calc_axes(u, v, w);
    }
    default: unit(u, 0), unit(v, 1), unit(w, 2); return KI_STATUS_OK;
  }
}

// This writes to the record as well: it settles the flags and, when fitting, replaces size and
// offset. The caller owns the transform returned.
KtTransform kv_sn_orient_get_transform(KvSnOrientation *r, const KtFloat *bounds, KtEntity entity) noexcept {
  if (!r) return nullptr;
  ToleranceGuard tolerance;
  KtTransform t = KiTransformCreate();
  if (!t) return nullptr;
  sn_orient_update(r);
  const bool fit = !(r->flags & (KV_SN_ORIENT_FIXED_BOUNDS | KV_SN_ORIENT_NO_FIT));
  if (fit) {
    KtFloat model[6];
    // When the model's bounds cannot be read either, bounds stays null and from_bounds falls back
    // to the unit box.
    if (!bounds && kv_sn_sview_get_bounds(entity, model) == KI_STATUS_OK) bounds = model;
    from_bounds(r, bounds);
  }
  KtFloat u[3], v[3], w[3];
  if (r->flags & KV_SN_ORIENT_FIXED_AXES) {
    copy3(u, r->u), copy3(v, r->v), copy3(w, r->w);
  } else if (KI_FAILED(kv_sn_orient_get_axes(r->alignment, entity, u, v, w))) {
    KiTransformDestroy(t);
    return nullptr;
  }
  // The user's rotation: about z, then x, then y.
  constexpr KtDouble origin[3] = {0, 0, 0};
  constexpr struct {
    KtNat16 bit;
    int axis;
  } kTurns[] = {{KV_SN_ORIENT_ROTATE_Z, 2}, {KV_SN_ORIENT_ROTATE_X, 0}, {KV_SN_ORIENT_ROTATE_Y, 1}};
  for (const auto &turn : kTurns) {
    if (!(r->flags & turn.bit)) continue;
    KtDouble axis[3] = {0, 0, 0};
    axis[turn.axis] = 1;
    KiTransformRotateAxis(t, origin, axis, r->user_rotation[turn.axis]);
  }
  KtDouble du[3], dv[3], dw[3];
  to_double(du, u), to_double(dv, v), to_double(dw, w);
  KiTransformRotateMatrix(t, du, dv, dw);
  // The rotation is copied because t is next inverted for measuring and then reset to build the
  // scale.
  KtTransform rotation = KiTransformCopy(t);
  if (!rotation) {
    KiTransformDestroy(t);
    return nullptr;
  }
  // The inverse takes the model's box into the record's frame, so the extents are measured along
  // the record's axes. A 4 x 2 x 1 box under a quarter turn about z measures 2 x 4 x 1.
  KiTransformInvert(t);
  KtFloat box[6] = {0, 1, 0, 1, 0, 1};
  if (!(r->flags & KV_SN_ORIENT_NO_FIT)) {
    const KtFloat model[6] = {-r->size[0] * 0.5f, r->size[0] * 0.5f, -r->size[1] * 0.5f,
                              r->size[1] * 0.5f,  -r->size[2] * 0.5f, r->size[2] * 0.5f};
    KiTransformBounds(box, model, t);
  }
  KiTransformReset(t);
  const KtFloat ex = box[1] - box[0], ey = box[3] - box[2], ez = box[5] - box[4];
  const bool user_scale = (r->flags & KV_SN_ORIENT_USER_SCALE) != 0;
  const KtFloat *us = r->user_scale;
  if (r->flags & KV_SN_ORIENT_NO_FIT) {
    // The user's scale obeys the scale mode too: mode 0 ignores it, and mode 1 applies its largest
    // component to all three axes.
    if (user_scale) scale_step(t, r->scale_mode, us[0], us[1], us[2]);
  } else if (r->flags & KV_SN_ORIENT_LIFT) {
    const KtFloat s = scale_step(t, r->scale_mode, ex, ey, ez);
    // If the height is 2 and the scale 4, dz is 1: a centred box then spans -1 to 3 and keeps the
    // model's bottom at -1. A user scale of 1.5 makes dz 2 and the span -1 to 5.
    KtDouble dz = (s - ez) * 0.5;
    if (user_scale) dz += s * 0.5 * (scale_step(t, r->scale_mode, us[0], us[1], us[2]) - 1);
    if (std::fabs(dz) >= kNear) {
      const KtDouble lift[3] = {0, 0, dz};
      KiTransformTranslate(t, lift);
    }
  } else {
    scale_step(t, r->scale_mode, ex, ey, ez);
    if (user_scale) scale_step(t, r->scale_mode, us[0], us[1], us[2]);
  }
  // The rotation follows the scale, so the factors act along the record's axes and not the
  // model's.
  KiTransformConcatenate(t, rotation);
  KiTransformDestroy(rotation);
  KtDouble base[3] = {0, 0, 0};
  if (!(r->flags & KV_SN_ORIENT_NO_FIT)) to_double(base, r->offset);
  // u, v and w are the axes before the user's rotation, so turning the record does not change the
  // direction of its offset.
  if (r->flags & KV_SN_ORIENT_USER_OFFSET)
    for (int i = 0; i < 3; ++i)
      base[i] += r->user_offset[0] * u[i] + r->user_offset[1] * v[i] + r->user_offset[2] * w[i];
  KiTransformTranslate(t, base);
  return t;
}
