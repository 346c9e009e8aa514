// Vertex normals of whole primitives, against closed forms (a cube's
// corners, a flat square) and OpenMesh's update_normals() on the same faces.
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <cmath>
#include <random>

#include "geometry/poly/poly_fixture.h"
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

void SetMode(KtNat32 mode) {
  KtData c{};
  c.type = KI_TYPE_BITFIELD;
  c.value.n32 = mode;
  ASSERT_EQ(KiControlSet(kNormalMode, &c), 0u);
}

std::vector<Point> CubePoints() {
  std::vector<Point> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({KtFloat(i & 1), KtFloat((i >> 1) & 1), KtFloat((i >> 2) & 1)});
  return pts;
}
const std::vector<KtNat32> kCubeFaces = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};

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

}  // namespace
}  // namespace velum_test
