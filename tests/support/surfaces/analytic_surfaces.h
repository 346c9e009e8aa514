// Analytic surface classes for tests and benchmarks: a plane, a bilinear
// patch, a ring (the sphere is a ring of major radius 0; the torus), a
// cylinder parametrised left-handed, a constant point and a pinhole whose
// derivatives exist only at (0, 0), each with closed-form point, unit
// normal and first and second derivatives. They are registered through
// the public class calls, so topology and faceting can be tested before
// patches exist. Data are use-counted: copying a surface shares them.
#ifndef VELUM_TEST_SURFACES_ANALYTIC_SURFACES_H
#define VELUM_TEST_SURFACES_ANALYTIC_SURFACES_H

#include <initializer_list>

#include "ki/status.h"
#include "ki/surfaces.h"

namespace velum_test {

enum class ShapeKind { kPlane, kBilinear, kRing, kCylinder, kPoint, kPinhole };

// The parameters of one shape:
//   plane    a[0..2] origin, a[3..5] d/du, a[6..8] d/dv;
//   bilinear a[0..11] the corners at (0,0), (1,0), (0,1), (1,1);
//   ring     a[0..2] centre, a[3] major radius, a[4] minor radius
//            (u longitude, v latitude of the tube);
//   cylinder a[0] radius: (r cos u, -r sin u, v), outward normal;
//   point    a[0..2] the point; pinhole likewise.
struct ShapeData {
  ShapeKind kind;
  double a[12];
  int uses;
};

// Everything the closed form gives at (u, v); n is the outward unit normal.
struct ShapeJet {
  double p[3], n[3], du[3], dv[3], duu[3], duv[3], dvv[3];
};

// The closed form itself (no engine involved).
void ShapeEvaluate(const ShapeData &shape, double u, double v, ShapeJet &out);

// The classes, registered at Register() (after the surfaces module is up)
// and destroyed at Unregister(). Each kind has a class with every slot and
// one without the normal slot (derivatives only for the normal).
struct AnalyticClasses {
  KtSurfaceClass *full[6] = {};
  KtSurfaceClass *no_normal[6] = {};
  KtStatus Register();
  void Unregister();
  KtSurfaceClass *Full(ShapeKind k) const { return full[int(k)]; }
  KtSurfaceClass *NoNormal(ShapeKind k) const { return no_normal[int(k)]; }
};

// A new shape (one use) on the heap; the class's destroy slot frees it.
ShapeData *NewShape(ShapeKind kind, std::initializer_list<double> a);
// A surface primitive of the shape over the parameter box, with flags.
KtPrim NewShapePrimitive(KtSurfaceClass *c, ShapeData *shape, const double box[4], KtBitfield flags);

}  // namespace velum_test

#endif
