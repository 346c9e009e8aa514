// C++ only.
/*
** The comparison rules of the surface, patch and faceter code, written
** once: relative equality t x (1 + |a| + |b|), the absolute zero band of
** weights, lengths and knot differences, and the relative test of a value
** against a closed range. Header only, no state: safe on any thread.
*/
#ifndef KV_GEOMETRY_COMMON_TOLERANCE_H
#define KV_GEOMETRY_COMMON_TOLERANCE_H

#include <cmath>

namespace kv_tolerance {

// The tolerance of the surfaces and patch modules unless one is passed.
inline constexpr double kRelative = 1e-10;
// A weight, length or knot difference inside (-kZero, kZero) counts as zero.
inline constexpr double kZero = 1e-10;

// a and b are equal when |a - b| < t (1 + |a| + |b|).
inline bool relative_equal(double a, double b, double t = kRelative) noexcept {
  return std::fabs(a - b) < t * (1.0 + std::fabs(a) + std::fabs(b));
}

// -kZero < v < kZero.
inline bool is_zero(double v) noexcept { return v > -kZero && v < kZero; }

// x lies in [a, b]: strictly inside, or relatively equal to an end.
inline bool in_range(double x, double a, double b, double t = kRelative) noexcept {
  return (a < x && x < b) || relative_equal(x, a, t) || relative_equal(x, b, t);
}

// The monotone decomposition's level test: this many first precision tolerances.
inline constexpr double kMonotoneFactor = 100;

// A silhouette vertex found on a point within this (relatively) is that point.
inline constexpr double kSilhouette = 1e-8;

// w equals 1 by the wider rule of unit parameters: |w - 1| < t (2 + |w|).
inline bool equals_one(double w, double t) noexcept { return std::fabs(w - 1.0) < t * (2.0 + std::fabs(w)); }

}  // namespace kv_tolerance

#endif
