// Meshes and instances: a mesh built through velum::Mesh is the builder's
// own primitive vertex for vertex; the test box is six double-sided quads
// whose planes are the box's outward face normals (closed form); normals
// against planes turn to the plane's side; instances refuse what they
// cannot refer to. Drop sceneries and archive handlers on empty input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "ki/geometry.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/poly.h"
#include "system/kit/cells.h"
#include "velum/vl_material.h"
#include "support/vl_fixture.h"
#include "velum/vl_archive_handler.h"
#include "velum/vl_mesh.h"
#include "velum/vl_prim.h"
#include "velum/vl_scenery.h"

namespace velum_test {
namespace {

// Builds small meshes, instances, sceneries and archives through the velum classes, then checks
// them against what the engine itself reports. The two ring walkers of the fixture read a
// primitive by the engine's property calls, so a mistake in a wrapper cannot hide behind the same
// wrapper's getter. A mesh goes through a fixed order of calls: begin the mesh, add keyed
// vertices, end them, add polygons that name those keys, end the mesh, and only then ask for its
// primitive. Wrappers made with new are deleted by the test, except those handed to a list, which
// go with it.
class MeshTest : public SessionLayerSuite {
 protected:
  // The cell holds the address of the value, not the value, so T must be exactly the type the
  // property stores: KtVert for a vertex link, KtPoly for a polygon link.
  template <class T>
  static T Value(const KtData &cell) {
    return *static_cast<T *>(cell.value.ptr);
  }
  // Every vertex position of the primitive, in ring order.
  static std::vector<float> Positions(KtPrim prim) {
    std::vector<float> out;
    KtData cell{};
    // A primitive that cannot be read gives an empty list, which the callers' size checks then
    // report.
    if (KiPrimitiveGetProperty(prim, KI_PROP_PRIM_VERTS, &cell) != 0) return out;
    KtVert first = Value<KtVert>(cell), v = first;
    // The vertices form a closed ring, so the walk ends on coming back to the first one; the null
    // test covers a primitive without vertices and a chain that stops.
    while (v) {
      KtData p{}, next{};
      KiVertexGetProperty(prim, v, KI_PROP_VERT_WORLD, &p);
      const float *xyz = static_cast<const float *>(p.value.ptr);
      // Three floats go in per vertex, so element i belongs to axis i % 3 and eight corners make
      // 24 floats.
      out.insert(out.end(), xyz, xyz + 3);
      KiVertexGetProperty(prim, v, KI_PROP_VERT_NEXT, &next);
      v = Value<KtVert>(next);
      if (v == first) break;
    }
    return out;
  }
  // The plane normals of every polygon, in ring order.
  static std::vector<std::vector<float>> Planes(KtPrim prim) {
    std::vector<std::vector<float>> out;
    KtData cell{};
    if (KiPrimitiveGetProperty(prim, KI_PROP_PRIM_POLYS, &cell) != 0) return out;
    KtPoly first = Value<KtPoly>(cell), p = first;
    while (p) {
      KtData plane{}, next{};
      KiPolygonGetProperty(prim, p, KI_PROP_POLY_PLANE, &plane);
      const float *n = static_cast<const float *>(plane.value.ptr);
      // Only the three components of the normal are copied, so planes compare by direction alone.
      out.push_back({n[0], n[1], n[2]});
      KiPolygonGetProperty(prim, p, KI_PROP_POLY_NEXT, &next);
      p = Value<KtPoly>(next);
      if (p == first) break;
    }
    return out;
  }
};

// A latitude-longitude sphere of radius 1 as keyed vertices and quads.
struct Sphere {
  // Four rings of quads need five rows of points: 5 * 6 = 30 vertices and 4 * 6 = 24 quads.
  static constexpr int kRings = 4, kSegments = 6;
  std::vector<float> points;
  Sphere() {
    // Rows 0 and 4 are the poles: their six points fall together but keep separate keys, so the
    // quads there have four vertices though one side has practically no length.
    for (int r = 0; r <= kRings; ++r)
      for (int s = 0; s < kSegments; ++s) {
        const double theta = M_PI * r / kRings, phi = 2 * M_PI * s / kSegments;
        points.push_back(float(std::sin(theta) * std::cos(phi)));
        points.push_back(float(std::sin(theta) * std::sin(phi)));
        points.push_back(float(std::cos(theta)));
      }
  }
  // Keys count from 1, so no vertex has a null key: Key(0, 0) is 1 and Key(4, 5) is 30. The
  // remainder closes the seam, Key(1, 6) being Key(1, 0), which is 7.
  static void *Key(int r, int s) { return reinterpret_cast<void *>(intptr_t(1 + r * kSegments + s % kSegments)); }
};

TEST_F(MeshTest, AMeshIsTheBuildersPrimitive) {
  Sphere sphere;
  velum::Mesh mesh;
  ASSERT_EQ(mesh.BeginMesh(0, 0), 0u);
  ASSERT_EQ(mesh.BeginVertices(), 0u);
  // The point of (r, s) starts at 3 * (r * 6 + s) in the flat array, so (1, 2) starts at 24.
  // Vertices go in by rows here and in the direct build below; the lists are compared element by
  // element, so both orders must stay the same.
  for (int r = 0; r <= Sphere::kRings; ++r)
    for (int s = 0; s < Sphere::kSegments; ++s)
      ASSERT_EQ(mesh.AddVertex(Sphere::Key(r, s), &sphere.points[3 * (r * Sphere::kSegments + s)], nullptr, nullptr), 0u);
  ASSERT_EQ(mesh.EndVertices(), 0u);
  for (int r = 0; r < Sphere::kRings; ++r)
    for (int s = 0; s < Sphere::kSegments; ++s) {
      mesh.BeginPolygon();
      // At the last segment s + 1 is 6, which Key turns back into column 0, so the last quad
      // shares its edge with the first.
      for (void *k : {Sphere::Key(r, s), Sphere::Key(r + 1, s), Sphere::Key(r + 1, s + 1), Sphere::Key(r, s + 1)})
        mesh.AddVertexRef(k);
      mesh.EndPolygon();
    }
  ASSERT_EQ(mesh.EndMesh(), 0u);

  // The builder's calls take no primitive to work on, so this second build starts only after the
  // mesh has ended its own.
  ASSERT_EQ(KiPrimitiveBeginPolygonal(0), 0u);
  KiPolygonalBeginAddVertices();
  for (int r = 0; r <= Sphere::kRings; ++r)
    for (int s = 0; s < Sphere::kSegments; ++s)
      KiPolygonalAddNewVertex(Sphere::Key(r, s), &sphere.points[3 * (r * Sphere::kSegments + s)], nullptr);
  KiPolygonalEndAddVertices();
  for (int r = 0; r < Sphere::kRings; ++r)
    for (int s = 0; s < Sphere::kSegments; ++s) {
      KiPolygonalBeginPolygon();
      for (void *k : {Sphere::Key(r, s), Sphere::Key(r + 1, s), Sphere::Key(r + 1, s + 1), Sphere::Key(r, s + 1)})
        KiPolygonalAddVertexRef(k);
      KiPolygonalEndPolygon();
    }
  KtPrim direct = KiPrimitiveEndPolygonal();
  ASSERT_NE(direct, nullptr);
  const std::vector<float> ours = Positions(mesh.GetPrim()), theirs = Positions(direct);
  EXPECT_EQ(ours.size(), theirs.size());
  EXPECT_EQ(ours, theirs);
  // The count of 24 also rules out that the two position lists were equal only because both were
  // empty.
  EXPECT_EQ(Planes(mesh.GetPrim()).size(), size_t(Sphere::kRings * Sphere::kSegments));
  // The test made this primitive itself and destroys it; the other one stays with the mesh.
  KiPrimitiveDestroy(direct);
  // A second definition replaces the first primitive (the first is destroyed, not leaked).
  ASSERT_EQ(mesh.BeginMesh(0, 1), 0u);
  EXPECT_EQ(mesh.EndMesh(), VL_FAIL);  // the builder made nothing
  // A definition that fails does not leave the mesh without a primitive. Only its presence is
  // checked, not which one it is.
  EXPECT_NE(mesh.GetPrim(), nullptr);
}

TEST_F(MeshTest, TheTestBoxIsSixOutwardQuads) {
  velum::Mesh *box = velum::Mesh::CreateTestGeometry();
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->GetPrim(), nullptr);
  const std::vector<float> p = Positions(box->GetPrim());
  // Eight corners of three floats: the six quads share their vertices instead of having four each,
  // which would give 72.
  ASSERT_EQ(p.size(), 24u);
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  // The bounds start beyond the box on either side and close in on the axis i % 3.
  for (size_t i = 0; i < p.size(); ++i) lo[i % 3] = std::min(lo[i % 3], p[i]), hi[i % 3] = std::max(hi[i % 3], p[i]);
  EXPECT_EQ(lo[0], -2.0f);
  EXPECT_EQ(hi[1], 2.0f);
  EXPECT_EQ(lo[2], 0.0f);
  EXPECT_EQ(hi[2], 4.0f);
  // The corner orders give the faces' outward normals: -z, +z, +y, +x, -y, -x.
  const std::vector<std::vector<float>> want = {{0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}};
  const auto planes = Planes(box->GetPrim());
  ASSERT_EQ(planes.size(), 6u);
  // The search ignores the order of the polygons. As the six wanted normals are distinct and there
  // are exactly six planes, finding each one means that no face is missing or doubled.
  for (const auto &w : want) {
    bool found = false;
    for (const auto &n : planes)
      found |= std::fabs(n[0] - w[0]) < 1e-6f && std::fabs(n[1] - w[1]) < 1e-6f && std::fabs(n[2] - w[2]) < 1e-6f;
    EXPECT_TRUE(found) << w[0] << " " << w[1] << " " << w[2];
  }
  EXPECT_EQ(box->ResetNormals(), 0u);
  delete box;
}

// One quad in z = 0 wound counter-clockwise (plane normal +z) whose corner
// normals point down: the check turns them up.
TEST_F(MeshTest, NormalsTurnToTheirPlane) {
  velum::Mesh mesh;
  // Nothing has been defined yet, so there is no primitive to check.
  EXPECT_EQ(mesh.CheckNormalsVsPlaneNormal(), VL_INVALID);
  float corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, down[3] = {0, 0, -1};
  // The first argument is 1 here because the vertices below carry normals; the sphere above, which
  // has none, passes 0.
  ASSERT_EQ(mesh.BeginMesh(1, 0), 0u);
  mesh.BeginVertices();
  for (intptr_t k = 0; k < 4; ++k) mesh.AddVertex(reinterpret_cast<void *>(k + 1), corners[k], down, nullptr);
  mesh.EndVertices();
  mesh.BeginPolygon();
  for (intptr_t k = 0; k < 4; ++k) mesh.AddVertexRef(reinterpret_cast<void *>(k + 1));
  mesh.EndPolygon();
  ASSERT_EQ(mesh.EndMesh(), 0u);
  const auto planes = Planes(mesh.GetPrim());
  ASSERT_EQ(planes.size(), 1u);
  // The premise of the test: the plane must really point up, or the downward normals would already
  // agree with it and nothing would need turning.
  ASSERT_GT(planes[0][2], 0.99f);
  ASSERT_EQ(mesh.CheckNormalsVsPlaneNormal(), 0u);
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(mesh.GetPrim(), KI_PROP_PRIM_VERTS, &cell), 0u);
  KtVert first = Value<KtVert>(cell), v = first;
  int seen = 0;
  do {
    KtData n{}, next{};
    ASSERT_EQ(KiVertexGetProperty(mesh.GetPrim(), v, KI_PROP_VERT_NORMAL, &n), 0u);
    // Exact equality holds because turning (0, 0, -1) round only changes signs and rounds nothing.
    EXPECT_EQ(static_cast<const float *>(n.value.ptr)[2], 1.0f);
    KiVertexGetProperty(mesh.GetPrim(), v, KI_PROP_VERT_NEXT, &next);
    v = Value<KtVert>(next);
    // The bound of 8 stops the walk should the ring not lead back to its first vertex; the count
    // below then fails instead of the test hanging.
    ++seen;
  } while (v && v != first && seen < 8);
  EXPECT_EQ(seen, 4);
}

TEST_F(MeshTest, InstancesReferToPrimsOnce) {
  velum::Mesh *box = velum::Mesh::CreateTestGeometry();
  velum::Mesh none;
  velum::Instance instance, empty, fromList;
  // The cast picks the overload, since a bare nullptr would fit both the Prim and the PrimList
  // form.
  EXPECT_EQ(empty.Create(static_cast<velum::Prim *>(nullptr)), VL_INVALID);
  // A wrapper that exists but has no primitive is refused just like a null one.
  EXPECT_EQ(empty.Create(&none), VL_INVALID);
  ASSERT_EQ(instance.Create(box), VL_OK);
  KtPrim made = instance.GetPrim();
  ASSERT_NE(made, nullptr);
  // An instance is made once: a second Create is refused and leaves the first primitive in place.
  EXPECT_EQ(instance.Create(box), VL_INVALID);
  EXPECT_EQ(instance.GetPrim(), made);
  EXPECT_EQ(fromList.Create(static_cast<velum::PrimList *>(nullptr)), VL_INVALID);
  {
    velum::PrimList list;
    // An empty list is refused as well, and the same instance can still be created once the list
    // has members.
    EXPECT_EQ(fromList.Create(&list), VL_INVALID);
    list.SetDestroyPrims(0);  // the wrappers go with the list, their primitives stay
    ASSERT_EQ(list.AddPrim(new velum::Prim(box->GetPrim())), VL_OK);
    // The list mixes a plain primitive with an instance of it, so the instance made from it refers
    // to another instance.
    ASSERT_EQ(list.AddPrim(new velum::Prim(instance.GetPrim())), VL_OK);
    EXPECT_EQ(fromList.Create(&list), VL_OK);
    EXPECT_NE(fromList.GetPrim(), nullptr);
  }
  // The box's primitive outlives the instances' references to it.
  delete box;
}

TEST_F(MeshTest, EmptySceneriesAndArchivesDoNothing) {
  _KtEntity *entity = KiEntityCreateScenery("drop", 0);
  ASSERT_NE(entity, nullptr);
  velum::DropSceneryImpl scenery(entity);
  EXPECT_EQ(scenery.HasSkyShadow(), 0);
  scenery.EnableSunShadow(0);
  scenery.EnableReflection(0);
  scenery.SetDropReflectionBrightness(0.5f);
  // The copy is a new wrapper over an entity of its own, and the caller deletes it.
  velum::DropSceneryImpl *copy = scenery.CopyScenery();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->GetEntity(), scenery.GetEntity());
  delete copy;
  velum::DropSceneryImpl nothing(nullptr);
  EXPECT_EQ(nothing.CopyScenery(), nullptr);

  velum::ArchiveHandlerImpl handler(nullptr);
  char missing[] = "/nonexistent/none.kva";
  EXPECT_EQ(handler.GetIterator(velum::ArchiveHandler::kMaterials), nullptr);
  // Without a root entity there is nothing to save, and the failed load below leaves the handler
  // as empty as before.
  EXPECT_EQ(handler.SaveArchive(missing), VL_FAIL);
  EXPECT_NE(handler.LoadArchive(missing), VL_OK);
  EXPECT_EQ(handler.GetIterator(velum::ArchiveHandler::kMaterials), nullptr);
}

// A tree saved through the handler reads back through a second handler's
// iterators: materials under kind 0, folders under kind 6 only.
TEST_F(MeshTest, AnArchiveSavedIsListedByKind) {
  // The process id keeps test runs side by side from writing the same file.
  const std::string file = ::testing::TempDir() + "velum_archive_handler_" + std::to_string(::getpid()) + ".kva";
  _KtEntity *root = KiEntityCreateDirectory("root", 0);
  _KtEntity *folder = KiEntityCreateDirectory("Metals", 0);
  velum::Material *m = velum::Material::Copy(nullptr);
  _KtEntity *material = m->GetEntity();
  // The wrapper lets go of its entity before it is deleted, because the entity is still needed for
  // the tree.
  m->_SetEntity(nullptr);
  delete m;
  KtData name = kv_cell_string("Gold");
  ASSERT_EQ(KiEntitySetVariable(material, KI_ENTITY_VAR_NAME, &name), VL_OK);
  ASSERT_EQ(KiEntitySetEntity(folder, material, nullptr, KI_ENTITY_MOVE_ADD), VL_OK);
  ASSERT_EQ(KiEntitySetEntity(root, folder, nullptr, KI_ENTITY_MOVE_ADD), VL_OK);
  {
    velum::ArchiveHandlerImpl saver(root);
    ASSERT_EQ(saver.SaveArchive(const_cast<char *>(file.c_str())), VL_OK);
  }
  // The saver has left its scope and the tree is gone, so what the second handler lists can only
  // come from the file.
  KiEntityDestroy(root);
  velum::ArchiveHandlerImpl handler(nullptr);
  ASSERT_EQ(handler.LoadArchive(const_cast<char *>(file.c_str())), VL_OK);
  EXPECT_EQ(handler.GetIterator(static_cast<velum::ArchiveHandler::ContentLocatorType>(7)), nullptr);
  velum::ContentManager::ContentIterator *materials = handler.GetIterator(velum::ArchiveHandler::kMaterials);
  ASSERT_NE(materials, nullptr);
  velum::ContentManager::ContentIterator *first = materials->GetFirstChild();
  ASSERT_NE(first, nullptr);
  // Materials are listed inside their folders, so the first child is the directory "Metals" and
  // "Gold" lies one level below it.
  EXPECT_TRUE(first->IsDirectory());
  velum::ContentManager::ContentIterator *gold = first->GetFirstChild();
  ASSERT_NE(gold, nullptr);
  EXPECT_STREQ(static_cast<const char *>(gold->GetName()), "Gold");
  // Only the iterator that the handler returned is deleted here; the children reached through it
  // are not.
  delete materials;
  velum::ContentManager::ContentIterator *folders = handler.GetIterator(velum::ArchiveHandler::kFolders);
  ASSERT_NE(folders, nullptr);
  first = folders->GetFirstChild();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsDirectory());
  // The same folder has no children under this kind, because the material in it is not a folder.
  EXPECT_EQ(first->GetFirstChild(), nullptr);
  delete folders;
  std::remove(file.c_str());
}

}  // namespace
}  // namespace velum_test
