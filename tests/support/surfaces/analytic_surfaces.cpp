// The analytic surface classes of analytic_surfaces.h.
#include "support/surfaces/analytic_surfaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velum_test {

namespace {

void put(double *out, double x, double y, double z) { out[0] = x, out[1] = y, out[2] = z; }
void zero(double *out) { put(out, 0, 0, 0); }

// Parallel or zero inputs give a zero cross product, which is left as the zero vector instead of
// being divided by its length.
void unit_cross(const double *a, const double *b, double *out) {
  put(out, a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
  const double l = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  if (l > 0) put(out, out[0] / l, out[1] / l, out[2] / l);
}

void plane(const double *a, double u, double v, ShapeJet &j) {
  for (int i = 0; i < 3; ++i) {
    j.p[i] = a[i] + u * a[3 + i] + v * a[6 + i];
    j.du[i] = a[3 + i];
    j.dv[i] = a[6 + i];
  }
  zero(j.duu), zero(j.duv), zero(j.dvv);
  unit_cross(j.du, j.dv, j.n);
}

// The second derivative in u alone and in v alone is zero because the form is linear in each
// parameter, and duv is the same everywhere. With corners (0,0,0), (1,0,0), (0,1,0), (1,1,1), duv
// is (0,0,1) and the point at (0.5, 0.5) is (0.5, 0.5, 0.25).
void bilinear(const double *a, double u, double v, ShapeJet &j) {
  const double *p00 = a, *p10 = a + 3, *p01 = a + 6, *p11 = a + 9;
  for (int i = 0; i < 3; ++i) {
    j.p[i] = (1 - u) * (1 - v) * p00[i] + u * (1 - v) * p10[i] + (1 - u) * v * p01[i] + u * v * p11[i];
    j.du[i] = (1 - v) * (p10[i] - p00[i]) + v * (p11[i] - p01[i]);
    j.dv[i] = (1 - u) * (p01[i] - p00[i]) + u * (p11[i] - p10[i]);
    j.duu[i] = j.dvv[i] = 0;
    j.duv[i] = p00[i] - p10[i] - p01[i] + p11[i];
  }
  unit_cross(j.du, j.dv, j.n);
}

// The normal is written directly rather than taken from du x dv, which equals r * w * n and
// shrinks to nothing where w does. With R = 0 that happens at v = pi/2, the pole of the sphere,
// yet n is still (0, 0, 1) there, up to rounding.
void ring(const double *a, double u, double v, ShapeJet &j) {
  const double R = a[3], r = a[4], cu = std::cos(u), su = std::sin(u), cv = std::cos(v), sv = std::sin(v);
  const double w = R + r * cv;
  put(j.p, a[0] + w * cu, a[1] + w * su, a[2] + r * sv);
  put(j.du, -w * su, w * cu, 0);
  put(j.dv, -r * sv * cu, -r * sv * su, r * cv);
  put(j.duu, -w * cu, -w * su, 0);
  put(j.duv, r * sv * su, -r * sv * cu, 0);
  put(j.dvv, -r * cv * cu, -r * cv * su, -r * sv);
  put(j.n, cv * cu, cv * su, sv);
}

// Here du x dv is -r * n, so a normal built from the derivatives points inward while n points
// outward. For r = 2 at u = 0, du = (0,-2,0) and dv = (0,0,1) cross to (-2,0,0), but n is (1,0,0).
void cylinder(const double *a, double u, double v, ShapeJet &j) {
  const double r = a[0], cu = std::cos(u), su = std::sin(u);
  put(j.p, r * cu, -r * su, v);
  put(j.du, -r * su, -r * cu, 0);
  put(j.dv, 0, 0, 1);
  put(j.duu, -r * cu, r * su, 0);
  zero(j.duv), zero(j.dvv);
  put(j.n, cu, -su, 0);
}

ShapeData *of(void *data) { return static_cast<ShapeData *>(data); }

// The comparison is exact, so even (1e-12, 0) is refused for a pinhole. The call-backs run this
// before writing any output, and it covers point and normal as well as the derivatives.
KtStatus pinhole_guard(const ShapeData &s, const double uv[2]) {
  return s.kind == ShapeKind::kPinhole && (uv[0] != 0.0 || uv[1] != 0.0) ? KI_STATUS_ERROR_BAD_ARGUMENT : KI_STATUS_OK;
}

// Gives up one use, and the last one frees the shape: after a single copy the count is 2, so the
// first destroy leaves 1 and the second deletes.
KtStatus destroy(void *data) {
  if (--of(data)->uses == 0) delete of(data);
  return KI_STATUS_OK;
}
KtStatus point(void *data, const KtDouble uv[2], KtDouble p[3]) {
  if (KtStatus s = pinhole_guard(*of(data), uv)) return s;
  ShapeJet j;
  ShapeEvaluate(*of(data), uv[0], uv[1], j);
  // The size comes from the jet's array because p, as a parameter, is only a pointer.
  std::memcpy(p, j.p, sizeof j.p);
  return KI_STATUS_OK;
}
KtStatus normal(void *data, const KtDouble uv[2], KtDouble n[3]) {
  if (KtStatus s = pinhole_guard(*of(data), uv)) return s;
  ShapeJet j;
  ShapeEvaluate(*of(data), uv[0], uv[1], j);
  std::memcpy(n, j.n, sizeof j.n);
  return KI_STATUS_OK;
}
KtStatus derivs1(void *data, const KtDouble uv[2], KtDouble p[3], KtDouble du[3], KtDouble dv[3]) {
  if (KtStatus s = pinhole_guard(*of(data), uv)) return s;
  ShapeJet j;
  ShapeEvaluate(*of(data), uv[0], uv[1], j);
  std::memcpy(p, j.p, sizeof j.p), std::memcpy(du, j.du, sizeof j.du), std::memcpy(dv, j.dv, sizeof j.dv);
  return KI_STATUS_OK;
}
KtStatus derivs2(void *data, const KtDouble uv[2], KtDouble p[3], KtDouble du[3], KtDouble dv[3], KtDouble duu[3],
                 KtDouble duv[3], KtDouble dvv[3]) {
  // derivs1 applies the pinhole guard and fills the point and first derivatives, leaving just the
  // second derivatives to copy below.
  if (KtStatus s = derivs1(data, uv, p, du, dv)) return s;
  ShapeJet j;
  ShapeEvaluate(*of(data), uv[0], uv[1], j);
  std::memcpy(duu, j.duu, sizeof j.duu), std::memcpy(duv, j.duv, sizeof j.duv), std::memcpy(dvv, j.dvv, sizeof j.dvv);
  return KI_STATUS_OK;
}
void *copy(void *data) {
  ++of(data)->uses;
  return data;
}

// In the order of ShapeKind, since Full() and NoNormal() index the class arrays by the
// enumerator's value.
const char *const kNames[6] = {"test:plane", "test:bilinear", "test:ring", "test:cylinder", "test:point", "test:pinhole"};

KtSurfaceClass *make(const char *name, bool with_normal) {
  KtSurfaceClass *c = KiSurfaceClassCreate();
  if (!c) return nullptr;
  KiSurfaceClassSetName(c, name);
  // The casts hide the signatures from the compiler, so each function must match its slot by hand.
  KiSurfaceClassSetCallBack(c, KI_SURF_SLOT_DESTROY, reinterpret_cast<KtFunc>(&destroy));
  KiSurfaceClassSetCallBack(c, KI_SURF_SLOT_POINT, reinterpret_cast<KtFunc>(&point));
  if (with_normal) KiSurfaceClassSetCallBack(c, KI_SURF_SLOT_NORMAL, reinterpret_cast<KtFunc>(&normal));
  KiSurfaceClassSetCallBack(c, KI_SURF_SLOT_DERIVS1, reinterpret_cast<KtFunc>(&derivs1));
  KiSurfaceClassSetCallBack(c, KI_SURF_SLOT_DERIVS2, reinterpret_cast<KtFunc>(&derivs2));
  KiSurfaceClassSetCallBack(c, KI_SURF_SLOT_COPY, reinterpret_cast<KtFunc>(&copy));
  return c;
}

}  // namespace

// Applies no pinhole guard: a direct call gets the constant point at any (u, v).
void ShapeEvaluate(const ShapeData &s, double u, double v, ShapeJet &j) {
  switch (s.kind) {
    case ShapeKind::kPlane: plane(s.a, u, v, j); break;
    case ShapeKind::kBilinear: bilinear(s.a, u, v, j); break;
    case ShapeKind::kRing: ring(s.a, u, v, j); break;
    case ShapeKind::kCylinder: cylinder(s.a, u, v, j); break;
    // A constant point has no tangent directions, so its normal is the zero vector, not a unit
    // one.
    case ShapeKind::kPoint:
    case ShapeKind::kPinhole:
      put(j.p, s.a[0], s.a[1], s.a[2]);
      zero(j.n), zero(j.du), zero(j.dv), zero(j.duu), zero(j.duv), zero(j.dvv);
      break;
  }
}

KtStatus AnalyticClasses::Register() {
  for (int k = 0; k < 6; ++k) {
    full[k] = make(kNames[k], true);
    no_normal[k] = make(kNames[k], false);
    // Classes made before a failure stay in the arrays, where Unregister() finds them and skips
    // the null entries.
    if (!full[k] || !no_normal[k]) return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

void AnalyticClasses::Unregister() {
  for (int k = 0; k < 6; ++k) {
    if (full[k]) KiSurfaceClassDestroy(full[k]);
    if (no_normal[k]) KiSurfaceClassDestroy(no_normal[k]);
    // Cleared so that a second Unregister() does nothing and Register() can run again.
    full[k] = no_normal[k] = nullptr;
  }
}

ShapeData *NewShape(ShapeKind kind, std::initializer_list<double> a) {
  auto *s = new ShapeData{kind, {}, 1};
  // Values past the twelfth are dropped and missing ones stay 0: {0, 0, 0, 2, 0.5} sets a[0] to
  // a[4] only.
  std::copy_n(a.begin(), std::min<size_t>(a.size(), 12), s->a);
  return s;
}

KtPrim NewShapePrimitive(KtSurfaceClass *c, ShapeData *shape, const double box[4], KtBitfield flags) {
  KtPrim p = KiPrimitiveCreateSurface(c, shape);
  if (!p) return nullptr;
  double b[4] = {box[0], box[1], box[2], box[3]};
  KtData cell{};
  cell.type = KI_TYPE_DOUBLE_PTR;
  cell.value.ptr = b;
  KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_UV_BOUND, &cell);
  KiPrimitiveSetSurfaceFlags(p, flags, ~0u);
  return p;
}

}  // namespace velum_test
