// B-spline patches: points and derivatives against tensor sums of GSL's
// basis functions, the rational circle swept into a cylinder, knot
// insertion against de Casteljau and the unrefined surface, bounds over
// boxes of the eighths grid, and the bounds cache across threads.
#include <gsl/gsl_bspline.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <random>
#include <vector>

#include "ki/context.h"
#include "ki/thread.h"
#include "patches_fixture.h"

namespace velum_test {
namespace {

using BSplineTest = PatchesTest;

// One direction as GSL sees it: clamped knots over breakpoints.
struct GslDir {
  // k is the order and n the number of basis functions, which is breakpoints + k - 2. The
  // workspace w is freed by the destructor, so a GslDir must not be copied.
  size_t k, n;
  gsl_bspline_workspace *w;
  std::vector<double> knots;
  GslDir(size_t order, const std::vector<double> &breaks) : k(order) {
    w = gsl_bspline_alloc(order, breaks.size());
    // The view borrows the breakpoints without copying them, which is enough because the knots are
    // computed from it inside this constructor.
    gsl_vector_const_view bv = gsl_vector_const_view_array(breaks.data(), breaks.size());
    gsl_bspline_knots(&bv.vector, w);
    n = gsl_bspline_ncoeffs(w);
    // The n + k knots are kept so that the patch under test gets exactly the knots GSL uses.
    // Breakpoints 0, 0.4, 1 at order 3 give n = 4 and the seven knots 0 0 0 0.4 1 1 1.
    knots.assign(w->knots->data, w->knots->data + n + k);
  }
  ~GslDir() { gsl_bspline_free(w); }
  // N, N', N'' of every function at t.
  std::vector<std::array<double, 3>> Eval(double t) const {
    // One row per basis function and one column per derivative order 0 to 2. Although Eval is
    // const, GSL works in the scratch space of w, so two threads must not evaluate the same GslDir
    // at once.
    gsl_matrix *m = gsl_matrix_alloc(n, 3);
    gsl_bspline_deriv_eval(t, 2, m, w);
    std::vector<std::array<double, 3>> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = {gsl_matrix_get(m, i, 0), gsl_matrix_get(m, i, 1), gsl_matrix_get(m, i, 2)};
    gsl_matrix_free(m);
    return out;
  }
};

// P, Pu, Pv, Puu, Puv, Pvv of a tensor patch from GSL's basis (quotient rule when rational).
std::array<std::array<double, 3>, 6> Reference(const GslDir &u, const GslDir &v, const std::vector<double> &pts,
                                               bool rational, double s, double t) {
  const auto Nu = u.Eval(s), Nv = v.Eval(t);
  // Derivative orders in u and v for each of the six outputs. Entry 4 is (1, 1), so Puv sums the
  // products of first derivatives N'(s) N'(t).
  const int du[6] = {0, 1, 0, 2, 1, 0}, dv[6] = {0, 0, 1, 0, 1, 2};
  double h[6][4] = {};
  const size_t stride = rational ? 4 : 3;
  for (size_t j = 0; j < v.n; ++j)
    for (size_t i = 0; i < u.n; ++i) {
      // The net is stored with u running fastest: point (i, j) starts at (j * u.n + i) * stride.
      // Swapping the two would transpose the surface.
      const double *q = &pts[(j * u.n + i) * stride];
      for (int d = 0; d < 6; ++d) {
        const double b = Nu[i][du[d]] * Nv[j][dv[d]];
        for (size_t c = 0; c < stride; ++c) h[d][c] += b * q[c];
      }
    }
  std::array<std::array<double, 3>, 6> o{};
  for (int c = 0; c < 3; ++c) {
    if (!rational) {
      // Without weights the tensor sums are already the point and its derivatives.
      for (int d = 0; d < 6; ++d) o[d][c] = h[d][c];
      continue;
    }
    // The sums hold A = wP and the derivatives of A and w. Differentiating gives Au = wu P + w Pu,
    // which is solved for Pu; the order of the steps matters because each derivative needs the
    // lower ones.
    const double w = h[0][3], P = h[0][c] / w;
    const double Pu = (h[1][c] - h[1][3] * P) / w, Pv = (h[2][c] - h[2][3] * P) / w;
    o[0][c] = P;
    o[1][c] = Pu;
    o[2][c] = Pv;
    // From Auu = wuu P + 2 wu Pu + w Puu.
    o[3][c] = (h[3][c] - h[3][3] * P - 2 * h[1][3] * Pu) / w;
    // In the mixed case the doubled term splits in two: Auv = wuv P + wu Pv + wv Pu + w Puv.
    o[4][c] = (h[4][c] - h[4][3] * P - h[1][3] * Pv - h[2][3] * Pu) / w;
    o[5][c] = (h[5][c] - h[5][3] * P - 2 * h[2][3] * Pv) / w;
  }
  return o;
}

// Gives count strictly increasing values starting at 0, with gaps between 0.1 and 1, so no knot
// span is empty or tiny. Draws advance the shared generator, so moving a call changes the data of
// every later one.
std::vector<double> Breaks(std::mt19937 &rng, size_t count) {
  std::uniform_real_distribution<double> unit(0.1, 1.0);
  std::vector<double> b(count, 0.0);
  for (size_t i = 1; i < count; ++i) b[i] = b[i - 1] + unit(rng);
  return b;
}

// Homogeneous control points (w*x, w*y, w*z, w) or plain ones.
std::vector<double> Net(std::mt19937 &rng, size_t count, bool rational) {
  // Weights stay between 0.5 and 2. Basis functions are nonnegative and sum to one, so the
  // denominator stays in that range too and never nears zero.
  std::uniform_real_distribution<double> coord(-2.0, 2.0), weight(0.5, 2.0);
  std::vector<double> pts;
  for (size_t i = 0; i < count; ++i) {
    const double w = rational ? weight(rng) : 1.0;
    // Multiplying by the weight keeps the projected control point inside [-2, 2] whatever weight
    // was drawn.
    for (int c = 0; c < 3; ++c) pts.push_back(coord(rng) * (rational ? w : 1.0));
    if (rational) pts.push_back(w);
  }
  return pts;
}

// Rows are P, Pu, Pv, Puu, Puv, Pvv, the same order Reference returns, so the two can be compared
// index by index.
struct Eval6 {
  double o[6][3];
};
Eval6 Derivs2(const KtPatchFuncs *f, KtBSplinePatch *p, double s, double t) {
  Eval6 e{};
  const double uv[2] = {s, t};
  // A nonfatal check is required here: ASSERT macros cannot be used in a function that returns a
  // value. The result starts zeroed, so a failed call still hands back defined numbers.
  EXPECT_EQ(f->derivs2(p, uv, e.o[0], e.o[1], e.o[2], e.o[3], e.o[4], e.o[5]), 0u);
  return e;
}

// 200 random patches, orders 2-6 in each direction, a third rational.
TEST_F(BSplineTest, PointsAndDerivativesAgreeWithGslTensorSums) {
  const KtPatchFuncs *f = KvBSplinePatchFuncs();
  ASSERT_NE(f, nullptr);
  std::mt19937 rng(24);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    // The two orders step through all 25 pairs from 2 to 6 every 25 trials; trial 7 gives ku = 4
    // and kv = 3. As 25 is not a multiple of 3, each pair comes up both rational and plain over
    // the 200 trials.
    const size_t ku = 2 + trial % 5, kv = 2 + (trial / 5) % 5;
    const bool rational = trial % 3 == 0;
    // Between 2 and 6 breakpoints, so one to five spans in each direction. The ends are clamped at
    // 0 and at the last breakpoint, which is the range sampled below.
    GslDir u(ku, Breaks(rng, 2 + rng() % 5)), v(kv, Breaks(rng, 2 + rng() % 5));
    const auto pts = Net(rng, u.n * v.n, rational);
    PatchHolder hold{MakePatch(u.n, ku, u.knots, v.n, kv, v.knots, pts, rational)};
    ASSERT_NE(hold.p, nullptr);
    for (int s = 0; s < 5; ++s) {
      const double a = u.knots.back() * unit(rng), b = v.knots.back() * unit(rng);
      const auto ref = Reference(u, v, pts, rational, a, b);
      const Eval6 got = Derivs2(f, hold.p, a, b);
      // The tolerance is relative for large values and absolute near zero, because second
      // derivatives over short spans can be large.
      for (int d = 0; d < 6; ++d)
        for (int c = 0; c < 3; ++c)
          ASSERT_NEAR(got.o[d][c], ref[d][c], 1e-11 * (1 + std::fabs(ref[d][c])))
              << "trial " << trial << " derivative " << d << " axis " << c;
      double p[3], pu[3], pv[3];
      const double uv[2] = {a, b};
      ASSERT_EQ(f->derivs1(hold.p, uv, p, pu, pv), 0u);
      // This call overwrites p, so the loop checks the position from point together with the first
      // derivatives from derivs1.
      ASSERT_EQ(f->point(hold.p, uv, p), 0u);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(p[c], ref[0][c], 1e-12 * (1 + std::fabs(ref[0][c])));
        EXPECT_NEAR(pu[c], ref[1][c], 1e-11 * (1 + std::fabs(ref[1][c])));
        EXPECT_NEAR(pv[c], ref[2][c], 1e-11 * (1 + std::fabs(ref[2][c])));
      }
    }
  }
}

// The 9-point rational quadratic circle swept along z into a unit cylinder.
std::vector<double> CylinderNet() {
  const double h = std::sqrt(0.5);
  const double xy[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  std::vector<double> pts;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 9; ++i) {
      // Odd entries are the corners of the enclosing square and take the weight sqrt(0.5); even
      // entries lie on the circle and take 1.
      const double w = i % 2 ? h : 1.0;
      pts.insert(pts.end(), {xy[i][0] * w, xy[i][1] * w, double(j) * w, w});
    }
  return pts;
}
const std::vector<double> kCircleKnots = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};

TEST_F(BSplineTest, RationalCircleSweepsAnExactCylinder) {
  const KtPatchFuncs *f = KvBSplinePatchFuncs();
  // Order 2 with two rows makes v linear, from z = 0 to z = 1, so z must equal v.
  PatchHolder hold{MakePatch(9, 3, kCircleKnots, 2, 2, {0, 0, 1, 1}, CylinderNet(), true)};
  ASSERT_NE(hold.p, nullptr);
  // Steps of 1/64 put samples exactly on the double knots (16 / 64 = 0.25) as well as between
  // them.
  for (int i = 0; i <= 64; ++i)
    for (int j = 0; j <= 4; ++j) {
      const double uv[2] = {i / 64.0, j / 4.0};
      double p[3], pu[3], pv[3];
      ASSERT_EQ(f->derivs1(hold.p, uv, p, pu, pv), 0u);
      EXPECT_NEAR(std::hypot(p[0], p[1]), 1.0, 1e-14) << uv[0];
      EXPECT_NEAR(p[2], uv[1], 1e-14);
      // The cross product of Pu and Pv is the normal. On an upright unit cylinder it has no z part
      // and is parallel to (x, y).
      const double n[3] = {pu[1] * pv[2] - pu[2] * pv[1], pu[2] * pv[0] - pu[0] * pv[2], pu[0] * pv[1] - pu[1] * pv[0]};
      const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // Guards the divisions by len below: a collapsed derivative stops the test here.
      ASSERT_GT(len, 0.1);
      EXPECT_NEAR(n[2] / len, 0.0, 1e-14);
      // The absolute value accepts a normal pointing in or out. The radius is 1, so p needs no
      // scaling for the dot product.
      EXPECT_NEAR(std::fabs(n[0] * p[0] + n[1] * p[1]) / len, 1.0, 1e-13);  // radial
    }
  // The net is straight across each double knot: no crease survives.
  double u_discs[] = {0.25, 0.5, 0.75};
  KtNat32 nu = 3, nv = 0;
  const double range[4] = {0, 1, 0, 1};
  // nu goes in as the number of candidate values in u_discs and comes back as the number that are
  // real creases. There are no candidates in v, so its array may be null.
  KvCheckPatchDiscontinuities(hold.p, range, &nu, u_discs, &nv, nullptr);
  EXPECT_EQ(nu, 0u);
}

// A cubic Bezier direction split at 0.5 gives the de Casteljau halves.
// Parameters past the range answer the boundary point, not the rational
// polynomial continued: on the cylinder, the corners (1, 0, 0) and (1, 0, 1).
TEST_F(BSplineTest, PointsPastTheRangeAreTheBoundaryPoints) {
  const KtPatchFuncs *f = KvBSplinePatchFuncs();
  PatchHolder hold{MakePatch(9, 3, kCircleKnots, 2, 2, {0, 0, 1, 1}, CylinderNet(), true)};
  ASSERT_NE(hold.p, nullptr);
  // Each outside pair is followed by the corner it must match. The circle closes, so u = 0 and u =
  // 1 share x and y, and z tells which v end was used.
  const struct {
    double u, v, z;
  } cases[] = {{1.5, 2.0, 1}, {1.0, 1.0, 1}, {-0.5, -1.0, 0}, {0.0, 0.0, 0}};
  for (const auto &c : cases) {
    double p[3];
    const double uv[2] = {c.u, c.v};
    ASSERT_EQ(f->point(hold.p, uv, p), 0u);
    EXPECT_NEAR(p[0], 1, 1e-14) << c.u;
    EXPECT_NEAR(p[1], 0, 1e-14) << c.u;
    EXPECT_NEAR(p[2], c.z, 1e-14) << c.u;
    // derivs2 has to hold the parameters to the range in the same way as point does.
    const Eval6 e = Derivs2(f, hold.p, c.u, c.v);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(e.o[0][a], p[a], 1e-14) << c.u;
  }
}

TEST_F(BSplineTest, SplittingABezierDirectionGivesTheDeCasteljauHalves) {
  const std::vector<double> P = {0, 0, 0, 1, 2, 0, 3, 3, 1, 4, 0, 2};  // 4 points in u
  // The second row is the first one raised by 5 in z. The loop runs over P rather than r, because
  // r grows while it is being filled.
  const std::vector<double> rows = [&] {
    std::vector<double> r = P;
    for (size_t i = 0; i < P.size(); i += 3) r.insert(r.end(), {P[i], P[i + 1], P[i + 2] + 5});
    return r;
  }();
  PatchHolder src{MakePatch(4, 4, {0, 0, 0, 0, 1, 1, 1, 1}, 2, 2, {0, 0, 1, 1}, rows)};
  PatchHolder out{KvBSplinePatchAllocate()};
  // The last argument picks the direction, 1 for u. The value 0.5 is inserted up to the order,
  // four times, which adds four points to the original four and separates the curve into two
  // Bezier halves.
  ASSERT_EQ(KvBSplineRefine(src.p, out.p, 0.5, 1), 0u);
  ASSERT_EQ(out.p->patch.nu, 8);
  EXPECT_EQ(std::vector<double>(out.p->u_knots, out.p->u_knots + 12),
            (std::vector<double>{0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 1}));
  // de Casteljau at 0.5
  double b[4][4][3];
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) b[0][i][c] = P[i * 3 + c];
  // Level r holds midpoints of level r - 1. In x, 0 1 3 4 becomes 0.5 2 3.5, then 1.25 2.75, then
  // 2.
  for (int r = 1; r < 4; ++r)
    for (int i = 0; i + r < 4; ++i)
      for (int c = 0; c < 3; ++c) b[r][i][c] = 0.5 * (b[r - 1][i][c] + b[r - 1][i + 1][c]);
  // The left half takes the first entry of each level and the right half the last entries in
  // reverse. The split point b[3][0] ends one half and starts the other, so x reads 0, 0.5, 1.25,
  // 2, 2, 2.75, 3.5, 4.
  const double *expect[8] = {b[0][0], b[1][0], b[2][0], b[3][0], b[3][0], b[2][1], b[1][2], b[0][3]};
  for (int i = 0; i < 8; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.p->patch.points[i * 3 + c], expect[i][c], 1e-15) << i;
  // At full multiplicity already: nothing changes.
  PatchHolder again{KvBSplinePatchAllocate()};
  ASSERT_EQ(KvBSplineRefine(src.p, again.p, 1.0, 1), 0u);
  EXPECT_EQ(again.p->patch.nu, 4);
  // Outside the range: refused.
  PatchHolder outside{KvBSplinePatchAllocate()};
  EXPECT_EQ(KvBSplineRefine(src.p, outside.p, 1.5, 1), KI_STATUS_ERROR_BAD_ARGUMENT);

  // The middle segment keeps its parameters, whichever way the bounds come.
  for (auto [a, c] : {std::pair{0.25, 0.75}, std::pair{0.75, 0.25}}) {
    PatchHolder work{KvBSplinePatchAllocate()}, seg{KvBSplinePatchAllocate()};
    ASSERT_EQ(KvBSplineExtractPatchSeg(src.p, work.p, seg.p, a, c, 1), 0u);
    ASSERT_EQ(seg.p->patch.nu, 4);
    // The segment's knots stay at 0.25 and 0.75 instead of being rescaled to 0 and 1. That is why
    // the same uv can be evaluated on both patches below.
    EXPECT_EQ(std::vector<double>(seg.p->u_knots, seg.p->u_knots + 8),
              (std::vector<double>{0.25, 0.25, 0.25, 0.25, 0.75, 0.75, 0.75, 0.75}));
    double p0[3], p1[3];
    const double uv[2] = {0.5, 0.3};
    ASSERT_EQ(KvBSplinePatchFuncs()->point(src.p, uv, p0), 0u);
    ASSERT_EQ(KvBSplinePatchFuncs()->point(seg.p, uv, p1), 0u);
    for (int c2 = 0; c2 < 3; ++c2) EXPECT_NEAR(p0[c2], p1[c2], 1e-14);
  }
  PatchHolder w2{KvBSplinePatchAllocate()}, s2{KvBSplinePatchAllocate()};
  // Equal bounds leave an empty segment. This is reported as a failure, a different status from
  // the bad argument for a value outside the range.
  EXPECT_EQ(KvBSplineExtractPatchSeg(src.p, w2.p, s2.p, 0.5, 0.5, 1), KI_STATUS_FAIL);
}

// Many values at once in either direction: the refined surface is the
// same surface at 10^3 points.
TEST_F(BSplineTest, MultipleRefinementKeepsTheSurface) {
  std::mt19937 rng(7);
  // Ten knots are six points plus order 4; the interior values 1 and 2 each appear once.
  const std::vector<double> U = {0, 0, 0, 0, 1, 2, 3, 3, 3, 3};
  GslDir v(3, {0, 0.4, 1.0});
  const auto pts = Net(rng, 6 * v.n, true);
  PatchHolder src{MakePatch(6, 4, U, v.n, 3, v.knots, pts, true)};
  PatchHolder ru{KvBSplinePatchAllocate()}, rv{KvBSplinePatchAllocate()};
  const double uvals[] = {1, 2};
  KtInt32 idx[2] = {-1, -1};
  ASSERT_EQ(KvBSplinePatchMultipleRefine(src.p, ru.p, idx, uvals, 2, 1), 0u);
  // Values 1 and 2 each need three more knots to reach multiplicity 4, so 6 + 3 + 3 = 12 points.
  EXPECT_EQ(ru.p->patch.nu, 12);
  // The refined knots are four each of 0, 1, 2 and 3, so the run of 1 starts at index 4 and the
  // run of 2 at index 8.
  EXPECT_EQ(idx[0], 4);
  EXPECT_EQ(idx[1], 8);
  const double vvals[] = {0.1, 0.4, 0.7};
  ASSERT_EQ(KvBSplinePatchMultipleRefine(ru.p, rv.p, nullptr, vvals, 3, 0), 0u);
  // At order 3 the new values 0.1 and 0.7 each take three insertions, but 0.4 is already a knot
  // once and takes two: 4 + 3 + 2 + 3 = 12. This call also shows that the index array may be null.
  EXPECT_EQ(rv.p->patch.nv, v.n + 3 + 2 + 3);
  std::uniform_real_distribution<double> su(0, 3), sv(0, 1);
  const KtPatchFuncs *f = KvBSplinePatchFuncs();
  for (int s = 0; s < 1000; ++s) {
    // The ranges match the knots, 0 to 3 in u and 0 to 1 in v. Source and twice refined patch are
    // compared directly, so errors from both refinements add up here.
    const double uv[2] = {su(rng), sv(rng)};
    double a[3], b[3];
    ASSERT_EQ(f->point(src.p, uv, a), 0u);
    ASSERT_EQ(f->point(rv.p, uv, b), 0u);
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(a[c], b[c], 1e-13 * (1 + std::fabs(a[c])));
  }
}

TEST_F(BSplineTest, LowOrdersHaveZeroDerivativesAndHighOrdersGrowTheScratch) {
  const KtPatchFuncs *f = KvBSplinePatchFuncs();
  // order 1 in u (3 constant strips), order 2 in v
  std::vector<double> pts;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) pts.insert(pts.end(), {double(i), double(j) * 2, double(i * j)});
  PatchHolder low{MakePatch(3, 1, {0, 1, 2, 3}, 2, 2, {0, 0, 1, 1}, pts)};
  // u = 1.5 lies in the second strip, so x is 1. Order 1 has no slope in u, which makes Pu and Puv
  // exactly zero, and a linear v direction makes Pvv exactly zero.
  const Eval6 e = Derivs2(f, low.p, 1.5, 0.5);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(e.o[1][c], 0.0);  // Pu
    EXPECT_EQ(e.o[5][c], 0.0);  // Pvv
    EXPECT_EQ(e.o[4][c], 0.0);  // Puv
  }
  EXPECT_EQ(e.o[0][0], 1.0);
  EXPECT_NEAR(e.o[2][1], 2.0, 1e-15);
  // order 60 in u: a Bezier curve of x = u exactly (points at i / 59)
  const size_t k = 60;
  std::vector<double> knots(2 * k, 0.0);
  std::fill(knots.begin() + k, knots.end(), 1.0);
  std::vector<double> line;
  for (int j = 0; j < 2; ++j)
    for (size_t i = 0; i < k; ++i) line.insert(line.end(), {double(i) / (k - 1), double(j), 0});
  PatchHolder high{MakePatch(k, k, knots, 2, 2, {0, 0, 1, 1}, line)};
  const Eval6 h = Derivs2(f, high.p, 0.3, 0.5);
  // Tolerances widen with each derivative, as it brings in another factor of the degree: 59 for
  // the first and 59 * 58 = 3422 for the second.
  EXPECT_NEAR(h.o[0][0], 0.3, 1e-13);
  EXPECT_NEAR(h.o[1][0], 1.0, 1e-10);
  EXPECT_NEAR(h.o[3][0], 0.0, 1e-7);
}

// Bounds of boxes on the eighths grid hold every sampled point and stay
// close to the sampled extremes; other boxes are refused.
TEST_F(BSplineTest, BoundsHoldTheSurfaceOverGridBoxes) {
  const KtPatchFuncs *f = KvBSplinePatchFuncs();
  std::mt19937 rng(3);
  // Largest overshoot of any box so far, as a fraction of the sampled size of its surface piece.
  double worst = 0;
  for (int trial = 0; trial < 12; ++trial) {
    const bool rational = trial % 2;
    GslDir u(3 + trial % 3, Breaks(rng, 3)), v(2 + trial % 4, Breaks(rng, 4));
    PatchHolder hold{MakePatch(u.n, u.k, u.knots, v.n, v.k, v.knots, Net(rng, u.n * v.n, rational), rational)};
    const double U = u.knots.back(), V = v.knots.back();
    // Box edges in eighths of the range: 3, 4, 5, 8 means u from 3/8 to 4/8 and v from 5/8 to the
    // end. Both the whole patch and small inner boxes are covered.
    for (auto [a0, a1, b0, b1] : {std::array{0, 8, 0, 8}, std::array{3, 4, 5, 8}, std::array{1, 2, 6, 7}}) {
      const double box[4] = {U * a0 / 8, U * a1 / 8, V * b0 / 8, V * b1 / 8};
      KtBounds bd;
      ASSERT_EQ(f->bounds(hold.p, box, &bd), 0u);
      double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
      for (int i = 0; i <= 40; ++i)
        for (int j = 0; j <= 40; ++j) {
          const double uv[2] = {box[0] + (box[1] - box[0]) * i / 40, box[2] + (box[3] - box[2]) * j / 40};
          double p[3];
          ASSERT_EQ(f->point(hold.p, uv, p), 0u);
          for (int c = 0; c < 3; ++c) {
            // The bounds are floats and the points doubles, so a limit rounded to the nearest
            // float could cut off a point lying right on it. Containment is checked with no
            // tolerance.
            ASSERT_GE(p[c], bd.v[2 * c]);
            ASSERT_LE(p[c], bd.v[2 * c + 1]);
            lo[c] = std::min(lo[c], p[c]);
            hi[c] = std::max(hi[c], p[c]);
          }
        }
      double extent = 0, excess = 0;
      for (int c = 0; c < 3; ++c) {
        extent = std::max(extent, hi[c] - lo[c]);
        // Dividing by the largest extent rather than by each axis's own keeps a nearly flat axis
        // from blowing up the ratio.
        excess = std::max({excess, lo[c] - bd.v[2 * c], bd.v[2 * c + 1] - hi[c]});
      }
      worst = std::max(worst, excess / extent);
    }
  }
  EXPECT_LT(worst, 0.25);  // the hull of a refined piece, a few times the sample spacing
  RecordProperty("worst_excess", std::to_string(worst));
  PatchHolder hold{MakePatch(9, 3, kCircleKnots, 2, 2, {0, 0, 1, 1}, CylinderNet(), true)};
  KtBounds bd;
  // In eighths, 0.3 is 2.4 and off the grid, while 0.375 is exactly 3.
  const double off[4] = {0.3, 1, 0, 1}, on[4] = {0.375, 1, 0, 1};
  EXPECT_EQ(f->bounds(hold.p, off, &bd), KI_STATUS_FAIL);
  EXPECT_EQ(f->bounds(hold.p, on, &bd), 0u);
  const double all[4] = {0, 1, 0, 1};
  ASSERT_EQ(f->bounds(hold.p, all, &bd), 0u);
  EXPECT_FLOAT_EQ(bd.v[0], -1.0f);
  EXPECT_FLOAT_EQ(bd.v[1], 1.0f);
  EXPECT_FLOAT_EQ(bd.v[5], 1.0f);
}

// Patches destroyed and remade at the same address on 8 threads never get
// another patch's cached bounds.
void *BoundsWorker(void *arg) {
  auto *failures = static_cast<std::atomic<int> *>(arg);
  // Each worker copies the context before its other engine calls and destroys the copy at the end.
  // If copying fails there is nothing to destroy, so it counts one failure and leaves.
  if (KiContextCopy() != 0) {
    ++*failures;
    return nullptr;
  }
  const KtPatchFuncs *f = KvBSplinePatchFuncs();
  for (int round = 0; round < 40; ++round) {
    // Every round is a flat square at its own height, so bounds left over from an earlier patch
    // show at once: round 5 must report z = 5, not 4. Small whole numbers are exact in float,
    // which allows the exact comparison.
    const double z = round;
    std::vector<double> pts;
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) pts.insert(pts.end(), {double(i), double(j), z});
    KtBSplinePatch *p = MakePatch(2, 2, {0, 0, 1, 1}, 2, 2, {0, 0, 1, 1}, pts);
    KtBounds bd{};
    const double box[4] = {0, 1, 0, 1};
    // Problems are added to the atomic counter and judged on the main thread. The null test comes
    // first, so bounds is not called without a patch.
    if (!p || f->bounds(p, box, &bd) != 0 || bd.v[4] != float(z) || bd.v[5] != float(z)) ++*failures;
    if (p) KvBSplinePatchDestroy(p);
  }
  KiContextDestroy();
  return nullptr;
}

TEST_F(BSplineTest, ReusedAddressesNeverGetOldBounds) {
  std::atomic<int> failures{0};
  std::vector<KtThread> threads;
  for (int t = 0; t < 8; ++t) threads.push_back(KiThreadCreate(BoundsWorker, &failures, nullptr));
  for (KtThread t : threads) {
    ASSERT_NE(t, nullptr);
    KiThreadJoin(t, nullptr);
  }
  // Read after the joins, so the count covers all 40 rounds of each of the eight workers.
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace velum_test
