// Connection and orientation of surface primitives: patches made apart
// that share a boundary are sewn into one shell, stretches join only
// within the tolerance, a partial match splits at the meeting parameter,
// statistics are counted exactly, disconnection undoes the links, and a
// box with one face turned is made consistent.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "geometry/surfaces/surfaces_private.h"
#include "support/diagnostics_support.h"
#include "support/surfaces/uv_segments.h"
#include "surfaces_fixture.h"

namespace velum_test {
namespace connect_test {

constexpr double kPi = 3.14159265358979323846;
constexpr KtInt32 kConnectStats = 825;

using Uv = std::array<double, 2>;

class ConnectTest : public SurfacesTest {
 protected:
  void SetUp() override {
    SurfacesTest::SetUp();
    segment = NewUvSegmentClass("test:segment", true);
    ASSERT_NE(segment, nullptr);
  }
  void TearDown() override {
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
    EXPECT_EQ(kv_sf_vertices_live(), 0u);
    KiSurfaceCurveClassDestroy(segment);
    SurfacesTest::TearDown();
  }
  // A surface primitive of the shape over the box, trimmed by the loop round
  // the uv corners, with its world bounds given as the patches give theirs.
  KtPrim Patch(ShapeKind kind, std::initializer_list<double> a, const double box[4], const std::vector<Uv> &corners,
               const std::array<float, 6> &bounds, KtBitfield flags = 0) {
    KtPrim p = NewShapePrimitive(classes.Full(kind), NewShape(kind, a), box, flags);
    EXPECT_NE(p, nullptr);
    KtFaceLoop *l = NewUvSegmentLoop(segment, corners);
    EXPECT_NE(l, nullptr);
    EXPECT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    EXPECT_EQ(KiPrimitiveSetBounds(p, bounds.data()), 0u);
    prims.push_back(p);
    Add(p);
    return p;
  }
  // A square of the plane origin + u du + v dv, its bounds a little wide
  // as a patch's control hull would be (only primitives whose bounds
  // overlap are compared).
  KtPrim Square(std::array<double, 3> o, std::array<double, 3> du, std::array<double, 3> dv, double su = 1,
                double sv = 1) {
    const double box[4] = {0, su, 0, sv};
    std::array<float, 6> b{};
    for (int i = 0; i < 3; ++i) {
      const double c[4] = {o[i], o[i] + su * du[i], o[i] + sv * dv[i], o[i] + su * du[i] + sv * dv[i]};
      b[2 * i] = float(*std::min_element(c, c + 4) - 0.02);
      b[2 * i + 1] = float(*std::max_element(c, c + 4) + 0.02);
    }
    return Patch(ShapeKind::kPlane, {o[0], o[1], o[2], du[0], du[1], du[2], dv[0], dv[1], dv[2]}, box,
                 {{0, 0}, {su, 0}, {su, sv}, {0, sv}}, b);
  }
  void Add(KtPrim p) {
    KtPrimRef node = KiPrimitiveReferenceCreate(p);
    list = list ? KiPrimitiveReferenceAppend(list, node) : node;
  }
  static KtPrimFace *Face(KtPrim p) {
    KtStatus status = 0;
    return kv_sf_prim_face(p, &status);
  }
  // The face edges of a primitive in walk order.
  static std::vector<KtFaceEdge *> Edges(KtPrim p) {
    std::vector<KtFaceEdge *> out;
    for (KtFaceLoop *l = Face(p)->loops; l; l = l->next) {
      KtFaceEdge *last = kv_get_last_face_edge(l);
      for (KtFaceEdge *f = kv_get_first_face_edge(l); f && out.size() < 1000; f = kv_get_next_face_edge(f)) {
        out.push_back(f);
        if (f == last) break;
      }
    }
    return out;
  }
  static int Linked(KtPrim p) {
    int n = 0;
    for (KtFaceEdge *f : Edges(p)) n += KvFaceEdgeNumberOfCompanions(f) >= 2;
    return n;
  }
  static std::set<KtEdgeEntity *> EdgeEntities(const std::vector<KtPrim> &ps) {
    std::set<KtEdgeEntity *> out;
    for (KtPrim p : ps)
      for (KtFaceEdge *f : Edges(p))
        if (KtEdgeEntity *e = kv_sf_edge_of(f)) out.insert(e);
    return out;
  }
  static std::array<float, 6> Bounds(KtPrim p) {
    std::array<float, 6> b{};
    KiPrimitiveGetBounds(p, b.data());
    return b;
  }
  KtSurfaceCurveClass *segment = nullptr;
  std::vector<KtPrim> prims;
  KtPrimRef list = nullptr;
};

// Two halves of a cylinder of radius 1 and height 1, made apart: the
// seams at u = 0 and u = pi are shared, the rims stay free.
TEST_F(ConnectTest, CylinderHalvesBecomeOneShell) {
  const double lower[4] = {0, kPi, 0, 1}, upper[4] = {kPi, 2 * kPi, 0, 1};
  KtPrim a = Patch(ShapeKind::kCylinder, {1}, lower, {{0, 0}, {kPi, 0}, {kPi, 1}, {0, 1}}, {-1, 1, -1, 0, 0, 1});
  KtPrim b = Patch(ShapeKind::kCylinder, {1}, upper, {{kPi, 0}, {2 * kPi, 0}, {2 * kPi, 1}, {kPi, 1}}, {-1, 1, 0, 1, 0, 1});
  DiagnosticRecorder recorder;
  ASSERT_EQ(KiPrimitiveConnectSurfaces(a, b), 0u);
  EXPECT_EQ(Linked(a), 2);
  EXPECT_EQ(Linked(b), 2);
  const auto edges = EdgeEntities({a, b});
  ASSERT_EQ(edges.size(), 2u);
  for (KtEdgeEntity *e : edges) {
    KtFaceEdge *f = e->first, *g = f->topology->companion;
    ASSERT_NE(f, g);
    EXPECT_EQ(g->topology->companion, f);  // two on each seam
    EXPECT_NE(KvEntityGetPrimitive(&f->header), KvEntityGetPrimitive(&g->header));
    EXPECT_NE(kv_sf_along(f), kv_sf_along(g));  // neighbours of one outward shell run against each other
  }
  // the rims (v = 0 and v = 1) are free, the seams (u constant) linked
  for (KtPrim p : {a, b})
    for (KtFaceEdge *f : Edges(p)) {
      double s[2], e[2];
      UvSegmentPoint(f->curve->data, f->start, s);
      UvSegmentPoint(f->curve->data, kv_sf_face_edge_finish(f), e);
      EXPECT_EQ(KvFaceEdgeNumberOfCompanions(f) >= 2, s[0] == e[0]);
    }
  const auto stats = recorder.With(kConnectStats);
  ASSERT_EQ(stats.size(), 1u);
  ASSERT_EQ(stats[0].cells.size(), 1u);
  EXPECT_EQ(stats[0].cells[0].value.f64, 50.0);
  EXPECT_EQ(KiPrimitiveGetSurfContents(a), KiSurfContentsMatch(0, nullptr));  // the connection data went
}

// Two unit squares side by side, the second moved off the shared edge by
// a gap: whole edges link below the tolerance and not above it.
TEST_F(ConnectTest, WholeEdgesLinkOnlyWithinTheTolerance) {
  struct Case {
    double gap;
    int linked;
  };
  for (const Case c : {Case{0.0, 1}, Case{0.004, 1}, Case{0.009, 1}, Case{0.011, 0}, Case{0.05, 0}}) {
    SCOPED_TRACE(c.gap);
    KtPrim a = Square({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    KtPrim b = Square({1 + c.gap, 0, 0}, {1, 0, 0}, {0, 1, 0});
    ASSERT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
    EXPECT_EQ(Linked(a), c.linked);
    EXPECT_EQ(Linked(b), c.linked);
    KiPrimitiveReferenceDisconnectSurfaces(list, nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
    list = nullptr;
  }
}

// A T-junction: the right edge of a unit square meets two squares of half
// height. At quality 4 it is split at the meeting point and linked to
// both, also when the partners are collected as candidates first
// (connection-list mode); at quality 0 nothing coincides as a whole and
// nothing links. A neighbour beyond the tolerance is not joined in part.
TEST_F(ConnectTest, PartialStretchesJoinAtQualityAboveTwo) {
  struct Case {
    KtBitfield quality;
    double gap;
    int linked_a;
  };
  for (const Case c : {Case{4, 0.0, 2}, Case{4, 0.006, 2}, Case{4, 0.015, 0}, Case{0, 0.0, 0}, Case{2, 0.0, 0},
                       Case{0x14, 0.0, 2}, Case{0x1C, 0.006, 2}}) {  // the last two: connection lists
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << " gap " << c.gap);
    KvSetSurfaceConnectQuality(c.quality);
    KtPrim a = Square({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    KtPrim b1 = Square({1 + c.gap, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 0.5);
    KtPrim b2 = Square({1 + c.gap, 0.5, 0}, {1, 0, 0}, {0, 1, 0}, 1, 0.5);
    DiagnosticRecorder recorder;
    ASSERT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
    EXPECT_EQ(Linked(a), c.linked_a);
    EXPECT_EQ(Linked(b1) + Linked(b2), c.linked_a + 2);  // b1 and b2 share a whole edge too
    const auto edges_a = Edges(a);
    if (c.linked_a == 2) {
      ASSERT_EQ(edges_a.size(), 5u);  // the right edge in two
      std::vector<double> starts;
      for (KtFaceEdge *f : edges_a)
        if (KvFaceEdgeNumberOfCompanions(f) >= 2) starts.push_back(f->start), starts.push_back(kv_sf_face_edge_finish(f));
      ASSERT_EQ(starts.size(), 4u);
      // the meeting point at v = 0.5 is parameter 0.5 of the edge from (1, 0) to (1, 1)
      EXPECT_NEAR(starts[1], 0.5, 1e-6);
      EXPECT_NEAR(starts[2], 0.5, 1e-6);
      for (KtFaceEdge *f : edges_a)
        if (KtEdgeEntity *e = kv_sf_edge_of(f); e && KvFaceEdgeNumberOfCompanions(f) >= 2) {
          KtPrim other = KvEntityGetPrimitive(&f->topology->companion->header);
          EXPECT_TRUE(other == b1 || other == b2);
        }
      // 13 face edges, 6 of them linked
      const auto stats = recorder.With(kConnectStats);
      ASSERT_EQ(stats.size(), 1u);
      EXPECT_DOUBLE_EQ(stats[0].cells[0].value.f64, 100.0 * 6 / 13);
    } else {
      EXPECT_EQ(edges_a.size(), 4u);  // nothing split
    }
    KiPrimitiveReferenceDisconnectSurfaces(list, nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
    list = nullptr;
  }
}

// Disconnection undoes every link, and cycles of connection leave the
// bounds exactly as they were.
TEST_F(ConnectTest, DisconnectRestoresAndBoundsStayExact) {
  KtPrim a = Square({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  KtPrim b = Square({1, 0, 0}, {1, 0, 0}, {0, 1, 0});
  KtPrim c = Square({0, 1, 0}, {1, 0, 0}, {0, 1, 0});
  const auto before = Bounds(a);
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
    EXPECT_EQ(Linked(a), 2);
    EXPECT_EQ(Bounds(a), before);
    // only the links to b go when b is the partner
    KtPrimRef only_b = KiPrimitiveReferenceCreate(b);
    KtPrimRef only_a = KiPrimitiveReferenceCreate(a);
    EXPECT_EQ(KiPrimitiveReferenceDisconnectSurfaces(only_a, only_b), 0u);
    EXPECT_EQ(Linked(a), 1);
    EXPECT_EQ(Linked(c), 1);
    EXPECT_EQ(Linked(b), 0);
    KiPrimitiveReferenceDestroy(only_a, 0);
    KiPrimitiveReferenceDestroy(only_b, 0);
    EXPECT_EQ(KiPrimitiveReferenceDisconnectSurfaces(list, nullptr), 0u);
    for (KtPrim p : {a, b, c}) EXPECT_EQ(Linked(p), 0);
  }
}

TEST_F(ConnectTest, SettingsIgnoreValuesNotAboveZero) {
  KvSetSurfaceConnectTolerance(0.02);
  KvSetSurfaceConnectTolerance(0);
  KvSetSurfaceConnectTolerance(-1);
  EXPECT_EQ(KvGetSurfaceConnectTolerance(), 0.02);
  EXPECT_EQ(kv_sf_vars()->connect.tolerance_squared, 0.02 * 0.02);
  EXPECT_EQ(kv_sf_vars()->connect.half_tolerance_squared, 0.02 * 0.02 * 0.5);
  KvSetSurfaceConnectMinLength(0);
  EXPECT_EQ(KvGetSurfaceConnectMinLength(), 0.0001);
  KvPrimitiveSetReorientateFunc([](KtPrim) -> KtNat32 { return 1; });
  EXPECT_EQ(KvPrimitiveGetReorientateFunc()(nullptr), 1u);
  KvPrimitiveSetReorientateFunc(nullptr);
  EXPECT_EQ(KvPrimitiveGetReorientateFunc()(nullptr), 0u);
  EXPECT_EQ(KiPrimitiveConnectSurfaces(nullptr, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveReferenceConnectSurfaces(nullptr), 0u);
  EXPECT_EQ(KiPrimitiveConsistentSurfaces(nullptr, 1), nullptr);
}

// A unit cube of six squares, each with du x dv outward, except the one
// turned (du and dv exchanged, its normal inward).
class BoxTest : public ConnectTest {
 protected:
  void MakeBox(int turned) {
    struct F {
      std::array<double, 3> o, du, dv;
    };
    const F faces[6] = {
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}},  // z = 0, normal -z
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  // z = 1, +z
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},  // y = 0, -y
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  // y = 1, +y
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}},  // x = 0, -x
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  // x = 1, +x
    };
    for (int i = 0; i < 6; ++i) {
      const F &f = faces[i];
      face_prims.push_back(i == turned ? Square(f.o, f.dv, f.du) : Square(f.o, f.du, f.dv));
    }
  }
  // The facing of each face: the sign of its oriented normal at its centre against the way out.
  std::vector<int> Facing() {
    std::vector<int> out;
    for (KtPrim p : face_prims) {
      const double uv[2] = {0.5, 0.5};
      double point[3], normal[3];
      KiPrimitiveSurfacePoint(p, uv, point);
      KiPrimitiveSurfaceNormal(p, uv, normal);
      const KtBitfield flags = KiPrimitiveGetSurfaceFlags(p, ~0u);
      const double sign = kv_sf_normal_sign(flags, false) * (flags & KI_SURF_FLAG_LEFT_HANDED ? -1 : 1);
      double d = 0;
      for (int i = 0; i < 3; ++i) d += (point[i] - 0.5) * normal[i] * sign;
      out.push_back(d > 0 ? 1 : -1);
    }
    return out;
  }
  // Every shared edge is used once in each direction.
  void ExpectEdgesOpposite() {
    const auto edges = EdgeEntities(face_prims);
    ASSERT_EQ(edges.size(), 12u);
    for (KtEdgeEntity *e : edges) {
      KtFaceEdge *f = e->first, *g = f->topology->companion;
      ASSERT_EQ(g->topology->companion, f);
      auto way = [](KtFaceEdge *x) {
        return kv_sf_along(x) ^
               (KiPrimitiveGetSurfaceFlags(KvEntityGetPrimitive(&x->header), KI_SURF_FLAG_REVERSED) ? 1u : 0u);
      };
      EXPECT_NE(way(f), way(g));
    }
  }
  std::vector<KtPrim> face_prims;
};

TEST_F(BoxTest, OneTurnedFaceIsMadeConsistent) {
  for (int turned : {0, 3, 5}) {
    SCOPED_TRACE(turned);
    MakeBox(turned);
    ASSERT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
    for (KtPrim p : face_prims) EXPECT_EQ(Linked(p), 4);
    std::vector<int> facing = Facing();
    EXPECT_EQ(std::count(facing.begin(), facing.end(), -1), 1);
    KtPrimRef groups = KiPrimitiveConsistentSurfaces(list, 1);
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->next, groups);  // one group
    ExpectEdgesOpposite();
    facing = Facing();
    EXPECT_TRUE(std::count(facing.begin(), facing.end(), 1) == 6 || std::count(facing.begin(), facing.end(), -1) == 6);
    KiPrimitiveReferenceDestroy(groups, 1);
    KiPrimitiveReferenceDisconnectSurfaces(list, nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
    list = nullptr;
    face_prims.clear();
  }
}

// Without connection the boundaries are compared in space, and the result is the same facing.
TEST_F(BoxTest, UnconnectedFacesAreOrientedFromTheirGeometry) {
  MakeBox(2);
  KvSetSurfaceConnected(0);
  EXPECT_EQ(KiPrimitiveConsistentSurfaces(list, 0), nullptr);
  const std::vector<int> facing = Facing();
  EXPECT_TRUE(std::count(facing.begin(), facing.end(), 1) == 6 || std::count(facing.begin(), facing.end(), -1) == 6);
  for (KtPrim p : face_prims) EXPECT_EQ(Linked(p), 0);  // nothing was joined
  for (KtPrim p : face_prims) EXPECT_EQ(KiPrimitiveGetSurfContents(p), KiSurfContentsMatch(0, nullptr));
}

// Consistency mode turns the geometry instead: Left-Handed toggles, Reversed stays.
TEST_F(BoxTest, ConsistencyModeTogglesHandedness) {
  MakeBox(4);
  ASSERT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
  KvSetSurfaceConsistMode(1);
  KiPrimitiveConsistentSurfaces(list, 0);
  int left = 0;
  for (KtPrim p : face_prims) {
    EXPECT_EQ(KiPrimitiveGetSurfaceFlags(p, KI_SURF_FLAG_REVERSED), 0u);
    left += KiPrimitiveGetSurfaceFlags(p, KI_SURF_FLAG_LEFT_HANDED) != 0;
  }
  EXPECT_TRUE(left == 1 || left == 5);
  const std::vector<int> facing = Facing();
  EXPECT_TRUE(std::count(facing.begin(), facing.end(), 1) == 6 || std::count(facing.begin(), facing.end(), -1) == 6);
  KiPrimitiveReferenceDisconnectSurfaces(list, nullptr);
}

}  // namespace connect_test
}  // namespace velum_test

namespace velum_test {
namespace connect_test {

// uv(t) runs from p0 to p1 over [0, 0.5] and on to p2 over [0.5, 1]: a corner at 0.5.
struct Bend {
  double p[3][2];
};
KtStatus bend_uv(void *data, KtDouble t, KtDouble uv[2]) {
  const auto *b = static_cast<Bend *>(data);
  const int k = t < 0.5 ? 0 : 1;
  const double s = t < 0.5 ? 2 * t : 2 * t - 1;
  for (int i = 0; i < 2; ++i) uv[i] = b->p[k][i] + s * (b->p[k + 1][i] - b->p[k][i]);
  return 0;
}
KtStatus bend_deriv(void *data, KtDouble t, KtDouble uv[2], KtDouble duv[2]) {
  const auto *b = static_cast<Bend *>(data);
  bend_uv(data, t, uv);
  const int k = t < 0.5 ? 0 : 1;
  for (int i = 0; i < 2; ++i) duv[i] = 2 * (b->p[k + 1][i] - b->p[k][i]);
  return 0;
}
KtStatus bend_destroy(void *data) {
  delete static_cast<Bend *>(data);
  return 0;
}

class PreprocessTest : public ConnectTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES, KI_MODULE_PATCH}), 0u);
  }
  void SetUp() override {
    ConnectTest::SetUp();
    bend = KiSurfaceCurveClassCreate();
    KiSurfaceCurveClassSetName(bend, "test:bend");
    KiSurfaceCurveClassSetCallBack(bend, KI_SURF_CURVE_SLOT_UV_POINT, reinterpret_cast<KtFunc>(bend_uv));
    KiSurfaceCurveClassSetCallBack(bend, KI_SURF_CURVE_SLOT_UV_DERIV, reinterpret_cast<KtFunc>(bend_deriv));
    KiSurfaceCurveClassSetCallBack(bend, KI_SURF_CURVE_SLOT_DESTROY, reinterpret_cast<KtFunc>(bend_destroy));
  }
  void TearDown() override {
    for (KtPrim p : prims) KiPrimitiveDestroy(p);  // before the class their curves use
    prims.clear();
    KiSurfaceCurveClassDestroy(bend);
    ConnectTest::TearDown();
  }
  // The unit square bounded by two bent face edges.
  KtPrim BentSquare() {
    const double box[4] = {0, 1, 0, 1};
    KtPrim p = NewShapePrimitive(classes.Full(ShapeKind::kPlane), NewShape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}),
                                 box, 0);
    const double disc = 0.5;
    KtFaceLoop *l = nullptr;
    KiFaceLoopAddFaceEdge(&l, KiFaceEdgeCreate(bend, new Bend{{{0, 0}, {1, 0}, {1, 1}}}, 0, 1, 0, 0, 1, &disc));
    KiFaceLoopAddFaceEdge(&l, KiFaceEdgeCreate(bend, new Bend{{{1, 1}, {0, 1}, {0, 0}}}, 0, 1, 0, 0, 1, &disc));
    EXPECT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    prims.push_back(p);
    return p;
  }
  KtSurfaceCurveClass *bend = nullptr;
};

// Face edges are split where their curves turn a corner, once; quality bit 0x80 leaves them whole.
TEST_F(PreprocessTest, FaceEdgesSplitAtTangentCorners) {
  KtPrim p = BentSquare();
  ASSERT_EQ(KiPrimitiveConnectSurfaces(p, p), 0u);
  EXPECT_EQ(Edges(p).size(), 4u);
  EXPECT_TRUE(Face(p)->flags & kKvPrimFaceSplitAtDiscs);
  for (KtFaceEdge *f : Edges(p)) EXPECT_TRUE(f->start == 0.0 || f->start == 0.5);
  ASSERT_EQ(KiPrimitiveConnectSurfaces(p, p), 0u);
  EXPECT_EQ(Edges(p).size(), 4u);  // not split again
  KvSetSurfaceConnectQuality(0x84);
  KtPrim q = BentSquare();
  ASSERT_EQ(KiPrimitiveConnectSurfaces(q, q), 0u);
  EXPECT_EQ(Edges(q).size(), 2u);
}

// An untrimmed surface gets four face edges round its parameter box, counter-clockwise.
TEST_F(PreprocessTest, AddTrimBoundaryIsCounterClockwise) {
  const double box[4] = {0, 2, 1, 3};
  KtPrim p = NewShapePrimitive(classes.Full(ShapeKind::kPlane), NewShape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}),
                               box, 0);
  prims.push_back(p);
  KvSetSurfaceAddTrimBoundary(1);
  ASSERT_EQ(KiPrimitiveConnectSurfaces(p, p), 0u);
  const auto edges = Edges(p);
  ASSERT_EQ(edges.size(), 4u);
  double area = 0;
  const double expect[4][2] = {{0, 1}, {2, 1}, {2, 3}, {0, 3}};
  for (size_t i = 0; i < 4; ++i) {
    auto *c = reinterpret_cast<KtCurve *>(edges[i]->curve);
    double a[2], b[2];
    c->curve_class->uv_point(c, edges[i]->start, a);
    c->curve_class->uv_point(c, kv_sf_face_edge_finish(edges[i]), b);
    EXPECT_EQ(a[0], expect[i][0]);
    EXPECT_EQ(a[1], expect[i][1]);
    area += a[0] * b[1] - b[0] * a[1];
  }
  EXPECT_GT(area, 0);
}

}  // namespace connect_test
}  // namespace velum_test

namespace velum_test {
namespace connect_test {

// A neighbour a little shorter than the edge it meets: the edge is split
// where the neighbour ends, and the free rest merges back into the linked
// piece at the final clean-up when it is a sliver (shorter than the
// tolerance, or ten times it with quality bit 0x20).
TEST_F(ConnectTest, SliversMergeBackIntoTheirLinkedNeighbours) {
  struct Case {
    KtBitfield quality;
    double height;
    size_t edges_a;
  };
  for (const Case c : {Case{4, 0.985, 5}, Case{0x24, 0.985, 4}, Case{0x24, 0.85, 5}}) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << " height " << c.height);
    KvSetSurfaceConnectQuality(c.quality);
    KtPrim a = Square({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    KtPrim b = Square({1, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, c.height);
    ASSERT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
    EXPECT_EQ(Edges(a).size(), c.edges_a);
    EXPECT_EQ(Linked(a), 1);
    EXPECT_EQ(Linked(b), 1);
    KiPrimitiveReferenceDisconnectSurfaces(list, nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
    list = nullptr;
  }
}

}  // namespace connect_test
}  // namespace velum_test

#include <random>

namespace velum_test {
namespace connect_test {

// A k x k grid of bilinear patches cut from one plane, each patch's corners
// moved by up to 1e-3 on their own: every interior edge is linked exactly
// once, border edges stay free; and after random Reversed flags the
// orientation makes every patch face the same way.
TEST_F(ConnectTest, PerturbedGridIsSewnAndOrientedAlike) {
  constexpr int k = 5;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(-1e-3, 1e-3);
  std::vector<KtPrim> grid;
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) {
      double c[12];
      const int at[4][2] = {{i, j}, {i + 1, j}, {i, j + 1}, {i + 1, j + 1}};
      std::array<float, 6> b = {1e9f, -1e9f, 1e9f, -1e9f, 1e9f, -1e9f};
      for (int n = 0; n < 4; ++n) {
        c[3 * n] = at[n][0] + jitter(random);
        c[3 * n + 1] = at[n][1] + jitter(random);
        c[3 * n + 2] = jitter(random);
        for (int x = 0; x < 3; ++x) {
          b[2 * x] = std::min(b[2 * x], float(c[3 * n + x]));  // tight: neighbours' boxes may not touch
          b[2 * x + 1] = std::max(b[2 * x + 1], float(c[3 * n + x]));
        }
      }
      const double box[4] = {0, 1, 0, 1};
      grid.push_back(Patch(ShapeKind::kBilinear, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]},
                           box, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, b, random() % 2 ? KI_SURF_FLAG_REVERSED : 0));
    }
  ASSERT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
  const auto edges = EdgeEntities(grid);
  EXPECT_EQ(edges.size(), size_t(2 * k * (k - 1)));
  for (KtEdgeEntity *e : edges) EXPECT_EQ(KvFaceEdgeNumberOfCompanions(e->first), 2u);
  int free_edges = 0;
  for (KtPrim p : grid)
    for (KtFaceEdge *f : Edges(p)) free_edges += KvFaceEdgeNumberOfCompanions(f) < 2;
  EXPECT_EQ(free_edges, 4 * k);
  for (KtPrim p : grid) EXPECT_EQ(Edges(p).size(), 4u);  // nothing split
  KiPrimitiveConsistentSurfaces(list, 0);
  int up = 0;
  for (KtPrim p : grid) {
    const double uv[2] = {0.5, 0.5};
    double n[3];
    KiPrimitiveSurfaceNormal(p, uv, n);
    up += (n[2] * kv_sf_normal_sign(KiPrimitiveGetSurfaceFlags(p, ~0u), false)) > 0;
  }
  EXPECT_TRUE(up == 0 || up == k * k) << up;
}

}  // namespace connect_test
}  // namespace velum_test

#include "ki/transform.h"

namespace velum_test {
namespace connect_test {

class TransformedConnectTest : public ConnectTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_TRANSFORM, KI_MODULE_SURFACES}),
              0u);
  }
};

// Two squares turned by one rotation still share their edge in world
// space; the bounds come back bit-equal after every run, where a box
// transformed there and back would grow each time.
TEST_F(TransformedConnectTest, RotatedPrimitivesConnectAndKeepTheirBounds) {
  KtPrim a = Square({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  KtPrim b = Square({1, 0, 0}, {1, 0, 0}, {0, 1, 0});
  KtTransform t = KiTransformCreate();
  ASSERT_NE(t, nullptr);
  const double point[3] = {0, 0, 0}, axis[3] = {1, 1, 1};
  ASSERT_EQ(KiTransformRotateAxis(t, point, axis, 0.7), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(a, t), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(b, t), 0u);
  const auto before_a = Bounds(a), before_b = Bounds(b);
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
    EXPECT_EQ(Linked(a), 1);
    EXPECT_EQ(Linked(b), 1);
    EXPECT_EQ(Bounds(a), before_a);
    EXPECT_EQ(Bounds(b), before_b);
    EXPECT_EQ(KiPrimitiveReferenceDisconnectSurfaces(list, nullptr), 0u);
  }
  KiTransformDestroy(t);
}

}  // namespace connect_test
}  // namespace velum_test

#include "geometry/surfaces/connect/connect_private.h"
#include "ki/driver_ids.h"
#include "ki/image.h"

namespace velum_test {
namespace connect_test {

// The driver answers "interrupted" from its n-th question on.
int g_asked = 0, g_interrupt_from = 0;
KtStatus CountingInterrupt() { return ++g_asked >= g_interrupt_from ? KI_DRIVER_INTERRUPTED : 0; }

class SweepConnectTest : public ConnectTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_DRIVER, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES}),
              0u);
  }
  // A row of n unit squares along x, in a shuffled list order, each moved
  // by up to 1e-4 and its bounds widened as a control hull's would be.
  void Row(int n, std::mt19937 &random) {
    std::uniform_real_distribution<double> jitter(-1e-4, 1e-4);
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (int i : order) Square({i + jitter(random), jitter(random), jitter(random)}, {1, 0, 0}, {0, 1, 0});
  }
  // Each face edge's companions, named by primitive and edge place.
  std::vector<std::set<std::pair<size_t, size_t>>> Links() {
    std::map<KtFaceEdge *, std::pair<size_t, size_t>> place;
    for (size_t p = 0; p < prims.size(); ++p) {
      const auto edges = Edges(prims[p]);
      for (size_t e = 0; e < edges.size(); ++e) place[edges[e]] = {p, e};
    }
    std::vector<std::set<std::pair<size_t, size_t>>> out;
    for (KtPrim p : prims)
      for (KtFaceEdge *f : Edges(p)) {
        std::set<std::pair<size_t, size_t>> partners;
        const auto next = [](KtFaceEdge *c) { return c->topology ? c->topology->companion : nullptr; };
        for (KtFaceEdge *c = next(f); c && c != f && partners.size() < 16; c = next(c))
          if (place.count(c)) partners.insert(place[c]);
        out.push_back(partners);
      }
    return out;
  }
  void Clear() {
    KiPrimitiveReferenceDestroy(list, 0);
    list = nullptr;
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
    prims.clear();
  }
};

// Random rows of patches connect to the same links with the sweep that
// filters pairs on x and without it: the filter only skips pairs whose
// bounds cannot meet, and the pairs it keeps are visited in the same order.
TEST_F(SweepConnectTest, TheSweepFilterMakesTheLinksOfEveryPairVisited) {
  KvSfConnect *k = kv_sf_connect();
  ASSERT_NE(k, nullptr);
  const KtNat32 saved = k->use_sweep;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<std::set<std::pair<size_t, size_t>>> links[2];
    for (int sweep : {1, 0}) {
      std::mt19937 random(seed);
      Row(2 + int(seed % 7), random);
      k->use_sweep = KtNat32(sweep);
      ASSERT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
      links[sweep] = Links();
      Clear();
    }
    EXPECT_EQ(links[1], links[0]);
    size_t linked = 0;
    for (const auto &l : links[1]) linked += !l.empty();
    EXPECT_GT(linked, 0u);
  }
  k->use_sweep = saved;
}

// The driver's interrupt stops the pairwise pass at its next check; the
// flag is sticky (the driver is asked no more in that run), and the next
// run starts clear and makes every link.
TEST_F(SweepConnectTest, AnInterruptIsStickyUntilTheNextRun) {
  const KtFunc saved = KiDriverGetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT);
  ASSERT_EQ(KiDriverSetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT, reinterpret_cast<KtFunc>(&CountingInterrupt)), 0u);
  std::mt19937 random(3);
  Row(6, random);
  g_asked = 0, g_interrupt_from = 2;
  KiPrimitiveReferenceConnectSurfaces(list);
  EXPECT_EQ(kv_sf_connect()->interrupted, 0x40u);
  EXPECT_EQ(g_asked, 2) << "asked no more once interrupted";
  size_t linked = 0;
  for (KtPrim p : prims) linked += size_t(Linked(p));
  EXPECT_LT(linked, 10u) << "five shared edges, both sides";
  KiPrimitiveReferenceDisconnectSurfaces(list, nullptr);
  g_asked = 0, g_interrupt_from = 1 << 30;
  ASSERT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
  EXPECT_EQ(kv_sf_connect()->interrupted, 0u);
  EXPECT_GT(g_asked, 2);
  linked = 0;
  for (KtPrim p : prims) linked += size_t(Linked(p));
  EXPECT_EQ(linked, 10u);
  EXPECT_EQ(KiDriverSetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT, saved), 0u);
}

}  // namespace connect_test
}  // namespace velum_test
