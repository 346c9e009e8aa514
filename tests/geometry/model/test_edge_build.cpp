// Edge building against OpenMesh on the same faces: edge counts, border
// edges and the two faces of every interior edge; and the small cases
// whose counts follow from the faces alone.
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <map>
#include <random>
#include <set>

#include "geometry/poly/poly_fixture.h"

namespace velum_test {
namespace {

// These ids go to EdgeWord, and each fixes the type it must be read with: kFlags as a KtNat32,
// kVrefs as a KtVref, kPolys as two pointers, where null means no face on that side.
constexpr KtNat32 kFlags = 770, kVrefs = 771, kPolys = 772, kEdgeRing = 775;
constexpr KtNat32 kBorder = 0x2, kShared = 0x10;

// The indices are flat: each face takes its size in consecutive entries. Sizes {3, 3} with indices
// {0, 1, 2, 0, 2, 3} give faces 0-1-2 and 0-2-3.
struct Faces {
  std::vector<Point> points;
  std::vector<KtNat32> sizes, indices;
};

// The mesh with every edge property, its edges built.
KtPrim Built(const Faces &f) {
  KtPrim p = Mesh(f.points, f.sizes, f.indices);
  if (!p) return nullptr;
  // The union keeps what the mesh already holds. The screen property is added so that
  // ExpectSameEdgesAsOpenMesh can check that it reads zero after the build.
  const KtNat32 ids[] = {KI_PROP_PRIM_EDGES, KI_PROP_PRIM_NEDGES, 529, KI_PROP_EDGE_NEXT, kFlags, kVrefs, kPolys,
                         kEdgeRing, KI_PROP_VERT_SCREEN};
  EXPECT_EQ(KiPrimitiveSetContents(p, KiContentsUnion(KiPrimitiveGetContents(p), KtNat32(std::size(ids)), ids)), 0u);
  // Resetting this property is what builds the edges; the properties to be filled must be in the
  // contents by then.
  EXPECT_EQ(KiPrimitiveResetProperty(p, KI_PROP_PRIM_EDGES), 0u);
  KiPrimitiveResetProperty(p, KI_PROP_PRIM_NEDGES);
  return p;
}

template <class T>
T EdgeWord(KtPrim p, KtEdge e, KtNat32 id, int i = 0) {
  // The value pointer leads to the property's storage, so T must match the id, and i picks an
  // element: kPolys with i = 1 is the second face.
  KtData c{};
  KiEdgeGetProperty(p, e, id, &c);
  return static_cast<T *>(c.value.ptr)[i];
}

// Our edges against OpenMesh's: the same count, the same border edges and
// the same two faces across every interior edge (faces numbered in input order).
void ExpectSameEdgesAsOpenMesh(const Faces &f) {
  KtPrim p = Built(f);
  ASSERT_NE(p, nullptr);
  OpenMesh::PolyMesh_ArrayKernelT<> peer;
  std::vector<OpenMesh::VertexHandle> handles;
  // Points are added in input order, so OpenMesh's idx() is the position in f.points, the
  // numbering our side is mapped to below.
  for (const Point &q : f.points) handles.push_back(peer.add_vertex({q[0], q[1], q[2]}));
  size_t k = 0;
  for (KtNat32 n : f.sizes) {
    std::vector<OpenMesh::VertexHandle> face;
    for (KtNat32 c = 0; c < n; ++c) face.push_back(handles[f.indices[k++]]);
    // OpenMesh answers with an invalid handle for a face that would make the mesh non-manifold, so
    // inputs here must be manifold and wound consistently.
    ASSERT_TRUE(peer.add_face(face).is_valid());
  }
  using Key = std::pair<int, int>;
  // The smaller vertex index comes first, so the direction of an edge does not matter: 5 to 2 and
  // 2 to 5 both give {2, 5}.
  std::map<Key, std::set<int>> expected;
  for (auto e : peer.edges()) {
    const int a = e.v0().idx(), b = e.v1().idx();
    std::set<int> faces;
    for (auto h : {e.h0(), e.h1()})
      if (h.face().is_valid()) faces.insert(h.face().idx());
    expected[{std::min(a, b), std::max(a, b)}] = faces;
  }
  const auto verts = Vertices(p);
  const auto polys = Polygons(p);
  // These maps turn pointers into input positions. They rely on Vertices and Polygons listing the
  // mesh in input order.
  std::map<void *, int> vertex_index, poly_index;
  for (size_t i = 0; i < verts.size(); ++i) vertex_index[verts[i]] = int(i);
  for (size_t i = 0; i < polys.size(); ++i) poly_index[polys[i]] = int(i);
  const auto edges = EdgeRing(p);
  EXPECT_EQ(edges.size(), peer.n_edges());
  EXPECT_EQ(Count(p, KI_PROP_PRIM_NEDGES), peer.n_edges());
  std::map<Key, std::set<int>> ours;
  for (KtEdge e : edges) {
    // An edge stores one corner; its end points are that corner's vertex and the vertex of the
    // next corner in the ring.
    auto corner = EdgeWord<KtVref>(p, e, kVrefs);
    const int a = vertex_index[corner->vertex], b = vertex_index[corner->next->vertex];
    std::set<int> faces;
    for (int s = 0; s < 2; ++s)
      if (void *q = EdgeWord<void *>(p, e, kPolys, s)) faces.insert(poly_index[q]);
    const KtNat32 flags = EdgeWord<KtNat32>(p, e, kFlags);
    // Comparing both bits at once also proves that the other one is clear: an edge with two faces
    // must give 0x10, not 0x12.
    EXPECT_EQ(flags & (kBorder | kShared), faces.size() == 1 ? kBorder : kShared) << a << "-" << b;
    ours[{std::min(a, b), std::max(a, b)}] = faces;
  }
  // Two edges with the same end points would fall into one map entry, so duplicates are caught by
  // the count checks above, not here.
  EXPECT_EQ(ours, expected);
  for (KtVert v : verts) {  // no scratch is left in the vertices
    KtData c{};
    KiVertexGetProperty(p, v, KI_PROP_VERT_SCREEN, &c);
    const auto *s = static_cast<const KtFloat *>(c.value.ptr);
    EXPECT_TRUE(s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0);
  }
  KiPrimitiveDestroy(p);
}

// Makes (n + 1) squared points and n squared cells, 2n(n + 1) edges when no cell is split: 80400
// for n = 200. With a generator, the low bit of each draw decides whether a cell is split.
Faces Grid(int n, bool triangles, std::mt19937 *shuffle = nullptr) {
  Faces f;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) f.points.push_back({KtFloat(x), KtFloat(y), 0});
  auto at = [&](int x, int y) { return KtNat32(y * (n + 1) + x); };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const bool split = triangles && (!shuffle || (*shuffle)() % 2);
      if (split) {
        f.sizes.insert(f.sizes.end(), {3, 3});
        // Both triangles keep the winding of the quad and run along their common diagonal in
        // opposite directions, which lets it be shared.
        f.indices.insert(f.indices.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y), at(x + 1, y + 1), at(x, y + 1)});
      } else {
        f.sizes.push_back(4);
        f.indices.insert(f.indices.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
      }
    }
  return f;
}

TEST_F(PolyTest, GridEdgesMatchOpenMesh) { ExpectSameEdgesAsOpenMesh(Grid(200, false)); }

TEST_F(PolyTest, SeededMixedMeshesMatchOpenMesh) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    ExpectSameEdgesAsOpenMesh(Grid(20, true, &random));
  }
}

// Eight triangles round one centre: its pending edges overflow the three slots.
TEST_F(PolyTest, FanRoundOneVertexMatchesOpenMesh) {
  Faces f;
  f.points.push_back({0, 0, 0});
  const int n = 8;
  for (int i = 0; i < n; ++i) f.points.push_back({KtFloat(std::cos(2 * M_PI * i / n)), KtFloat(std::sin(2 * M_PI * i / n)), 0});
  for (int i = 0; i < n; ++i) {
    f.sizes.push_back(3);
    // The modulo closes the fan: for i = 7 the triangle is 0, 8, 1. That makes 8 spokes with two
    // faces and 8 border edges.
    f.indices.insert(f.indices.end(), {0, KtNat32(1 + i), KtNat32(1 + (i + 1) % n)});
  }
  ExpectSameEdgesAsOpenMesh(f);
}

TEST_F(PolyTest, WindingDecidesWhetherTwoTrianglesShareAnEdge) {
  const std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  struct Case {
    std::vector<KtNat32> indices;
    size_t edges, shared;
  } cases[] = {{{0, 1, 2, 0, 2, 3}, 5, 1}, {{0, 1, 2, 0, 3, 2}, 6, 0}};
  for (const Case &k : cases) {
    KtPrim p = Built({pts, {3, 3}, k.indices});
    ASSERT_NE(p, nullptr);
    const auto edges = EdgeRing(p);
    EXPECT_EQ(edges.size(), k.edges);
    size_t shared = 0;
    for (KtEdge e : edges) shared += (EdgeWord<KtNat32>(p, e, kFlags) & kShared) != 0;
    EXPECT_EQ(shared, k.shared);
    KiPrimitiveDestroy(p);
  }
}

TEST_F(PolyTest, LineEdgesAreNeverShared) {
  const KtNat32 id = KI_PROP_VERT_WORLD;
  // The last point repeats the first position, but equal positions do not close the line.
  const Point pts[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}};
  KtData cell = Values(pts);
  KtPrim p = KiPrimitiveCreatePolyLine(4, 1, &id, &cell);
  ASSERT_NE(p, nullptr);
  const KtNat32 ids[] = {KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT, kFlags, kVrefs, kPolys, kEdgeRing};
  ASSERT_EQ(KiPrimitiveSetContents(p, KiContentsUnion(KiPrimitiveGetContents(p), KtNat32(std::size(ids)), ids)), 0u);
  ASSERT_EQ(KiPrimitiveResetProperty(p, KI_PROP_PRIM_EDGES), 0u);
  const auto edges = EdgeRing(p);
  EXPECT_EQ(edges.size(), 3u);  // open: one fewer than the corners
  // The whole word is compared without a mask, so no other flag may be set either.
  for (KtEdge e : edges) EXPECT_EQ(EdgeWord<KtNat32>(p, e, kFlags), kBorder);
  KiPrimitiveDestroy(p);
}

}  // namespace
}  // namespace velum_test
