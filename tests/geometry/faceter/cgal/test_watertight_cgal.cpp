// Watertightness judged by outside tools: a closed torus made of four
// trimmed faces (each a quarter of the parameter square, trimmed by its
// own loop of straight uv segments), connected, faceted with edge sharing
// and merged into one primitive. Its triangles, welded only where their
// float positions are equal, must close: every edge used by exactly two
// triangles running opposite ways; admesh reads them as an STL file and
// finds one part, nothing to fill, reverse or remove, and the torus's
// volume within the deviation; CGAL finds the mesh closed and free of
// self-intersections.
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "ki/status.h"
#include "../facet_mesh.h"
#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/faceter.h"
#include "ki/geometry.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"
#include "support/engine_fixture.h"
#include "support/engine_install.h"
#include "support/shell_support.h"
#include "support/surfaces/analytic_surfaces.h"
#include "support/surfaces/uv_segments.h"
#include "support/temp_folder.h"

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;
using velum_test::ShapeKind;
using velum_test::facet_mesh::P3;

constexpr double kPi = std::numbers::pi;
constexpr double kMajor = 2, kMinor = 0.5, kDeviation = 1e-2;

// One triangle soup over positions welded where they are bit-equal.
struct Soup {
  std::vector<P3> points;
  std::vector<std::array<size_t, 3>> triangles;
  std::map<P3, size_t> index;
  size_t At(const P3 &p) {
    auto [it, fresh] = index.emplace(p, points.size());
    if (fresh) points.push_back(p);
    return it->second;
  }
};

// The number admesh prints after the label, or -1.
long AdmeshCount(const std::string &report, const std::string &label) {
  std::smatch m;
  const std::regex re(label + R"(\s*:\s*(\d+))");
  return std::regex_search(report, m, re) ? std::stol(m[1]) : -1;
}

// Binary STL, little-endian as the format has it, normals from the corners' order.
void WriteStl(const Soup &s, const std::string &path) {
  std::string bytes(80, '\0');
  const auto put32 = [&](uint32_t w) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char((w >> (8 * i)) & 0xFF));
  };
  const auto put = [&](double v) {
    const float f = float(v);
    uint32_t w;
    std::memcpy(&w, &f, 4);
    put32(w);
  };
  put32(uint32_t(s.triangles.size()));
  for (const auto &t : s.triangles) {
    using namespace velum_test::facet_mesh;
    const P3 &a = s.points[t[0]], &b = s.points[t[1]], &c = s.points[t[2]];
    P3 n = Cross(Sub(b, a), Sub(c, a));
    const double l = std::sqrt(Dot(n, n));
    for (double &x : n) x /= l;
    for (const P3 *q : std::array<const P3 *, 4>{&n, &a, &b, &c})
      for (double x : *q) put(x);
    bytes.append(2, '\0');
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

class WatertightCgal : public velum_test::EngineTest {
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
    lines = velum_test::NewUvSegmentClass("test:watertight-trim");
    ASSERT_NE(lines, nullptr);
    KtData on{};
    on.type = KI_TYPE_BOOLEAN;
    on.value.boolean = 1;
    ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_RETAIN_EDGE_DATA, &on), 0u);
    const KtNat32 ids[] = {KI_PROP_VERT_COVERT, KI_PROP_VERT_NEXT, KI_PROP_VERT_WORLD, KI_PROP_POLY_VREFS,
                           KI_PROP_POLY_NEXT,   KI_PROP_POLY_FLAGS};
    contents = KiContentsUnion(KiContentsGetDefault(), 6, ids);  // what the merge needs
    ASSERT_NE(contents, nullptr);
  }
  void TearDown() override {
    if (merged) KiPrimitiveDestroy(merged);
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    for (KtPrim p : made) KiPrimitiveDestroy(p);
    if (refinement) KiFacetRefinementDestroy(refinement);
    KiSurfaceCurveClassDestroy(lines);
    classes.Unregister();
    EngineTest::TearDown();
  }
  // The torus quarter over [u0, u0 + pi] x [v0, v0 + pi], trimmed by its box's loop.
  KtPrim Quarter(double u0, double v0) {
    const double box[4] = {u0, u0 + kPi, v0, v0 + kPi};
    KtPrim p = velum_test::NewShapePrimitive(classes.Full(ShapeKind::kRing),
                                             velum_test::NewShape(ShapeKind::kRing, {0, 0, 0, kMajor, kMinor}), box, 0);
    EXPECT_NE(p, nullptr);
    if (!p) return nullptr;
    made.push_back(p);
    KtFaceLoop *l =
        velum_test::NewUvSegmentLoop(lines, {{box[0], box[2]}, {box[1], box[2]}, {box[1], box[3]}, {box[0], box[3]}});
    EXPECT_NE(l, nullptr);
    EXPECT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    const float bounds[6] = {-2.6f, 2.6f, -2.6f, 2.6f, -0.6f, 0.6f};
    EXPECT_EQ(KiPrimitiveSetBounds(p, bounds), 0u);
    KtPrimRef node = KiPrimitiveReferenceCreate(p);
    list = list ? KiPrimitiveReferenceAppend(list, node) : node;
    return p;
  }
  KtFacetRefinement *Refinement(double deviation) {
    refinement = KiFacetRefinementCreate();
    KtData c{};
    c.type = KI_TYPE_DOUBLE;
    c.value.f64 = deviation;
    EXPECT_EQ(KiFacetRefinementSetCriterion(refinement, KI_FACET_CRITERION_SURF_DEV, &c), 0u);
    c.value.f64 = 0;  // the deviation alone decides
    for (KtNat32 k : {KI_FACET_CRITERION_FLATNESS, KI_FACET_CRITERION_ASPECT_RATIO,
                      KI_FACET_CRITERION_NORMAL_DEVIATION, KI_FACET_CRITERION_MIN_FACET_SIZE})
      EXPECT_EQ(KiFacetRefinementSetCriterion(refinement, k, &c), 0u);
    return refinement;
  }
  static KtPrim Facets(KtPrim p) {
    KtData cell{};
    return KiPrimitiveGetProperty(p, KI_PROP_PRIM_FACETS, &cell) == 0 && cell.value.ptr
               ? *static_cast<KtPrim *>(cell.value.ptr)
               : nullptr;
  }
  velum_test::AnalyticClasses classes;
  KtSurfaceCurveClass *lines = nullptr;
  KtFacetRefinement *refinement = nullptr;
  KtPrimRef list = nullptr;
  KtContents contents = nullptr;
  KtPrim merged = nullptr;
  std::vector<KtPrim> made;
};

TEST_F(WatertightCgal, FourTrimmedFacesOfATorusCloseUp) {
  std::vector<KtPrim> faces;
  for (double v0 : {0.0, kPi})
    for (double u0 : {0.0, kPi}) faces.push_back(Quarter(u0, v0));
  ASSERT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
  KtFacetRefinement *r = Refinement(kDeviation);
  for (KtPrim p : faces) {
    ASSERT_EQ(KiPrimitiveSetFacetRefinement(p, r), 0u);
    ASSERT_EQ(KiPrimitiveCreateFacets(p, contents), 0u);
    ASSERT_NE(Facets(p), nullptr);
  }
  merged = KiPrimitiveMergeFacets(list, 1);
  ASSERT_NE(merged, nullptr);
  const velum_test::facet_mesh::Mesh m = velum_test::facet_mesh::Read(merged, true);
  Soup soup;
  for (const auto &ring : m.polygons)
    for (size_t i = 1; i + 1 < ring.size(); ++i)
      soup.triangles.push_back(
          {soup.At(m.points[ring[0]]), soup.At(m.points[ring[i]]), soup.At(m.points[ring[i + 1]])});
  // every directed edge once, its reverse once
  std::map<std::pair<size_t, size_t>, int> directed;
  for (const auto &t : soup.triangles)
    for (int i = 0; i < 3; ++i) ++directed[{t[i], t[(i + 1) % 3]}];
  int unmatched = 0;
  for (const auto &[e, n] : directed) unmatched += n != 1 || directed.count({e.second, e.first}) != 1 ||
                                                   directed.at({e.second, e.first}) != 1;
  EXPECT_EQ(unmatched, 0) << "of " << directed.size() << " directed edges";

  const std::string stl = velum_test::TempName("torus.stl");
  WriteStl(soup, stl);
  // exact matching only, then its hole filling and orientation repair, which must find nothing to do
  const std::string report = velum_test::ShellOutput(
      "/usr/bin/admesh --exact --remove-unconnected --fill-holes --normal-directions '" + stl + "'");
  std::remove(stl.c_str());  // this program has no per-test folder to take it away
  SCOPED_TRACE(report);
  EXPECT_EQ(AdmeshCount(report, "Number of facets"), long(soup.triangles.size()));
  EXPECT_EQ(AdmeshCount(report, "Total disconnected facets"), 0);
  EXPECT_EQ(AdmeshCount(report, "Number of parts"), 1);
  for (const char *label : {"Degenerate facets", "Edges fixed", "Facets removed", "Facets added", "Facets reversed",
                            "Backwards edges"})
    EXPECT_EQ(AdmeshCount(report, label), 0) << label;
  std::smatch volume;
  ASSERT_TRUE(std::regex_search(report, volume, std::regex(R"(Volume\s*:\s*(-?[0-9.]+))")));
  // outward facing, so positive; off by at most the area times the deviation
  const double exact = 2 * kPi * kPi * kMajor * kMinor * kMinor, area = 4 * kPi * kPi * kMajor * kMinor;
  EXPECT_NEAR(std::stod(volume[1]), exact, area * kDeviation);

  std::vector<K::Point_3> points;
  for (const P3 &p : soup.points) points.emplace_back(p[0], p[1], p[2]);
  std::vector<std::vector<size_t>> polygons;
  for (const auto &t : soup.triangles) polygons.push_back({t[0], t[1], t[2]});
  ASSERT_TRUE(PMP::is_polygon_soup_a_polygon_mesh(polygons));
  SurfaceMesh mesh;
  PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh);
  EXPECT_TRUE(CGAL::is_closed(mesh));
  EXPECT_FALSE(PMP::does_self_intersect(mesh));
}

}  // namespace
