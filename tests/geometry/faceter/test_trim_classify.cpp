// Classification against segment loops: points in, on and out of loops by
// hand-computed cases (the "on" rule for a ray through a vertex
// included), nesting depth, spikes with and without a veto, orientation by
// turning angles, and the kinds of a list of loops with its reference.
#include <gtest/gtest.h>

#include <vector>

#include "ki/faceter_trim.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "support/engine_fixture.h"
#include "support/faceter/loops.h"

namespace trim_classify_test {

using velum_test::LoopList;
using velum_test::UV;

class FaceterTrimClassify : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryGeometryOperators), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryFaceter), 0u);
  }
};

constexpr KtNat32 kRing = KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_CLOSED;

std::vector<UV> Square(double lo, double hi) { return {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}; }
// Takes the points by value and returns them backwards, so the start moves too: Square(0, 4)
// reversed begins at (0, 4).
std::vector<UV> Reversed(std::vector<UV> p) { return {p.rbegin(), p.rend()}; }

TEST_F(FaceterTrimClassify, PointsAgainstOneLoop) {
  // The wedge's vertex (0, 1) joins an edge from below and one from above. From (-1, 1) a ray to
  // the right passes that vertex, counted once, and the side u = 2: two crossings, so outside.
  // From (1, 1) it meets the side alone: one, so inside.
  const std::vector<UV> triangle = {{0, 0}, {2, 0}, {0, 2}}, square = Square(0, 2),
                        diamond = {{1, 0}, {2, 1}, {1, 2}, {0, 1}}, wedge = {{0, 1}, {2, 0.5}, {2, 2}};
  // in is the bare crossing answer, cls the full class. On the border in may take either value: on
  // the square it is 1 at (1, 0) and 0 at (1, 2), while cls is ON at both.
  struct Case {
    const char *what;
    const std::vector<UV> *loop;
    double u, v;
    KtInt32 in, cls;
  } cases[] = {
      {"on a sloping edge", &triangle, 1, 1, 0, KV_POINT_ON},
      {"on a horizontal edge: the other crossings decide", &square, 1, 0, 1, KV_POINT_ON},
      {"on the top edge", &square, 1, 2, 0, KV_POINT_ON},
      {"strictly inside", &square, 1, 1, 1, KV_POINT_INSIDE},
      {"outside", &square, 3, 1, 0, KV_POINT_OUTSIDE},
      {"level with a side vertex, inside", &diamond, 0.5, 1, 1, KV_POINT_INSIDE},
      {"level with the bottom vertex, outside", &diamond, 1.5, 0, 0, KV_POINT_OUTSIDE},
      {"level with a vertex of a non-crossing edge, inside", &wedge, 1, 1, 1, KV_POINT_INSIDE},
      {"at that vertex", &wedge, 0, 1, 0, KV_POINT_ON},
      {"level with it, outside to the left", &wedge, -1, 1, 0, KV_POINT_OUTSIDE},
  };
  for (const Case &c : cases) {
    LoopList list;
    KtSegmentLoop *l = list.Add(*c.loop, kRing);
    EXPECT_EQ(KvPointInSegments(c.u, c.v, l), c.in) << c.what;
    EXPECT_EQ(KvClassifyPointWrtSegments(c.u, c.v, l), c.cls) << c.what;
    LoopList back;  // the other way round answers the same
    KtSegmentLoop *r = back.Add(Reversed(*c.loop), kRing);
    EXPECT_EQ(KvPointInSegments(c.u, c.v, r), c.in) << c.what << " (reversed)";
    EXPECT_EQ(KvClassifyPointWrtSegments(c.u, c.v, r), c.cls) << c.what << " (reversed)";
  }
}

// A lone point is compared exactly: 1 + 1e-15 is a different double from 1 and already outside.
// There is no border to cross, so the crossing test gives 0 even at the point.
TEST_F(FaceterTrimClassify, OnePointLoopIsOnlyItsPoint) {
  LoopList list;
  KtSegmentLoop *l = list.Add({{1, 1}}, KV_SEGMENT_LOOP_SINGLE);
  EXPECT_EQ(KvClassifyPointWrtSegments(1, 1, l), KV_POINT_ON);
  EXPECT_EQ(KvClassifyPointWrtSegments(1, 1 + 1e-15, l), KV_POINT_OUTSIDE);
  EXPECT_EQ(KvPointInSegments(1, 1, l), 0);
}

// Depth is the number of other loops in the list around the one asked about: none for the outer,
// one for the hole, and two, outer and hole, for the island.
TEST_F(FaceterTrimClassify, NestingDepth) {
  LoopList list;
  KtSegmentLoop *outer = list.Add(Square(0, 4), kRing);
  KtSegmentLoop *hole = list.Add(Reversed(Square(1, 3)), kRing);
  KtSegmentLoop *island = list.Add(Square(1.5, 2.5), kRing);
  // Shares the hole's bottom side: judged by its first point off the hole.
  KtSegmentLoop *touching = list.Add({{1, 1}, {2, 1}, {1.5, 1.2}}, kRing);
  EXPECT_EQ(KvGetClosedSegmentLoopDepth(outer, list.head), 0);
  EXPECT_EQ(KvGetClosedSegmentLoopDepth(hole, list.head), 1);
  EXPECT_EQ(KvGetClosedSegmentLoopDepth(island, list.head), 2);
  // (1, 1) and (2, 1) lie on the hole's side v = 1 and decide nothing. (1.5, 1.2) is inside the
  // outer and the hole but below the island, which starts at v = 1.5, so the depth is 2.
  EXPECT_EQ(KvGetClosedSegmentLoopDepth(touching, list.head), 2);
  LoopList twins;  // every point on the other loop
  KtSegmentLoop *a = twins.Add(Square(0, 1), kRing);
  twins.Add(Reversed(Square(0, 1)), kRing);
  // -1 means undecided and is no depth: the loop has no point off its twin to judge by.
  EXPECT_EQ(KvGetClosedSegmentLoopDepth(a, twins.head), -1);
}

TEST_F(FaceterTrimClassify, OrientationByTurningAngles) {
  // The angles at n corners are summed and held against n times pi: a counter-clockwise ring gives
  // (n - 2) pi, a clockwise one (n + 2) pi. The L has five angles of pi / 2 and one of 3 pi / 2,
  // together 4 pi, which is below 6 pi, so it is an outer loop.
  struct Case {
    const char *what;
    std::vector<UV> pts;
    KtNat32 flags, want;
  } cases[] = {
      {"counter-clockwise square (2 pi against 4 pi)", Square(0, 1), kRing, KV_SEGMENT_LOOP_KIND_OUTER},
      {"clockwise square (6 pi)", Reversed(Square(0, 1)), kRing, KV_SEGMENT_LOOP_KIND_HOLE},
      {"kept bits stay", Square(0, 1), kRing | KV_SEGMENT_LOOP_REPAIRED | 0x20u,
       KV_SEGMENT_LOOP_KIND_OUTER | KV_SEGMENT_LOOP_REPAIRED},
      {"a ring of two points", {{0, 0}, {1, 0}}, kRing | KV_SEGMENT_LOOP_EXTERIOR | 0x8u, 0x207u},
      {"three points on a line", {{0, 0}, {1, 0}, {2, 0}}, kRing, 0x205u},
      {"an L of six corners", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, kRing, KV_SEGMENT_LOOP_KIND_OUTER},
      {"an open chain is left alone", Square(0, 1), KV_SEGMENT_LOOP_OPEN, KV_SEGMENT_LOOP_OPEN},
  };
  for (const Case &c : cases) {
    LoopList list;
    KtSegmentLoop *l = list.Add(c.pts, c.flags, c.flags & KV_SEGMENT_LOOP_RING);
    KvClassifySegmentLoop(l);
    EXPECT_EQ(l->flags, c.want) << c.what;
  }
}

TEST_F(FaceterTrimClassify, SpikeIsJudgedOnACleanCopy) {
  // A square with a spike out of its right side and straight back.
  const std::vector<UV> pts = {{0, 0}, {2, 0}, {2, 1}, {3, 1}, {2, 1}, {2, 2}, {0, 2}};
  LoopList list;
  KtSegmentLoop *l = list.Add(pts, kRing);
  KvClassifySegmentLoop(l);
  // REPAIRED records that the spike was left out for the judgement; the loop itself keeps its
  // seven points, as the comparison below checks.
  EXPECT_EQ(l->flags, KV_SEGMENT_LOOP_KIND_OUTER | KV_SEGMENT_LOOP_REPAIRED);
  const std::vector<UV> after = velum_test::LoopPoints(l);
  ASSERT_EQ(after.size(), pts.size());
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_TRUE(after[i].u == pts[i].u && after[i].v == pts[i].v) << i;
  LoopList cw;  // the same spike on a clockwise loop
  KtSegmentLoop *r = cw.Add(Reversed(pts), kRing);
  KvClassifySegmentLoop(r);
  EXPECT_EQ(r->flags, KV_SEGMENT_LOOP_KIND_HOLE | KV_SEGMENT_LOOP_REPAIRED);
}

int g_freed = 0;
// Counts without freeing: the data is the address of a static and must not reach a real
// deallocator.
KtStatus CountFree(void *) {
  ++g_freed;
  return 0;
}
// A nonzero answer keeps the segment, zero lets it go.
KtInt32 Keep(KtSegment *, KtSegmentLoop *) { return 1; }
KtInt32 Allow(KtSegment *, KtSegmentLoop *) { return 0; }

TEST_F(FaceterTrimClassify, SpikeRemovalWithAndWithoutVeto) {
  static int data;
  const std::vector<UV> pts = {{0, 0}, {2, 0}, {2, 1}, {3, 1}, {2, 1}, {2, 2}, {0, 2}};
  // Removing the spike takes two of the seven points, the tip (3, 1) and one of the two copies of
  // (2, 1), so 5 are left and the free function runs twice. When the veto refuses, result is 0 and
  // nothing is freed, yet count is still reported, as 7.
  struct Case {
    const char *what;
    KtSegmentVetoFunc veto;
    KtInt32 result, count, freed;
    size_t left;
  } cases[] = {
      {"no veto: the spike and its twin point go", nullptr, 1, 5, 2, 5},
      {"a veto that keeps it", Keep, 0, 7, 0, 7},
      {"a veto that lets it go", Allow, 1, 5, 2, 5},
  };
  for (const Case &c : cases) {
    LoopList list;
    KtSegmentLoop *l = list.Add(pts, kRing);
    // A ring has no null end, so the walk stops at last, which then needs a line of its own.
    for (KtSegment *s = l->first; s != l->last; s = s->next) s->user = &data;
    l->last->user = &data;
    g_freed = 0;
    KtInt32 count = -1;
    KtDouble sum = -1;
    EXPECT_EQ(KvProcessDegenerateLoop(l, c.veto, CountFree, &count, &sum), c.result) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
    EXPECT_EQ(g_freed, c.freed) << c.what;
    EXPECT_EQ(velum_test::LoopPoints(l).size(), c.left) << c.what;
    EXPECT_EQ(l->last->next, l->first) << c.what;
    // Takes the static's address out of the segments again before the list is destroyed.
    for (KtSegment *s = l->first; s != l->last; s = s->next) s->user = nullptr;
    l->last->user = nullptr;
  }
  // A spike at the first point of a ring: the first moves on.
  LoopList list;
  // The tip comes first, and its neighbours, the second and the last point, coincide at (2, 1), so
  // the spike is found only by looking across the ring's join. Null veto and free functions are
  // accepted.
  KtSegmentLoop *l = list.Add({{3, 1}, {2, 1}, {2, 2}, {0, 2}, {0, 0}, {2, 0}, {2, 1}}, kRing);
  KtInt32 count = 0;
  KtDouble sum = 0;
  EXPECT_EQ(KvProcessDegenerateLoop(l, nullptr, nullptr, &count, &sum), 1);
  EXPECT_EQ(velum_test::LoopPoints(l).size(), 5u);
  EXPECT_EQ(count, 5);
  // Five points remain: the square's four right angles and a straight angle at (2, 1), so 4 * pi /
  // 2 + pi = 3 pi.
  EXPECT_NEAR(sum, 3 * 3.14159265358979, 1e-9);
}

TEST_F(FaceterTrimClassify, DoublingBack) {
  const KtSegment b{1, 0, nullptr, nullptr};
  // The path runs a, b, c with b fixed at (1, 0). It doubles back when c lies straight back
  // towards a, whichever of the two is farther from b; a slant to (0.5, 0.1) already makes it a
  // proper corner.
  struct Case {
    double au, av, cu, cv;
    KtInt32 want;
  } cases[] = {
      {0, 0, 0, 0, 1},   // back to the same point
      {0, 0, 0.5, 0, 1}, // back part of the way
      {0.5, 0, 0, 0, 1}, // further back
      {0, 0, 0.5, 0.1, 0},
      {0, 0, 2, 0, 0},   // straight on
      {0, 0, 1, 1, 0},   // a right angle
  };
  for (const Case &c : cases) {
    const KtSegment a{c.au, c.av, nullptr, nullptr}, d{c.cu, c.cv, nullptr, nullptr};
    EXPECT_EQ(degenerate_segments(&a, &b, &d), c.want) << c.au << " " << c.cu << " " << c.cv;
  }
}

TEST_F(FaceterTrimClassify, KindsOfAList) {
  // One loop is the reference: its turning sense fixes the kind for its depth, and the kinds
  // alternate with depth from there, whatever way the other loops are drawn. With the clockwise
  // square at depth 0 as HOLE, the square at depth 1 becomes OUTER and reversed is 1.
  struct Case {
    const char *what;
    std::vector<std::vector<UV>> loops;
    // Both run parallel to loops. In the row with lone points, (2, 2) has depth 1 and stays plain,
    // while (5, 5) has depth 0 and gets EXTERIOR.
    std::vector<KtNat32> flags, want;
    KtInt32 result, reversed;
  } cases[] = {
      {"outer, hole, island drawn normally",
       {Square(0, 4), Reversed(Square(1, 3)), Square(1.5, 2.5)},
       {kRing, kRing, kRing},
       {KV_SEGMENT_LOOP_KIND_OUTER, KV_SEGMENT_LOOP_KIND_HOLE, KV_SEGMENT_LOOP_KIND_OUTER},
       1,
       0},
      {"a hole drawn counter-clockwise takes the kind of its depth",
       {Square(0, 4), Square(1, 3)},
       {kRing, kRing},
       {KV_SEGMENT_LOOP_KIND_OUTER, KV_SEGMENT_LOOP_KIND_HOLE},
       1,
       0},
      {"only a clockwise outer: every kind inverted",
       {Reversed(Square(0, 4)), Square(1, 3)},
       {kRing, kRing},
       {KV_SEGMENT_LOOP_KIND_HOLE, KV_SEGMENT_LOOP_KIND_OUTER},
       1,
       1},
      {"a degenerate reference is passed over",
       {{{5, 5}, {6, 5}}, Square(0, 4)},
       {kRing, kRing},
       {KV_SEGMENT_LOOP_KIND_OUTER | KV_SEGMENT_LOOP_REPAIRED, KV_SEGMENT_LOOP_KIND_OUTER},
       1,
       0},
      {"points at even depth are exterior",
       {Square(0, 4), {{2, 2}}, {{5, 5}}},
       {kRing, KV_SEGMENT_LOOP_SINGLE, KV_SEGMENT_LOOP_SINGLE},
       {KV_SEGMENT_LOOP_KIND_OUTER, KV_SEGMENT_LOOP_SINGLE, KV_SEGMENT_LOOP_SINGLE | KV_SEGMENT_LOOP_EXTERIOR},
       1,
       0},
      {"no closed loop: a kind already set is the reference",
       {Reversed(Square(0, 4)), Square(1, 3)},
       {KV_SEGMENT_LOOP_KIND_HOLE, KV_SEGMENT_LOOP_DEGENERATE | KV_SEGMENT_LOOP_RING},
       {KV_SEGMENT_LOOP_KIND_HOLE, KV_SEGMENT_LOOP_KIND_OUTER},
       1,
       1},
      {"nothing to refer to", {Square(0, 1)}, {KV_SEGMENT_LOOP_OPEN}, {KV_SEGMENT_LOOP_OPEN}, 0, 1},
  };
  for (const Case &c : cases) {
    LoopList list;
    std::vector<KtSegmentLoop *> loops;
    // Loops are closed into a ring just when they have two or more points and the RING flag; lone
    // points and open chains are added unclosed.
    for (size_t i = 0; i < c.loops.size(); ++i)
      loops.push_back(list.Add(c.loops[i], c.flags[i], c.loops[i].size() > 1 && (c.flags[i] & KV_SEGMENT_LOOP_RING)));
    KtInt32 reversed = -1;
    EXPECT_EQ(KvClassifyClosedSegmentLoops(list.head, &reversed), c.result) << c.what;
    EXPECT_EQ(reversed, c.reversed) << c.what;
    for (size_t i = 0; i < loops.size(); ++i) EXPECT_EQ(loops[i]->flags, c.want[i]) << c.what << " loop " << i;
  }
  KtInt32 reversed = 0;
  // An empty list counts as success and still writes reversed, which starts at 0 here so that the
  // write shows.
  EXPECT_EQ(KvClassifyClosedSegmentLoops(nullptr, &reversed), 1);
  EXPECT_EQ(reversed, 1);
}

TEST_F(FaceterTrimClassify, MonotoneHelpers) {
  auto P = [](double u, double v, void *data = nullptr) { return KtSegment{u, v, data, nullptr}; };
  const KtSegment o = P(0, 0), e = P(1, 0), n = P(0, 1);
  // The middle argument is the corner. The path n, o, e comes down and goes off to the right, a
  // left turn, which gives 1; the opposite order turns right and gives 0.
  EXPECT_EQ(point_interior(&n, &o, &e), 1);
  EXPECT_EQ(point_interior(&e, &o, &n), 0);
  const KtSegment east = P(1, 0), south = P(1, -1), north = P(1, 1);
  EXPECT_EQ(local_min_or_max(&o, &east, &south), 1);  // a right turn
  EXPECT_EQ(local_min_or_max(&o, &east, &north), 0);  // a left turn
  // Two distinct addresses serve as identities: a point carrying b's data is taken for b and not
  // for a point inside, even where its coordinates alone would pass.
  static int da, db;
  // The answers fit a triangle of a, b and (0, 2), not one with its corner at c: c's u of 9 plays
  // no part. (0.5, 1) is 0.25 * (2, 1) + 0.375 * (0, 2), the s and r noted below, and both are
  // positive with a sum under 1.
  const KtSegment a = P(0, 0, &da), b = P(2, 1, &db), c = P(9, 2);
  const KtDouble box[4] = {0, 2, 0, 2};
  struct Case {
    KtSegment x;
    KtInt32 want;
  } cases[] = {
      {P(0.5, 1), 1},       // s 0.25, r 0.375
      {P(1.5, 1.9), 0},     // s + r beyond 1
      {P(1, 0.25), 0},      // below the edge a-b
      {P(0.5, 1, &db), 0},  // carries b's data
      {P(-0.1, 1), 0},      // outside the box
      {P(0, 1), 1},         // on the side through a, s zero by tolerance
  };
  for (const Case &k : cases) EXPECT_EQ(point_in_triangle(&k.x, box, &a, &c, &b), k.want) << k.x.x << " " << k.x.y;
  EXPECT_EQ(point_in_triangle(&a, box, &a, &c, &b), 0);
}

TEST_F(FaceterTrimClassify, LastAndPrevious) {
  LoopList list;
  KtSegmentLoop *l = list.Add(Square(0, 1), kRing);
  KtSegmentLoop *m = list.Add(Square(2, 3), kRing);
  KtSegment *last = l->last, *last_m = m->last;
  // Both ends are cleared after saving them, so set_last_segments has to find them again for the
  // whole list.
  l->last = m->last = nullptr;
  set_last_segments(list.head);
  EXPECT_EQ(l->last, last);
  EXPECT_EQ(m->last, last_m);
  // The segment before first is reached by going round the ring to last. A segment of another loop
  // gives null, so the search ends after one round.
  EXPECT_EQ(find_previous_segment(l, l->first), last);
  EXPECT_EQ(find_previous_segment(l, l->first->next), l->first);
  EXPECT_EQ(find_previous_segment(l, m->first), nullptr);
}

}  // namespace trim_classify_test
