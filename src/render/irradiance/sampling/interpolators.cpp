/*
** Interpolators: a range [0, in-range] mapped onto [low, high] through a
** monotone curve in the unit square bent by one flatness number (0.5 a
** line, above it flat curves that rise late, below steep ones that rise
** early). The cache turns distances into splat radii with one, the
** occlusion handler distances into darkening. Curves are engine blocks;
** a failed allocation leaves the interpolator without a curve (-1).
*/
#include <algorithm>
#include <cmath>
#include <new>

#include "ki/memory.h"
#include "render/irradiance/irradiance_private.h"

namespace {
constexpr double kHalfPi = 1.5707963267948966;
}

void *KcInterpolateBase::operator new(size_t size) noexcept { return KiAllocate(static_cast<KtNat32>(size)); }
void KcInterpolateBase::operator delete(void *block) noexcept { KiDeallocate(block); }

// A straight run y = s x up to (t, b), then the parabola through (t, b)
// with the same slope there, ending at (1, 1).
void KcInterpolateFlat::SetupCurve(float flatness) {
  const double a = 0.99 / ((std::tan((1.0 - flatness) * kHalfPi) + 0.125) * 8.0);
  double b;
  if (a > 0.99) {
    t = 0.99, b = 0, s = 0;
  } else if (a < 0.11) {
    t = 0.11, b = 0.11, s = 1;
  } else {
    t = a;
    b = -0.125 * a + 0.12375;
    if (b < 0) b = 0, s = 0;
    else s = b / a;
  }
  const double d = t, e = 1 - d;
  A = (d - b) / (d * e * e);
  B = (b * (d * d + 1) - 2 * d * d) / (d * e * e);
  C = d * (d - b) / (e * e);
}

double KcInterpolateFlat::LookUp(double x) const {
  const double y = x <= t ? x * s : (A * x + B) * x + C;
  return std::clamp(y, 0.0, 1.0);
}

// The mirror image across y = x of the flat curve of flatness 1 - f.
void KcInterpolateSteep::SetupCurve(float flatness) {
  double a = 0.99 / ((std::tan(flatness * kHalfPi) + 0.125) * 8.0), g;
  bool narrow = false;
  if (a > 0.98999) {
    a = 0.98999, g = -0.125 * a + 0.12375;
  } else if (a < 0.11) {
    a = 0.11, g = 0.11, narrow = true;
  } else {
    g = std::max(-0.125 * a + 0.12375, 0.0);
  }
  t = g;
  s = narrow ? 1.0 : a / g;
  const double q = (1 - a) * (1 - a), p = a * q;
  A = (a - g) / p;
  B = (g * (a * a + 1) - 2 * a * a) / p;
  C = a * (a - g) / q;
}

double KcInterpolateSteep::LookUp(double x) const {
  const double y = x <= t ? x * s : (std::sqrt(B * B - 4 * A * (C - x)) - B) / (2 * A);
  return std::clamp(y, 0.0, 1.0);
}

KcInterpolator::KcInterpolator() : curve(new KcInterpolateSteep) {}
KcInterpolator::KcInterpolator(float flatness) { SetCurveFlatness(flatness); }
KcInterpolator::~KcInterpolator() { delete curve; }

void KcInterpolator::SetCurveFlatness(float f) {
  delete curve;
  curve = nullptr;
  if (f > 0.50001f) {
    if ((curve = new KcInterpolateFlat)) curve->SetupCurve(std::min(f, 0.99999f));
  } else if (f < 0.49999f) {
    if ((curve = new KcInterpolateSteep)) curve->SetupCurve(std::max(f, 1e-5f));
  } else if ((curve = new KcInterpolateLinear)) {  // the middle band and NaN
    curve->SetupCurve(0.5f);
  }
}

void KcInterpolator::SetOutRange(float lo, float hi) {
  if (lo < hi) low = lo, high = hi;
}

void KcInterpolator::SetInRange(float r) {
  in_range = r;
  inverse = double(r) > 1e-20 ? 1.0 / double(r) : 1e20;
}

float KcInterpolator::LookUp(float x) const {
  if (!curve) return -1.0f;
  const double u = std::min(double(x) * inverse, 1.0);
  const double v = curve->LookUp(u);
  return static_cast<float>((1 - v) * low + high * v);
}
