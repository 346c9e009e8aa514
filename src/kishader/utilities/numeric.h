/*
** Numerics the texture and pattern code share, written so that the pinned
** values come out the same on every build: conversions to 32-bit integers
** that answer INT32_MIN for NaN or out-of-range values (as the x86
** conversion instructions do) instead of being undefined, unsigned 32-bit
** arithmetic that wraps, and the periodic fraction of a texture
** coordinate. Header only.
*/
#ifndef KV_SI_NUMERIC_H
#define KV_SI_NUMERIC_H

#include <cmath>
#include <cstdint>

namespace kv_si {

// Truncation towards zero; NaN or outside the int32 range: INT32_MIN.
inline int32_t trunc_i32(double x) noexcept {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// The largest integer not above x; NaN or outside the int32 range: INT32_MIN.
inline int32_t floor_i32(double x) noexcept {
  if (!(x >= -2147483648.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(std::floor(x));
}

// Unsigned 32-bit sums and differences, modulo 2^32.
inline uint32_t wrap_add(uint32_t a, uint32_t b) noexcept { return a + b; }
inline uint32_t wrap_sub(uint32_t a, uint32_t b) noexcept { return a - b; }

// The periodic part of a texture coordinate, in [0, 1).
inline double wrap_frac(double x) noexcept {
  const double f = x - std::floor(x);
  return f < 1.0 ? f : 0.0;
}

}  // namespace kv_si

#endif
