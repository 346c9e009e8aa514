// Curve faceting judged against closed forms: circle chords within the
// sagitta asked, point counts at the minimal bisection level, an ellipse's
// chords and a helix's turns within tolerance, the stream's begin, add and
// end calls at equal ends and discontinuities, the runs kept in front of
// the eye, the depth without criteria, interrupts and a second curve.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "faceter_fixture.h"
#include "geometry/faceter/faceter_private.h"
#include "ki/faceter_curves.h"
#include "support/surfaces/analytic_curves.h"

namespace {

using velum_test::AnalyticCurve;
using velum_test::CurveDerivative;
using velum_test::CurvePoint;

constexpr double kCurvePi = std::numbers::pi;

struct Stream {
  struct Point {
    double t, p[3], tangent[3];
    float screen[4];
    char call;  // 'b', 'a' or 'e'
  };
  std::vector<Point> points;
  int begins = 0, ends = 0;
};

void Record(KtFacetData *o, char call, KtDouble t, const KtDouble p[3], const KtDouble tan[3], const KtFloat s[4]) {
  auto *st = static_cast<Stream *>(o->user);
  Stream::Point q{t, {p[0], p[1], p[2]}, {tan[0], tan[1], tan[2]}, {s[0], s[1], s[2], s[3]}, call};
  st->points.push_back(q);
  st->begins += call == 'b';
  st->ends += call == 'e';
}
void Begin(KtFacetData *o, KtDouble t, const KtDouble *, const KtDouble *p, const KtDouble *n, const KtFloat *s) {
  Record(o, 'b', t, p, n, s);
}
void Add(KtFacetData *o, KtDouble t, const KtDouble *, const KtDouble *p, const KtDouble *n, const KtFloat *s) {
  Record(o, 'a', t, p, n, s);
}
void End(KtFacetData *o, KtDouble t, const KtDouble *, const KtDouble *p, const KtDouble *n, const KtFloat *s) {
  Record(o, 'e', t, p, n, s);
}

class CurveFacets : public velum_test::FaceterFixture {
 protected:
  void SetUp() override {
    FaceterFixture::SetUp();
    out_.user = &stream_;
  }
  // Only the criteria in flags, maximum level 255 unless given.
  static KtUseableFacetRefinement Refinement(KtNat32 flags, double surf_dev = 0, double norm_dev_degrees = 0,
                                             KtNat16 max_level = 255) {
    KtUseableFacetRefinement r{};
    r.r.flags = flags | KV_FA_IN_USE_MAX_LEVEL;
    r.r.surf_dev = surf_dev * surf_dev;
    r.r.norm_dev = 1 - std::cos(norm_dev_degrees * kCurvePi / 180);
    r.r.max_level = max_level;
    return r;
  }
  KtStatus Facet(AnalyticCurve &c, const KtUseableFacetRefinement &r, double t0, double t1, KtNat32 flags = 0) {
    return KvFacetCurve(&c, nullptr, &r, flags, t0, t1, &out_, Begin, Add, End);
  }
  Stream stream_;
  KtFacetData out_{};
};

// The distance of p from the line through a and b.
double LineDistance(const double a[3], const double b[3], const double p[3]) {
  double d[3], e[3];
  for (int k = 0; k < 3; ++k) d[k] = b[k] - a[k], e[k] = p[k] - a[k];
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2], de = d[0] * e[0] + d[1] * e[1] + d[2] * e[2];
  const double ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
  return std::sqrt(std::fmax(0, ee - de * de / dd));
}

TEST_F(CurveFacets, CircleChordsMeetTheSagittaAtTheMinimalLevel) {
  struct Case {
    double radius, arc, deviation;
  } cases[] = {{1, kCurvePi / 2, 1e-2}, {1, kCurvePi / 2, 1e-5}, {10, 2 * kCurvePi, 1e-3}, {0.5, 1.0, 1e-4}, {3, 3.0, 0.2}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.radius << " " << k.arc << " " << k.deviation);
    stream_ = {};
    AnalyticCurve c = velum_test::MakeEllipse(k.radius, k.radius, 0, 2 * kCurvePi);
    ASSERT_EQ(Facet(c, Refinement(KV_FA_IN_USE_SURF_DEV, k.deviation), 0, k.arc), 0u);
    // Bisection halves the angle evenly: the first level whose sagitta r(1 - cos(theta / 2)) fits.
    int level = 0;
    while (k.radius * (1 - std::cos(k.arc / std::ldexp(1.0, level) / 2)) > k.deviation) ++level;
    ASSERT_EQ(stream_.points.size(), size_t(std::ldexp(1.0, level)) + 1);
    EXPECT_EQ(stream_.begins, 1);
    EXPECT_EQ(stream_.ends, 1);
    EXPECT_EQ(stream_.points.front().call, 'b');
    EXPECT_EQ(stream_.points.back().call, 'e');
    for (size_t i = 1; i < stream_.points.size(); ++i) {
      const double theta = stream_.points[i].t - stream_.points[i - 1].t;
      EXPECT_GT(theta, 0);
      EXPECT_LE(k.radius * (1 - std::cos(theta / 2)), k.deviation * (1 + 1e-9));
    }
  }
}

TEST_F(CurveFacets, EllipseChordsStayWithinTheDeviation) {
  for (double d : {1e-2, 1e-3, 1e-4}) {
    stream_ = {};
    AnalyticCurve c = velum_test::MakeEllipse(3, 1, 0, 2 * kCurvePi);
    ASSERT_EQ(Facet(c, Refinement(KV_FA_IN_USE_SURF_DEV, d), 0, 2 * kCurvePi), 0u);
    double worst = 0;
    for (size_t i = 1; i < stream_.points.size(); ++i) {
      const auto &a = stream_.points[i - 1], &b = stream_.points[i];
      for (int j = 1; j < 64; ++j) {
        double p[3];
        CurvePoint(c, a.t + (b.t - a.t) * j / 64, p);
        worst = std::fmax(worst, LineDistance(a.p, b.p, p));
      }
    }
    // The test measures at the parameter midpoint; the true peak lies close to it.
    EXPECT_LE(worst, d * 1.05) << d;
    EXPECT_GT(worst, d / 8) << d;  // not refined far past the need
  }
}

TEST_F(CurveFacets, HelixTurnsStayWithinTheNormalDeviation) {
  const double angle = 5;  // degrees
  AnalyticCurve c = velum_test::MakeHelix(2, 0.5, 0, 6 * kCurvePi);
  ASSERT_EQ(Facet(c, Refinement(KV_FA_IN_USE_NORM_DEV, 0, angle), 0, 6 * kCurvePi), 0u);
  ASSERT_GT(stream_.points.size(), 2u);
  // The helix turns at a constant rate: its tangent angle per parameter is closed-form.
  double d0[3];
  CurveDerivative(c, 0, d0);
  const double speed2 = d0[0] * d0[0] + d0[1] * d0[1] + d0[2] * d0[2];
  // A step dt turns the tangent by cos = (r^2 cos dt + pitch^2) / |c'|^2.
  for (size_t i = 1; i < stream_.points.size(); ++i) {
    const auto &a = stream_.points[i - 1], &b = stream_.points[i];
    const double cosine = a.tangent[0] * b.tangent[0] + a.tangent[1] * b.tangent[1] + a.tangent[2] * b.tangent[2];
    EXPECT_LT(std::acos(std::fmin(1, cosine)) * 180 / kCurvePi, angle);
    const double dt = b.t - a.t;
    const double closed_form = (4 * std::cos(dt) + 0.25) / speed2;
    EXPECT_NEAR(cosine, closed_form, 1e-12);
  }
  // Equal steps: the smallest power of two whose turn fits (level 0 compares the middle with both ends).
  int level = 1;
  while ((4 * std::cos(6 * kCurvePi / std::ldexp(1.0, level)) + 0.25) / speed2 <= std::cos(angle * kCurvePi / 180)) ++level;
  EXPECT_EQ(stream_.points.size(), size_t(std::ldexp(1.0, level)) + 1);
}

TEST_F(CurveFacets, EqualEndsGiveOneBeginAndOneEnd) {
  AnalyticCurve c = velum_test::MakeEllipse(1, 1, 0, 2 * kCurvePi);
  ASSERT_EQ(Facet(c, Refinement(KV_FA_IN_USE_SURF_DEV, 1e-3), 1.0, 1.0), 0u);
  ASSERT_EQ(stream_.points.size(), 2u);
  EXPECT_EQ(stream_.points[0].call, 'b');
  EXPECT_EQ(stream_.points[1].call, 'e');
  EXPECT_EQ(stream_.points[0].p[0], stream_.points[1].p[0]);
  EXPECT_DOUBLE_EQ(stream_.points[0].p[0], std::cos(1.0));
}

TEST_F(CurveFacets, DiscontinuitiesSplitOneStream) {
  AnalyticCurve c = velum_test::MakeEllipse(1, 1, 0, 2 * kCurvePi);
  const double disc[] = {0.0, 1.0, 2.5, 4.0};  // 0 is the start and 4 lies beyond the end
  const KtUseableFacetRefinement r = Refinement(KV_FA_IN_USE_SURF_DEV, 1e-2);
  for (bool forward : {true, false}) {
    stream_ = {};
    const double t0 = forward ? 0 : 3, t1 = forward ? 3 : 0;
    ASSERT_EQ(KvFacetDiscCurve(&c, nullptr, &r, 0, t0, t1, 4, disc, &out_, Begin, Add, End), 0u);
    EXPECT_EQ(stream_.begins, 1);
    EXPECT_EQ(stream_.ends, 1);
    EXPECT_EQ(stream_.points.front().t, t0);
    EXPECT_EQ(stream_.points.back().t, t1);
    int hits = 0;
    for (size_t i = 1; i < stream_.points.size(); ++i) {
      EXPECT_NE(stream_.points[i].t, stream_.points[i - 1].t);  // no point twice
      EXPECT_EQ(forward, stream_.points[i].t > stream_.points[i - 1].t);
      hits += stream_.points[i].t == 1.0 || stream_.points[i].t == 2.5;
    }
    EXPECT_EQ(hits, 2);
  }
}

// A view looking along y from the origin: w is y, in front beyond 0.1.
KtFacetView EyeAtOrigin() {
  KtFacetView v{};
  v.near_limit = 0.1;
  v.x_size = v.y_size = 500;
  v.depth_scale = 0;
  v.matrix[0][0] = 1;
  v.matrix[2][1] = 1;
  v.matrix[1][3] = 1;
  return v;
}

TEST_F(CurveFacets, ClippingKeepsThePartsInFront) {
  KtFacetView view = EyeAtOrigin();
  out_.view = &view;
  // Centre (0, 0.2, 0), radius 1: w = 0.2 + sin t dips behind the eye between pi and 2 pi.
  AnalyticCurve c = velum_test::MakeEllipse(1, 1, 0, 2 * kCurvePi);
  c.centre[1] = 0.2;
  KtUseableFacetRefinement r = Refinement(KV_FA_IN_USE_FLATNESS);
  r.r.flatness = 0.25;
  ASSERT_EQ(KvFacetCurve(&c, nullptr, &r, KV_FACET_CURVE_CLIP, 0, 2 * kCurvePi, &out_, Begin, Add, End), 0u);
  EXPECT_EQ(stream_.begins, 2);
  EXPECT_EQ(stream_.ends, 2);
  ASSERT_FALSE(stream_.points.empty());
  EXPECT_EQ(stream_.points.front().t, 0);
  EXPECT_EQ(stream_.points.back().t, 2 * kCurvePi);
  // Inside each run every point lies in front; the behind arc (w = 0.2 + sin t <= 0.1) is dropped.
  for (size_t i = 0; i < stream_.points.size(); ++i) {
    const auto &p = stream_.points[i];
    if (p.call == 'a') {
      EXPECT_GT(p.p[1], 0.1) << p.t;
    }
    if (p.call != 'b' && p.call != 'e') continue;
    EXPECT_GT(p.p[1], 0.0) << p.t;  // an end lies at most one chord behind the plane
  }
  for (const auto &p : stream_.points) EXPECT_FALSE(p.t > kCurvePi + 0.2 && p.t < 2 * kCurvePi - 0.2) << p.t;
}

TEST_F(CurveFacets, WithoutCriteriaTheDepthIsBounded) {
  AnalyticCurve c = velum_test::MakeEllipse(1, 1, 0, 2 * kCurvePi);
  ASSERT_EQ(Facet(c, Refinement(0), 0, 1), 0u);
  EXPECT_EQ(stream_.points.size(), (size_t(1) << KV_FACET_CURVE_UNBOUNDED_LEVEL) + 1);
  stream_ = {};
  ASSERT_EQ(Facet(c, Refinement(0, 0, 0, 6), 0, 1), 0u);
  EXPECT_EQ(stream_.points.size(), 65u);
}

int g_interrupt_calls = 0;
KtInt32 InterruptAfterTen() { return ++g_interrupt_calls > 10; }

TEST_F(CurveFacets, InterruptStopsSubdivisionAndClosesTheStream) {
  AnalyticCurve c = velum_test::MakeEllipse(1, 1, 0, 2 * kCurvePi);
  out_.interrupt = InterruptAfterTen;
  g_interrupt_calls = 0;
  ASSERT_EQ(Facet(c, Refinement(KV_FA_IN_USE_SURF_DEV, 1e-9), 0, 6), 0u);
  EXPECT_EQ(out_.state, KV_FA_STATE_STOP | KV_FA_STATE_INTERRUPTED);
  EXPECT_EQ(stream_.begins, 1);
  EXPECT_EQ(stream_.ends, 1);
  EXPECT_EQ(stream_.points.back().t, 6);
  EXPECT_LT(stream_.points.size(), 40u);
  EXPECT_EQ(out_.curve_vertices, nullptr);
}

TEST_F(CurveFacets, ASecondCurveOnTheSameOutputIsRefused) {
  AnalyticCurve c = velum_test::MakeEllipse(1, 1, 0, 2 * kCurvePi);
  int dummy = 0;
  out_.curve_vertices = reinterpret_cast<KtFreeList>(&dummy);
  EXPECT_EQ(Facet(c, Refinement(KV_FA_IN_USE_SURF_DEV, 1e-2), 0, 1), 2u);
  EXPECT_EQ(out_.state & 0x1u, 0x1u);
  EXPECT_TRUE(stream_.points.empty());
  out_.curve_vertices = nullptr;
}

}  // namespace
