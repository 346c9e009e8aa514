// Reconstruction filters against closed forms nobody here wrote: the
// B-spline and Mitchell-Netravali kernels written from their general
// formulas, their integrals over the radius, and the inverse cumulative
// profiles against scipy's quadrature (data/reference_values.inc).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <typeinfo>

#include "render/progressive/sampling/progressive_filter.h"

namespace {

#include "data/reference_values.inc"

// Compares the box, B-spline and Mitchell filters built by KcFilter::Create with reference kernels
// written here as plain double formulas. The kernels take a distance on [0, 2], so the tests
// stretch a filter's radius onto that span before comparing. Further tests integrate the profiles
// numerically, check the inverse profiles against tabulated pairs of radius and cumulative share,
// and run the bracketed Newton solver on a parabola with known roots.
double BSpline(double x) {
  x = std::fabs(x);
  if (x <= 1) return (3 * x * x * x - 6 * x * x + 4) / 6;
  return x <= 2 ? std::pow(2 - x, 3) / 6 : 0;
}

// The two cubic pieces meet at x = 1, where both come to b / 6. At x = 0 only the constant term is
// left, (6 - 2b) / 6.
double Mitchell(double b, double c, double x) {
  x = std::fabs(x);
  if (x < 1) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2) return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
  return 0;
}

std::unique_ptr<KcFilter> Make(unsigned kind, float width) { return std::unique_ptr<KcFilter>(KcFilter::Create(kind, width)); }

TEST(FilterTest, CreateKeepsTheWidthInRangeAndPicksTheKind) {
  struct Case {
    unsigned kind;
    float width, size;
    // A reference, because std::type_info can't be copied; the object typeid names lives until the
    // program ends.
    const std::type_info &type;
  } cases[] = {
      {0, 1.5f, 1.5f, typeid(KcBoxFilter)},           {1, 0.5f, 0.7f, typeid(KcCubicBSplineFilter)},
      {2, 10.0f, 4.0f, typeid(KcMitchellFilter)},     {2, 4.0f, 4.0f, typeid(KcMitchellFilter)},
      {7, 2.0f, 2.0f, typeid(KcBoxFilter)},           {1, 0.7f, 0.7f, typeid(KcCubicBSplineFilter)},
      {1, std::nanf(""), 0.7f, typeid(KcCubicBSplineFilter)},
  };
  // The cases pin the limits: 0.5 is raised to 0.7, 10 is cut to 4, NaN lands on the lower limit,
  // and the unknown kind 7 gives a box.
  for (const Case &c : cases) {
    auto f = Make(c.kind, c.width);
    EXPECT_TRUE(typeid(*f) == c.type) << c.kind;
    EXPECT_EQ(f->GetSize(), c.size);
    // The quotient is taken in double and narrowed once, since the comparison is exact. The radius
    // is half the diagonal of a square with side c.size: 2 gives 1.414.
    EXPECT_EQ(f->GetRadius(), static_cast<float>(c.size / std::sqrt(2.0))) << c.width;
  }
  EXPECT_NEAR(Make(1, 0.5f)->GetRadius(), 0.495, 1e-3);
  EXPECT_NEAR(Make(2, 10.0f)->GetRadius(), 2.828, 1e-3);
}

TEST(FilterTest, EvalFollowsTheKernelsOverTheRadius) {
  for (float width : {0.7f, 2.0f, 3.3f}) {
    auto spline = Make(1, width), mitchell = Make(2, width), box = Make(0, width);
    const double r = spline->GetRadius();
    for (int i = 0; i <= 60; ++i) {
      const double d = r * 1.2 * i / 60;  // past the radius too
      // Maps the radius onto the kernel's end: d = r gives x = 2, and the last step, d = 1.2 r,
      // gives 2.4, where both kernels are 0.
      const double x = 2 * d / r;
      EXPECT_NEAR(spline->Eval(static_cast<float>(d)), BSpline(x), 2e-6) << width << " " << d;
      EXPECT_NEAR(mitchell->Eval(static_cast<float>(d)), Mitchell(0.37, 0.3, x), 2e-5) << width << " " << d;
      // The box jumps from 1 to 0 at the radius. Step i = 50 lands on it, where rounding to float
      // decides the side, so that point is left out.
      if (std::fabs(d - r) > 1e-5) {
        EXPECT_EQ(box->Eval(static_cast<float>(d)), d < r ? 1.0f : 0.0f);
      }
    }
  }
  auto spline = Make(1, 2.0f), mitchell = Make(2, 2.0f);
  EXPECT_NEAR(spline->Eval(0.0f), 4.0 / 6, 1e-7);
  EXPECT_NEAR(spline->Eval(spline->GetRadius()), 0.0, 1e-9);
  // With b = 0.37 the kernel's centre is (6 - 0.74) / 6.
  EXPECT_NEAR(mitchell->Eval(0.0f), 5.26 / 6, 1e-6);
}

TEST(FilterTest, FiveArgumentEvalUsesTheDistanceAndOnlyTheBoxUsesTheWeight) {
  auto box = Make(0, 2.0f), spline = Make(1, 2.0f), mitchell = Make(2, 2.0f);
  // (1.1, 2.2) to (1.1 + 0.18, 2.2 + 0.24) is 0.3 apart, in either order.
  EXPECT_FLOAT_EQ(box->Eval(1.1f, 2.2f, 1.28f, 2.44f, 0.6f), 0.6f);
  // A distance of 3 lies beyond the radius of 1.414, so the weight 0.6 does not come through.
  EXPECT_EQ(box->Eval(0.0f, 0.0f, 3.0f, 0.0f, 0.6f), 0.0f);
  EXPECT_FLOAT_EQ(spline->Eval(1.1f, 2.2f, 1.28f, 2.44f, 0.6f), spline->Eval(0.3f));
  EXPECT_FLOAT_EQ(mitchell->Eval(1.28f, 2.44f, 1.1f, 2.2f, 9.0f), mitchell->Eval(0.3f));
}

// Both cubics integrate to 1/2 over the kernel's [0, 2], so R / 4 over the radius.
TEST(FilterTest, RadialProfilesIntegrateToAQuarterOfTheRadius) {
  for (unsigned kind : {1u, 2u}) {
    auto f = Make(kind, 2.5f);
    const double r = f->GetRadius();
    const int n = 4000;  // Simpson's rule; the kernels are piecewise cubic
    double sum = f->Eval(0.0f) + f->Eval(static_cast<float>(r));
    // Odd points weigh 4 and inner even ones 2, while the two ends were added once above; this
    // weighting needs an even n.
    for (int i = 1; i < n; ++i) sum += (i % 2 ? 4 : 2) * f->Eval(static_cast<float>(r * i / n));
    EXPECT_NEAR(sum * r / n / 3, r / 4, 1e-4) << kind;
  }
}

TEST(FilterTest, InverseProfilesMatchTheIntegratedProfile) {
  auto spline = Make(1, 1.5f), mitchell = Make(2, 1.5f), box = Make(0, 1.5f);
  for (const auto &row : kBSplineCdf)
    EXPECT_NEAR(spline->InvCDF(static_cast<float>(row[1])), row[0], 1e-4) << row[1];
  for (const auto &row : kMitchellThirdCdf)
    EXPECT_NEAR(mitchell->InvCDF(static_cast<float>(row[1])), row[0], 1e-4) << row[1];
  for (KcFilter *f : {spline.get(), mitchell.get()}) {
    EXPECT_EQ(f->InvCDF(0.0f), 0.0f);
    EXPECT_EQ(f->InvCDF(1.0f), 1.0f);
    // No piece fails inside (0, 1): the inverse rises and stays in [0, 1]
    // (ten Newton steps alone answer 0 for much of Mitchell's outer lobe).
    float last = 0.0f;
    for (int i = 1; i < 20000; ++i) {
      const float v = f->InvCDF(i / 20000.0f);
      ASSERT_GE(v, last - 1e-6f) << i;
      ASSERT_LE(v, 1.0f);
      last = v;
    }
  }
  // An argument above 1 is outside the profile, and the two cubics answer it differently: Mitchell
  // gives 0, the spline 1.
  EXPECT_EQ(mitchell->InvCDF(1.5f), 0.0f);  // no root in the last bracket
  EXPECT_EQ(spline->InvCDF(1.5f), 1.0f);
  EXPECT_EQ(box->InvCDF(0.37f), 0.37f);
}

// The solver passes its first argument on as u, so the root sought is sqrt(u).
float Square(float x, float u) { return x * x - u; }
float SquareDiff(float x) { return 2 * x; }

TEST(FilterTest, SafeguardedNewtonFindsBracketedRootsOnly) {
  float root = -7.0f;
  ASSERT_EQ(KcMitchellFilter::NewtonRaphsonSolver(2.0f, 0.0f, 2.0f, Square, SquareDiff, 1e-6f, &root), 1);
  EXPECT_NEAR(root, std::sqrt(2.0), 1e-6);
  // The bracket's ends may come in falling order.
  ASSERT_EQ(KcMitchellFilter::NewtonRaphsonSolver(2.0f, 2.0f, 0.0f, Square, SquareDiff, 1e-6f, &root), 1);
  EXPECT_NEAR(root, std::sqrt(2.0), 1e-6);
  root = -7.0f;
  // For u = 9 the function is -9 at 0 and -5 at 2. Without a change of sign the solver returns 0
  // and leaves the output as it was.
  EXPECT_EQ(KcMitchellFilter::NewtonRaphsonSolver(9.0f, 0.0f, 2.0f, Square, SquareDiff, 1e-6f, &root), 0);
  EXPECT_EQ(root, -7.0f);
  ASSERT_EQ(KcMitchellFilter::NewtonRaphsonSolver(4.0f, 0.0f, 2.0f, Square, SquareDiff, 1e-6f, &root), 1);
  EXPECT_EQ(root, 2.0f);  // the bracket's end is the root
}

}  // namespace
