// Analytic curve stand-ins for tests and benchmarks: an ellipse (a circle
// when both radii agree) and a helix, with closed-form point, derivative
// and arc length. Each curve record starts with its class, as every curve
// does, so the faceter reaches it through the numbered operations.
#ifndef VELUM_TEST_SURFACES_ANALYTIC_CURVES_H
#define VELUM_TEST_SURFACES_ANALYTIC_CURVES_H

#include "ki/surfaces.h"

namespace velum_test {

enum class CurveKind { kEllipse, kHelix };

// ellipse: centre + a cos t x + b sin t y over [t0, t1] (closed when 2 pi long);
// helix:   (a cos t, a sin t, b t).
struct AnalyticCurve {
  KtCurveClass *curve_class;  // first, as in every curve
  CurveKind kind;
  double centre[3];
  double a, b;
  double t0, t1;
  int discontinuity_count;
  double discontinuities[4];
};

void CurvePoint(const AnalyticCurve &c, double t, double p[3]);
void CurveDerivative(const AnalyticCurve &c, double t, double d[3]);

// The class shared by every analytic curve (made once per process).
KtCurveClass *AnalyticCurveClass();
AnalyticCurve MakeEllipse(double a, double b, double t0, double t1);
AnalyticCurve MakeHelix(double radius, double pitch, double t0, double t1);

}  // namespace velum_test

#endif
