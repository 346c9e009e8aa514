// 2-D B-spline trimming curves against closed forms: a quadratic Bezier arc,
// the nine-point rational quadratic circle (on the circle, arc length 2 pi r
// by Gauss-Legendre), weights of one against the polynomial curve, order 1,
// a high order that grows the scratch, and the object-stream form made here
// from its layout with crafted forms refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ki/object_io_types.h"
#include "ki/object_stream.h"
#include "ki/object_stream_ids.h"
#include "ki/stream.h"
#include "ki/surfaces.h"
#include "patches_fixture.h"

namespace velum_test {
namespace {

// Destroys the curve when the test scope ends, also after a failed ASSERT. Null is allowed, so the
// result of a refused read can be held and then checked.
struct CurveHolder {
  KtBSplineCurve2d *c;
  ~CurveHolder() {
    if (c) KvBSplineCurve2dDestroy(c);
  }
};

using BSplineCurve2dTest = PatchesTest;

// The circle of radius r as 9 homogeneous points over knots 0 0 0 .25 .25 .5 .5 .75 .75 1 1 1.
std::vector<double> CurveCirclePoints(double r) {
  // The middle weight of a quarter arc is cos 45° = sqrt(0.5). The rows below are x, y and weight
  // for the unit circle, with the weight w on the corners of the enclosing square.
  const double w = std::sqrt(0.5);
  const double xy[9][3] = {{1, 0, 1},   {1, 1, w},  {0, 1, 1},  {-1, 1, w}, {-1, 0, 1},
                           {-1, -1, w}, {0, -1, 1}, {1, -1, w}, {1, 0, 1}};
  std::vector<double> out;
  // Only x and y are scaled by r and by the weight; the third number stays the bare weight. For r
  // = 2 the corner (1, 1) becomes about 1.414, 1.414, 0.707.
  for (const auto &p : xy) out.insert(out.end(), {r * p[0] * p[2], r * p[1] * p[2], p[2]});
  return out;
}
// Nine points of order 3 need 9 + 3 = 12 knots. Each double knot inside joins two quarter arcs,
// and the triple ends make the curve start and finish on its end points.
const std::vector<double> kCurveCircleKnots = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};

TEST_F(BSplineCurve2dTest, QuadraticArcAndOrderOneMatchTheirClosedForms) {
  const KtDouble knots[6] = {0, 0, 0, 1, 1, 1}, pts[6] = {0, 0, 1, 1, 2, 0};
  // The arguments are the rational flag, the point count, the order, then knots and points. With
  // the flag at 0 the points come in as plain x, y pairs.
  CurveHolder h{KvBSplineCurve2dCreate(0, 3, 3, knots, pts)};
  ASSERT_NE(h.c, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.c->points[3 * i + 2], 1.0);  // stored with weight 1
  const KtCurve2dFuncs *f = KvBSplineCurve2dFuncs();
  EXPECT_EQ(f->copy(h.c), nullptr);
  for (double t : {0.0, 0.1, 0.5, 0.77, 1.0}) {  // (2t, 2t(1-t)), derivative (2, 2-4t)
    KtDouble p[2], d[2], q[2];
    ASSERT_EQ(f->deriv(h.c, t, p, d), 0u);
    ASSERT_EQ(f->point(h.c, t, q), 0u);
    EXPECT_NEAR(p[0], 2 * t, 1e-14);
    EXPECT_NEAR(p[1], 2 * t * (1 - t), 1e-14);
    EXPECT_NEAR(d[0], 2, 1e-14);
    EXPECT_NEAR(d[1], 2 - 4 * t, 1e-14);
    // Compared exactly, so point and deriv have to produce the same bits for the position, not
    // merely close values.
    EXPECT_EQ(q[0], p[0]);
    EXPECT_EQ(q[1], p[1]);
  }
  // weights of one: the same curve
  const KtDouble hp[9] = {0, 0, 1, 1, 1, 1, 2, 0, 1};
  // With weights of one the denominator is 1 and its derivative 0, so the quotient rule reduces to
  // the polynomial curve.
  CurveHolder r{KvBSplineCurve2dCreate(1, 3, 3, knots, hp)};
  ASSERT_NE(r.c, nullptr);
  KtDouble p1[2], d1[2], p2[2], d2[2];
  f->deriv(h.c, 0.3, p1, d1);
  f->deriv(r.c, 0.3, p2, d2);
  EXPECT_NEAR(p1[0], p2[0], 1e-15);
  EXPECT_NEAR(d1[1], d2[1], 1e-14);
  // order 1: the interval's control point, no derivative
  const KtDouble k1[3] = {0, 1, 2}, s1[4] = {5, 6, 7, 8};
  // Two points of order 1 take 2 + 1 knots and give two constant pieces. The parameter 1.5 lies
  // between knots 1 and 2, so the second point (7, 8) answers.
  CurveHolder o{KvBSplineCurve2dCreate(0, 2, 1, k1, s1)};
  ASSERT_NE(o.c, nullptr);
  KtDouble p[2], d[2];
  f->deriv(o.c, 1.5, p, d);
  EXPECT_EQ(p[0], 7);
  EXPECT_EQ(p[1], 8);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[1], 0);
}

// A trimming curve asked past its range answers its end points and their
// derivatives, not the polynomial continued: (2t, 2t(1-t)) on [0, 1].
TEST_F(BSplineCurve2dTest, ParametersPastTheRangeGiveTheEndPoints) {
  const KtDouble knots[6] = {0, 0, 0, 1, 1, 1}, pts[6] = {0, 0, 1, 1, 2, 0};
  CurveHolder h{KvBSplineCurve2dCreate(0, 3, 3, knots, pts)};
  ASSERT_NE(h.c, nullptr);
  const KtCurve2dFuncs *f = KvBSplineCurve2dFuncs();
  // Each outside parameter is paired with the end it must match. Continuing the polynomial to t =
  // 2 would give (4, -4) with derivative (2, -6) instead of (2, 0) with (2, -2).
  const struct {
    double t, u, v, du, dv;
  } cases[] = {{2.0, 2, 0, 2, -2}, {1.0, 2, 0, 2, -2}, {-1.0, 0, 0, 2, 2}, {0.0, 0, 0, 2, 2}};
  for (const auto &c : cases) {
    KtDouble p[2], d[2];
    ASSERT_EQ(f->deriv(h.c, c.t, p, d), 0u);
    EXPECT_NEAR(p[0], c.u, 1e-15) << c.t;
    EXPECT_NEAR(p[1], c.v, 1e-15) << c.t;
    EXPECT_NEAR(d[0], c.du, 1e-14) << c.t;
    EXPECT_NEAR(d[1], c.dv, 1e-14) << c.t;
  }
}

TEST_F(BSplineCurve2dTest, RationalCircleLiesOnTheCircleWithArcLengthTwoPiR) {
  const double r = 1.75;
  const std::vector<double> pts = CurveCirclePoints(r);
  CurveHolder h{KvBSplineCurve2dCreate(1, 9, 3, kCurveCircleKnots.data(), pts.data())};
  ASSERT_NE(h.c, nullptr);
  const KtCurve2dFuncs *f = KvBSplineCurve2dFuncs();
  // 5-point Gauss-Legendre on 64 pieces of each knot span
  const double x[5] = {0, -0.5384693101056831, 0.5384693101056831, -0.9061798459386640, 0.9061798459386640};
  // These weights sum to 2, the length of [-1, 1], which is why each piece below is scaled by half
  // its width.
  const double w[5] = {0.5688888888888889, 0.4786286704993665, 0.4786286704993665, 0.2369268850561891,
                       0.2369268850561891};
  double length = 0;
  // With 256 equal pieces the knots 0.25, 0.5 and 0.75 fall on piece ends (64 / 256 = 0.25). No
  // piece straddles a knot, where the parametrization is less smooth and the quadrature would lose
  // accuracy.
  const int pieces = 256;
  for (int k = 0; k < pieces; ++k) {
    const double a = double(k) / pieces, b = double(k + 1) / pieces;
    for (int g = 0; g < 5; ++g) {
      // Maps the node x[g] from [-1, 1] to [a, b]; a node of 0 lands on the middle of the piece.
      const double t = 0.5 * (a + b) + 0.5 * (b - a) * x[g];
      KtDouble p[2], d[2];
      ASSERT_EQ(f->deriv(h.c, t, p, d), 0u);
      ASSERT_NEAR(std::hypot(p[0], p[1]), r, 1e-13) << t;
      EXPECT_NEAR(p[0] * d[0] + p[1] * d[1], 0, 1e-11) << t;  // tangent to the circle
      // Adds speed times parameter width. The sum approaches 2 pi r, about 10.9956 for r = 1.75,
      // so a derivative of the wrong length shows here even if its direction is tangent.
      length += 0.5 * (b - a) * w[g] * std::hypot(d[0], d[1]);
    }
  }
  EXPECT_NEAR(length, 2 * M_PI * r, 1e-10);
}

TEST_F(BSplineCurve2dTest, HighOrdersGrowTheScratch) {
  const int n = 60;
  std::vector<double> knots(2 * n), pts;
  // Sixty zeros and sixty ones are the n + order = 120 knots of a single Bezier span of degree 59.
  for (int i = 0; i < 2 * n; ++i) knots[i] = i < n ? 0 : 1;
  // Evenly spaced x values make the degree 59 curve reproduce t, while the constant y shows that
  // the basis functions still sum to one.
  for (int i = 0; i < n; ++i) pts.insert(pts.end(), {1.0 * i / (n - 1), 0.25});  // x = t exactly
  CurveHolder h{KvBSplineCurve2dCreate(0, n, n, knots.data(), pts.data())};
  ASSERT_NE(h.c, nullptr);
  KtDouble p[2], d[2];
  ASSERT_EQ(KvBSplineCurve2dFuncs()->deriv(h.c, 0.4, p, d), 0u);
  EXPECT_NEAR(p[0], 0.4, 1e-12);
  EXPECT_NEAR(p[1], 0.25, 1e-12);
  // The derivative multiplies differences of nearby values by the degree, 59, so rounding grows
  // and the tolerance is wider than for the point.
  EXPECT_NEAR(d[0], 1, 1e-9);
  EXPECT_NEAR(d[1], 0, 1e-9);
}

class BSplineCurve2dStreamTest : public PatchesTest {
 protected:
  // A failed ASSERT here returns from this override only; it does not by itself leave the body of
  // a test.
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES, KI_MODULE_PATCH,
                                    KI_MODULE_OBJECT, KI_MODULE_KVAIO, KI_MODULE_CRYPTO, KI_MODULE_IOMGR}),
              0u);
  }
};

// order << 16 | n, the rational word, the knots and the points as counted arrays of doubles.
std::string CurveLayout(KtNat32 counts, KtNat32 rational, const std::vector<double> &k, const std::vector<double> &p) {
  _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  // Writes one counted array. The descriptor holds a mutable pointer, hence the const_cast, and it
  // borrows the vector's storage for the length of the call.
  auto array = [&](const std::vector<double> &v) {
    KtDataObjectArray a{KtNat32(v.size()), KI_DATA_OBJECT_DOUBLE, const_cast<double *>(v.data())};
    EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &a, out), 0u);
  };
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &counts, out), 0u);
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &rational, out), 0u);
  array(k);
  array(p);
  // The bytes are copied out while the stream is still open. The explicit length matters because
  // the data holds zero bytes, which would end a C string early.
  std::string bytes(static_cast<const char *>(KvStreamMemoryStart(out)), KvStreamLength(out));
  KiStreamClose(out, KI_TRUE);
  return bytes;
}

// Returns a curve the caller must destroy, or null when the read function refuses the bytes.
KtBSplineCurve2d *ReadCurve(const std::string &bytes) {
  // An empty string still asks for one byte, so the request is never for size 0. The truncation
  // loop below takes this path with its first cut.
  auto *copy = static_cast<char *>(KiAllocate(bytes.size() ? bytes.size() : 1));
  std::memcpy(copy, bytes.data(), bytes.size());
  _KtStream *in = KiStreamOpenMemory(copy, KtNat32(bytes.size()), KI_STREAM_READ);
  auto *c = static_cast<KtBSplineCurve2d *>(KvBSplineCurve2dFuncs()->read(in));
  KiStreamClose(in, KI_TRUE);
  return c;
}

TEST_F(BSplineCurve2dStreamTest, TheLayoutReadsBackAndCraftedFormsAreRefused) {
  const std::vector<double> pts = CurveCirclePoints(2);
  // The order sits in the high half and the count in the low half: 3 << 16 | 9 is 196617.
  const std::string good = CurveLayout(3u << 16 | 9u, 1, kCurveCircleKnots, pts);
  CurveHolder h{ReadCurve(good)};
  ASSERT_NE(h.c, nullptr);
  EXPECT_EQ(h.c->n, 9);
  EXPECT_EQ(h.c->order, 3);
  EXPECT_EQ(h.c->rational, 1);
  // Nine points of three doubles make 27 values. They are compared exactly, since reading a stored
  // double should not change it.
  EXPECT_EQ(std::vector<double>(h.c->points, h.c->points + 27), pts);
  // The second round trip starts from the curve's own write function, so writer and reader are
  // checked against each other as well as against the layout built by hand.
  _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  ASSERT_EQ(KvBSplineCurve2dFuncs()->write(h.c, out), 0u);
  const std::string ours(static_cast<const char *>(KvStreamMemoryStart(out)), KvStreamLength(out));
  KiStreamClose(out, KI_TRUE);
  CurveHolder back{ReadCurve(ours)};
  ASSERT_NE(back.c, nullptr);
  EXPECT_EQ(std::vector<double>(back.c->knots, back.c->knots + 12), kCurveCircleKnots);
  EXPECT_EQ(std::vector<double>(back.c->points, back.c->points + 27), pts);
  std::vector<double> falling = kCurveCircleKnots;
  // The knots become 0, 0, 0, 0.25, 0.1 and so on. The count stays 12, so nothing but the falling
  // value can cause the refusal.
  falling[4] = 0.1;
  const std::string refused[] = {
      CurveLayout(3u << 16 | 9u, 1, {0, 0, 1}, pts),                // short knots
      CurveLayout(3u << 16 | 9u, 1, kCurveCircleKnots, {0, 0, 1}),  // short points
      CurveLayout(3u << 16 | 9u, 1, falling, pts),                  // decreasing knots
      CurveLayout(10u << 16 | 9u, 1, kCurveCircleKnots, pts),       // order past the points
      CurveLayout(0u << 16 | 9u, 1, kCurveCircleKnots, pts),        // order 0
  };
  for (const std::string &bytes : refused) EXPECT_EQ(ReadCurve(bytes), nullptr);
  // Prefixes of 0, 7, 14 and so on bytes end the stream at varied places, inside a number as well
  // as between fields, and each must give null rather than a partly read curve.
  for (size_t cut = 0; cut < good.size(); cut += 7) EXPECT_EQ(ReadCurve(good.substr(0, cut)), nullptr) << cut;
}

}  // namespace
}  // namespace velum_test
