/* C++ only: the radial reconstruction filters of the progressive ray
** tracer (module 170).
**
** A filter weighs a sample by its distance from a pixel centre and inverts
** its one-dimensional cumulative profile, so that a uniform radius in
** [0, 1] becomes one distributed as the filter weighs (times GetRadius()).
** Filters are immutable after Create and shared read-only by every worker
** thread. Create raises std::bad_alloc when memory runs out.
*/
#ifndef KI_PROGRESSIVE_FILTER_H
#define KI_PROGRESSIVE_FILTER_H

#include "ki/types.h"

enum KcFilterKind : unsigned { KC_FILTER_BOX = 0, KC_FILTER_CUBIC_BSPLINE = 1, KC_FILTER_MITCHELL = 2 };

class KI_API KcFilter {
 public:
  virtual ~KcFilter();
  // Width kept in [0.7, 4]; kinds other than 1 and 2 give a box.
  static KcFilter *Create(unsigned kind, float width);

  // Weight at the distance between (x0, y0) and (x1, y1); w is the box's.
  virtual float Eval(float x0, float y0, float x1, float y1, float w) const;
  virtual float Eval(float distance) const = 0;
  // Normalised radius in [0, 1] whose cumulative profile is u.
  virtual float InvCDF(float u) const = 0;

  float GetSize() const { return m_size; }
  float GetRadius() const { return m_radius; }

 protected:
  explicit KcFilter(float width);
  float m_size;    // width in pixels
  float m_radius;  // width / sqrt(2)
};

class KI_API KcBoxFilter : public KcFilter {
 public:
  explicit KcBoxFilter(float width) : KcFilter(width) {}
  float Eval(float x0, float y0, float x1, float y1, float w) const override;
  float Eval(float distance) const override;
  float InvCDF(float u) const override;
};

class KI_API KcCubicBSplineFilter : public KcFilter {
 public:
  explicit KcCubicBSplineFilter(float width);
  using KcFilter::Eval;
  float Eval(float distance) const override;
  float InvCDF(float u) const override;
  // Newton's method for (3x^4 - 8x^3 + 16x) / 12 = u on the inner piece.
  static float SolveCubic(float u);

 private:
  float m_scale;      // 2 / radius: distances to the kernel's [0, 2]
  float m_one_sixth;
};

// Cumulative profile pieces of the inverse: f(x, u) and f'(x).
typedef float (*KcFilterPiece)(float x, float u);
typedef float (*KcFilterPieceDiff)(float x);

class KI_API KcMitchellFilter : public KcFilter {
 public:
  explicit KcMitchellFilter(float width);
  using KcFilter::Eval;
  float Eval(float distance) const override;
  float InvCDF(float u) const override;

  // Newton-Raphson safeguarded by bisection on [lo, hi]; 1 with *root set.
  static int NewtonRaphsonSolver(float u, float lo, float hi, KcFilterPiece f, KcFilterPieceDiff df,
                                 float tolerance, float *root);
  static float MitchellCDF1(float x, float u);
  static float MitchellCDF2(float x, float u);
  static float MitchellCDF3(float x, float u);
  static float MitchellCDF1Diff(float x);
  static float MitchellCDF2Diff(float x);
  static float MitchellCDF3Diff(float x);

 private:
  [[maybe_unused]] float m_b, m_c;  // the cubic the weights follow
  float m_one_sixth;
  float m_outer[4];  // -B - 6C, 6B + 30C, -12B - 48C, 8B + 24C
  float m_inner[3];  // 12 - 9B - 6C, -18 + 12B + 6C, 6 - 2B
  float m_scale;     // 2 / radius
};

#endif
