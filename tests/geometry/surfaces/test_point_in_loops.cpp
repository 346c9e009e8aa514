// Trimming polylines and the point-in-loops test: the polyline of a
// curved face edge within its tolerance, the pinned clockwise and
// counter-clockwise cases, and random polygons with holes against
// shapely (a reader nobody here wrote) in both orientations.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/thread.h"
#include "support/files_support.h"
#include "support/shell_support.h"
#include "surfaces_fixture.h"

namespace velum_test {
namespace {

using Polygon = std::vector<std::array<double, 2>>;

// uv(t) = a + t (b - a) for the straight class; the arc class runs round
// a circle (centre, radius) over t in [0, 2 pi] in the stored direction.
struct TrimCurve {
  double a[2], b[2];
};
KtStatus TrimSegmentUv(void *data, KtDouble t, KtDouble uv[2]) {
  const auto *s = static_cast<TrimCurve *>(data);
  for (int i = 0; i < 2; ++i) uv[i] = s->a[i] + t * (s->b[i] - s->a[i]);
  return 0;
}
KtStatus TrimCircleUv(void *data, KtDouble t, KtDouble uv[2]) {
  const auto *s = static_cast<TrimCurve *>(data);  // a: centre, b[0]: radius
  uv[0] = s->a[0] + s->b[0] * std::cos(t), uv[1] = s->a[1] + s->b[0] * std::sin(t);
  return 0;
}
KtStatus TrimCurveDestroy(void *data) {
  delete static_cast<TrimCurve *>(data);
  return 0;
}

class PointInLoopsTest : public SurfacesTest {
 protected:
  void SetUp() override {
    SurfacesTest::SetUp();
    for (auto [k, name, uv] : {std::tuple{&segment, "test:trim-segment", &TrimSegmentUv},
                               std::tuple{&circle, "test:trim-circle", &TrimCircleUv}}) {
      *k = KiSurfaceCurveClassCreate();
      ASSERT_EQ(KiSurfaceCurveClassSetName(*k, name), 0u);
      KiSurfaceCurveClassSetCallBack(*k, KI_SURF_CURVE_SLOT_UV_POINT, reinterpret_cast<KtFunc>(uv));
      KiSurfaceCurveClassSetCallBack(*k, KI_SURF_CURVE_SLOT_DESTROY, reinterpret_cast<KtFunc>(TrimCurveDestroy));
    }
  }
  void TearDown() override {
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
    KiSurfaceCurveClassDestroy(segment);
    KiSurfaceCurveClassDestroy(circle);
    SurfacesTest::TearDown();
  }
  KtPrim Face() {
    KtPrim p = KiPrimitiveCreateSurface(classes.Full(ShapeKind::kPlane), nullptr);
    double box[4] = {0, 1, 0, 1};
    KtData cell{};
    cell.type = KI_TYPE_DOUBLE_PTR;
    cell.value.ptr = box;
    EXPECT_EQ(KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_UV_BOUND, &cell), 0u);
    prims.push_back(p);
    return p;
  }
  // A loop of straight face edges round the points; its polylines built.
  KtFaceLoop *AddLoop(KtPrim p, const Polygon &points) {
    KtFaceLoop *l = nullptr;
    for (size_t i = 0; i < points.size(); ++i) {
      const auto &a = points[i], &b = points[(i + 1) % points.size()];
      KtFaceEdge *e = KiFaceEdgeCreate(segment, new TrimCurve{{a[0], a[1]}, {b[0], b[1]}}, 0, 1, 0, 1, 0, nullptr);
      EXPECT_EQ(KiFaceLoopAddFaceEdge(&l, e), 0u);
    }
    EXPECT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    KtStatus status = 0;
    EXPECT_NE(kv_sf_loop_segments(p, l, &status), nullptr);
    EXPECT_EQ(status, 0u);
    return l;
  }
  static KtNat32 Inside(KtPrim p, double u, double v) {
    KtStatus status = 0;
    KtPrimFace *face = kv_sf_prim_face(p, &status);
    const KtDouble point[2] = {u, v};
    return KvPointInFaceLoops(p, face ? &face->header : nullptr, point);
  }
  KtSurfaceCurveClass *segment = nullptr, *circle = nullptr;
  std::vector<KtPrim> prims;
};

const Polygon kClockwise = {{0.2, 0.2}, {0.2, 0.8}, {0.8, 0.8}, {0.8, 0.2}};

TEST_F(PointInLoopsTest, TheRegionLiesRightOfTheLoop) {
  Polygon counter(kClockwise.rbegin(), kClockwise.rend());
  KtPrim cw = Face(), ccw = Face();
  AddLoop(cw, kClockwise);
  AddLoop(ccw, counter);
  const struct {
    double u, v;
    KtNat32 clockwise, counter;
  } rows[] = {
      {0.4, 0.5, 0, 1},  // inside the square
      {0.4, 0.9, 1, 0},  // above it
      {0.4, 0.1, 1, 0},  // below it
      {0.1, 0.5, 1, 0},  // a line that meets no loop: the reference loop decides
      {0.4, 0.8, 1, 1},  // on a crossing: the intervals are open
  };
  for (const auto &r : rows) {
    EXPECT_EQ(Inside(cw, r.u, r.v), r.clockwise) << r.u << ", " << r.v;
    EXPECT_EQ(Inside(ccw, r.u, r.v), r.counter) << r.u << ", " << r.v;
  }
  const KtDouble point[2] = {0.4, 0.5};
  EXPECT_EQ(KvPointInFaceLoops(cw, nullptr, point), 1u);
  EXPECT_EQ(KvPointInFaceLoops(nullptr, nullptr, point), 1u);
}

// A vertex touching the line from one side gives two entries of opposite
// direction at one v, which cancel.
TEST_F(PointInLoopsTest, ATouchingVertexCancels) {
  KtPrim p = Face();
  AddLoop(p, {{0.2, 0.2}, {0.5, 0.9}, {0.8, 0.2}});  // clockwise, apex at u = 0.5
  EXPECT_EQ(Inside(p, 0.5, 0.5), 0u);
  EXPECT_EQ(Inside(p, 0.5, 0.95), 1u);
  EXPECT_EQ(Inside(p, 0.5, 0.1), 1u);
}

// A circle's polyline: every vertex on the circle, every chord's middle
// within the tolerance of it, the bounds those of the vertices.
TEST_F(PointInLoopsTest, ACurvedEdgeIsCutWithinTheTolerance) {
  KtPrim p = Face();
  KtFaceLoop *l = nullptr;
  KtFaceEdge *e = KiFaceEdgeCreate(circle, new TrimCurve{{0.5, 0.5}, {0.3, 0}}, 0, 2 * M_PI, 1, 0, 0, nullptr);
  ASSERT_EQ(KiFaceLoopAddFaceEdge(&l, e), 0u);
  ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
  KtStatus status = 0;
  KtCurveSegRecord *loop = kv_sf_loop_segments(p, l, &status);
  ASSERT_NE(loop, nullptr);
  KtCurveSegRecord *r = kv_sf_edge_segments(p, e);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(loop->first, r->first);
  EXPECT_EQ(loop->last, r->last);
  // On a circle every piece halves alike: the depth k is the first whose
  // arcs of 2 pi / 2^k pass both chord tests, in closed form.
  auto chord = [](double angle) { return 2 * 0.3 * std::sin(angle / 2); };
  auto passes = [](double l, double c) { return std::fabs(l - c) < 0.01 * (1 + std::fabs(l) + std::fabs(c)); };
  int k = 0;
  for (;; ++k) {
    const double a = 2 * M_PI / std::pow(2.0, k), c = chord(a);
    const double p1 = a * 0.318309886, p2 = a * 0.867879441;
    if (k > 0 && passes(2 * chord(a / 2), c) &&
        passes(chord(p1) + chord(a / 2 - p1) + chord(p2 - a / 2) + chord(a - p2), c))
      break;
  }
  int n = 0;
  double u_min = 1, u_max = 0;
  for (KtCurveSeg *s = r->first; s; s = s == r->last ? nullptr : s->next, ++n) {
    EXPECT_NEAR(std::hypot(s->u - 0.5, s->v - 0.5), 0.3, 1e-15);
    u_min = std::fmin(u_min, s->u), u_max = std::fmax(u_max, s->u);
  }
  EXPECT_EQ(n, 1 + 2 * (1 << k)) << "a mid-point and an end for each of the 2^" << k << " pieces";
  EXPECT_EQ(r->first->t, 0.0);
  EXPECT_EQ(r->last->t, 2 * M_PI);
  EXPECT_EQ(loop->u_min, u_min);
  EXPECT_EQ(loop->u_max, u_max);
  // The circle runs counter-clockwise: a hole in the box.
  EXPECT_EQ(Inside(p, 0.5, 0.5), 1u);
  EXPECT_EQ(Inside(p, 0.5, 0.9), 0u);
  // Only the polylines go: the loop's other properties stay.
  EXPECT_EQ(KvPrimFaceLoopIntersectEnd(p, l), 0u);
  EXPECT_EQ(kv_sf_edge_segments(p, e), nullptr);
  EXPECT_EQ(KvPrimFaceLoopIntersectEnd(p, l), 0u) << "a second end finds nothing to release";
}

// Star-shaped polygons with two star-shaped holes, in both orientations,
// against shapely on random points (those within 1e-9 of an edge skipped).
Polygon Star(std::mt19937 &random, double cu, double cv, double r0, double r1, int n) {
  std::uniform_real_distribution<double> radius(r0, r1), jitter(0.1, 0.9);
  Polygon out;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * (i + jitter(random)) / n, r = radius(random);
    out.push_back({cu + r * std::cos(a), cv + r * std::sin(a)});  // counter-clockwise
  }
  return out;
}

TEST_F(PointInLoopsTest, RandomPolygonsWithHolesAgreeWithShapely) {
  std::mt19937 random(20261231);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  constexpr int kPolygons = 50, kPoints = 200;  // 10^4 points in all
  std::ostringstream input;
  input << std::hexfloat;  // shapely reads the very doubles
  std::vector<std::vector<KtPrim>> faces;  // per polygon: region clockwise, then counter-clockwise
  std::vector<std::array<double, 2>> points;
  for (int k = 0; k < kPolygons; ++k) {
    const Polygon outer = Star(random, 0.5, 0.5, 0.3, 0.45, 5 + k % 20);
    const Polygon hole1 = Star(random, 0.38, 0.5, 0.03, 0.1, 3 + k % 7);
    const Polygon hole2 = Star(random, 0.62, 0.5, 0.03, 0.1, 4 + k % 5);
    // The region to the right: clockwise outside, counter-clockwise holes.
    KtPrim p = Face();
    AddLoop(p, Polygon(outer.rbegin(), outer.rend()));
    AddLoop(p, hole1);
    AddLoop(p, hole2);
    // The parity reading is orientation-free: the reversed loops bound the complement.
    KtPrim q = Face();
    AddLoop(q, outer);
    AddLoop(q, Polygon(hole1.rbegin(), hole1.rend()));
    AddLoop(q, Polygon(hole2.rbegin(), hole2.rend()));
    faces.push_back({p, q});
    input << "P";
    for (const Polygon *ring : {&outer, &hole1, &hole2}) {
      input << " |";
      for (const auto &x : *ring) input << " " << x[0] << " " << x[1];
    }
    input << "\n";
    for (int i = 0; i < kPoints; ++i) {
      points.push_back({coordinate(random), coordinate(random)});
      input << "Q " << points.back()[0] << " " << points.back()[1] << "\n";
    }
  }
  ScratchFolder folder;
  {
    std::ofstream(folder / "cases.txt") << input.str();
  }
  std::ofstream(folder / "contains.py") << R"(import sys
from shapely.geometry import Polygon, Point
poly = None
for line in open(sys.argv[1]):
    f = line.split()
    if f[0] == 'P':
        rings = [[float.fromhex(x) for x in r.split()] for r in ' '.join(f[1:]).split('|') if r.strip()]
        rings = [list(zip(r[0::2], r[1::2])) for r in rings]
        poly = Polygon(rings[0], rings[1:])
    else:
        p = Point(float.fromhex(f[1]), float.fromhex(f[2]))
        print(-1 if poly.boundary.distance(p) < 1e-9 else (1 if poly.contains(p) else 0))
)";
  ASSERT_EQ(Shell("/usr/bin/python3 '" + (folder / "contains.py") + "' '" + (folder / "cases.txt") + "' > '" +
                  (folder / "answers.txt") + "'"),
            "");
  std::ifstream answers(folder / "answers.txt");
  int compared = 0, inside = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    int expected = -2;
    ASSERT_TRUE(answers >> expected) << i;
    if (expected < 0) continue;
    const std::vector<KtPrim> &f = faces[i / kPoints];
    ASSERT_EQ(Inside(f[0], points[i][0], points[i][1]), expected ? 0u : 1u) << i;
    ASSERT_EQ(Inside(f[1], points[i][0], points[i][1]), expected ? 1u : 0u) << i;
    ++compared;
    inside += expected;
  }
  EXPECT_GT(compared, 9900);
  EXPECT_GT(inside, 2000) << "the cases reach inside as well as out";
}


// The kept index against the walk of every vertex, on random loops of
// points on a grid of eighths (so that vertices share a u with each other
// and with the queries, edges run vertical and loops cross themselves),
// asked of the face and of a loop, and again after the polylines were
// ended and rebuilt.
TEST_F(PointInLoopsTest, TheKeptIndexAnswersAsTheWalk) {
  std::mt19937 random(20270101);
  std::uniform_int_distribution<int> eighth(1, 7), corners(3, 12), loops(1, 3), kind(0, 2);
  std::uniform_real_distribution<double> anywhere(0.0, 1.0);
  auto coordinate = [&] {
    switch (kind(random)) {
      case 0: return eighth(random) / 8.0;          // on vertices' lines
      case 1: return (2 * eighth(random) - 1) / 16.0;  // between them
      default: return anywhere(random);
    }
  };
  int differing = 0, inside = 0, asked = 0;
  for (int k = 0; k < 60; ++k) {
    KtPrim p = Face();
    std::vector<KtFaceLoop *> made;
    for (int n = loops(random); n > 0; --n) {
      Polygon ring;
      for (int c = corners(random); c > 0; --c) ring.push_back({eighth(random) / 8.0, eighth(random) / 8.0});
      made.push_back(AddLoop(p, ring));
    }
    KtStatus status = 0;
    KtPrimFace *face = kv_sf_prim_face(p, &status);
    ASSERT_NE(face, nullptr);
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 100; ++i) {
        const KtDouble point[2] = {coordinate(), coordinate()};
        for (KtTopologyEntity *from : {&face->header, reinterpret_cast<KtTopologyEntity *>(made.back())}) {
          const KtNat32 walked = kv_sf_point_in_loops_walked(p, from, point);
          differing += KvPointInFaceLoops(p, from, point) != walked;
          differing += KvPointInFaceLoops(p, from, point) != walked;  // the index made, then kept
          inside += walked == 0;
          ++asked;
        }
      }
      for (KtFaceLoop *l : made) {
        ASSERT_EQ(KvPrimFaceLoopIntersectEnd(p, l), 0u);
        ASSERT_NE(kv_sf_loop_segments(p, l, &status), nullptr);
      }
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(inside, asked / 10) << "the cases reach inside as well as out";
}

// Eight threads ask at once about loops whose index nobody has made yet:
// one index is published, and every thread answers as the walk does.
class PointInLoopsThreads : public PointInLoopsTest {};

TEST_F(PointInLoopsThreads, FirstQueriesFromEightThreadsAnswerAsTheWalk) {
  std::mt19937 random(7);
  KtPrim p = Face();
  const Polygon outer = Star(random, 0.5, 0.5, 0.3, 0.45, 64);
  AddLoop(p, Polygon(outer.rbegin(), outer.rend()));
  AddLoop(p, Star(random, 0.4, 0.5, 0.03, 0.1, 16));
  KtStatus status = 0;
  KtPrimFace *face = kv_sf_prim_face(p, &status);
  ASSERT_NE(face, nullptr);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  std::vector<std::array<double, 2>> points(2000);
  std::vector<KtNat32> walked;
  for (auto &q : points) {
    q = {coordinate(random), coordinate(random)};
    walked.push_back(kv_sf_point_in_loops_walked(p, &face->header, q.data()));
  }
  std::vector<int> differing(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      EXPECT_EQ(KiThreadStarting(), 0u);
      for (size_t i = 0; i < points.size(); ++i)
        differing[size_t(t)] += KvPointInFaceLoops(p, &face->header, points[i].data()) != walked[i];
      EXPECT_EQ(KiThreadStopping(), 0u);
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(differing, std::vector<int>(8, 0));
}

// A circle of radius 0.3 round (0.5, 0.5) cut at u = 0.5 and at v = 0.4:
// the records' parameters within 1e-9 of the closed form, with the sides
// the curve leaves and enters; a line the bounds miss is answered from them.
TEST_F(PointInLoopsTest, ACircleMeetsIsoLinesWhereTheClosedFormSays) {
  KtPrim p = Face();
  KtFaceLoop *l = nullptr;
  KtFaceEdge *e = KiFaceEdgeCreate(circle, new TrimCurve{{0.5, 0.5}, {0.3, 0}}, 0, 2 * M_PI, 1, 0, 0, nullptr);
  ASSERT_EQ(KiFaceLoopAddFaceEdge(&l, e), 0u);
  ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
  KtStatus status = 0;
  ASSERT_NE(kv_sf_loop_segments(p, l, &status), nullptr);
  const double a = std::asin(1.0 / 3);
  const struct {
    double c;
    KtNat32 k;
    double t[2];
    KtNat8 before[2], after[2];
  } rows[] = {{0.5, 0, {M_PI / 2, 3 * M_PI / 2}, {2, 1}, {1, 2}}, {0.4, 1, {M_PI + a, 2 * M_PI - a}, {2, 1}, {1, 2}}};
  for (const auto &r : rows) {
    KtNat32 count = 0;
    KtIntersection *list = nullptr;
    EXPECT_EQ(KvFaceEdgeIsoParamIntersections(p, e, 0, 2 * M_PI, r.c, r.k, &count, &list), 4u);
    ASSERT_EQ(count, 2u) << r.c;
    int i = 0;
    for (KtIntersection *x = list; x; x = x->next, ++i) {
      ASSERT_LT(i, 2);
      EXPECT_NEAR(x->t, r.t[i], 1e-9) << r.c;
      EXPECT_EQ(x->before, r.before[i]) << r.c;
      EXPECT_EQ(x->after, r.after[i]) << r.c;
    }
    KvFaceEdgeIntDataDestroy(list);
    EXPECT_EQ(KvFaceLoopIsoParamClassify(p, l, r.c, r.k), 4u);
  }
  KtNat32 count = 9;
  KtIntersection *list = nullptr;
  EXPECT_EQ(KvFaceEdgeIsoParamIntersections(p, e, 1, 2, 0.5, 0, &count, &list), 4u) << "a stretch holds one";
  ASSERT_EQ(count, 1u);
  EXPECT_NEAR(list->t, M_PI / 2, 1e-9);
  KvFaceEdgeIntDataDestroy(list);
  EXPECT_EQ(KvFaceEdgeIsoParamIntersections(p, e, 0, 2 * M_PI, 0.9, 0, &count, &list), 1u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(KvFaceEdgeIsoParamIntersections(p, e, 0, 2 * M_PI, 0.1, 1, &count, &list), 2u);
  EXPECT_EQ(KvFaceLoopIsoParamClassify(p, l, 0.9, 0), 1u);
  EXPECT_EQ(KvFaceLoopIsoParamClassify(p, l, 0.1, 1), 2u);
}

// A loop's meetings are its face edges' in walk order, each kept: the
// square (0.2, 0.8)^2 walked clockwise from (0.2, 0.2) meets u = 0.5 on its
// top edge going right, then on its bottom edge going left.
TEST_F(PointInLoopsTest, ALoopMeetsALineWhereItsFaceEdgesDo) {
  KtPrim p = Face();
  KtFaceLoop *l = AddLoop(p, kClockwise);
  KtNat32 count = 0;
  KtLoopIntersection *list = nullptr;
  EXPECT_EQ(KvFaceLoopIsoParamIntersections(p, l, 0.5, 0, &count, &list), 4u);
  ASSERT_EQ(count, 2u);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->next->next, nullptr);
  KtFaceEdge *top = kv_get_next_face_edge(kv_get_first_face_edge(l));
  EXPECT_EQ(list->edge, top);
  EXPECT_NEAR(list->record->t, 0.5, 1e-9);
  EXPECT_EQ(list->next->edge, kv_get_last_face_edge(l));
  EXPECT_NEAR(list->next->record->t, 0.5, 1e-9);
  KvFaceLoopIntDataDestroy(list);
  EXPECT_EQ(KvFaceLoopIsoParamIntersections(p, l, 0.9, 0, &count, &list), 1u) << "the last face edge's side";
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(KvFaceLoopIsoParamIntersections(p, nullptr, 0.5, 0, &count, &list), 0u);
}

}  // namespace
}  // namespace velum_test
