// Trimmed faces faceted end to end through the public call, on the unit
// plane (uv = xy, so parameter areas are areas) with polygonal trims whose
// areas and insides are exact: a square with a square hole, with a 64-gon
// hole, a 64-gon disc cut from the square. The facets' area is the trimmed
// region's, no triangle lies in the cut-away part, and every boundary edge
// of the mesh lies on the square's border or on the trim (watertight along
// the loop). Also the point-on-segment test of the loop reconciliation.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <vector>

#include "facet_mesh.h"
#include "ki/engine_modules.h"
#include "ki/faceter.h"
#include "ki/faceter_tile.h"
#include "ki/geometry.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"
#include "support/engine_fixture.h"
#include "support/engine_install.h"
#include "support/surfaces/analytic_surfaces.h"

namespace trimmed_faces {

using velum_test::ShapeKind;
using namespace velum_test::facet_mesh;
using UV = std::array<double, 2>;

struct Trim {
  double a[2], b[2];
};
KtStatus TrimUv(void *data, KtDouble t, KtDouble uv[2]) {
  const auto *s = static_cast<Trim *>(data);
  for (int i = 0; i < 2; ++i) uv[i] = s->a[i] + t * (s->b[i] - s->a[i]);
  return 0;
}
KtStatus TrimDestroy(void *data) {
  delete static_cast<Trim *>(data);
  return 0;
}

// Exact tests on the trim polygon, written here from first principles.
double SignedArea(const std::vector<UV> &p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) a += p[i][0] * p[(i + 1) % p.size()][1] - p[(i + 1) % p.size()][0] * p[i][1];
  return a / 2;
}
bool Inside(const std::vector<UV> &p, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
    if ((p[i][1] > y) != (p[j][1] > y) && x < (p[j][0] - p[i][0]) * (y - p[i][1]) / (p[j][1] - p[i][1]) + p[i][0])
      in = !in;
  return in;
}
double DistanceToSegment(const UV &a, const UV &b, double x, double y) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  double t = ((x - a[0]) * dx + (y - a[1]) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(x - a[0] - t * dx, y - a[1] - t * dy);
}
double DistanceToPolygon(const std::vector<UV> &p, double x, double y) {
  double d = 1e300;
  for (size_t i = 0; i < p.size(); ++i) d = std::min(d, DistanceToSegment(p[i], p[(i + 1) % p.size()], x, y));
  return d;
}
std::vector<UV> Regular(int n, double cx, double cy, double r, bool clockwise) {
  std::vector<UV> p;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * std::numbers::pi * i / n * (clockwise ? -1 : 1) + 0.05;
    p.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
  }
  return p;
}

class TrimmedFaces : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_DRIVER, KI_MODULE_GEOMETRY,
                                                KI_MODULE_TRANSFORM, KI_MODULE_SURFACES, KI_MODULE_FACETER,
                                                KI_MODULE_GEOMOPS}),
              0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(classes.Register(), 0u);
    lines = KiSurfaceCurveClassCreate();
    ASSERT_EQ(KiSurfaceCurveClassSetName(lines, "test:trimmed-face"), 0u);
    KiSurfaceCurveClassSetCallBack(lines, KI_SURF_CURVE_SLOT_UV_POINT, reinterpret_cast<KtFunc>(TrimUv));
    KiSurfaceCurveClassSetCallBack(lines, KI_SURF_CURVE_SLOT_DESTROY, reinterpret_cast<KtFunc>(TrimDestroy));
  }
  void TearDown() override {
    for (KtPrim p : made) KiPrimitiveDestroy(p);
    for (KtFacetRefinement *r : refinements) KiFacetRefinementDestroy(r);
    KiSurfaceCurveClassDestroy(lines);
    classes.Unregister();
    EngineTest::TearDown();
  }
  // Flagged planar, the faceter emits each region as one polygon; else as triangles.
  KtPrim Plane(bool planar) {
    const double box[4] = {0, 1, 0, 1};
    KtPrim p = velum_test::NewShapePrimitive(classes.Full(ShapeKind::kPlane),
                                             velum_test::NewShape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}), box,
                                             (planar ? KI_SURF_FLAG_PLANAR : 0u) | KI_SURF_FLAG_U_LINEAR |
                                                 KI_SURF_FLAG_V_LINEAR);
    EXPECT_NE(p, nullptr);
    made.push_back(p);
    return p;
  }
  void AddLoop(KtPrim p, const std::vector<UV> &points) {
    KtFaceLoop *l = nullptr;
    for (size_t i = 0; i < points.size(); ++i) {
      const auto &a = points[i], &b = points[(i + 1) % points.size()];
      KtFaceEdge *e = KiFaceEdgeCreate(lines, new Trim{{a[0], a[1]}, {b[0], b[1]}}, 0, 1, 0, 1, 0, nullptr);
      ASSERT_EQ(KiFaceLoopAddFaceEdge(&l, e), 0u);
    }
    ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
  }
  static KtPrim Facets(KtPrim p) {
    KtData cell{};
    return KiPrimitiveGetProperty(p, KI_PROP_PRIM_FACETS, &cell) == 0 && cell.value.ptr
               ? *static_cast<KtPrim *>(cell.value.ptr)
               : nullptr;
  }
  // Bounded by the surface deviation, at least min_level splits deep.
  KtFacetRefinement *Refinement(KtNat32 min_level) {
    KtFacetRefinement *r = KiFacetRefinementCreate();
    refinements.push_back(r);
    KtData c{};
    c.type = KI_TYPE_DOUBLE;
    c.value.f64 = 1e-3;
    EXPECT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_SURF_DEV, &c), 0u);
    c.value.f64 = 0;
    for (KtNat32 k : {KI_FACET_CRITERION_FLATNESS, KI_FACET_CRITERION_ASPECT_RATIO,
                      KI_FACET_CRITERION_NORMAL_DEVIATION, KI_FACET_CRITERION_MIN_FACET_SIZE})
      EXPECT_EQ(KiFacetRefinementSetCriterion(r, k, &c), 0u);
    c = KtData{};
    c.type = KI_TYPE_NAT32;
    c.value.n32 = min_level;
    EXPECT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_MIN_LEVEL, &c), 0u);
    return r;
  }
  velum_test::AnalyticClasses classes;
  std::vector<KtFacetRefinement *> refinements;
  KtSurfaceCurveClass *lines = nullptr;
  std::vector<KtPrim> made;
};

double PolygonArea(const Mesh &m, const std::vector<int> &ring) {
  double a = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const P3 &p = m.points[ring[i]], &q = m.points[ring[(i + 1) % ring.size()]];
    a += p[0] * q[1] - q[0] * p[1];
  }
  return a / 2;
}

// The trim is the only loop: a counter-clockwise one keeps its inside, a
// clockwise one cuts it out of the square. Vertices are single precision.
TEST_F(TrimmedFaces, RegionsCoveredExactly) {
  const std::vector<UV> square_hole = {{0.3, 0.3}, {0.3, 0.7}, {0.7, 0.7}, {0.7, 0.3}};
  struct Case {
    const char *what;
    std::vector<UV> trim;
    bool hole;
  } cases[] = {
      {"square hole", square_hole, true},
      {"64-gon hole", Regular(64, 0.5, 0.5, 0.25, true), true},
      {"64-gon disc", Regular(64, 0.5, 0.5, 0.3, false), false},
      {"off-centre 64-gon hole", Regular(64, 0.37, 0.61, 0.2, true), true},
  };
  for (const Case &c : cases)
    for (bool planar : {false, true})
      for (KtNat32 level : {0u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.what << (planar ? ", polygons" : ", triangles") << ", level " << level);
      KtPrim p = Plane(planar);
      ASSERT_EQ(KiPrimitiveSetFacetRefinement(p, Refinement(level)), 0u);
      AddLoop(p, c.trim);
      ASSERT_EQ(KiPrimitiveCreateFacets(p, nullptr), 0u);
      const Mesh m = Read(Facets(p));
      ASSERT_FALSE(m.polygons.empty());
      const double trim_area = std::fabs(SignedArea(c.trim));
      double area = 0;
      for (const auto &ring : m.polygons) {
        if (!planar) {
          EXPECT_EQ(ring.size(), 3u);
        }
        const double a = PolygonArea(m, ring);
        EXPECT_GT(a, 0) << "counter-clockwise";
        area += a;
        if (ring.size() != 3) continue;
        const P3 &t0 = m.points[ring[0]], &t1 = m.points[ring[1]], &t2 = m.points[ring[2]];
        const double x = (t0[0] + t1[0] + t2[0]) / 3, y = (t0[1] + t1[1] + t2[1]) / 3;
        EXPECT_EQ(Inside(c.trim, x, y), !c.hole) << x << " " << y;
      }
      EXPECT_NEAR(area, c.hole ? 1 - trim_area : trim_area, 1e-6);
      // Edges used once are the mesh's boundary: on the square's border or
      // the trim. A hole bridged into a polygon runs its bridge both ways.
      std::map<std::pair<int, int>, int> uses;
      for (const auto &ring : m.polygons)
        for (size_t i = 0; i < ring.size(); ++i) {
          int a = ring[i], b = ring[(i + 1) % ring.size()];
          ++uses[{std::min(a, b), std::max(a, b)}];
        }
      double boundary = 0;
      for (const auto &[e, n] : uses) {
        EXPECT_LE(n, 2);
        if (n != 1) continue;
        const P3 &a = m.points[e.first], &b = m.points[e.second];
        const double mx = (a[0] + b[0]) / 2, my = (a[1] + b[1]) / 2;
        const bool on_square =
            (a[0] == b[0] && (a[0] == 0 || a[0] == 1)) || (a[1] == b[1] && (a[1] == 0 || a[1] == 1));
        const bool on_trim = DistanceToPolygon(c.trim, a[0], a[1]) < 1e-6 && DistanceToPolygon(c.trim, mx, my) < 1e-6;
        EXPECT_TRUE(on_square || on_trim) << a[0] << "," << a[1] << " - " << b[0] << "," << b[1];
        boundary += std::hypot(b[0] - a[0], b[1] - a[1]);
      }
      double perimeter = 0;
      for (size_t i = 0; i < c.trim.size(); ++i) {
        const UV &a = c.trim[i], &b = c.trim[(i + 1) % c.trim.size()];
        perimeter += std::hypot(b[0] - a[0], b[1] - a[1]);
      }
      EXPECT_NEAR(boundary, c.hole ? 4 + perimeter : perimeter, 1e-5);
    }
}

TEST(SegmentBetweenSegments, EndsAndOffTheLine) {
  const KtSegment q{0, 0, nullptr, nullptr}, r{2, 1, nullptr, nullptr};
  struct Case {
    double u, v;
    KtInt32 want;
  } cases[] = {{0, 0, 1}, {2, 1, 0}, {1, 0.5, 1}, {1, 0.6, 0}, {-1, -0.5, 0}, {3, 1.5, 0}};
  for (const Case &c : cases) {
    const KtSegment p{c.u, c.v, nullptr, nullptr};
    EXPECT_EQ(KvSegmentBetweenSegments(&p, &q, &r), c.want) << c.u << " " << c.v;
  }
  const KtSegment up{0, 1, nullptr, nullptr}, mid{0, 0.5, nullptr, nullptr};
  EXPECT_EQ(KvSegmentBetweenSegments(&mid, &q, &up), 1);  // vertical: u equal, v decides
  EXPECT_EQ(KvSegmentBetweenSegments(&mid, &q, &q), 0);   // q and r coincide
}

}  // namespace trimmed_faces
