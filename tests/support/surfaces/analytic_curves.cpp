// Analytic curve stand-ins: closed-form point, derivative and arc length.
#include "support/surfaces/analytic_curves.h"

#include <cmath>
#include <numbers>

#include "geometry/surfaces/surfaces_private.h"

namespace velum_test {
namespace {

// Holds only for curves made with the class below, whose handle is the address of the
// AnalyticCurve itself.
const AnalyticCurve &of(KtCurve *c) { return *reinterpret_cast<const AnalyticCurve *>(c); }

KtNat32 range(KtCurve *c, KtDouble *lo, KtDouble *hi) {
  *lo = of(c).t0;
  *hi = of(c).t1;
  return 1;
}
KtNat32 closed(KtCurve *c) {
  const AnalyticCurve &k = of(c);
  // Only an ellipse spanning one forward turn counts: 0 to 2 pi is closed, 0 to 4 pi is not, and a
  // helix never is. The tolerance absorbs rounding in the end parameters.
  return k.kind == CurveKind::kEllipse && std::fabs(k.t1 - k.t0 - 2 * std::numbers::pi) < 1e-12;
}
KtNat32 order(KtCurve *) { return 4; }
KtNat32 discs(KtCurve *c, const KtDouble **values) {
  *values = of(c).discontinuities;
  return KtNat32(of(c).discontinuity_count);
}
KtStatus point(KtCurve *c, KtDouble t, KtDouble p[3]) {
  CurvePoint(of(c), t, p);
  return 0;
}
KtStatus deriv(KtCurve *c, KtDouble t, KtDouble d[3]) {
  CurveDerivative(of(c), t, d);
  return 0;
}
KtStatus evaluate(KtCurve *c, KtDouble t, KtDouble p[3], KtDouble d[3]) {
  // Uses the same two functions as point and deriv, so the combined result agrees with the
  // separate ones.
  CurvePoint(of(c), t, p);
  CurveDerivative(of(c), t, d);
  return 0;
}

}  // namespace

void CurvePoint(const AnalyticCurve &c, double t, double p[3]) {
  if (c.kind == CurveKind::kEllipse) {
    p[0] = c.centre[0] + c.a * std::cos(t), p[1] = c.centre[1] + c.b * std::sin(t), p[2] = c.centre[2];
  } else {
    // The helix winds about the z axis through the origin and ignores centre. b is the rise per
    // radian, not per turn: a = 2, b = 0.5, t = pi gives about (-2, 0, 1.57).
    p[0] = c.a * std::cos(t), p[1] = c.a * std::sin(t), p[2] = c.b * t;
  }
}
void CurveDerivative(const AnalyticCurve &c, double t, double d[3]) {
  if (c.kind == CurveKind::kEllipse) {
    // The derivative is by t in radians and is not normalised.
    d[0] = -c.a * std::sin(t), d[1] = c.b * std::cos(t), d[2] = 0;
  } else {
    d[0] = -c.a * std::sin(t), d[1] = c.a * std::cos(t), d[2] = c.b;
  }
}

KtCurveClass *AnalyticCurveClass() {
  // Built once, on the first call, and shared by all these curves; slots not assigned here stay
  // null.
  static _KtCurveClass k = [] {
    _KtCurveClass c{};
    c.range = range;
    c.closed = closed;
    c.order = order;
    c.discs = discs;
    c.point = point;
    c.deriv = deriv;
    c.evaluate = evaluate;
    return c;
  }();
  return &k;
}

AnalyticCurve MakeEllipse(double a, double b, double t0, double t1) {
  AnalyticCurve c{};
  KiCurveInitialise(&c, AnalyticCurveClass());
  c.kind = CurveKind::kEllipse;
  c.a = a, c.b = b, c.t0 = t0, c.t1 = t1;
  return c;
}
AnalyticCurve MakeHelix(double radius, double pitch, double t0, double t1) {
  // The pitch travels in b, and only the kind changes afterwards.
  AnalyticCurve c = MakeEllipse(radius, pitch, t0, t1);
  c.kind = CurveKind::kHelix;
  return c;
}

}  // namespace velum_test
