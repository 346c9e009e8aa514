// Triangulation with diagonal swaps against CGAL's constrained Delaunay
// triangulation: random simple polygons (star-shaped, 10 to 2000 corners)
// triangulated with every swap allowed must give exactly the edges of the
// constrained Delaunay triangulation of their outline, as CGAL computes it
// on the same coordinates (faces inside the outline only).
#include <gtest/gtest.h>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <map>
#include <random>
#include <set>

#include "geometry/poly/poly_fixture.h"
#include "ki/geomops_triangulate.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<size_t, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, CGAL::Triangulation_face_base_with_info_2<int, K>>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;
using Edge = std::pair<size_t, size_t>;

// CGAL's edges of the faces inside a simple polygon's outline.
std::set<Edge> CgalEdges(const std::vector<velum_test::Point> &pts) {
  CDT cdt;
  std::vector<CDT::Vertex_handle> v;
  for (size_t i = 0; i < pts.size(); ++i) {
    v.push_back(cdt.insert(K::Point_2(pts[i][0], pts[i][1])));
    // The corner's index travels with the vertex, so both triangulations can be compared as pairs
    // of input indices.
    v.back()->info() = i;
  }
  for (size_t i = 0; i < pts.size(); ++i) cdt.insert_constraint(v[i], v[(i + 1) % pts.size()]);
  // -1 means not yet visited; the infinite faces need it too, since the flood starts among them.
  for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info() = -1;
  // Flood from the infinite faces: crossing a constraint toggles inside.
  std::vector<std::pair<CDT::Face_handle, int>> stack{{cdt.infinite_face(), 0}};
  while (!stack.empty()) {
    auto [f, level] = stack.back();
    stack.pop_back();
    // Several neighbours may push the same face before it is popped; the first pop fixes its
    // level.
    if (f->info() != -1) continue;
    f->info() = level;
    for (int i = 0; i < 3; ++i) {
      CDT::Face_handle n = f->neighbor(i);
      // Edge i of a face is the one opposite vertex i, the same one that neighbor(i) lies across.
      if (n->info() == -1) stack.push_back({n, cdt.is_constrained({f, i}) ? level + 1 : level});
    }
  }
  std::set<Edge> edges;
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    // Parity decides, not the level itself: a pocket between the outline and its convex hull may
    // be reached from inside at level 2, yet it is outside.
    if (f->info() % 2 != 1) continue;
    for (int i = 0; i < 3; ++i) edges.insert(std::minmax(f->vertex(i)->info(), f->vertex((i + 1) % 3)->info()));
  }
  return edges;
}

class CdtAgainstCgal : public velum_test::WholeEngineTest {};

TEST_F(CdtAgainstCgal, SwappedTriangulationsOfRandomPolygonsAreConstrainedDelaunay) {
  std::mt19937_64 rng(80);
  std::uniform_real_distribution<double> u(0, 1);
  KtMeshingRefinement *r = KiMeshingRefinementCreate();
  KtData all = kv_cell(KI_TYPE_ENUM);
  // The comparison depends on this setting: with fewer swaps allowed, a valid triangulation need
  // not be Delaunay.
  all.value.n32 = KI_EDGE_SWAP_ALL;
  ASSERT_EQ(KiMeshingRefinementSetCriterion(r, KI_MESHING_CRITERION_EDGE_SWAP, &all), 0u);
  int compared = 0;
  for (size_t n : {10u, 11u, 17u, 30u, 64u, 100u, 250u, 600u, 1000u, 2000u}) {
    SCOPED_TRACE(n);
    std::vector<velum_test::Point> pts;
    for (size_t i = 0; i < n; ++i) {
      // Each corner stays within the middle 80% of its own sector, so the angles strictly increase
      // and the outline cannot cross itself. For n = 10, corner 0 falls between 3.6 and 32.4
      // degrees and corner 1 between 39.6 and 68.4.
      const double a = (i + 0.1 + 0.8 * u(rng)) * 2 * M_PI / n, radius = 0.5 + 0.5 * u(rng);
      pts.push_back({KtFloat(radius * std::cos(a)), KtFloat(radius * std::sin(a)), 0});
    }
    KtPrim p = velum_test::Polygon(pts);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(KiPrimitiveSetMeshingRefinement(p, r), 0u);
    ASSERT_EQ(KiPrimitiveTriangulate(p, KI_TRIANGULATE_ONLY), 0u);
    // Lookup is by exact float coordinates, so at() below throws if triangulating moved a corner
    // or added one elsewhere.
    std::map<std::pair<KtFloat, KtFloat>, size_t> index;
    for (size_t i = 0; i < n; ++i) index[{pts[i][0], pts[i][1]}] = i;
    std::set<Edge> ours;
    size_t triangles = 0;
    for (KtPoly q : velum_test::Polygons(p)) {
      const auto c = velum_test::Corners(p, q);
      ASSERT_EQ(c.size(), 3u);
      ++triangles;
      std::vector<size_t> at;
      for (KtVert v : c) {
        const auto w = velum_test::World(p, v);
        at.push_back(index.at({w[0], w[1]}));
      }
      for (int k = 0; k < 3; ++k) ours.insert(std::minmax(at[k], at[(k + 1) % 3]));
    }
    // The edge set cannot show a repeated triangle, but this count can: 10 corners must give 8.
    EXPECT_EQ(triangles, n - 2);
    // Equality needs a unique answer, which holds unless four mutually visible corners share a
    // circle; the random radii make that unlikely.
    EXPECT_EQ(ours, CgalEdges(pts));
    ++compared;
    KiPrimitiveDestroy(p);
  }
  EXPECT_EQ(compared, 10);
  // All ten primitives were given this one refinement, so it outlives the loop.
  KiMeshingRefinementDestroy(r);
}

}  // namespace
