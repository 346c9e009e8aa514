/*
** The analytic screen-space tests of segmentation and visibility: the
** normalised line of an edge, where two edges cut each other (crossing or
** colinear overlap), the merging of breakpoints, and the parity
** point-in-polygon test. Pure functions on screen x, y; no module state.
*/
#include <algorithm>
#include <cmath>

#include "render/hiddenline/hl_private.h"

namespace {
constexpr double kParallel = 1e-4;  // |sin| of the angle below which two edges are parallel
constexpr double kSameLine = 1e-4;  // |c_E − s·c_F| below which parallel lines coincide
constexpr double kMerge = 1e-4;     // breakpoints closer than this are one
double cross(double ax, double ay, double bx, double by) noexcept { return ax * by - ay * bx; }
}  // namespace

KvHLLine kv_hl_line(const double p[2], const double q[2]) noexcept {
  const double a = p[1] - q[1], b = q[0] - p[0];
  const double n = std::hypot(a, b);
  if (n == 0) return {0, 0, 0};
  return {a / n, b / n, -(a * p[0] + b * p[1]) / n};
}

// The lines are compared whole, after aligning their normals, so any
// slope (negative ones and vertical edges too) finds its overlap.
int kv_hl_breakpoints(const double p0[2], const double p1[2], const double q0[2], const double q1[2],
                      double out[2]) noexcept {
  const double dx = p1[0] - p0[0], dy = p1[1] - p0[1], ex = q1[0] - q0[0], ey = q1[1] - q0[1];
  const double lp = std::hypot(dx, dy), lq = std::hypot(ex, ey);
  if (lp == 0 || lq == 0) return 0;
  const double det = cross(dx, dy, ex, ey);
  const double wx = q0[0] - p0[0], wy = q0[1] - p0[1];
  int n = 0;
  if (std::fabs(det) > kParallel * lp * lq) {
    const double t = cross(wx, wy, ex, ey) / det, u = cross(wx, wy, dx, dy) / det;
    if (t > 0 && t < 1 && u >= 0 && u <= 1) out[n++] = t;
    return n;
  }
  const KvHLLine e = kv_hl_line(p0, p1), f = kv_hl_line(q0, q1);
  const double s = e.a * f.a + e.b * f.b < 0 ? -1.0 : 1.0;
  if (std::fabs(e.c - s * f.c) >= kSameLine) return 0;
  for (const double *q : {q0, q1}) {
    const double t = ((q[0] - p0[0]) * dx + (q[1] - p0[1]) * dy) / (lp * lp);
    if (t > 0 && t < 1) out[n++] = t;
  }
  return n;
}

int kv_hl_merge_breakpoints(double *t, int n) noexcept {
  std::sort(t, t + n);
  int m = 0;
  for (int i = 0; i < n; ++i)
    if (m == 0 || t[i] - t[m - 1] >= kMerge) t[m++] = t[i];
  return m;
}

int kv_hl_point_in_outline(double x, double y, const double *o, int n) noexcept {
  int left = 0, right = 0;
  for (int i = 0; i < n; ++i) {
    const double x1 = o[2 * ((i + n - 1) % n)], y1 = o[2 * ((i + n - 1) % n) + 1];
    const double x2 = o[2 * i], y2 = o[2 * i + 1];
    const bool below2 = y > y2, below1 = y > y1;  // a vertex at y counts as above
    if (below1 == below2) continue;
    if (x1 < x && x2 < x) {
      ++left;
    } else if (!(x1 < x) && !(x2 < x)) {
      ++right;
    } else {
      const double o2 = below2 ? (x2 - x) * (y1 - y2) + (y2 - y) * (x2 - x1)
                               : (x1 - x) * (y2 - y1) + (y1 - y) * (x1 - x2);
      if (std::isnan(o2)) return 1;
      if (o2 > 0) ++right;
      else ++left;
    }
  }
  return (left & 1) || (right & 1);
}
