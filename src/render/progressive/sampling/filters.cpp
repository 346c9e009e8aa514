/*
** Reconstruction filters of the progressive ray tracer: a box, a cubic
** B-spline and a Mitchell cubic, each a radial weight and the inverse of
** its one-dimensional cumulative profile.
**
** Workload: Eval runs once per sample and once per filtered neighbour;
** InvCDF only while the samplers warp their 32 point sets. Everything is
** single precision, as the samplers and buffers store floats. Filters are
** immutable after construction and lock nothing.
**
** The Mitchell weight is the B = 0.37, C = 0.3 cubic, but its inverse
** solves the cumulative profile of |k| for B = C = 1/3 (scaled by 13212):
** the warp and the weight are two different cubics on purpose, and the
** samples' weights correct for the difference.
*/
#include <cmath>
#include <new>
#include <utility>

#include "render/progressive/sampling/progressive_filter.h"

namespace {

constexpr float kMinWidth = 0.7f;
constexpr float kMaxWidth = 4.0f;
constexpr float kTinyU = 1e-6f;

float ClampWidth(float width) {
  if (!(width > kMinWidth)) return kMinWidth;  // NaN too
  return width >= kMaxWidth ? kMaxWidth : width;
}

}  // namespace

KcFilter::KcFilter(float width)
    : m_size(ClampWidth(width)), m_radius(static_cast<float>(static_cast<double>(ClampWidth(width)) / std::sqrt(2.0))) {}

KcFilter::~KcFilter() = default;

KcFilter *KcFilter::Create(unsigned kind, float width) {
  switch (kind) {
    case KC_FILTER_CUBIC_BSPLINE: return new KcCubicBSplineFilter(width);
    case KC_FILTER_MITCHELL: return new KcMitchellFilter(width);
    default: return new KcBoxFilter(width);
  }
}

float KcFilter::Eval(float x0, float y0, float x1, float y1, float) const {
  const float dx = x0 - x1, dy = y0 - y1;
  return Eval(std::sqrt(dx * dx + dy * dy));
}

float KcBoxFilter::Eval(float x0, float y0, float x1, float y1, float w) const {
  const float dx = x0 - x1, dy = y0 - y1;
  return std::sqrt(dx * dx + dy * dy) < m_radius ? w : 0.0f;
}

float KcBoxFilter::Eval(float distance) const { return distance < m_radius ? 1.0f : 0.0f; }

float KcBoxFilter::InvCDF(float u) const { return u; }

KcCubicBSplineFilter::KcCubicBSplineFilter(float width)
    : KcFilter(width), m_scale(2.0f / m_radius), m_one_sixth(1.0f / 6.0f) {}

float KcCubicBSplineFilter::Eval(float distance) const {
  const float x = distance * m_scale;
  if (x <= 1.0f) return ((x - 2.0f) * 3.0f * x * x + 4.0f) * m_one_sixth;
  if (x <= 2.0f) {
    const float t = 2.0f - x;
    return t * t * t * m_one_sixth;
  }
  return 0.0f;
}

float KcCubicBSplineFilter::SolveCubic(float u) {
  float x = u;
  for (int i = 0; i < 5; ++i) x = ((9.0f * x - 16.0f) * x * x * x + 12.0f * u) / ((x - 2.0f) * 12.0f * x * x + 16.0f);
  return x;
}

float KcCubicBSplineFilter::InvCDF(float u) const {
  if (u < kTinyU) return 0.0f;
  if (u < 0.9166667f) return 0.5f * SolveCubic(u);  // inner piece holds 11/12 of the profile
  if (u < 1.0f) return 1.0f - 0.5f * std::pow(12.0f * (1.0f - u), 0.25f);
  return 1.0f;
}

KcMitchellFilter::KcMitchellFilter(float width)
    : KcFilter(width),
      m_b(0.37f),
      m_c(0.3f),
      m_one_sixth(1.0f / 6.0f),
      m_outer{-2.17f, 11.22f, -18.84f, 10.16f},
      m_inner{6.87f, -11.76f, 5.26f},
      m_scale(2.0f / m_radius) {}

float KcMitchellFilter::Eval(float distance) const {
  const float x = distance * m_scale;
  if (x > 2.0f) return 0.0f;
  if (x <= 1.0f) return (m_inner[0] * x * x * x + m_inner[1] * x * x + m_inner[2]) * m_one_sixth;
  return (((m_outer[0] * x + m_outer[1]) * x + m_outer[2]) * x + m_outer[3]) * m_one_sixth;
}

float KcMitchellFilter::MitchellCDF1(float x, float u) {
  return ((7203.0f * x - 16464.0f) * x * x + 21952.0f) * x - 13212.0f * u;
}
float KcMitchellFilter::MitchellCDF1Diff(float x) { return (28812.0f * x - 49392.0f) * x * x + 21952.0f; }

float KcMitchellFilter::MitchellCDF2(float x, float u) {
  return (((2401.0f * x - 16464.0f) * x + 41160.0f) * x - 43904.0f) * x + 4116.0f + 13212.0f * u;
}
float KcMitchellFilter::MitchellCDF2Diff(float x) { return ((9604.0f * x - 49392.0f) * x + 82320.0f) * x - 43904.0f; }

float KcMitchellFilter::MitchellCDF3(float x, float u) {
  return (((2401.0f * x - 16464.0f) * x + 41160.0f) * x - 43904.0f) * x + 29676.0f - 13212.0f * u;
}
float KcMitchellFilter::MitchellCDF3Diff(float x) { return MitchellCDF2Diff(x); }

int KcMitchellFilter::NewtonRaphsonSolver(float u, float lo, float hi, KcFilterPiece f, KcFilterPieceDiff df,
                                          float tolerance, float *root) {
  const float h = 0.5f * tolerance;
  const float fl = f(lo, u), fh = f(hi, u);
  if ((fl > h && fh > h) || (fl < -h && fh < -h)) return 0;  // no sign change: no root here
  if (std::fabs(fl) < h) {
    *root = lo;
    return 1;
  }
  if (std::fabs(fh) < h) {
    *root = hi;
    return 1;
  }
  float xl = lo, xh = hi;  // f(xl) < 0 < f(xh)
  if (!(fl < 0.0f)) {
    xl = hi;
    xh = lo;
  }
  float x = 0.5f * (xl + xh);
  float previous = std::fabs(xh - xl), step = previous;
  float fx = f(x, u), dfx = df(x);
  for (int i = 0; i < 10; ++i) {
    if (((x - xh) * dfx - fx) * ((x - xl) * dfx - fx) > 0.0f || std::fabs(previous * dfx) < std::fabs(2.0f * fx)) {
      // Newton would leave the bracket or converge too slowly.
      previous = step;
      step = 0.5f * (xh - xl);
      x = xl + step;
      if (x == xl) {
        *root = x;
        return 1;
      }
    } else {
      previous = step;
      step = fx / dfx;
      const float before = x;
      x -= step;
      if (x == before) {
        *root = x;
        return 1;
      }
    }
    if (std::fabs(step) < tolerance) {
      *root = x;
      return 1;
    }
    fx = f(x, u);
    dfx = df(x);
    if (fx < 0.0f)
      xl = x;
    else
      xh = x;
  }
  return 0;
}

namespace {

// The root of a piece that changes sign on [lo, hi], by halving to the
// float's resolution. Newton's ten steps fall short where the profile is
// flat (near x = 8/7 and x = 2): single-precision evaluation of terms near
// 4e4 leaves |f| around 1e-3, so the step never drops below the tolerance.
float Bisect(KcFilterPiece f, float u, float lo, float hi) {
  if (f(lo, u) > 0.0f) std::swap(lo, hi);  // f(lo) <= 0 <= f(hi)
  for (int i = 0; i < 40; ++i) {
    const float mid = 0.5f * (lo + hi);
    if (mid == lo || mid == hi) break;
    (f(mid, u) < 0.0f ? lo : hi) = mid;
  }
  return 0.5f * (lo + hi);
}

}  // namespace

float KcMitchellFilter::InvCDF(float u) const {
  if (u < kTinyU) return 0.0f;
  // Bracket boundaries: x = 1 and the zero crossing x = 8/7 of the B = C = 1/3 cubic.
  KcFilterPiece f = MitchellCDF3;
  KcFilterPieceDiff df = MitchellCDF3Diff;
  float lo = 1.1428572f, hi = 2.0f;
  if (u < 0.96056616f) {
    f = MitchellCDF1, df = MitchellCDF1Diff, lo = kTinyU, hi = 1.0f;
  } else if (u < 0.96730244f) {
    f = MitchellCDF2, df = MitchellCDF2Diff, lo = 1.0f, hi = 1.1428572f;
  }
  float root = 0.0f;
  if (NewtonRaphsonSolver(u, lo, hi, f, df, 1e-6f, &root)) return 0.5f * root;
  // No sign change: u lies outside the profile (above 1), and the answer is 0.
  if ((f(lo, u) < 0.0f) == (f(hi, u) < 0.0f)) return 0.0f;
  return 0.5f * Bisect(f, u, lo, hi);
}
