// C++ only.
/*
** The small numeric rules every Slate pattern shares: the fractional part
** of a pattern coordinate, its whole part, the checked turn of a whole
** number into a table index, the guarded reciprocal of a user length and
** the octave sums of noise folded about 0.5 that clouds and castings are
** made of. Pure and inline; included by the library's own files only.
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

// The whole part that pairs with Frac: the integer part, one less below 0
// (so fl(-1) = -2 beside frac(-1) = 1). In double: pattern numbers are
// whole doubles, turned into an index only through TableIndex.
inline double Floor(double v) noexcept {
  const double w = std::trunc(v);
  return v >= 0 ? w : w - 1;
}

// A whole number k (cell, brick or tile number, in double) as an index
// into a table of n entries: k mod n with the sign of k, plus n below 0,
// taken in double so no number overflows an int; a NaN or infinity gives 0.
inline int TableIndex(double k, int n) noexcept {
  const double r = std::fmod(k, static_cast<double>(n));
  if (!(std::fabs(r) < n)) return 0;
  const int i = static_cast<int>(r);
  return i < 0 ? i + n : i;
}

// 1 / x when |x| >= threshold (compared in double), else the fallback; a
// NaN divides.
inline float GuardedReciprocal(float x, double threshold, float fallback) noexcept {
  return std::fabs(static_cast<double>(x)) < threshold ? fallback : 1.0f / x;
}

// The sum over `octaves` octaves of |0.5 - noise(q)| x w, q doubling and w
// halving from one octave to the next; none for a count of 0 or less.
// `noise` takes the point q of N floats (or doubles, doubled in double).
template <int N, class T, class Noise>
float FoldedOctaves(int octaves, const T (&point)[N], float weight, Noise noise) noexcept {
  T q[N];
  for (int k = 0; k < N; ++k) q[k] = point[k];
  float sum = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += std::fabs(0.5f - noise(q)) * weight;
    for (T &v : q) v *= 2;
    weight *= 0.5f;
  }
  return sum;
}

// The first octave's weight that keeps such a sum of n octaves within
// [0, 1]: 1 / (0.5 + 0.25 + ...), n terms summed in single precision. The
// terms reach 0 after some 150 halvings, so a count from data past that
// ends there with the same sum.
inline float FirstOctaveWeight(int n) noexcept {
  float s = 0, term = 0.5f;
  for (int i = 0; i < n && term > 0; ++i, term *= 0.5f) s += term;
  return 1.0f / s;
}

}  // namespace slate

#endif
