// C++ only.
/*
** The polynomial tone's curve arithmetic: a table of `rows` rows of
** (k + 1) doubles, (breakpoint, coefficients), breakpoints increasing; the
** interval search and the evaluation of one row, the curve's ends and its
** inverse table. A row of k coefficients (c1 .. ck) is the polynomial
** c1 x^(k-1) + ... + ck: a constant for 1, slope x + intercept for 2 (the
** form the set-up post-processes make); 0 coefficients is the identity.
**
** Pure functions over caller-owned tables; any thread. Included by the
** polynomial tone and its tests and benchmark.
*/
#ifndef KV_COBALT_POLYNOMIAL_CURVE_H
#define KV_COBALT_POLYNOMIAL_CURVE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "ki/memory.h"
#include "ki/types.h"

namespace kv_cb_poly {

// The widest row a table may have: getters past it are refused.
constexpr KtNat32 kMaxCoefficients = 16;
// The most rows the "interval count" range lets through.
constexpr KtNat32 kMaxRows = 10000000;
constexpr double kFlat = 1e20;  // the slope that marks a flat piece's inverse row

struct Curve {
  const double *table = nullptr;  // null: no curve
  KtNat32 rows = 0;
  KtNat32 k = 0;  // coefficients per row
  std::size_t stride() const noexcept { return std::size_t(k) + 1; }
  const double *row(KtNat32 i) const noexcept { return table + i * stride(); }
};

// The doubles a table of n rows of k coefficients holds, 0 when it cannot
// be had (no rows, a row past the cap, more than 32 bits can record).
inline std::size_t TableDoubles(KtNat32 n, KtNat32 k) noexcept {
  if (n == 0 || n > kMaxRows || k > kMaxCoefficients) return 0;
  const std::size_t doubles = std::size_t(n) * (std::size_t(k) + 1);  // at most 1.7e8: no overflow
  return doubles <= std::numeric_limits<KtNat32>::max() ? doubles : 0;
}

// The curve of a table with its counts; `allocated` doubles when the tone
// recorded them (0: given by other native code, taken at its counts).
inline Curve CurveOf(const double *table, KtNat32 n, KtNat32 k, KtNat32 allocated) noexcept {
  const std::size_t doubles = TableDoubles(n, k);
  if (!table || !doubles || (allocated && doubles > allocated)) return {};
  return {table, n, k};
}

// The row whose breakpoint is at most x while the next one's is above it:
// 0 below the first row, rows - 1 from the last on.
inline KtNat32 binary_search(const Curve &c, double x) noexcept {
  std::int64_t lo = 0, hi = std::int64_t(c.rows) - 1;
  const std::int64_t last = std::int64_t(c.rows) - 1;
  for (;;) {
    const std::int64_t mid = (lo + hi) / 2;
    if (x >= c.row(KtNat32(mid))[0]) {
      if (mid >= last) return KtNat32(last);
      if (x < c.row(KtNat32(mid + 1))[0]) return KtNat32(mid);
      lo = mid + 1;
    } else {
      if (mid == 0) return 0;
      hi = mid - 1;
    }
    if (lo > hi) return KtNat32(lo > last ? last : lo);  // unordered breakpoints: stop, never loop
  }
}

// Row i of the curve at x. A flat piece of an inverse table (slope kFlat)
// gives the partner table's first entry of the row: its breakpoint.
inline double apply_expression(const Curve &c, KtNat32 i, double x, const double *partner) noexcept {
  const double *r = c.row(i);
  switch (c.k) {
    case 0: return x;
    case 1: return r[1];
    case 2: return r[1] == kFlat && partner ? partner[i * c.stride()] : r[1] * x + r[2];
    default: {
      double v = 0;
      for (KtNat32 j = 1; j <= c.k; ++j) v = v * x + r[j];
      return v;
    }
  }
}

// A row's value at x read as a straight line (x, a, b); for narrower rows
// what the row itself gives.
inline double LineValue(const Curve &c, KtNat32 i, double x) noexcept {
  return c.k == 2 ? c.row(i)[1] * x + c.row(i)[2] : apply_expression(c, i, x, nullptr);
}

struct CurveEnds {
  double x_low, x_last, value_low, value_last, value_high;
};
inline CurveEnds EndsOf(const Curve &c) noexcept {
  CurveEnds e{};
  e.x_low = c.row(0)[0];
  e.x_last = c.row(c.rows - 1)[0];
  // One interval: 0 / 0 in double, a NaN that normalises to 0.5 (never an integer division).
  const double width = (e.x_last - e.x_low) / (double(c.rows) - 1.0);
  e.value_low = LineValue(c, 0, e.x_low);
  e.value_last = LineValue(c, c.rows - 1, e.x_last);
  e.value_high = LineValue(c, c.rows - 1, e.x_last + width);
  return e;
}

// The inverse table of a curve of 1 or 2 coefficients, allocated here (the
// caller frees it with KiDeallocate); null for other widths or no memory.
inline double *MakeInverse(const Curve &c) noexcept {
  if (c.k != 1 && c.k != 2) return nullptr;
  auto *inv = static_cast<double *>(KiAllocate(c.rows * c.stride() * sizeof(double)));
  if (!inv) return nullptr;
  for (KtNat32 i = 0; i < c.rows; ++i) {
    const double *r = c.row(i);
    double *o = inv + i * c.stride();
    if (c.k == 1) {
      o[0] = r[1], o[1] = r[0];
      continue;
    }
    const double v = r[1] * r[0] + r[2];
    o[0] = v;
    if (r[1] >= -1e-7 && r[1] <= 1e-7)
      o[1] = kFlat, o[2] = -kFlat;
    else
      o[1] = 1 / r[1], o[2] = r[0] - v / r[1];
  }
  return inv;
}

// The display luminance of curve value v between low and high: 0.5 for an
// empty, upside-down or undefined range.
inline double Normalised(double v, double low, double high) noexcept {
  if (!(high > low)) return 0.5;
  if (v >= high) return 1;
  if (v <= low) return 0;
  return (v - low) / (high - low);
}

}  // namespace kv_cb_poly

#endif
