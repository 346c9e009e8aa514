// Trimmed faces faceted end to end through the public call, on the unit
// plane (uv = xy, so parameter areas are areas) with polygonal trims whose
// areas and insides are exact: square and 64-gon holes, a 64-gon disc, an
// annulus, a notched ring and an open chain from side to side, as
// polygons and as triangles, at several subdivision depths. The facets'
// area is the trimmed region's, every facet is counter-clockwise, no
// triangle lies in the cut-away part, and every boundary edge of the mesh
// lies on the square's border or on the trim (watertight along the loop),
// also for a plane cut into sub-faces at discontinuities.
// At quality 1 the band along the trims is covered in one cove: the same
// checks, with fewer polygons than cell by cell, also for a keyhole and
// four holes.
// Then the trimmed root made directly (no loops, a clockwise ring, snapping,
// a box cut away), memory refused at every point of a trimmed faceting,
// and the point-on-segment test of the loop reconciliation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "facet_mesh.h"
#include "geometry/faceter/faceter_private.h"
#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/faceter.h"
#include "ki/faceter_ids.h"
#include "ki/faceter_tile.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/patches.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/engine_install.h"
#include "support/sanitizers.h"
#include "support/surfaces/analytic_surfaces.h"
#include "support/surfaces/uv_segments.h"

namespace trimmed_faces {

using velum_test::ShapeKind;
using namespace velum_test::facet_mesh;
using UV = std::array<double, 2>;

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
                                                KI_MODULE_GEOMOPS, KI_MODULE_PATCH}),
              0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(classes.Register(), 0u);
    lines = velum_test::NewUvSegmentClass("test:trimmed-face");
    ASSERT_NE(lines, nullptr);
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
  // A loop of straight face edges through the points, closed unless open.
  void AddLoop(KtPrim p, const std::vector<UV> &points, bool open = false) {
    KtFaceLoop *l = velum_test::NewUvSegmentLoop(lines, points, open);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
  }
  // Parameter discontinuities of one direction, as the primitive's properties.
  static void Discontinuities(KtPrim p, KtNat32 count_id, KtNat32 array_id, const std::vector<double> &values) {
    KtNat32 n = KtNat32(values.size());
    auto *array = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
    std::copy(values.begin(), values.end(), array);
    KtData cell{KI_TYPE_NAT32_PTR, 0, {}};
    cell.value.ptr = &n;
    ASSERT_EQ(KiPrimitiveSetProperty(p, count_id, &cell), 0u);
    cell.type = KI_TYPE_DOUBLE_PTR;
    cell.value.ptr = &array;
    ASSERT_EQ(KiPrimitiveSetProperty(p, array_id, &cell), 0u);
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
  static void SetQuality(KtNat32 quality) {
    KtData cell{};
    cell.type = KI_TYPE_ENUM;
    cell.value.n32 = quality;
    ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_QUALITY, &cell), 0u);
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

// The facets cover the trim's inside (or, for a hole, the outer loop's
// inside, the unit square by default, without it): counter-clockwise polygons of the right total area, no triangle in
// the cut-away part, and edges used once only on the square's border or
// the trim (watertight along the loop and along any cut between pieces);
// spikes gives the length of trim that is no boundary (spikes).
const std::vector<UV> kUnitSquare = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
double Perimeter(const std::vector<UV> &p) {
  double l = 0;
  for (size_t i = 0; i < p.size(); ++i) l += std::hypot(p[(i + 1) % p.size()][0] - p[i][0], p[(i + 1) % p.size()][1] - p[i][1]);
  return l;
}

void ExpectRegion(const Mesh &m, const std::vector<UV> &trim, bool hole, bool triangles, double spikes = 0,
                  const std::vector<UV> &outer = kUnitSquare) {
  ASSERT_FALSE(m.polygons.empty());
  const double trim_area = std::fabs(SignedArea(trim));
  double area = 0;
  for (const auto &ring : m.polygons) {
    if (triangles) {
      EXPECT_EQ(ring.size(), 3u);
    }
    const double a = PolygonArea(m, ring);
    EXPECT_GT(a, 0) << "counter-clockwise";
    area += a;
    if (ring.size() != 3) continue;
    const P3 &t0 = m.points[ring[0]], &t1 = m.points[ring[1]], &t2 = m.points[ring[2]];
    const double x = (t0[0] + t1[0] + t2[0]) / 3, y = (t0[1] + t1[1] + t2[1]) / 3;
    EXPECT_EQ(Inside(trim, x, y), !hole) << x << " " << y;
    EXPECT_TRUE(Inside(outer, x, y)) << x << " " << y;
  }
  EXPECT_NEAR(area, hole ? std::fabs(SignedArea(outer)) - trim_area : trim_area, 1e-6);
  // Edges by their ends' positions: pieces of a face cut at discontinuities
  // have vertices of their own (their normals may differ) where they meet.
  // A hole bridged into a polygon runs its bridge both ways.
  std::map<std::array<double, 2>, int> at;
  std::vector<int> place;
  for (const P3 &q : m.points) place.push_back(at.emplace(std::array<double, 2>{q[0], q[1]}, int(at.size())).first->second);
  struct Use {
    int n = 0, a = 0, b = 0;
  };
  std::map<std::pair<int, int>, Use> uses;
  for (const auto &ring : m.polygons)
    for (size_t i = 0; i < ring.size(); ++i) {
      const int a = ring[i], b = ring[(i + 1) % ring.size()];
      Use &use = uses[{std::min(place[a], place[b]), std::max(place[a], place[b])}];
      use = {use.n + 1, a, b};
    }
  double boundary = 0;
  for (const auto &[key, use] : uses) {
    EXPECT_LE(use.n, 2);
    if (use.n != 1) continue;
    const P3 &a = m.points[use.a], &b = m.points[use.b];
    const double mx = (a[0] + b[0]) / 2, my = (a[1] + b[1]) / 2;
    const bool on_square = DistanceToPolygon(outer, a[0], a[1]) < 1e-6 && DistanceToPolygon(outer, mx, my) < 1e-6;
    const bool on_trim = DistanceToPolygon(trim, a[0], a[1]) < 1e-6 && DistanceToPolygon(trim, mx, my) < 1e-6;
    EXPECT_TRUE(on_square || on_trim) << a[0] << "," << a[1] << " - " << b[0] << "," << b[1];
    boundary += std::hypot(b[0] - a[0], b[1] - a[1]);
  }
  EXPECT_NEAR(boundary, (hole ? Perimeter(outer) : 0) + Perimeter(trim) - spikes, 1e-5);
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
    for (KtNat32 quality : {0u, 1u})
      for (bool planar : {false, true})
        for (KtNat32 level : {0u, 3u}) {
          SCOPED_TRACE(testing::Message() << c.what << (planar ? ", polygons" : ", triangles") << ", level " << level
                                          << ", quality " << quality);
          SetQuality(quality);
          KtPrim p = Plane(planar);
          ASSERT_EQ(KiPrimitiveSetFacetRefinement(p, Refinement(level)), 0u);
          AddLoop(p, c.trim);
          ASSERT_EQ(KiPrimitiveCreateFacets(p, nullptr), 0u);
          ExpectRegion(Read(Facets(p)), c.trim, c.hole, !planar);
        }
  SetQuality(0);
}

// A keyhole: a disc over a slot, so the band along it meets itself.
std::vector<UV> Keyhole(bool clockwise) {
  const double cx = 0.5, cy = 0.6, r = 0.2, a0 = std::atan2(-std::sqrt(r * r - 0.05 * 0.05), 0.05);
  const double a1 = std::numbers::pi - a0;
  std::vector<UV> p;
  for (int i = 0; i <= 40; ++i) {
    const double t = a0 + (a1 - a0) * i / 40;
    p.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
  }
  p.push_back({0.45, 0.15});
  p.push_back({0.55, 0.15});
  if (clockwise) std::reverse(p.begin(), p.end());
  return p;
}

// A hole in the cells of the third row: its lower side d above their
// south edge pulls the tiles below into the band (fewer polygons) when d is
// under 0.408 of a cell's height, 0.25, and leaves them plain above it.
TEST_F(TrimmedFaces, TilesNearATrimJoinTheBand) {
  SetQuality(1);
  size_t count[2] = {};
  const double offsets[2] = {0.1, 0.105};  // either side of 0.1021
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(offsets[k]);
    const double d = offsets[k];
    const std::vector<UV> hole = {{0.3, 0.5 + d}, {0.3, 0.74}, {0.7, 0.74}, {0.7, 0.5 + d}};
    KtPrim p = Plane(true);
    ASSERT_EQ(KiPrimitiveSetFacetRefinement(p, Refinement(2)), 0u);
    AddLoop(p, hole);
    ASSERT_EQ(KiPrimitiveCreateFacets(p, nullptr), 0u);
    const Mesh m = Read(Facets(p));
    ExpectRegion(m, hole, true, false);
    count[k] = m.polygons.size();
  }
  EXPECT_LT(count[0], count[1]);
  SetQuality(0);
}

// A comb of teeth across v = 0.5: a cell of the top row holds some 25 pieces.
std::vector<UV> Comb(int teeth) {
  std::vector<UV> p = {{0.1, 0.1}, {0.9, 0.1}};
  for (int i = 0; i <= 2 * teeth; ++i) p.push_back({0.9 - 0.8 * i / (2 * teeth), i % 2 ? 0.4 : 0.6});
  return p;
}

// At quality 1 the cut cells are covered together along the trims: the
// same region, counter-clockwise, crack-free, at every depth. The comb
// gives cells more pieces than the cove's first crossing block holds.
TEST_F(TrimmedFaces, BandCoveredAtQualityOne) {
  struct Case {
    const char *what;
    std::vector<UV> trim;
    bool hole;
  } cases[] = {
      {"keyhole disc", Keyhole(false), false},
      {"keyhole hole", Keyhole(true), true},
      {"disc near the border", Regular(48, 0.52, 0.5, 0.47, false), false},
      {"comb", Comb(80), false},
  };
  for (const Case &c : cases)
    for (bool planar : {false, true})
      for (KtNat32 level : {2u, 4u}) {
        SCOPED_TRACE(testing::Message() << c.what << (planar ? ", polygons" : ", triangles") << ", level " << level);
        size_t count[2] = {};
        for (KtNat32 quality : {0u, 1u}) {
          SetQuality(quality);
          KtPrim p = Plane(planar);
          ASSERT_EQ(KiPrimitiveSetFacetRefinement(p, Refinement(level)), 0u);
          AddLoop(p, c.trim);
          ASSERT_EQ(KiPrimitiveCreateFacets(p, nullptr), 0u);
          const Mesh m = Read(Facets(p));
          ExpectRegion(m, c.trim, c.hole, !planar);
          count[quality] = m.polygons.size();
        }
        // The band's regions come out whole: one polygon each, not one per cut cell.
        if (planar) {
          EXPECT_LT(count[1], count[0]);
        }
      }
  SetQuality(0);
}

// A square trim with a spike, as a disc and as a hole: a spike into the
// cut-away part is taken out of the boundary, one into the material stays
// as a slit closed by facets on both its sides (no boundary by position).
// The area is the square's either way.
TEST_F(TrimmedFaces, SpikedTrimsCoverTheSquare) {
  const std::vector<UV> out = {{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.5}, {0.95, 0.5}, {0.8, 0.5}, {0.8, 0.8}, {0.2, 0.8}};
  const std::vector<UV> in = {{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.5}, {0.65, 0.5}, {0.8, 0.5}, {0.8, 0.8}, {0.2, 0.8}};
  const auto reversed = [](std::vector<UV> p) {
    std::reverse(p.begin(), p.end());
    return p;
  };
  struct Case {
    const char *what;
    std::vector<UV> trim;
    bool hole;
    double removed;
  } cases[] = {
      {"disc, spike out", out, false, 0.3},
      {"disc, spike in", in, false, 0.3},
      {"hole, spike into the hole", reversed(in), true, 0.3},
      {"hole, spike into the material", reversed(out), true, 0.3},
  };
  for (const Case &c : cases)
    for (KtNat32 level : {0u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", level " << level);
      KtPrim p = Plane(false);
      ASSERT_EQ(KiPrimitiveSetFacetRefinement(p, Refinement(level)), 0u);
      AddLoop(p, c.trim);
      ASSERT_EQ(KiPrimitiveCreateFacets(p, nullptr), 0u);
      ExpectRegion(Read(Facets(p)), c.trim, c.hole, true, c.removed);
    }
}

// A plane cut at discontinuities (u = 0.5; v = 0.4 and 0.7) into six
// sub-faces, trimmed across the cuts: each piece is faceted on its own
// share of the loops, and the pieces meet along the cuts and at the
// points where the trim crosses them without a crack. A square hole with
// a side on a cut, a disc, and a hole over the cuts' crossing inside a
// frame (so that the cells no loop reaches are judged alike by the
// split's parity and the faceter's classification).
TEST_F(TrimmedFaces, SubFacesCoveredAcrossTheirCuts) {
  struct Case {
    const char *what;
    std::vector<UV> trim;
    bool hole, framed;
  } cases[] = {
      {"square hole on a cut", {{0.2, 0.2}, {0.2, 0.7}, {0.6, 0.7}, {0.6, 0.2}}, true, false},
      {"64-gon disc", Regular(64, 0.5, 0.5, 0.3, false), false, false},
      {"64-gon hole in a frame", Regular(64, 0.45, 0.42, 0.25, true), true, true},
  };
  const std::vector<UV> frame = {{0.05, 0.05}, {0.95, 0.05}, {0.95, 0.95}, {0.05, 0.95}};
  for (const Case &c : cases)
    for (KtNat32 quality : {0u, 1u})
      for (bool planar : {false, true})
        for (KtNat32 level : {0u, 3u}) {
          SCOPED_TRACE(testing::Message() << c.what << (planar ? ", polygons" : ", triangles") << ", level " << level
                                          << ", quality " << quality);
          SetQuality(quality);
          KtPrim p = Plane(planar);
          Discontinuities(p, KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC, {0.5});
          Discontinuities(p, KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC, {0.4, 0.7});
          ASSERT_EQ(KiPrimitiveSetFacetRefinement(p, Refinement(level)), 0u);
          if (c.framed) AddLoop(p, frame);
          AddLoop(p, c.trim);
          ASSERT_EQ(KiPrimitiveCreateFacets(p, nullptr), 0u);
          ExpectRegion(Read(Facets(p)), c.trim, c.hole, !planar, 0, c.framed ? frame : kUnitSquare);
        }
  SetQuality(0);
}

// Several loops of one face: an annulus (two rings), a keyhole-like notch
// (one ring touching the border nowhere), and an open chain from side to
// side that keeps the part on its left.
TEST_F(TrimmedFaces, SeveralLoopsAndOpenChains) {
  const auto outer = Regular(48, 0.5, 0.5, 0.4, false), inner = Regular(32, 0.45, 0.5, 0.15, true);
  const std::vector<UV> notch = {{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.5, 0.9}, {0.5, 0.4}, {0.4, 0.4},
                                 {0.4, 0.9}, {0.1, 0.9}};
  const std::vector<UV> chain = {{1, 0.3}, {0.5, 0.55}, {0, 0.7}};
  std::vector<UV> holes[4];
  double four_holes_area = std::fabs(SignedArea(outer));
  for (int k = 0; k < 4; ++k) {
    holes[k] = Regular(16, 0.5 + 0.2 * std::cos(k * 1.5707963 + 0.4), 0.5 + 0.2 * std::sin(k * 1.5707963 + 0.4), 0.08,
                       true);
    four_holes_area -= std::fabs(SignedArea(holes[k]));
  }
  struct Case {
    const char *what;
    std::vector<std::vector<UV>> loops;
    bool open;
    double area;
  } cases[] = {
      {"annulus", {outer, inner}, false, std::fabs(SignedArea(outer)) - std::fabs(SignedArea(inner))},
      {"notch", {notch}, false, std::fabs(SignedArea(notch))},
      // Left of the chain going from east to west: the part below it.
      {"open chain", {chain}, true, std::fabs(SignedArea({{0, 0}, {1, 0}, {1, 0.3}, {0.5, 0.55}, {0, 0.7}}))},
      {"four holes", {outer, holes[0], holes[1], holes[2], holes[3]}, false, four_holes_area},
  };
  for (const Case &c : cases)
    for (KtNat32 quality : {0u, 1u})
      for (KtNat32 level : {0u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message() << c.what << ", level " << level << ", quality " << quality);
        SetQuality(quality);
        KtPrim p = Plane(false);
        ASSERT_EQ(KiPrimitiveSetFacetRefinement(p, Refinement(level)), 0u);
        for (const auto &l : c.loops) AddLoop(p, l, c.open);
        ASSERT_EQ(KiPrimitiveCreateFacets(p, nullptr), 0u);
        const Mesh m = Read(Facets(p));
        double area = 0;
        for (const auto &ring : m.polygons) {
          const double a = PolygonArea(m, ring);
          EXPECT_GT(a, 0);
          area += a;
          const P3 &t0 = m.points[ring[0]], &t1 = m.points[ring[1]], &t2 = m.points[ring[2]];
          const double x = (t0[0] + t1[0] + t2[0]) / 3, y = (t0[1] + t1[1] + t2[1]) / 3;
          const double below = x > 0.5 ? 0.55 - (x - 0.5) * 0.5 : 0.7 - x * 0.3;
          bool in = c.open ? y < below : Inside(c.loops[0], x, y);
          for (size_t k = 1; k < c.loops.size(); ++k)
            if (Inside(c.loops[k], x, y)) in = false;
          EXPECT_TRUE(in) << x << " " << y;
        }
        EXPECT_NEAR(area, c.area, 1e-6);
      }
  SetQuality(0);
}

// A clockwise loop around the whole box leaves nothing of the face: no
// facets and success under the default failure mask; with the trimmed-away
// code in the mask, diagnostic 1405 and KI_STATUS_BAD_ARGUMENT.
// A rational B-spline patch trimmed through the public call: the unit
// cylinder of four quadratic arcs joined at double knots (so u = 1/4 and
// 1/2 are the angles 90° and 180° exactly), the hole u in [1/4, 1/2],
// v in [0.3, 0.7] cut out: the facets lie on the cylinder within twice
// the deviation, none in the hole, and cover 2π − 0.2π from below.
TEST_F(TrimmedFaces, ATrimmedRationalBSplinePatch) {
  constexpr double kPi = std::numbers::pi;
  const double h = std::sqrt(0.5), tol = 1e-3;
  const double xy[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  std::vector<double> net;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 9; ++i) {
      const double w = i % 2 ? h : 1.0;
      net.insert(net.end(), {xy[i][0] * w, xy[i][1] * w, double(j) * w, w});
    }
  const double u_knots[] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1}, v_knots[] = {0, 0, 1, 1};
  KtPrim p = KiPrimitiveCreateBSplinePatch(1, 9, 3, u_knots, 0, 1, 2, 2, v_knots, 0, 1, net.data());
  ASSERT_NE(p, nullptr);
  made.push_back(p);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(p, Refinement(0)), 0u);
  AddLoop(p, {{0.25, 0.3}, {0.25, 0.7}, {0.5, 0.7}, {0.5, 0.3}});  // clockwise: a hole
  ASSERT_EQ(KiPrimitiveCreateFacets(p, nullptr), 0u);
  const Mesh m = Read(Facets(p));
  ASSERT_GT(m.polygons.size(), 8u);
  double area = 0;
  for (const auto &ring : m.polygons) {
    ASSERT_EQ(ring.size(), 3u);
    const P3 &a = m.points[ring[0]], &b = m.points[ring[1]], &c = m.points[ring[2]];
    area += std::sqrt(Dot(Cross(Sub(b, a), Sub(c, a)), Cross(Sub(b, a), Sub(c, a)))) / 2;
    const double x = (a[0] + b[0] + c[0]) / 3, y = (a[1] + b[1] + c[1]) / 3, z = (a[2] + b[2] + c[2]) / 3;
    const double angle = std::atan2(y, x);
    EXPECT_FALSE(angle > kPi / 2 + 1e-6 && angle < kPi - 1e-6 && z > 0.3 + 1e-6 && z < 0.7 - 1e-6)
        << "in the hole: " << x << " " << y << " " << z;
  }
  for (const P3 &q : m.points) EXPECT_NEAR(std::hypot(q[0], q[1]), 1, 2 * tol);
  const double exact = 2 * kPi - 0.2 * kPi;
  EXPECT_LT(area, exact);
  EXPECT_GT(area, exact * (1 - 4 * tol));
}

TEST_F(TrimmedFaces, WhollyTrimmedAway) {
  KtPrim p = Plane(false);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(p, Refinement(0)), 0u);
  AddLoop(p, {{-1, -1}, {-1, 2}, {2, 2}, {2, -1}});
  EXPECT_EQ(KiPrimitiveCreateFacets(p, nullptr), 0u);
  EXPECT_EQ(Facets(p), nullptr);
  ASSERT_EQ(KvFacetSetFailureMask(KI_FACET_FAILURE_MASK_DEFAULT | KI_FACET_FAILURE_TRIMMED_AWAY), 0u);
  velum_test::DiagnosticRecorder recorder;
  EXPECT_EQ(KiPrimitiveCreateFacets(p, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(recorder.With(KV_FA_MSG_TRIMMED_AWAY).size(), 1u);
  EXPECT_EQ(Facets(p), nullptr);
  ASSERT_EQ(KvFacetSetFailureMask(KI_FACET_FAILURE_MASK_DEFAULT), 0u);
}

// The root of a trimmed tree made directly: without loops a whole tile and
// a record of zeros; a single clockwise ring turns the set round, so the
// box's border leads the classification loops; points just outside the box
// are snapped onto it silently, points far outside raise 582; a box wholly
// outside the material is cut away.
class TrimmedRoot : public TrimmedFaces {
 protected:
  void SetUp() override {
    TrimmedFaces::SetUp();
    const double at[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) corner[i].u = at[i][0], corner[i].v = at[i][1], corners[i] = &corner[i];
  }
  static KtSegmentLoop *Ring(const std::vector<UV> &p) {
    KtSegment *first = nullptr, *last = nullptr;
    for (auto it = p.rbegin(); it != p.rend(); ++it) {
      const KtDouble uv[2] = {(*it)[0], (*it)[1]};
      first = KvCreateSegment(uv, nullptr, first);
      if (!last) last = first;
    }
    last->next = first;
    return KvSegmentLoopCreate(KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_CLOSED, first, last, nullptr);
  }
  static std::vector<UV> Points(const KtSegmentLoop *l) {
    std::vector<UV> out;
    for (const KtSegment *s = l->first; s; s = s == l->last ? nullptr : s->next) out.push_back({s->x, s->y});
    return out;
  }
  KtInt32 Make(KtSegmentLoop **loops, KtQuad **root) {
    const KtDouble box[4] = {0, 1, 0, 1};
    return KvCreateTrimmedSurfaceRoot(box, corners, loops, 1, nullptr, root);
  }
  KtSurfaceVertex corner[4]{};
  void *corners[4];
};

TEST_F(TrimmedRoot, NoLoopsIsOneTile) {
  KtSegmentLoop *loops = nullptr;
  KtQuad *root = nullptr;
  ASSERT_EQ(Make(&loops, &root), KV_TRIMMED_ROOT_MADE);
  const auto *record = static_cast<const KtTrimmedRoot *>(KvGetRootQuadData(root));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->repair, 0);
  EXPECT_EQ(record->loops, nullptr);
  EXPECT_EQ(record->cell_loops, nullptr);
  EXPECT_EQ(record->class_loops, nullptr);
  const auto *cell = static_cast<const KtSurfaceCell *>(KvGetQuadData(root));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->kind, KV_SURFACE_CELL_TILE);
  EXPECT_EQ(cell->pieces, nullptr);
  KvDeallocateTiledSurface(root, nullptr);
}

TEST_F(TrimmedRoot, ClockwiseRingPutsTheBoxBorderFirst) {
  KtSegmentLoop *loops = Ring({{0.3, 0.3}, {0.3, 0.7}, {0.7, 0.7}, {0.7, 0.3}});
  KtQuad *root = nullptr;
  ASSERT_EQ(Make(&loops, &root), KV_TRIMMED_ROOT_MADE);
  const auto *record = static_cast<const KtTrimmedRoot *>(KvGetRootQuadData(root));
  ASSERT_NE(record->class_loops, nullptr);
  EXPECT_EQ(record->class_loops->flags, KV_SEGMENT_LOOP_KIND_BOX_BORDER);
  EXPECT_EQ(Points(record->class_loops), (std::vector<UV>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  EXPECT_EQ(record->class_loops->last->next, record->class_loops->first);
  EXPECT_EQ(record->loops, loops);
  EXPECT_EQ(static_cast<const KtSurfaceCell *>(KvGetQuadData(root))->kind, KV_SURFACE_CELL_CUT);
  KvDeallocateTiledSurface(root, nullptr);
  KvDeallocateSegmentLoop(&loops, 1, nullptr);
}

TEST_F(TrimmedRoot, SnappingAndPointsBeyondTheBox) {
  const double tf = KvGetFacetTolerance(1);
  struct Case {
    double u;
    size_t diagnostics;
    double snapped;
  } cases[] = {{-tf / 2, 0, 0}, {-1, 1, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.u);
    velum_test::DiagnosticRecorder recorder;
    KtSegmentLoop *loops = Ring({{c.u, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}});
    KtQuad *root = nullptr;
    ASSERT_EQ(Make(&loops, &root), KV_TRIMMED_ROOT_MADE);
    EXPECT_EQ(loops->first->x, c.snapped);  // the cell loops share the points
    EXPECT_EQ(recorder.With(KV_FA_MSG_LOOP_OUTSIDE_BOX).size(), c.diagnostics);
    KvDeallocateTiledSurface(root, nullptr);
    KvDeallocateSegmentLoop(&loops, 1, nullptr);
  }
}

TEST_F(TrimmedRoot, BoxOutsideTheMaterialIsCutAway) {
  KtSegmentLoop *loops = Ring({{2, 2}, {3, 2}, {3, 3}, {2, 3}});
  KtQuad *root = reinterpret_cast<KtQuad *>(&loops);
  EXPECT_EQ(Make(&loops, &root), KV_TRIMMED_ROOT_CUT_AWAY);
  EXPECT_EQ(root, nullptr);
  KvDeallocateSegmentLoop(&loops, 1, nullptr);
}

// Spikes (a loop running out along a line and straight back): a spike
// out of the material leaves the classification and the cell loops and
// the trimming loop is marked repaired; one into the material leaves the
// classification loops only, and the cell loop keeps it (the loop's
// points, shared). A ring without spikes is left alone.
TEST_F(TrimmedRoot, SpikesRepairedInTheCopies) {
  const std::vector<UV> out = {{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.5}, {0.95, 0.5}, {0.8, 0.5}, {0.8, 0.8}, {0.2, 0.8}};
  const std::vector<UV> in = {{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.5}, {0.65, 0.5}, {0.8, 0.5}, {0.8, 0.8}, {0.2, 0.8}};
  const std::vector<UV> square = {{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}};
  const std::vector<UV> clean = {{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.5}, {0.8, 0.8}, {0.2, 0.8}};
  struct Case {
    const char *what;
    std::vector<UV> ring, cell, classification;
    bool repaired;
  } cases[] = {
      {"spike out of the material", out, clean, clean, true},
      {"spike into the material", in, in, clean, false},
      {"no spike", square, square, square, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtSegmentLoop *loops = Ring(c.ring);
    KtQuad *root = nullptr;
    ASSERT_EQ(Make(&loops, &root), KV_TRIMMED_ROOT_MADE);
    const auto *record = static_cast<const KtTrimmedRoot *>(KvGetRootQuadData(root));
    EXPECT_EQ(record->repair, c.repaired ? 1 : 0);
    EXPECT_EQ((loops->flags & KV_SEGMENT_LOOP_REPAIRED) != 0, c.repaired);
    EXPECT_EQ(loops->flags & KV_SEGMENT_LOOP_OUTER, KV_SEGMENT_LOOP_KIND_OUTER & KV_SEGMENT_LOOP_OUTER);
    EXPECT_EQ(Points(loops), c.ring);  // the trimming loop keeps every point
    ASSERT_NE(record->cell_loops, nullptr);
    EXPECT_EQ(Points(record->cell_loops), c.cell);
    EXPECT_EQ((record->cell_loops->flags & KV_SEGMENT_LOOP_SHARED) != 0, !c.repaired);
    ASSERT_NE(record->class_loops, nullptr);
    EXPECT_EQ(Points(record->class_loops), c.classification);
    KvDeallocateTiledSurface(root, nullptr);
    KvDeallocateSegmentLoop(&loops, 1, nullptr);
  }
}

// The point-in-rings test counts rings only (0x301 exactly 0x001), nested
// rings cancelling.
TEST_F(TrimmedRoot, PointInRingsCountsRingsOnly) {
  KtSegmentLoop *outer = Ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), *inner = Ring({{0.4, 0.4}, {0.6, 0.4}, {0.6, 0.6}, {0.4, 0.6}});
  outer->user = inner;
  const KtSegment centre{0.5, 0.5, nullptr, nullptr}, side{0.2, 0.5, nullptr, nullptr}, away{2, 2, nullptr, nullptr};
  EXPECT_EQ(segment_in_segment_loops(&side, outer), 1);
  EXPECT_EQ(segment_in_segment_loops(&centre, outer), 0);  // inside both
  EXPECT_EQ(segment_in_segment_loops(&away, outer), 0);
  inner->flags |= KV_SEGMENT_LOOP_DEGENERATE;  // no longer a ring that counts
  EXPECT_EQ(segment_in_segment_loops(&centre, outer), 1);
  KvDeallocateSegmentLoop(&outer, 1, nullptr);
}

// A trimming loop takes back the points the cells put into its own cell
// copy (matched by their data): inside a run, before its first match,
// behind its last, and next to a spike the copy lacks.
TEST_F(TrimmedRoot, CellPointsGoBackIntoTheTrimmingLoop) {
  int data[16];
  struct P {
    double u, v;
    int id;
  };
  struct Case {
    const char *what;
    std::vector<P> a, b;
    std::vector<int> want;
  } cases[] = {
      {"inside", {{0, 0, 0}, {1, 0, 1}, {1, 1, 2}, {0, 1, 3}},
       {{0, 0, 0}, {0.5, 0, 10}, {1, 0, 1}, {1, 1, 2}, {0.5, 1, 11}, {0, 1, 3}}, {0, 10, 1, 2, 11, 3}},
      {"before the first", {{0, 0, 0}, {1, 0, 1}, {1, 1, 2}}, {{0.5, -0.5, 10}, {0, 0, 0}, {1, 0, 1}, {1, 1, 2}},
       {10, 0, 1, 2}},
      {"behind the last", {{0, 0, 0}, {1, 0, 1}, {1, 1, 2}}, {{0, 0, 0}, {1, 0, 1}, {1, 1, 2}, {0.5, 0.5, 10}},
       {0, 1, 2, 10}},
      {"beside a spike", {{0, 0, 0}, {1, 0, 1}, {1.5, 0.5, 4}, {1, 1, 2}, {0, 1, 3}},
       {{0, 0, 0}, {1, 0, 1}, {1, 0.5, 10}, {1, 1, 2}, {0, 1, 3}}, {0, 1, 10, 4, 2, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto ring = [&](const std::vector<P> &ps) {
      KtSegment *first = nullptr, *last = nullptr;
      for (auto it = ps.rbegin(); it != ps.rend(); ++it) {
        const KtDouble uv[2] = {it->u, it->v};
        first = KvCreateSegment(uv, &data[it->id], first);
        if (!last) last = first;
      }
      last->next = first;
      return KvSegmentLoopCreate(KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_CLOSED, first, last, nullptr);
    };
    KtSegmentLoop *a = ring(c.a), *b = ring(c.b);
    update_loop(a, b);
    std::vector<int> got;
    for (const KtSegment *s = a->first; s && got.size() < 20; s = s == a->last ? nullptr : s->next)
      got.push_back(int(static_cast<int *>(s->user) - data));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(a->last->next, a->first);
    size_t left = 0;
    for (const KtSegment *s = b->first; s && left < 20; s = s == b->last ? nullptr : s->next) ++left;
    EXPECT_EQ(left, c.a.size() - (c.what == std::string("beside a spike") ? 1 : 0));  // the matched copies
    KvDeallocateSegmentLoop(&a, 1, nullptr);
    KvDeallocateSegmentLoop(&b, 1, nullptr);
  }
}

// Memory refused at every allocation point of a trimmed face's second
// faceting: a failure status or whole facets, never a crash, a partial
// result reported as success, or a kept block (records carved from the
// memory reserve go back to it). A square hole; a disc with a spike (the
// repaired copies); the hole on a plane cut into sub-faces, and that plane
// untrimmed. Shallower under AddressSanitizer.
TEST_F(TrimmedFaces, MemoryRefusedAtEveryPoint) {
  const std::vector<UV> spiked = {{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.5}, {0.95, 0.5}, {0.8, 0.5}, {0.8, 0.8}, {0.2, 0.8}};
  struct Case {
    const char *what;
    std::vector<UV> trim;
    bool cut;
    double area;
    KtNat32 quality = 0;
  } cases[] = {
      {"square hole", {{0.3, 0.3}, {0.3, 0.7}, {0.7, 0.7}, {0.7, 0.3}}, false, 0.84},
      {"spiked disc", spiked, false, 0.36},
      {"square hole, sub-faces", {{0.3, 0.3}, {0.3, 0.7}, {0.7, 0.7}, {0.7, 0.3}}, true, 0.84},
      {"untrimmed sub-faces", {}, true, 1},
      {"square hole, one band", {{0.3, 0.3}, {0.3, 0.7}, {0.7, 0.7}, {0.7, 0.3}}, false, 0.84, 1},
      {"spiked disc, one band", spiked, false, 0.36, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetQuality(c.quality);
    const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
      KtPrim p = Plane(false);
      made.pop_back();
      if (c.cut) Discontinuities(p, KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC, {0.5});
      KtFacetRefinement *r = Refinement(VELUM_TEST_ASAN ? 1 : 2);
      ASSERT_EQ(KiPrimitiveSetFacetRefinement(p, r), 0u);
      refinements.pop_back();
      KiFacetRefinementDestroy(r);
      if (!c.trim.empty()) AddLoop(p, c.trim);
      ASSERT_EQ(KiPrimitiveCreateFacets(p, nullptr), 0u);  // the face's own records made once, as the sphere's
      const KtStatus s = run.Armed([&] { return KiPrimitiveCreateFacets(p, nullptr); });
      if (!run.refused()) {
        EXPECT_EQ(s, 0u);
      }
      if (s == 0u) {  // success, refused or not, is the whole region
        double area = 0;
        const Mesh m = Read(Facets(p));
        for (const auto &ring : m.polygons) area += PolygonArea(m, ring);
        EXPECT_NEAR(area, c.area, 1e-6);
      }
      EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
    });
    EXPECT_GT(points, 10u);
  }
  SetQuality(0);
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
