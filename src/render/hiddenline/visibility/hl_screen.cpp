/*
** The analytic screen-space helpers of segmentation and visibility: the
** normalised line of an edge and the parity point-in-polygon test. Pure
** functions on screen x, y; no module state.
*/
#include <cmath>

#include "render/hiddenline/hl_private.h"

KvHLLine kv_hl_line(const double p[2], const double q[2]) noexcept {
  const double a = p[1] - q[1], b = q[0] - p[0];
  const double n = std::hypot(a, b);
  if (n == 0) return {0, 0, 0};
  return {a / n, b / n, -(a * p[0] + b * p[1]) / n};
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
