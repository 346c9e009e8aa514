// Knot vectors and the B-spline basis against a published worked example,
// the interval rules and GSL's basis functions and derivatives.
#include <gsl/gsl_bspline.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "patches_fixture.h"
#include "support/diagnostics_support.h"

namespace velum_test {
namespace {

// Number of the diagnostic raised for a parameter outside the knot range; the tests below count
// its records.
constexpr KtInt32 kOutOfRange = 457;

using KnotsTest = PatchesTest;

// The worked example of the standard NURBS text, chapter 2: degree 2 on
// U = {0,0,0,1,2,3,4,4,5,5,5}, u = 2.5: span 4, N = 1/8, 6/8, 1/8.
TEST_F(KnotsTest, BasisOfThePublishedExample) {
  const double U[] = {0, 0, 0, 1, 2, 3, 4, 4, 5, 5, 5};
  // The cell goes in as the order wanted and comes back as the span, so it must be set again
  // before a call that starts without a lower basis.
  KtInt32 cell = 3;
  double N[3];
  ASSERT_EQ(KvComputeBSplineBasis(8, 3, U, 2.5, nullptr, &cell, N), N);
  // Span 4 is the interval from 2 to 3, and the three values belong to points 2, 3 and 4. N[0] is
  // (3 - 2.5)^2 / 2 = 1/8.
  EXPECT_EQ(cell, 4);
  EXPECT_DOUBLE_EQ(N[0], 1.0 / 8);
  EXPECT_DOUBLE_EQ(N[1], 6.0 / 8);
  EXPECT_DOUBLE_EQ(N[2], 1.0 / 8);
}

TEST_F(KnotsTest, IntervalsClampAndWarnOnlyPastTheTolerance) {
  DiagnosticRecorder recorder;
  // Six points of order 4 take ten knots, and the range runs from U[3] = 0 to U[6] = 3, which
  // leaves intervals 3, 4 and 5. The end value 3 belongs to interval 5. The tolerance silences the
  // warning just past an end, but does not pull 1 - 1e-12 onto the inner knot 1.
  const double U[] = {0, 0, 0, 0, 1, 2, 3, 3, 3, 3};
  const struct {
    double t;
    KtInt32 interval;
    bool warns;
  } cases[] = {{0, 3, false},   {1, 4, false},     {3, 5, false}, {3 + 1e-12, 5, false},
               {3.5, 5, true},  {-1, 3, true},     {1 - 1e-12, 3, false}, {2.5, 5, false}, {1e-300, 3, false}};
  for (const auto &c : cases) {
    // Cleared for each case, so a warning from an earlier parameter is not counted again.
    recorder.Seen().clear();
    KtInt32 i = -7;
    ASSERT_EQ(KvFindBSplineKnotInterval(6, 4, U, c.t, &i), 1u);
    EXPECT_EQ(i, c.interval) << c.t;
    EXPECT_EQ(recorder.With(kOutOfRange).size(), c.warns ? 1u : 0u) << c.t;
  }
  KtInt32 i = -7;
  EXPECT_EQ(KvFindBSplineKnotInterval(4, 4, U, 0.5, &i), 0u);  // as many points as the order
  EXPECT_EQ(i, -7);
  // Only the low 16 bits of the counts count.
  EXPECT_EQ(KvFindBSplineKnotInterval(0x10006, 0x20004, U, 1.0, &i), 1u);
  EXPECT_EQ(i, 4);
}

// Past either end the basis is the one at that end: Bernstein quadratics
// on [0, 1] give (1, 0, 0) before it and (0, 0, 1) after it, in both forms.
TEST_F(KnotsTest, BasisPastTheRangeIsTheBasisAtItsEnd) {
  DiagnosticRecorder recorder;
  const double U[] = {0, 0, 0, 1, 1, 1};
  const struct {
    double t, first, last;
  } cases[] = {{1.5, 0, 1}, {1.0, 0, 1}, {-0.5, 1, 0}, {0.0, 1, 0}};
  for (const auto &c : cases) {
    KtInt32 cell = 3;
    double N[3];
    ASSERT_NE(KvComputeBSplineBasis(3, 3, U, c.t, nullptr, &cell, N), nullptr);
    EXPECT_EQ(N[0], c.first) << c.t;
    EXPECT_EQ(N[1], 0.0) << c.t;
    EXPECT_EQ(N[2], c.last) << c.t;
    // The second form: a null fifth argument gives the basis of order 2, and passing that result
    // back raises it by one order. Between the two calls lower_cell changes from the order asked
    // for to the span found.
    KtInt32 lower_cell = 2;
    double low[2], raised[3];
    KvComputeBSplineBasis(3, 3, U, c.t, nullptr, &lower_cell, low);
    KvComputeBSplineBasis(3, 3, U, c.t, low, &lower_cell, raised);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(raised[r], N[r]) << c.t;
  }
  // Of the three calls per parameter, the two that start from a null basis warn, while the raise
  // works from the span in lower_cell. With 1.5 and -0.5 outside, that makes 2 * 2 = 4.
  EXPECT_EQ(recorder.With(kOutOfRange).size(), 4u);  // two per parameter outside, none inside
}

TEST_F(KnotsTest, SteppingByValueAndMultiplicity) {
  const double U[] = {0, 0, 0, 0, 1, 2, 3, 3, 3, 3};
  KtInt32 pos = 0;
  double value = -1;
  EXPECT_EQ(KvFindNextBSplineKnotInterval(6, 4, U, 1, &pos, &value), 1u);
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(KvFindNextBSplineKnotInterval(6, 4, U, 1, &pos, &value), 1u);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(value, 2);
  // The next distinct value is the end of the range, so there is no interval to enter: pos stays
  // at 5, yet value is still set to 3.
  EXPECT_EQ(KvFindNextBSplineKnotInterval(6, 4, U, 1, &pos, &value), 0u);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(value, 3);

  pos = 5;
  EXPECT_EQ(KvFindPrevBSplineKnotInterval(6, 4, U, 1, &pos, &value), 1u);
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(KvFindPrevBSplineKnotInterval(6, 4, U, 1, &pos, &value), 1u);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(KvFindPrevBSplineKnotInterval(6, 4, U, 1, &pos, &value), 0u);
  EXPECT_EQ(value, 0);

  const double V[] = {0, 0, 0, 0, 1, 1, 1, 2, 3, 3, 3, 3};
  pos = 0;
  EXPECT_EQ(KvFindNextBSplineKnotDisc(8, 4, V, &pos, &value), 1u);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(KvFindNextBSplineKnotDisc(8, 4, V, &pos, &value), 0u);  // 2 is a single knot

  double *discs = nullptr;
  // A knot on a bound is not counted. The caller frees the array it gets; when nothing is found,
  // the pointer is set to null.
  ASSERT_EQ(KvBSplineKnotDiscontinuities(8, 4, V, 3, 0, &discs), 1u);
  ASSERT_NE(discs, nullptr);
  EXPECT_EQ(discs[0], 1);
  KiDeallocate(discs);
  EXPECT_EQ(KvBSplineKnotDiscontinuities(8, 4, V, 1, 3, &discs), 0u);  // 1 is the lower bound
  EXPECT_EQ(discs, nullptr);
}

TEST_F(KnotsTest, CopyAndDebugLines) {
  const double U[] = {0, 0, 1, 2, 3, 4, 5, 5};
  EXPECT_EQ(KvCopyKnotVector(1, U), nullptr);
  double *copy = KvCopyKnotVector(8, U);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(std::equal(U, U + 8, copy));
  KiDeallocate(copy);
  DiagnosticRecorder recorder;
  KvDebugKnotVector(8, U);
  // Eight knots come out as two lines of three and a closing 419 line for the remaining two, whose
  // cells hold their first and last index.
  EXPECT_EQ(DiagnosticLog::Numbers(), (std::vector<KtInt32>{420, 420, 419}));
  const auto last = recorder.With(419);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].cells[0].value.i32, 6);
  EXPECT_EQ(last[0].cells[1].value.i32, 7);
}

// Random clamped knot vectors (orders 1-8, up to 20 breakpoints) against
// GSL's basis values and first derivatives, 10^4 of them.
TEST_F(KnotsTest, BasisAndDerivativesAgreeWithGsl) {
  std::mt19937 rng(118);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double worst = 0;
  for (int trial = 0; trial < 10000; ++trial) {
    const size_t k = 1 + trial % 8, nbreak = 2 + rng() % 19;
    std::vector<double> br(nbreak);
    br[0] = 0;
    // Steps of at least 0.05 keep the breakpoints distinct, so the knot differences used as
    // divisors below stay away from zero.
    for (size_t b = 1; b < nbreak; ++b) br[b] = br[b - 1] + 0.05 + unit(rng);
    gsl_bspline_workspace *w = gsl_bspline_alloc(k, nbreak);
    gsl_vector_view bv = gsl_vector_view_array(br.data(), nbreak);
    gsl_bspline_knots(&bv.vector, w);
    const size_t n = gsl_bspline_ncoeffs(w);
    std::vector<double> knots(w->knots->data, w->knots->data + n + k);
    gsl_matrix *dB = gsl_matrix_alloc(n, 2);
    for (int s = 0; s < 4; ++s) {
      const double t = br.back() * unit(rng);
      gsl_bspline_deriv_eval(t, 1, dB, w);
      double N[8], low[8], dN[8];
      KtInt32 cell = static_cast<KtInt32>(k);
      ASSERT_NE(KvComputeBSplineBasis(n, k, knots.data(), t, nullptr, &cell, N), nullptr);
      const KtInt32 span = cell;
      // First derivative from the order k-1 basis raised in place.
      std::fill(dN, dN + 8, 0.0);
      if (k >= 2) {
        KtInt32 lower_cell = static_cast<KtInt32>(k - 1);
        KvComputeBSplineBasis(n, k, knots.data(), t, nullptr, &lower_cell, low);
        ASSERT_EQ(lower_cell, span);
        double raised[8];
        KvComputeBSplineBasis(n, k, knots.data(), t, low, &lower_cell, raised);
        for (size_t r = 0; r < k; ++r) ASSERT_NEAR(raised[r], N[r], 1e-15);
        for (size_t r = 0; r < k; ++r) {
          // Index of the point that N[r] belongs to: with span 4 and order 3, r = 0 gives point 2.
          // The lower basis starts one point later, so low[r - 1] is the order k-1 function of
          // point i and low[r] that of point i + 1. The guards on r keep both reads inside low and
          // skip end terms whose knot difference can be zero.
          const KtInt32 i = span - static_cast<KtInt32>(k) + 1 + static_cast<KtInt32>(r);
          const double a = r >= 1 ? low[r - 1] / (knots[i + k - 1] - knots[i]) : 0.0;
          const double b = r + 1 < k ? low[r] / (knots[i + k] - knots[i + 1]) : 0.0;
          dN[r] = (k - 1) * (a - b);
        }
      }
      for (size_t i = 0; i < n; ++i) {
        // GSL returns all n functions, the engine just the k that can be nonzero on the span; the
        // others are compared with zero.
        const KtInt32 r = static_cast<KtInt32>(i) - (span - static_cast<KtInt32>(k) + 1);
        const bool active = r >= 0 && r < static_cast<KtInt32>(k);
        const double v = active ? N[r] : 0.0, d = active ? dN[r] : 0.0;
        worst = std::max(worst, std::fabs(v - gsl_matrix_get(dB, i, 0)));
        ASSERT_NEAR(v, gsl_matrix_get(dB, i, 0), 1e-13) << trial << " " << i;
        ASSERT_NEAR(d, gsl_matrix_get(dB, i, 1), 1e-13 * (1 + std::fabs(d))) << trial << " " << i;
      }
    }
    gsl_matrix_free(dB);
    gsl_bspline_free(w);
  }
  RecordProperty("worst", std::to_string(worst));
}

}  // namespace
}  // namespace velum_test
