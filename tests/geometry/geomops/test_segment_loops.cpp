// Segment loops and their triangulation: small loops with known answers,
// convex loops whose triangles must have empty circumcircles (in the quick
// and the normal search), a square hole bridged in, cuts at marked points,
// refusals, and eight threads triangulating at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/thread.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"
#include "loop_support.h"

namespace {

using namespace velum_test;

class SegmentLoops : public WholeEngineTest {};

// Sums signed areas, so a clockwise triangle would subtract. The entries of a triangle are read as
// 1-based positions in pts, which holds only for loops triangulated without ids of their own.
double Area(const std::vector<P2> &pts, const LoopResult &r) {
  double a = 0;
  for (const Tri &t : r.triangles) a += SignedArea(pts[t[0] - 1], pts[t[1] - 1], pts[t[2] - 1]);
  return a;
}

std::vector<P2> ConvexLoop(size_t n, unsigned seed) {
  // Corners of an ellipse at jittered angles: convex, and no four on one circle.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<P2> pts;
  for (size_t i = 0; i < n; ++i) {
    // Corner i stays between 0.2 and 0.8 of its own slot of 2 pi / n, so the angles rise strictly,
    // the loop runs counter-clockwise and neighbours are at least 0.4 of a slot apart.
    const double a = (i + 0.2 + 0.6 * u(rng)) * 2 * M_PI / n;
    pts.push_back({2 * std::cos(a), std::sin(a)});
  }
  return pts;
}

// Every triangle counter-clockwise and no loop point strictly inside its circumcircle.
void ExpectEmptyCircles(const std::vector<P2> &pts, const LoopResult &r) {
  for (const Tri &t : r.triangles) {
    const P2 &a = pts[t[0] - 1], &b = pts[t[1] - 1], &c = pts[t[2] - 1];
    // Also keeps d below from being zero. A failed assertion leaves only this helper; the calling
    // test goes on.
    ASSERT_GT(SignedArea(a, b, c), 0);
    // Circumcentre from the corner coordinates: (0, 0), (1, 0), (0, 1) give d = 2, centre (0.5,
    // 0.5) and r2 = 0.5.
    const double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
    const double ux = (a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d;
    const double uy = (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d;
    const double r2 = (a.x - ux) * (a.x - ux) + (a.y - uy) * (a.y - uy);
    for (size_t i = 0; i < pts.size(); ++i) {
      // The triangle's own corners lie on the circle, where rounding could put them on either
      // side. i counts from 0, the entries of t from 1.
      if (i + 1 == t[0] || i + 1 == t[1] || i + 1 == t[2]) continue;
      const double q = (pts[i].x - ux) * (pts[i].x - ux) + (pts[i].y - uy) * (pts[i].y - uy);
      ASSERT_GE(q, r2 * (1 - 1e-9)) << "point " << i << " inside a circumcircle";
    }
  }
}

TEST_F(SegmentLoops, SmallLoopsGiveTheirTriangles) {
  struct Case {
    const char *what;
    std::vector<P2> pts;
    size_t triangles;
  };
  // A loop without area succeeds with no triangles. A straight corner counts like any other: five
  // points give 5 - 2 = 3.
  const Case cases[] = {
      {"triangle", {{0, 0}, {1, 0}, {0, 1}}, 1},
      {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 2},
      {"three collinear points", {{0, 0}, {1, 0}, {2, 0}}, 0},
      {"a straight chain there and back", {{0, 0}, {1, 0}, {2, 0}, {1, 0.0}}, 0},
      {"an L with a straight corner", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 1}}, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const LoopResult r = Triangulate(c.pts);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.triangles.size(), c.triangles);
    // Strictly positive, so a flat triangle along the straight corner would fail too.
    for (const Tri &t : r.triangles) EXPECT_GT(SignedArea(c.pts[t[0] - 1], c.pts[t[1] - 1], c.pts[t[2] - 1]), 0);
  }
}

TEST_F(SegmentLoops, TwoPointsWarnAndEmitNothing) {
  DiagnosticRecorder recorder;
  const LoopResult r = Triangulate({{0, 0}, {1, 0}});
  EXPECT_EQ(r.status, 0u);
  EXPECT_TRUE(r.triangles.empty());
  // The status stays 0, so the diagnostic is what tells this loop from one that was triangulated.
  EXPECT_EQ(recorder.With(1285).size(), 1u);
}

TEST_F(SegmentLoops, ConvexLoopsGetEmptyCircumcircles) {
  for (size_t n : {5u, 12u, 60u, 150u}) {
    SCOPED_TRACE(n);
    const auto pts = ConvexLoop(n, n);
    const LoopResult r = Triangulate(pts);
    ASSERT_EQ(r.status, 0u);
    // A simple loop of n corners always splits into n - 2 triangles, here 3 for 5 corners and 148
    // for 150.
    EXPECT_EQ(r.triangles.size(), n - 2);
    ExpectEmptyCircles(pts, r);
  }
}

TEST_F(SegmentLoops, WithoutTheQuickSearchALargeLoopIsStillDelaunay) {
  KtData zero = kv_cell_nat32(0);
  // Has to come before the call to Triangulate that it is meant to affect.
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMOPS_QUICK_THRESHOLD, &zero), 0u);
  const auto pts = ConvexLoop(1000, 7);
  const LoopResult r = Triangulate(pts);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.triangles.size(), 998u);
  ExpectEmptyCircles(pts, r);
}

TEST_F(SegmentLoops, ASquareHoleJoinedByABridgeStaysOpen) {
  // Outer square 0-4, hole 1-3 clockwise, bridge from (0, 0) to (1, 1); the
  // second visit of each bridge end carries a pointer of its own.
  const std::vector<P2> pts = {{0, 0}, {1, 1}, {1, 3}, {3, 3}, {3, 1}, {1, 1}, {0, 0}, {4, 0}, {4, 4}, {0, 4}};
  // 101 and 102 stand at the same places as 1 and 2, so ten entries cover eight distinct corners.
  const std::vector<uintptr_t> ids = {1, 2, 3, 4, 5, 102, 101, 6, 7, 8};
  const LoopResult r = Triangulate(pts, ids);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.triangles.size(), 8u);  // 8 corners - 2 + 2 for the hole
  // Looks corners up by pointer, since 101 and 102 are no positions in pts. An unknown pointer
  // lands far away, which spoils the area checks.
  auto at = [&](uintptr_t id) {
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) return pts[i];
    return P2{1e9, 1e9};
  };
  double area = 0;
  std::set<uintptr_t> reported;
  for (const Tri &t : r.triangles) {
    const P2 a = at(t[0]), b = at(t[1]), c = at(t[2]);
    const double s = SignedArea(a, b, c);
    EXPECT_GT(s, 0);
    area += s;
    const P2 centre{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3};
    EXPECT_FALSE(centre.x > 1 && centre.x < 3 && centre.y > 1 && centre.y < 3) << "a triangle covers the hole";
    reported.insert(t.begin(), t.end());
  }
  // 16 for the outer square less 4 for the hole; an overlap or a gap would change the sum.
  EXPECT_NEAR(area, 12, 1e-12);
  // Each bridge end is reported by one pointer.
  EXPECT_NE(reported.count(1) + reported.count(101), 2u);
  // A sum of 2 would mean that triangles name the same corner by both of its pointers.
  EXPECT_NE(reported.count(2) + reported.count(102), 2u);
}

TEST_F(SegmentLoops, MarkedPointsCutTheLoopFirst) {
  // A convex hexagon cut between corners 1 and 4: the chord is an edge.
  const std::vector<P2> pts = {{2, 0}, {1, 1.7}, {-1, 1.8}, {-2, 0.1}, {-1, -1.7}, {1.1, -1.8}};
  const LoopResult r = Triangulate(pts, {}, {1, 4});
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.triangles.size(), 4u);
  bool chord = false;
  // Compares sides without regard to direction. std::minmax returns references, here partly to
  // temporaries, so the pairs must be compared within this one expression.
  for (const Tri &t : r.triangles)
    for (int k = 0; k < 3; ++k) chord |= std::minmax(t[k], t[(k + 1) % 3]) == std::minmax<uintptr_t>(1, 4);
  EXPECT_TRUE(chord);
  // The cut may change which triangles come out, but not the area they cover.
  EXPECT_NEAR(Area(pts, r), Area(pts, Triangulate(pts)), 1e-12);
}

TEST_F(SegmentLoops, AClockwiseLoopFailsInsteadOfLooping) {
  // The unit square of the small loops, run the other way round.
  const LoopResult r = Triangulate({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
  EXPECT_TRUE(KI_FAILED(r.status));
  EXPECT_TRUE(r.triangles.empty());
  EXPECT_EQ(KiSegmentLoopTriangulate(nullptr, CollectTriangle, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(SegmentLoops, ALoopOwnsItsSegmentsUnlessShared) {
  // Static, so that the lambda can count without a capture and still convert to a plain function
  // pointer; it is reset in case the test runs more than once in a process.
  static int destroyed;
  destroyed = 0;
  auto count = [](void *) -> KtStatus { return ++destroyed, 0; };
  const double xy[2] = {0, 0};
  // Made back to front, because each segment is given its successor when it is created.
  KtSegment *b = KiSegmentCreate(xy, &destroyed, nullptr);
  KtSegment *a = KiSegmentCreate(xy, &destroyed, b);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->next, b);
  // The shared loop goes first: its destruction leaves a and b alive for the owning loop, which
  // then releases both.
  KtSegmentLoop *shared = KiSegmentLoopCreate(KI_SEGMENT_LOOP_SHARED, a, b, nullptr);
  EXPECT_EQ(KiSegmentLoopDestroy(shared, count), 0u);
  EXPECT_EQ(destroyed, 0);
  KtSegmentLoop *owner = KiSegmentLoopCreate(0, a, b, nullptr);
  EXPECT_EQ(KiSegmentLoopDestroy(owner, count), 0u);
  EXPECT_EQ(destroyed, 2);
}

// Thread body: problems are added to the shared counter, which the test checks after joining.
void *TriangulateMany(void *arg) {
  auto *failures = static_cast<std::atomic<int> *>(arg);
  if (KiContextCopy() != 0) {
    ++*failures;
    return nullptr;
  }
  // Shared by the threads, so each draws a different seed and works on polygons of its own.
  static std::atomic<unsigned> seeds{1};
  std::mt19937_64 rng{seeds++};
  for (int i = 0; i < 20; ++i) {
    // Sizes run from 200 to 903, and every third round, starting with the first, asks for a hole.
    const RandomPolygon p = MakeRandomPolygon(rng, 200 + 37 * i, i % 3 ? 0 : 6);
    const LoopResult r = Triangulate(p.loop, p.ids);
    const size_t n = p.outer.size() + p.hole.size();
    // The count rule of the square hole: n leaves out the repeated bridge ends, and a hole adds 2.
    if (r.status || r.triangles.size() != n - 2 + (p.hole.empty() ? 0 : 2)) ++*failures;
  }
  KiContextDestroy();
  return nullptr;
}

TEST_F(SegmentLoops, EightThreadsTriangulateAtOnce) {
  std::atomic<int> failures{0};
  std::vector<KtThread> threads;
  for (int i = 0; i < 8; ++i) threads.push_back(KiThreadCreate(TriangulateMany, &failures, nullptr));
  for (KtThread t : threads) {
    ASSERT_NE(t, nullptr);
    KiThreadJoin(t, nullptr);
  }
  // Read only after the joins, when no thread can still add to it.
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
