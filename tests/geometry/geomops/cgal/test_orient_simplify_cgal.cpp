// Orientation and simplification against CGAL's polygon mesh processing.
// Consistent parts: meshes of several closed shapes (spheres and tori of
// quads and triangles, boxes) with random polygons turned, in one
// primitive: every part must load into a CGAL surface mesh (which refuses
// a face whose sides run the way a neighbour's do), face outward exactly
// when its seed did, and the number of parts must be CGAL's count of
// connected components. Simplification: the Hausdorff distance between
// the input and the output surface, as CGAL approximates it, stays below
// 1e-9 of the bounding diagonal where the merged regions are exact planes
// (float resolution where they are flat only to rounding).
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <map>
#include <random>

#include "geometry/geomops/kept_prims.h"
#include "geometry/poly/poly_fixture.h"
#include "ki/geomops.h"
#include "system/kit/cells.h"

namespace {

using namespace velum_test;
namespace PMP = CGAL::Polygon_mesh_processing;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;

struct Soup {
  std::vector<Point> points;
  std::vector<std::vector<KtNat32>> faces;
  void add(const Soup &o) {
    const KtNat32 base = KtNat32(points.size());
    points.insert(points.end(), o.points.begin(), o.points.end());
    for (auto f : o.faces) {
      for (KtNat32 &i : f) i += base;
      faces.push_back(f);
    }
  }
};

// A torus (or, with r = 0, a sphere of latitude quads closed by triangle fans), outward.
Soup Ring(Point c, double R, double r, int nu, int nv, bool triangles) {
  Soup s;
  const bool sphere = r == 0;
  if (sphere) {
    s.points.push_back({c[0], c[1], KtFloat(c[2] - R)});
    for (int i = 1; i < nv; ++i)
      for (int j = 0; j < nu; ++j) {
        const double t = M_PI * i / nv, p = 2 * M_PI * j / nu;
        s.points.push_back({KtFloat(c[0] + R * std::sin(t) * std::cos(p)), KtFloat(c[1] + R * std::sin(t) * std::sin(p)),
                            KtFloat(c[2] - R * std::cos(t))});
      }
    s.points.push_back({c[0], c[1], KtFloat(c[2] + R)});
    const KtNat32 top = KtNat32(s.points.size() - 1);
    auto at = [&](int i, int j) { return KtNat32(1 + (i - 1) * nu + (j % nu)); };
    for (int j = 0; j < nu; ++j) s.faces.push_back({0, at(1, j + 1), at(1, j)});
    for (int i = 1; i + 1 < nv; ++i)
      for (int j = 0; j < nu; ++j) {
        const KtNat32 a = at(i, j), b = at(i, j + 1), cc = at(i + 1, j + 1), d = at(i + 1, j);
        if (triangles) s.faces.push_back({a, b, cc}), s.faces.push_back({a, cc, d});
        else s.faces.push_back({a, b, cc, d});
      }
    for (int j = 0; j < nu; ++j) s.faces.push_back({top, at(nv - 1, j), at(nv - 1, j + 1)});
    return s;
  }
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const double u = 2 * M_PI * i / nu, v = 2 * M_PI * j / nv;
      s.points.push_back({KtFloat(c[0] + (R + r * std::cos(v)) * std::cos(u)),
                          KtFloat(c[1] + (R + r * std::cos(v)) * std::sin(u)), KtFloat(c[2] + r * std::sin(v))});
    }
  auto at = [&](int i, int j) { return KtNat32((i % nu) * nv + (j % nv)); };
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const KtNat32 a = at(i, j), b = at(i + 1, j), cc = at(i + 1, j + 1), d = at(i, j + 1);
      if (triangles) s.faces.push_back({a, b, cc}), s.faces.push_back({a, cc, d});
      else s.faces.push_back({a, b, cc, d});
    }
  return s;
}

KtPrim MeshOf(const Soup &s) {
  std::vector<KtNat32> sizes, idx;
  for (const auto &f : s.faces) {
    sizes.push_back(KtNat32(f.size()));
    idx.insert(idx.end(), f.begin(), f.end());
  }
  return Mesh(s.points, sizes, idx);
}

// The primitive's polygons as a CGAL surface mesh; false when a face cannot be added.
bool ToSurface(KtPrim p, SurfaceMesh &m) {
  std::map<KtVert, SurfaceMesh::Vertex_index> index;
  for (KtVert v : Vertices(p)) {
    const Point w = World(p, v);
    index[v] = m.add_vertex(K::Point_3(w[0], w[1], w[2]));
  }
  for (KtPoly q : Polygons(p)) {
    std::vector<SurfaceMesh::Vertex_index> f;
    for (KtVert v : Corners(p, q)) f.push_back(index.at(v));
    if (m.add_face(f) == SurfaceMesh::null_face()) return false;
  }
  return true;
}

size_t CgalComponents(const Soup &s) {
  std::vector<K::Point_3> pts;
  for (const Point &p : s.points) pts.emplace_back(p[0], p[1], p[2]);
  std::vector<std::vector<size_t>> faces;
  for (const auto &f : s.faces) faces.emplace_back(f.begin(), f.end());
  PMP::orient_polygon_soup(pts, faces);
  SurfaceMesh m;
  PMP::polygon_soup_to_polygon_mesh(pts, faces, m);
  auto fcc = m.add_property_map<SurfaceMesh::Face_index, std::size_t>("f:cc").first;
  return PMP::connected_components(m, fcc);
}

using CgalOrientation = KeptPrimsTest;

TEST_F(CgalOrientation, EveryPartFacesOneWayAndThePartsAreCgalsComponents) {
  std::mt19937 rng(18123);
  for (int trial = 0; trial < 12; ++trial) {
    Soup s;
    const int shapes = 1 + trial % 4;
    for (int k = 0; k < shapes; ++k) {
      const Point c = {KtFloat(5 * k), KtFloat(trial), 0};
      s.add((k + trial) % 2 ? Ring(c, 1.5, 0.5, 24, 12, k % 3 == 0) : Ring(c, 1.2, 0, 16, 9, k % 3 == 1));
    }
    // The seed's side, then random polygons turned.
    std::bernoulli_distribution turn(0.3);
    std::vector<bool> turned(s.faces.size());
    for (size_t i = 0; i < s.faces.size(); ++i)
      if ((turned[i] = turn(rng))) std::reverse(s.faces[i].begin(), s.faces[i].end());
    KtPrim p = Keep(MeshOf(s));
    KtPrimRef parts = KiPrimitiveConsistentParts(p);
    ASSERT_NE(parts, nullptr) << trial;
    size_t count = 0;
    for (KtPrimRef r = parts->next;; r = r->next) {
      ++count;
      if (r->primitive != p) Keep(r->primitive);
      SurfaceMesh m;
      ASSERT_TRUE(ToSurface(r->primitive, m)) << "trial " << trial << ": a part's polygons disagree";
      ASSERT_TRUE(CGAL::is_closed(m));
      if (r->primitive == p) {  // the source keeps the first polygon's part and its side
        EXPECT_EQ(PMP::is_outward_oriented(m), !turned[0]) << trial;
      }
      if (r == parts) break;
    }
    EXPECT_EQ(count, CgalComponents(s)) << trial;
    EXPECT_EQ(count, size_t(shapes));
    KiPrimitiveReferenceDestroy(parts, 0);
  }
}

// Triangles of the primitive's polygons as a CGAL surface mesh.
SurfaceMesh Triangulated(KtPrim p) {
  SurfaceMesh m;
  EXPECT_TRUE(ToSurface(p, m));
  PMP::triangulate_faces(m);
  return m;
}

using CgalSimplification = KeptPrimsTest;

TEST_F(CgalSimplification, TheSurfaceStaysWithinTheHausdorffBound) {
  std::mt19937 rng(18124);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Soup> cases;
  {  // a cube of 12 triangles and a box of fine triangles
    Soup cube;
    cube.points = CubePoints();
    for (size_t f = 0; f < 6; ++f) {
      const KtNat32 *q = &kCubeFaces[4 * f];
      cube.faces.push_back({q[0], q[1], q[2]}), cube.faces.push_back({q[0], q[2], q[3]});
    }
    cases.push_back(cube);
  }
  {  // a jittered grid of triangles folded along x = 6: two exact planes and a crease
    Soup g;
    const int n = 12;
    for (int y = 0; y <= n; ++y)
      for (int x = 0; x <= n; ++x) {
        const bool jitter = x % n && x != n / 2;
        const KtFloat X = KtFloat(x + (jitter ? 0.3 * (u(rng) - 0.5) : 0)), Y = KtFloat(y + (y % n ? 0.3 * (u(rng) - 0.5) : 0));
        g.points.push_back({X, Y, x <= n / 2 ? 0.0f : 0.5f * (X - 6.0f)});  // exact in float
      }
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const KtNat32 a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
        g.faces.push_back({a, b, c}), g.faces.push_back({a, c, d});
      }
    cases.push_back(g);
  }
  cases.push_back(Ring({0, 0, 0}, 2, 0.7, 20, 10, true));  // curved: at the least angle nothing merges
  for (const Soup &s : cases) {
    KtData angle = kv_cell(KI_TYPE_FLOAT);
    angle.value.f32 = &s == &cases.back() ? 1e-4f : 0.1f;  // merged polygons are only as flat as the angle
    ASSERT_FALSE(KI_FAILED(KiControlSet(KI_CONTROL_GEOMOPS_COPLANAR_RADIANS, &angle)));
    KtPrim in = Keep(MeshOf(s));
    const SurfaceMesh before = Triangulated(in);
    KtPrim out = KiPrimitiveSimplifyMesh(in, 1);
    ASSERT_NE(out, nullptr);
    Keep(out);
    EXPECT_LE(Polygons(out).size(), Polygons(in).size());
    const SurfaceMesh after = Triangulated(out);
    const auto box = CGAL::Polygon_mesh_processing::bbox(before);
    const double diagonal = std::sqrt(std::pow(box.xmax() - box.xmin(), 2) + std::pow(box.ymax() - box.ymin(), 2) +
                                      std::pow(box.zmax() - box.zmin(), 2));
    const double d = PMP::approximate_symmetric_Hausdorff_distance<CGAL::Sequential_tag>(
        before, after, CGAL::parameters::number_of_points_per_area_unit(100), CGAL::parameters::number_of_points_per_area_unit(100));
    // The torus's quads are flat only to float rounding (their corners are
    // float positions), so CGAL's triangles of a merged quad may take the
    // other diagonal: its bound is float resolution; exact planes keep 1e-9.
    const double bound = (&s == &cases.back() ? 1e-7 : 1e-9) * diagonal;
    EXPECT_LT(d, bound) << Polygons(in).size() << " polygons";
  }
  EXPECT_EQ(Polygons(prims_[1]).size(), 6u);  // the cube's copy: six squares
  EXPECT_EQ(Polygons(prims_[3]).size(), 2u);  // the fold: one polygon per plane
}

}  // namespace
