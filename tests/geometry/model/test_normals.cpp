// Vertex normals of whole primitives, against closed forms (a cube's
// corners, a flat square) and OpenMesh's update_normals() on the same faces.
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <cmath>
#include <map>
#include <random>

#include "geometry/poly/poly_fixture.h"
#include "support/allocation_failure.h"
#include "ki/control.h"

namespace velum_test {
namespace {

const KtNat32 kNormalMode = 0x20007;

Point Normal(KtPrim p, KtVert v) {
  KtData c{};
  KiVertexGetProperty(p, v, KI_PROP_VERT_NORMAL, &c);
  const auto *f = static_cast<const KtFloat *>(c.value.ptr);
  return {f[0], f[1], f[2]};
}

Point Plane(KtPrim p, KtPoly q) {
  KtData c{};
  KiPolygonGetProperty(p, q, KI_PROP_POLY_PLANE, &c);
  const auto *f = static_cast<const KtFloat *>(c.value.ptr);
  return {f[0], f[1], f[2]};
}

// Meshes with normals stored, so the reset has somewhere to put them.
KtPrim MeshWithNormals(const std::vector<Point> &points, const std::vector<KtNat32> &sizes,
                       const std::vector<KtNat32> &indices) {
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
  const std::vector<Point> zero(points.size());
  KtData cells[2] = {Values(points.data()), Values(zero.data())};
  return KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(), indices.data(), 2, ids, cells);
}

void SetControl(KtNat32 id, KtNat32 type, double value) {
  KtData c{};
  c.type = type;
  if (type == KI_TYPE_DOUBLE) c.value.f64 = value;
  else c.value.n32 = KtNat32(value);
  ASSERT_EQ(KiControlSet(id, &c), 0u);
}
void SetMode(KtNat32 mode) { SetControl(kNormalMode, KI_TYPE_BITFIELD, mode); }

TEST_F(PolyTest, CubeCornersAverageToTheirDiagonals) {
  const auto pts = CubePoints();
  KtPrim p = MeshWithNormals(pts, std::vector<KtNat32>(6, 4), kCubeFaces);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KiVertexResetProperty(p, nullptr, KI_PROP_VERT_NORMAL), 0u);
  const double r = 1 / std::sqrt(3.0);
  for (KtVert v : Vertices(p)) {
    const Point w = World(p, v), n = Normal(p, v);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(n[a], w[a] > 0.5f ? r : -r, 1e-6);
  }
  KiPrimitiveDestroy(p);
}

TEST_F(PolyTest, CornerByCornerSplittingGivesEveryCubeCornerItsFaceNormal) {
  SetMode(2);
  KtPrim p = MeshWithNormals(CubePoints(), std::vector<KtNat32>(6, 4), kCubeFaces);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KiVertexResetProperty(p, nullptr, KI_PROP_VERT_NORMAL), 0u);
  EXPECT_EQ(Vertices(p).size(), 24u);  // each corner kept by one face, copied for the other two
  EXPECT_EQ(Count(p, KI_PROP_PRIM_NVERTS), 24u);
  for (KtPoly q : Polygons(p)) {
    const Point plane = Plane(p, q);
    for (KtVert v : Corners(p, q)) EXPECT_EQ(Normal(p, v), plane);
  }
  KiPrimitiveDestroy(p);
}

TEST_F(PolyTest, FlatSquareKeepsItsVerticesAndFacesUp) {
  for (KtNat32 mode : {1u, 2u}) {
    SetMode(mode);
    KtPrim p = MeshWithNormals({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {3, 3}, {0, 1, 2, 0, 2, 3});
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(KiVertexResetProperty(p, nullptr, KI_PROP_VERT_NORMAL), 0u);
    const auto verts = Vertices(p);
    EXPECT_EQ(verts.size(), 4u) << mode;
    for (KtVert v : verts) EXPECT_EQ(Normal(p, v), (Point{0, 0, 1})) << mode;
    KiPrimitiveDestroy(p);
  }
}

TEST_F(PolyTest, PolygonHandsItsPlaneToEveryVertexAndLinesAreRefused) {
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
  const std::vector<Point> pts = {{0, 0, 0}, {0, 0, 2}, {0, 3, 2}}, zero(3);
  KtData cells[2] = {Values(pts.data()), Values(zero.data())};
  KtPrim p = KiPrimitiveCreatePolygon(3, 2, ids, cells);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KiVertexResetProperty(p, nullptr, KI_PROP_VERT_NORMAL), 0u);
  for (KtVert v : Vertices(p)) EXPECT_EQ(Normal(p, v), (Point{-1, 0, 0}));
  KiPrimitiveDestroy(p);
  KtPrim line = KiPrimitiveCreatePolyLine(3, 2, ids, cells);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(KiVertexResetProperty(line, nullptr, KI_PROP_VERT_NORMAL), KI_STATUS_FAIL);
  KiPrimitiveDestroy(line);
}

// A closed sphere of quads with triangle caps, its radii jittered by a
// seeded generator: OpenMesh averages the same face normals.
TEST_F(PolyTest, AveragedNormalsMatchOpenMeshOnAJitteredSphere) {
  const int rings = 24, segments = 40;
  std::mt19937 random(54);
  std::uniform_real_distribution<float> jitter(0.9f, 1.1f);
  std::vector<Point> pts = {{0, 0, 1}};
  for (int i = 1; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      const double theta = M_PI * i / rings, phi = 2 * M_PI * j / segments, r = jitter(random);
      pts.push_back({KtFloat(r * std::sin(theta) * std::cos(phi)), KtFloat(r * std::sin(theta) * std::sin(phi)),
                     KtFloat(r * std::cos(theta))});
    }
  pts.push_back({0, 0, -1});
  const KtNat32 south = KtNat32(pts.size() - 1);
  auto at = [&](int i, int j) { return KtNat32(1 + (i - 1) * segments + (j % segments)); };
  std::vector<KtNat32> sizes, indices;
  for (int j = 0; j < segments; ++j) {
    sizes.push_back(3), indices.insert(indices.end(), {0, at(1, j), at(1, j + 1)});
    sizes.push_back(3), indices.insert(indices.end(), {south, at(rings - 1, j + 1), at(rings - 1, j)});
  }
  for (int i = 1; i + 1 < rings; ++i)
    for (int j = 0; j < segments; ++j)
      sizes.push_back(4), indices.insert(indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  KtPrim p = MeshWithNormals(pts, sizes, indices);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KiVertexResetProperty(p, nullptr, KI_PROP_VERT_NORMAL), 0u);

  OpenMesh::PolyMesh_ArrayKernelT<> peer;
  std::vector<OpenMesh::VertexHandle> handles;
  for (const Point &q : pts) handles.push_back(peer.add_vertex({q[0], q[1], q[2]}));
  size_t k = 0;
  for (KtNat32 n : sizes) {
    std::vector<OpenMesh::VertexHandle> face;
    for (KtNat32 c = 0; c < n; ++c) face.push_back(handles[indices[k++]]);
    ASSERT_TRUE(peer.add_face(face).is_valid());
  }
  peer.request_face_normals();
  peer.request_vertex_normals();
  peer.update_normals();
  const auto verts = Vertices(p);
  ASSERT_EQ(verts.size(), pts.size());
  double worst = 0;
  for (size_t i = 0; i < verts.size(); ++i) {
    const auto expected = peer.normal(handles[i]);
    const Point n = Normal(p, verts[i]);
    for (int a = 0; a < 3; ++a) worst = std::fmax(worst, std::fabs(n[a] - expected[a]));
  }
  // Quads that are not quite flat: OpenMesh's face normal is Newell's, as ours.
  EXPECT_LT(worst, 1e-5);
  KiPrimitiveDestroy(p);
}

// ---- splitting along edges (mode 4) ----

struct Solid {
  std::vector<Point> points;
  std::vector<KtNat32> sizes, indices;
};

// A closed cylinder of n side quads and two n-gon caps, or a cone of n
// triangles to an apex over an n-gon base.
Solid Cylinder(int n, bool cone) {
  Solid s;
  for (int j = 0; j < n; ++j) {
    const double phi = 2 * M_PI * j / n;
    s.points.push_back({KtFloat(std::cos(phi)), KtFloat(std::sin(phi)), 0});
  }
  if (cone) {
    s.points.push_back({0, 0, 1});
  } else {
    for (int j = 0; j < n; ++j) s.points.push_back({s.points[j][0], s.points[j][1], 1});
  }
  for (int j = 0; j < n; ++j) {
    const KtNat32 a = KtNat32(j), b = KtNat32((j + 1) % n);
    if (cone) {
      s.sizes.push_back(3), s.indices.insert(s.indices.end(), {a, b, KtNat32(n)});
    } else {
      s.sizes.push_back(4), s.indices.insert(s.indices.end(), {a, b, b + KtNat32(n), a + KtNat32(n)});
    }
  }
  s.sizes.push_back(KtNat32(n));
  for (int j = n; j-- > 0;) s.indices.push_back(KtNat32(j));  // the base, facing down
  if (!cone) {
    s.sizes.push_back(KtNat32(n));
    for (int j = 0; j < n; ++j) s.indices.push_back(KtNat32(n + j));
  }
  return s;
}

Solid CubeSolid() { return {CubePoints(), std::vector<KtNat32>(6, 4), kCubeFaces}; }

void SetAngle(double degrees) { SetControl(KI_CONTROL_GEOMETRY_NORMAL_ANGLE, KI_TYPE_DOUBLE, degrees); }

// Split along edges at 80 degrees: OpenMesh names the feature edges of the
// same faces, and at each no vertex record is shared by the two faces;
// every corner's normal stays within the crease angle of its face.
TEST_F(PolyTest, EdgeSplittingSeparatesFacesAtOpenMeshFeatureEdges) {
  SetMode(4);
  const struct {
    const char *name;
    Solid solid;
    size_t edges;  // crease edges count twice
  } cases[] = {{"cube", CubeSolid(), 24}, {"cylinder", Cylinder(16, false), 16 * 3 + 32}, {"cone", Cylinder(16, true), 32 + 16}};
  for (const auto &k : cases) {
    const Solid &s = k.solid;
    KtPrim p = MeshWithNormals(s.points, s.sizes, s.indices);
    ASSERT_NE(p, nullptr) << k.name;
    ASSERT_EQ(KiVertexResetProperty(p, nullptr, KI_PROP_VERT_NORMAL), 0u) << k.name;
    const KtContents c = KiPrimitiveGetContents(p);
    for (KtNat32 id : {523u, 529u, 775u, 772u, 771u, 770u, 769u, 268u, 1027u, 1026u})
      EXPECT_GE(KiContentsFindOffset(c, id), 0) << k.name << " " << id;
    const auto polys = Polygons(p);
    EXPECT_EQ(Count(p, KI_PROP_PRIM_NPOLYS), polys.size());
    EXPECT_EQ(Count(p, KI_PROP_PRIM_NVERTS), Vertices(p).size()) << k.name;
    EXPECT_EQ(Count(p, KI_PROP_PRIM_NEDGES), EdgeRing(p).size()) << k.name;
    EXPECT_EQ(EdgeRing(p).size(), k.edges) << k.name;
    ASSERT_EQ(polys.size(), s.sizes.size());
    // Our corners by input face and input index.
    std::vector<std::map<KtNat32, KtVert>> corner_of(polys.size());
    size_t at = 0;
    for (size_t f = 0; f < polys.size(); ++f) {
      const auto corners = Corners(p, polys[f]);
      ASSERT_EQ(corners.size(), s.sizes[f]);
      const Point plane = Plane(p, polys[f]);
      for (size_t j = 0; j < corners.size(); ++j) {
        corner_of[f][s.indices[at + j]] = corners[j];
        const Point n = Normal(p, corners[j]);
        EXPECT_GE(n[0] * plane[0] + n[1] * plane[1] + n[2] * plane[2], std::cos(80 * M_PI / 180) - 1e-6) << k.name;
      }
      at += s.sizes[f];
    }
    OpenMesh::PolyMesh_ArrayKernelT<> peer;
    std::vector<OpenMesh::VertexHandle> handles;
    for (const Point &q : s.points) handles.push_back(peer.add_vertex({q[0], q[1], q[2]}));
    at = 0;
    for (KtNat32 n : s.sizes) {
      std::vector<OpenMesh::VertexHandle> face;
      for (KtNat32 j = 0; j < n; ++j) face.push_back(handles[s.indices[at++]]);
      ASSERT_TRUE(peer.add_face(face).is_valid());
    }
    peer.request_face_normals();
    peer.update_face_normals();
    size_t features = 0;
    for (auto e : peer.edges()) {
      const auto h = peer.halfedge_handle(e, 0);
      if (!peer.is_estimated_feature_edge(h, 80 * M_PI / 180)) continue;
      ++features;
      const int f0 = peer.face_handle(h).idx(), f1 = peer.face_handle(peer.opposite_halfedge_handle(h)).idx();
      for (auto v : {peer.from_vertex_handle(h), peer.to_vertex_handle(h)}) {
        const KtNat32 i = KtNat32(v.idx());
        EXPECT_NE(corner_of[f0].at(i), corner_of[f1].at(i)) << k.name << " faces " << f0 << ", " << f1;
      }
    }
    EXPECT_EQ(features * 2 + (peer.n_edges() - features), k.edges) << k.name;
    KiPrimitiveDestroy(p);
  }
}

// At 180 degrees only faces turned exactly back onto each other crease:
// two triangles on the same corners, wound opposite ways, come apart.
TEST_F(PolyTest, EdgeSplittingAtAStraightAngleStillPartsOppositeFaces) {
  SetMode(4);
  SetAngle(180);
  KtPrim p = MeshWithNormals({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {3, 3}, {0, 1, 2, 0, 2, 1});
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KiVertexResetProperty(p, nullptr, KI_PROP_VERT_NORMAL), 0u);
  EXPECT_EQ(EdgeRing(p).size(), 6u);
  const auto polys = Polygons(p);
  ASSERT_EQ(polys.size(), 2u);
  for (KtVert a : Corners(p, polys[0])) {
    for (KtVert b : Corners(p, polys[1])) EXPECT_NE(a, b);
    EXPECT_EQ(Normal(p, a), (Point{0, 0, 1}));
  }
  for (KtVert b : Corners(p, polys[1])) EXPECT_EQ(Normal(p, b), (Point{0, 0, -1}));
  // A flat square of two triangles stays one smooth region.
  KtPrim flat = MeshWithNormals({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {3, 3}, {0, 1, 2, 0, 2, 3});
  ASSERT_EQ(KiVertexResetProperty(flat, nullptr, KI_PROP_VERT_NORMAL), 0u);
  EXPECT_EQ(EdgeRing(flat).size(), 5u);
  const auto fp = Polygons(flat);
  const auto c0 = Corners(flat, fp[0]), c1 = Corners(flat, fp[1]);
  EXPECT_EQ(c0[0], c1[0]);  // the shared diagonal's ends stay shared
  EXPECT_EQ(c0[2], c1[1]);
  for (KtVert v : c0) EXPECT_EQ(Normal(flat, v), (Point{0, 0, 1}));
  KiPrimitiveDestroy(flat);
  KiPrimitiveDestroy(p);
}

// Out of memory anywhere in the split: a failure status, the rings still
// whole (counts match them) and everything freed with the primitive.
TEST_F(PolyTest, EdgeSplittingSurvivesEveryAllocationFailure) {
  SetMode(4);
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KtPrim p = MeshWithNormals(CubePoints(), std::vector<KtNat32>(6, 4), kCubeFaces);
    ASSERT_NE(p, nullptr);
    // Laid out for the split already, so that the sweep reaches the split itself.
    const KtNat32 ids[] = {523, 529, 775, 772, 771, 770, 769, 268, 1027, 1026};
    ASSERT_EQ(KiPrimitiveSetContents(p, KiContentsUnion(KiPrimitiveGetContents(p), 10, ids)), 0u);
    run.Armed([&] { return KiVertexResetProperty(p, nullptr, KI_PROP_VERT_NORMAL); });
    EXPECT_EQ(Count(p, KI_PROP_PRIM_NVERTS), Vertices(p).size()) << run.point();
    EXPECT_EQ(Count(p, KI_PROP_PRIM_NEDGES), EdgeRing(p).size()) << run.point();
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  });
  EXPECT_GT(points, 0u);
}

}  // namespace
}  // namespace velum_test
