/*
** The creators of the analytic primitives: from a few geometric arguments
** each chooses a record of its class, the parameter rectangle, periods,
** surface flags, generator counts and the closed-form box of the
** untransformed surface, and hands the record to a surface primitive
** (kind 12), which owns it from then on. A refused argument or a failed
** step gives null and leaves nothing behind. Any thread may call them once
** the module is up; they touch only what they make.
*/
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "geometry/analytic/analytic_private.h"
#include "ki/faceter_ids.h"
#include "ki/surfaces.h"

namespace {

constexpr KtDouble kTwoPi = 2 * std::numbers::pi;
constexpr KtNat32 kPoleMask = KI_SURF_FLAG_VMIN_POLE | KI_SURF_FLAG_UMAX_POLE | KI_SURF_FLAG_VMAX_POLE |
                              KI_SURF_FLAG_UMIN_POLE;

bool finite(std::initializer_list<KtDouble> values) noexcept {
  for (KtDouble v : values)
    if (!std::isfinite(v)) return false;
  return true;
}
bool finite3(const KtDouble *p) noexcept { return p && finite({p[0], p[1], p[2]}); }

KtDouble length(const KtDouble d[3]) noexcept { return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]); }

// What a creator writes besides the record.
struct Layout {
  KtDouble rect[4] = {0, 1, 0, 1};
  KtDouble u_period = 0, v_period = 0;
  KtNat32 flags = 0;  // pole bits among them are written with the pole mask
  KtNat32 nu = 8, nv = 8;
  KvImBox box;
};

KtStatus set_pointer(KtPrim p, KtNat32 id, KtNat32 type, const void *value) noexcept {
  KtData cell{};
  cell.type = type;
  cell.value.ptr = const_cast<void *>(value);
  return KiPrimitiveSetProperty(p, id, &cell);
}

// The generator counts are the faceter's properties: written when it has declared them.
bool declared(KtNat32 id) noexcept { return KiPropertyEnquire(id, nullptr, nullptr, nullptr, nullptr) == KI_STATUS_OK; }

// The primitive owning the record, or null with the record dropped.
KtPrim finish(KvImKind kind, KtImpSurf *record, const Layout &l) noexcept {
  if (!record) return nullptr;
  KtSurfaceClass *cls = kv_im_class(kind);
  KtPrim p = cls ? KiPrimitiveCreateSurface(cls, record) : nullptr;
  if (!p) {
    kv_im_release(kind, record);
    return nullptr;
  }
  KtFloat bounds[6];
  l.box.store(bounds);
  // Each step only once the one before has succeeded.
  KtStatus s = set_pointer(p, KI_PROP_PRIM_BOUNDS, KI_TYPE_FLOAT_PTR, bounds);
  if (!KI_FAILED(s)) s = set_pointer(p, KI_PROP_PRIM_SURF_UV_BOUND, KI_TYPE_DOUBLE_PTR, l.rect);
  if (!KI_FAILED(s)) s = set_pointer(p, KI_PROP_PRIM_SURF_U_PERIOD, KI_TYPE_DOUBLE_PTR, &l.u_period);
  if (!KI_FAILED(s)) s = set_pointer(p, KI_PROP_PRIM_SURF_V_PERIOD, KI_TYPE_DOUBLE_PTR, &l.v_period);
  if (!KI_FAILED(s)) s = KiPrimitiveSetSurfaceFlags(p, l.flags, l.flags | (l.flags & kPoleMask ? kPoleMask : 0));
  if (!KI_FAILED(s) && declared(KI_PROP_PRIM_NU)) s = set_pointer(p, KI_PROP_PRIM_NU, KI_TYPE_NAT32_PTR, &l.nu);
  if (!KI_FAILED(s) && declared(KI_PROP_PRIM_NV)) s = set_pointer(p, KI_PROP_PRIM_NV, KI_TYPE_NAT32_PTR, &l.nv);
  if (KI_FAILED(s)) {
    KiPrimitiveDestroy(p);  // takes the record with it
    return nullptr;
  }
  return p;
}

// The cylinder of the public creator; `type` is what its record says it
// is (an equal-radius cone and a flat paraboloid keep the cylinder class).
KtPrim cylinder(const KtDouble base[3], const KtDouble top[3], KtDouble radius, KtNat8 type) noexcept {
  if (!finite3(base) || !finite3(top) || !std::isfinite(radius) || radius < 0 || kv_im_zero(radius)) return nullptr;
  KtDouble d[3] = {top[0] - base[0], top[1] - base[1], top[2] - base[2]};
  const KtDouble h = length(d);
  if (kv_im_zero(h)) return nullptr;
  const KtDouble n[3] = {d[0] / h, d[1] / h, d[2] / h};
  Layout l;
  l.rect[3] = h;
  l.u_period = 1;
  l.flags = KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_UV_PLANAR;
  l.nv = 2;
  l.box.add_circle(base, n, radius);
  l.box.sweep(d);
  KtImpSurf *r = KvCylinderCreate(base, n, radius);
  if (r) r->type = type;
  return finish(kImCylinder, r, l);
}

// The radius and pole rules the cone and the paraboloid share; false when refused.
bool end_radii(KtDouble r1, KtDouble r2, KtNat32 &poles) noexcept {
  poles = 0;
  if (!finite({r1, r2})) return false;
  if (kv_im_zero(r1)) {
    poles = KI_SURF_FLAG_VMIN_POLE;
    return r2 >= 0;
  }
  if (r1 < 0 || r2 < 0) return false;
  if (kv_im_zero(r2)) poles = KI_SURF_FLAG_VMAX_POLE;
  return true;
}

// The unit axis from c1 to c2 and the distance; false when they coincide.
bool axis_between(const KtDouble c1[3], const KtDouble c2[3], KtDouble n[3], KtDouble &h) noexcept {
  if (!finite3(c1) || !finite3(c2)) return false;
  for (int i = 0; i < 3; ++i) n[i] = c2[i] - c1[i];
  h = length(n);
  if (kv_im_zero(h)) return false;
  for (int i = 0; i < 3; ++i) n[i] /= h;
  return true;
}

}  // namespace

KtPrim KiPrimitiveCreateSphere(const KtDouble centre[3], KtDouble radius) noexcept {
  if (!finite3(centre) || !std::isfinite(radius) || radius < kKvImZero) return nullptr;
  constexpr KtDouble up[3] = {0, 0, 1};
  Layout l;
  l.u_period = 1;
  l.flags = KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_UV_PLANAR | KI_SURF_FLAG_VMIN_POLE | KI_SURF_FLAG_VMAX_POLE;
  for (int i = 0; i < 3; ++i) l.box.lo[i] = centre[i] - radius, l.box.hi[i] = centre[i] + radius;
  return finish(kImSphere, KvSphereCreate(centre, up, radius), l);
}

KtPrim KiPrimitiveCreateCylinder(const KtDouble base[3], const KtDouble top[3], KtDouble radius) noexcept {
  return cylinder(base, top, radius, KI_IMP_SURF_CYLINDER);
}

KtPrim KiPrimitiveCreateCone(const KtDouble c1[3], const KtDouble c2[3], KtDouble r1, KtDouble r2) noexcept {
  if (kv_im_equal(r1, r2)) return cylinder(c1, c2, r1, KI_IMP_SURF_CONE);
  KtNat32 poles = 0;
  KtDouble n[3], h = 0;
  if (!end_radii(r1, r2, poles) || !axis_between(c1, c2, n, h)) return nullptr;
  const KtDouble s = h * r1 / (r2 - r1);
  const KtDouble apex[3] = {c1[0] - s * n[0], c1[1] - s * n[1], c1[2] - s * n[2]};
  Layout l;
  l.rect[2] = s;
  l.rect[3] = s + h;
  l.u_period = 1;
  l.flags = KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_UV_PLANAR | poles;
  l.nv = 2;
  l.box.add_circle(c1, n, r1);
  l.box.add_circle(c2, n, r2);
  KtImpSurf *r = KvConeCreate(apex, n, std::atan2(std::fabs(r2 - r1), h));
  if (r && r2 - r1 < 0) r->flags |= KI_IMP_SURF_REVERSED;  // the rectangle lies beyond the apex
  return finish(kImCone, r, l);
}

KtPrim KiPrimitiveCreateDisk(const KtDouble centre[3], const KtDouble normal[3], KtDouble inner,
                             KtDouble outer) noexcept {
  if (!finite3(centre) || !finite3(normal) || !finite({inner, outer})) return nullptr;
  if (outer < 0 || kv_im_zero(outer) || (inner < 0 && !kv_im_zero(inner)) || inner > outer ||
      kv_im_equal(inner, outer))
    return nullptr;
  const KtDouble m = length(normal);
  if (kv_im_zero(m)) return nullptr;
  const KtDouble n[3] = {normal[0] / m, normal[1] / m, normal[2] / m};
  Layout l;
  l.u_period = 1;
  l.flags = KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_PLANAR |
            (kv_im_zero(inner) ? KI_SURF_FLAG_VMAX_POLE : 0);
  l.nu = l.nv = 2;
  l.box.add_circle(centre, n, outer);
  return finish(kImDisk, KvDiskCreate(centre, n, inner, outer), l);
}

KtPrim KiPrimitiveCreateTorus(const KtDouble centre[3], const KtDouble axis[3], KtDouble r, KtDouble R) noexcept {
  if (!finite3(centre) || !finite3(axis) || !finite({r, R}) || kv_im_zero(r) || kv_im_zero(R)) return nullptr;
  const KtDouble m = length(axis);
  if (kv_im_zero(m)) return nullptr;
  const KtDouble n[3] = {axis[0] / m, axis[1] / m, axis[2] / m};
  const KtDouble ar = std::fabs(r), aR = std::fabs(R);
  const bool inner = R < 0 && r > 0 && r > aR && !kv_im_equal(r, aR);
  const bool outer = R < 0 && r < 0 && ar > aR && !kv_im_equal(ar, aR);
  Layout l;
  l.u_period = 1;
  l.flags = KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_UV_PLANAR;
  if (inner) {
    const KtDouble h = std::sqrt(r * r - R * R);  // exact: the box must hold the lemon
    const KtDouble low[3] = {centre[0] - h * n[0], centre[1] - h * n[1], centre[2] - h * n[2]};
    const KtDouble up[3] = {2 * h * n[0], 2 * h * n[1], 2 * h * n[2]};
    l.box.add_circle(low, n, r - aR);
    l.box.sweep(up);
  } else {
    const KtDouble low[3] = {centre[0] - ar * n[0], centre[1] - ar * n[1], centre[2] - ar * n[2]};
    const KtDouble up[3] = {2 * ar * n[0], 2 * ar * n[1], 2 * ar * n[2]};
    l.box.add_circle(low, n, ar + aR);
    l.box.sweep(up);
  }
  KtImpSurf *rec = KvTorusCreate(centre, n, r, R);
  if (!rec) return nullptr;
  const KtDouble stored = kv_im_record(rec)->param[0];
  if (kv_im_equal(std::fabs(stored), aR) || (!inner && !outer)) {  // horn or whole torus
    l.v_period = 1;
    l.flags |= KI_SURF_FLAG_V_CLOSED;
    if (kv_im_equal(std::fabs(stored), aR) && stored <= 0) l.flags |= KI_SURF_FLAG_VMIN_POLE | KI_SURF_FLAG_VMAX_POLE;
  } else {
    const KtDouble t = std::acos(aR / ar) / kTwoPi;
    l.rect[2] = outer ? t : 0.5 - t;
    l.rect[3] = outer ? 1 - t : 0.5 + t;
    l.flags |= KI_SURF_FLAG_VMIN_POLE | KI_SURF_FLAG_VMAX_POLE;
  }
  return finish(kImTorus, rec, l);
}

KtPrim KiPrimitiveCreateParaboloid(const KtDouble c1[3], const KtDouble c2[3], KtDouble r1, KtDouble r2) noexcept {
  KtNat32 poles = 0;
  KtDouble n[3], h = 0;
  if (!end_radii(r1, r2, poles) || !axis_between(c1, c2, n, h)) return nullptr;
  const KtDouble a = (r2 * r2 - r1 * r1) / h;
  if (kv_im_zero(a)) return cylinder(c1, c2, r1, KI_IMP_SURF_PARABOLOID);
  const KtDouble s = r1 * r1 / a;
  const KtDouble vertex[3] = {c1[0] - s * n[0], c1[1] - s * n[1], c1[2] - s * n[2]};
  const KtDouble d[3] = {c2[0] - c1[0], c2[1] - c1[1], c2[2] - c1[2]};
  Layout l;
  l.rect[2] = s;
  l.rect[3] = s + h;
  l.u_period = 1;
  l.flags = KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_UV_PLANAR | poles;
  l.nv = 2;
  l.box.add_circle(c1, n, std::fmax(r1, r2));
  l.box.sweep(d);
  return finish(kImParaboloid, KvParaboloidCreate(vertex, n, a), l);
}

KtPrim KiPrimitiveCreateHelix(const KtDouble centre[3], const KtDouble axis[3], KtDouble minor, KtDouble major,
                              KtDouble turns) noexcept {
  if (!finite3(centre) || !finite3(axis) || !finite({minor, major})) return nullptr;
  if (minor < 0 || kv_im_zero(minor) || major < 0 || kv_im_zero(major)) return nullptr;
  if (!(turns > 0) || !std::isfinite(turns)) return nullptr;  // no coil, or an inverted rectangle
  const KtDouble m = length(axis);
  if (kv_im_zero(m)) return nullptr;
  const KtDouble n[3] = {axis[0] / m, axis[1] / m, axis[2] / m};
  const KtDouble low[3] = {centre[0] - minor * n[0], centre[1] - minor * n[1], centre[2] - minor * n[2]};
  const KtDouble run = 2 * minor + turns * m;
  const KtDouble along[3] = {run * n[0], run * n[1], run * n[2]};
  Layout l;
  l.rect[1] = turns;
  l.v_period = 1;
  l.flags = KI_SURF_FLAG_V_CLOSED;
  l.box.add_circle(low, n, minor + major);
  l.box.sweep(along);
  return finish(kImHelix, KvHelixCreate(centre, n, minor, major, m), l);
}
