/*
** Sections and the query of the analytic primitives, and the elliptical
** face edge. A section keeps a longitudinal slice (and for the sphere a
** band, for the torus a part of the tube) by re-aiming the record's u axis
** and rewriting the primitive's rectangle, periods and flags. Everything
** is worked out in locals and committed only when the whole section
** succeeds; a record that other primitives share is copied first, so a
** section turns no other copy. No locks: one primitive, one caller.
*/
#include <cmath>
#include <numbers>
#include <utility>

#include "geometry/analytic/analytic_private.h"
#include "ki/surfaces.h"

namespace {

constexpr KtNat32 kPoleMask = KI_SURF_FLAG_VMIN_POLE | KI_SURF_FLAG_UMAX_POLE | KI_SURF_FLAG_VMAX_POLE |
                              KI_SURF_FLAG_UMIN_POLE;
constexpr KtDouble kTwoPi = 2 * std::numbers::pi;

// A primitive of an analytic class and its record.
struct Held {
  KtPrim prim = nullptr;
  KvImKind kind = kImKinds;
  KtImpSurf *record = nullptr;
  KtDouble rect[4] = {0, 0, 0, 0};
};

template <class T>
const T *value_of(KtPrim p, KtNat32 id) noexcept {
  KtData cell{};
  return KiPrimitiveGetProperty(p, id, &cell) == KI_STATUS_OK ? static_cast<const T *>(cell.value.ptr) : nullptr;
}

// The record of a surface primitive whose class is one of ours; another
// class's data is never read as a record.
bool hold(KtPrim p, Held &h) noexcept {
  if (!p || KI_PRIM_KIND(KiPrimitiveGetFlags(p)) != KI_PRIM_KIND_SURFACE) return false;
  const KtSurfaceClass *const *cls = value_of<KtSurfaceClass *>(p, KI_PROP_PRIM_SURF_CLASS);
  void *const *data = value_of<void *>(p, KI_PROP_PRIM_SURF_DATA);
  const KtDouble *rect = value_of<KtDouble>(p, KI_PROP_PRIM_SURF_UV_BOUND);
  if (!cls || !data || !*data || !rect) return false;
  h.kind = kv_im_kind_of(*cls);
  if (h.kind == kImKinds) return false;
  h.prim = p;
  h.record = static_cast<KtImpSurf *>(*data);
  for (int i = 0; i < 4; ++i) h.rect[i] = rect[i];
  return true;
}

bool hold_type(KtPrim p, KtNat8 type, Held &h) noexcept { return hold(p, h) && h.record->type == type; }

// A value brought within two of zero, congruent modulo 1, so that the
// one-at-a-time loops below end whatever the caller passed.
KtDouble near_zero(KtDouble x) noexcept {
  if (std::fabs(x) <= 2) return x;
  const KtDouble f = std::fmod(x, 1.0);
  return x > 0 ? f + 1 : f - 1;
}

// What a section will write, worked out before anything is.
struct Cut {
  KtImpSurf frame{};  // the axes to commit
  KtDouble rect[4];
  KtDouble u_period = 0, v_period = 0;
  bool write_v_period = false;
  KtNat32 set = 0, clear = 0;
};

// The slice of `angle` degrees from the half-plane through the axis and the point.
bool longitudinal(const Held &h, const KtDouble point[3], KtDouble angle, Cut &c) noexcept {
  if (!point || !std::isfinite(angle)) return false;
  const bool beyond_apex = h.record->type == KI_IMP_SURF_CONE && h.rect[2] < 0 && !kv_im_zero(h.rect[2]);
  if (!KvDefineImpSurfUAxis(&c.frame, point, beyond_apex ? 1 : 0)) return false;
  KtDouble f = near_zero(angle / 360);
  if (kv_im_zero(angle)) {
    c.rect[0] = c.rect[1] = 0;
  } else if (kv_im_equal(std::fabs(f), 1)) {
    c.rect[0] = 0, c.rect[1] = 1;
  } else if (f > 0) {
    while (f > 1) f -= 1;
    c.rect[0] = 0, c.rect[1] = std::fmin(f, 1);
  } else {
    while (f < -1) f += 1;
    c.rect[0] = std::fmax(f + 1, 0), c.rect[1] = 1;  // backwards from the u axis
  }
  const bool closed = kv_im_equal(c.rect[1] - c.rect[0], 1);
  c.u_period = closed ? 1 : 0;
  (closed ? c.set : c.clear) |= KI_SURF_FLAG_U_CLOSED;
  return true;
}

Cut start(const Held &h) noexcept {
  Cut c;
  // Field by field: the count may be changing on another thread, and is not committed.
  const KtImpSurf &r = *h.record;
  for (int i = 0; i < 3; ++i) {
    c.frame.origin[i] = r.origin[i], c.frame.u_axis[i] = r.u_axis[i];
    c.frame.v_axis[i] = r.v_axis[i], c.frame.w_axis[i] = r.w_axis[i];
  }
  c.frame.reference_count = 0;
  c.frame.flags = r.flags;
  c.frame.type = r.type;
  for (int i = 0; i < 4; ++i) c.rect[i] = h.rect[i];
  return c;
}

KtStatus set_doubles(KtPrim p, KtNat32 id, const KtDouble *v) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_DOUBLE_PTR;
  cell.value.ptr = const_cast<KtDouble *>(v);
  return KiPrimitiveSetProperty(p, id, &cell);
}

// Writes the cut: the record's axes (on a copy of its own when shared),
// the rectangle, periods and flags.
KtStatus commit(const Held &h, const Cut &c) noexcept {
  KtImpSurf *r = h.record;
  if (kv_im_count(r->reference_count).load() > 1) {
    KtImpSurf *own = kv_im_clone(h.kind, r);
    if (!own) return KI_STATUS_ERROR_BAD_ARGUMENT;
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    cell.value.ptr = &own;
    if (KI_FAILED(KiPrimitiveSetProperty(h.prim, KI_PROP_PRIM_SURF_DATA, &cell))) {
      kv_im_release(h.kind, own);
      return KI_STATUS_ERROR_BAD_ARGUMENT;
    }
    kv_im_release(h.kind, r);
    r = own;
  }
  for (int i = 0; i < 3; ++i)
    r->u_axis[i] = c.frame.u_axis[i], r->v_axis[i] = c.frame.v_axis[i], r->w_axis[i] = c.frame.w_axis[i];
  KtStatus s = set_doubles(h.prim, KI_PROP_PRIM_SURF_UV_BOUND, c.rect);
  s |= set_doubles(h.prim, KI_PROP_PRIM_SURF_U_PERIOD, &c.u_period);
  if (c.write_v_period) s |= set_doubles(h.prim, KI_PROP_PRIM_SURF_V_PERIOD, &c.v_period);
  s |= KiPrimitiveSetSurfaceFlags(h.prim, c.set, c.set | c.clear);
  return KI_FAILED(s) ? KI_STATUS_ERROR_BAD_ARGUMENT : KI_STATUS_OK;
}

KtStatus plain_section(KtPrim p, KtNat8 type, const KtDouble point[3], KtDouble angle) noexcept {
  Held h;
  if (!hold_type(p, type, h)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  Cut c = start(h);
  if (!longitudinal(h, point, angle, c)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return commit(h, c);
}

// The end of the sphere's v range at a height along its axis; `pole` when it is a pole.
KtDouble sphere_end(KtDouble height, KtDouble R, bool &pole) noexcept {
  pole = true;
  if (height < -R || kv_im_equal(height, -R)) return 0;
  if (height > R || kv_im_equal(height, R)) return 1;
  pole = false;
  return std::acos(-height / R) / std::numbers::pi;
}

}  // namespace

KtStatus KiPrimitiveSectionCylinder(KtPrim p, const KtDouble point[3], KtDouble angle) noexcept {
  return plain_section(p, KI_IMP_SURF_CYLINDER, point, angle);
}
KtStatus KiPrimitiveSectionCone(KtPrim p, const KtDouble point[3], KtDouble angle) noexcept {
  return plain_section(p, KI_IMP_SURF_CONE, point, angle);
}
KtStatus KiPrimitiveSectionDisk(KtPrim p, const KtDouble point[3], KtDouble angle) noexcept {
  return plain_section(p, KI_IMP_SURF_DISK, point, angle);
}
KtStatus KiPrimitiveSectionParaboloid(KtPrim p, const KtDouble point[3], KtDouble angle) noexcept {
  return plain_section(p, KI_IMP_SURF_PARABOLOID, point, angle);
}

KtStatus KiPrimitiveSectionSphere(KtPrim p, const KtDouble axis[3], KtDouble height0, KtDouble height1,
                                  const KtDouble point[3], KtDouble angle) noexcept {
  Held h;
  if (!axis || !std::isfinite(height0) || !std::isfinite(height1) || height0 > height1 ||
      !hold_type(p, KI_IMP_SURF_SPHERE, h))
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtDouble m = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  if (!std::isfinite(m) || kv_im_zero(m)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  Cut c = start(h);
  for (int i = 0; i < 3; ++i) c.frame.w_axis[i] = axis[i] / m;
  if (!longitudinal(h, point, angle, c)) return KI_STATUS_ERROR_BAD_ARGUMENT;  // the old axis stays
  const KtDouble R = kv_im_record(h.record)->param[0];
  bool low_pole = false, high_pole = false;
  c.rect[2] = sphere_end(height0, R, low_pole);
  c.rect[3] = sphere_end(height1, R, high_pole);
  c.clear |= kPoleMask;
  c.set |= (low_pole ? KI_SURF_FLAG_VMIN_POLE : 0) | (high_pole ? KI_SURF_FLAG_VMAX_POLE : 0);
  return commit(h, c);
}

KtStatus KiPrimitiveSectionTorus(KtPrim p, const KtDouble point[3], KtDouble angle, KtDouble a0,
                                 KtDouble a1) noexcept {
  Held h;
  if (!std::isfinite(a0) || !std::isfinite(a1) || !hold_type(p, KI_IMP_SURF_TORUS, h))
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  Cut c = start(h);
  if (!longitudinal(h, point, angle, c)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtDouble r = kv_im_record(h.record)->param[0], R = kv_im_record(h.record)->param[1];
  const bool flipped = h.record->flags & KI_IMP_SURF_FLIPPED_AXIS;
  const bool outer = !flipped && r <= 0 && !kv_im_equal(-r, R) && R < -r;
  const bool inner = flipped && r > 0 && !kv_im_equal(r, R) && R < r;
  KtDouble lo, hi;
  if (kv_im_equal(a0, a1)) {
    lo = hi = (a0 + a1) / 2 / 360;
  } else {
    lo = a0 / 360, hi = a1 / 360;
    if ((inner || outer) && a0 > a1) std::swap(lo, hi);
    lo = near_zero(lo), hi = near_zero(hi);
    while (lo > 1) lo -= 1;
    if (kv_im_equal(lo, 1)) lo = 0;
    while (lo < 0) {
      if (kv_im_zero(lo)) {
        lo = 1;
        break;
      }
      lo += 1;
    }
    while (hi < 0) hi += 1;
    if (kv_im_zero(hi)) hi = 1;
    while (hi > 1) {
      if (kv_im_equal(hi, 1)) {
        hi = 0;
        break;
      }
      hi -= 1;
    }
    if (lo > hi) lo -= 1;
  }
  KtNat32 poles = 0;
  if (inner || outer) {
    const KtDouble t = std::acos(R / std::fabs(r)) / kTwoPi;
    const KtDouble bottom = outer ? t : 0.5 - t, top = outer ? 1 - t : 0.5 + t;
    if (lo < bottom || kv_im_equal(lo, bottom)) lo = std::fmax(lo, bottom), poles |= KI_SURF_FLAG_VMIN_POLE;
    if (hi > top || kv_im_equal(hi, top)) hi = std::fmin(hi, top), poles |= KI_SURF_FLAG_VMAX_POLE;
  }
  if (hi <= lo && !kv_im_equal(hi, lo)) return KI_STATUS_ERROR_BAD_ARGUMENT;  // nothing changed yet
  c.rect[2] = lo, c.rect[3] = hi;
  c.clear |= kPoleMask;
  c.set |= poles;
  if (!inner && !outer) {
    const bool closed = kv_im_equal(hi - lo, 1);
    c.write_v_period = true;
    c.v_period = closed ? 1 : 0;
    (closed ? c.set : c.clear) |= KI_SURF_FLAG_V_CLOSED;
  }
  return commit(h, c);
}

KtStatus KiPrimitiveQueryImplicitSurface(KtPrim p, KtInt32 kind, KtData *out) noexcept {
  if (!p || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  Held h;
  if (!hold(p, h)) {
    out->type = KI_TYPE_NULL;
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  const KtImpSurf &s = *h.record;
  const KtDouble *q = kv_im_record(h.record)->param;
  const KtNat8 t = s.type;
  const bool cyl = t == KI_IMP_SURF_CYLINDER, cone = t == KI_IMP_SURF_CONE, par = t == KI_IMP_SURF_PARABOLOID;
  const bool ring = t == KI_IMP_SURF_TORUS || t == KI_IMP_SURF_DISK;
  auto vector = [&](KtNat32 type, const KtDouble *v, KtDouble along = 0) {
    out->type = type;
    for (int i = 0; i < 3; ++i) out->value.d[i] = v[i] + along * s.w_axis[i];
    return KI_STATUS_OK;
  };
  auto number = [&](KtDouble x) {
    out->type = KI_TYPE_DOUBLE;
    out->value.f64 = x;
    return KI_STATUS_OK;
  };
  constexpr KtDouble zero[3] = {0, 0, 0};
  switch (kind) {
    case KI_IMP_QUERY_ORIGIN: return vector(KI_TYPE_DOUBLE_POINT, s.origin);
    case KI_IMP_QUERY_U_AXIS: return vector(KI_TYPE_DOUBLE_VECTOR, s.u_axis);
    case KI_IMP_QUERY_V_AXIS: return vector(KI_TYPE_DOUBLE_VECTOR, s.v_axis);
    case KI_IMP_QUERY_W_AXIS: return vector(KI_TYPE_DOUBLE_VECTOR, s.w_axis);
    case KI_IMP_QUERY_BOTTOM:
      if (cyl) return vector(KI_TYPE_DOUBLE_POINT, s.origin);
      if (cone || par) return vector(KI_TYPE_DOUBLE_POINT, s.origin, h.rect[2]);
      break;
    case KI_IMP_QUERY_TOP:
      if (cyl || cone || par) return vector(KI_TYPE_DOUBLE_POINT, s.origin, h.rect[3]);
      break;
    case KI_IMP_QUERY_APEX:
      if (cone || par) return vector(KI_TYPE_DOUBLE_POINT, s.origin);
      break;
    case KI_IMP_QUERY_AXIS:
      if (ring) return vector(KI_TYPE_DOUBLE_VECTOR, zero, 1);
      break;
    case KI_IMP_QUERY_MINOR:
      if (ring) return number(q[0]);
      break;
    case KI_IMP_QUERY_MAJOR:
      if (ring) return number(q[1]);
      break;
    case KI_IMP_QUERY_RADIUS:
      if (cyl || t == KI_IMP_SURF_SPHERE) return number(q[0]);
      break;
    case KI_IMP_QUERY_SEMI_ANGLE:
      // An equal-radius cone keeps the cylinder class: its sides are parallel.
      if (cone) return number(h.kind == kImCone ? std::atan2(q[1], q[0]) : 0.0);
      break;
    case KI_IMP_QUERY_TYPE:
      out->type = KI_TYPE_ENUM;
      out->value.n32 = t;
      return KI_STATUS_OK;
    default: break;
  }
  out->type = KI_TYPE_NULL;
  return KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtFaceEdge *KiFaceEdgeCreateEllipse(const KtDouble centre[2], const KtDouble axis_a[2], const KtDouble axis_b[2],
                                    KtDouble t0, KtDouble t1) noexcept {
  KtImpCurve *e = KvEllipseCreate(centre, axis_a, axis_b);
  if (!e) return nullptr;
  // The curve owns the ellipse once it exists, and a failed face edge destroys its curve.
  return KiFaceEdgeCreate(KvEllipseClass(), e, t0, t1, kv_im_zero(t1 - t0 - 1) ? 1 : 0, 0, 0, nullptr);
}
