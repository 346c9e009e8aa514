// C++ only.
/*
** The small numeric rules every Slate pattern shares: the fractional part
** of a pattern coordinate and the guarded reciprocal of a user length.
** Pure and inline; included by the library's own files only.
*/
#ifndef KV_BA_SLATE_MATHS_H
#define KV_BA_SLATE_MATHS_H

#include <cmath>

namespace slate {

// fmod in double, plus one below 0: patterns repeat continuously across 0,
// and a negative whole number has fractional part 1.
inline double Frac(double v) noexcept {
  const double f = std::fmod(v, 1.0);
  return v >= 0 ? f : 1.0 + f;
}

// 1 / x when |x| >= threshold (compared in double), else the fallback; a
// NaN divides.
inline float GuardedReciprocal(float x, double threshold, float fallback) noexcept {
  return std::fabs(static_cast<double>(x)) < threshold ? fallback : 1.0f / x;
}

}  // namespace slate

#endif
