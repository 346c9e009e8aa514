// C++ only.
/*
** What the closed-form wrapped patterns share: the wrapped remainder, the
** footprint of the shading point (or none, when the renderer cannot give
** one), the growth of wide footprints and the blend from the point value
** to the box filter between the two thresholds of a pattern's fuzz.
** Pure and inline; included by the library's pattern files only.
*/
#ifndef KV_BA_SLATE_CLOSED_FORM_H
#define KV_BA_SLATE_CLOSED_FORM_H

#include <cmath>

#include "ki/shading_antialias.h"

namespace slate {

// x modulo p, continued without a seam below 0.
inline double WrappedRemainder(double x, double p) noexcept {
  const double r = std::fmod(x, p);
  return x < 0 ? r + p : r;
}

// An interval [lo, hi] of pattern units.
struct Span {
  float lo, hi;
  float width() const noexcept { return hi - lo; }
  float centre() const noexcept { return (lo + hi) * 0.5f; }
  // Widened to w about its centre.
  void widen_to(float w) noexcept {
    const float c = centre();
    lo = c - w * 0.5f, hi = c + w * 0.5f;
  }
  // Wide footprints grow faster than they are (4 w - 0.45 above 0.15), so
  // far-away patterns settle to their mean instead of shimmering.
  void grow() noexcept {
    if (width() > 0.15f) widen_to(4 * width() - 0.45f);
  }
};

// The pixel footprint [s0, s1] x [t0, t1]; false when the renderer gives
// none, and the pattern then point-samples.
struct Footprint {
  double s0, s1, t0, t1;
};
inline bool QueryFootprint(Footprint &f) noexcept {
  KtDouble r[4];
  if (KiShadingSTRange(r) != 0) return false;
  f = {r[0], r[1], r[2], r[3]};
  return true;
}

// A colour being blended.
struct Rgb {
  float c[3];
  void mix(const Rgb &from, const Rgb &to, float m) noexcept {
    for (int i = 0; i < 3; ++i) c[i] = from.c[i] + (to.c[i] - from.c[i]) * m;
  }
};

// A coverage being blended.
struct Cover {
  float a;
  void mix(const Cover &from, const Cover &to, float m) noexcept { a = from.a + (to.a - from.a) * m; }
};

// The point value up to Lo, the area value from Hi, linear in between
// (k = 1 / (Hi - Lo)). `point` and `area` are only called where needed.
template <class Point, class Area, class Out>
void BlendByWidth(float d, float lo, float hi, float k, Point point, Area area, Out &out) noexcept {
  if (d <= lo) {
    point(out);
    return;
  }
  Out a{};
  area(a);
  if (d >= hi) {
    out = a;
    return;
  }
  Out p{};
  point(p);
  const float m = (d - lo) * k;
  out.mix(p, a, m);
}

}  // namespace slate

#endif
