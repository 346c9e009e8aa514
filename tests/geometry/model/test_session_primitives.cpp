// Session files with loose primitives on the real geometry model: a mesh
// and a polygon that no primitive entity owns, saved as an archive and in
// the legacy form, come back to the read session with the same kinds,
// vertex positions and corner rings.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_primitive_ids.h"
#include "geometry/model/geometry_fixture.h"
#include "sesman/core/sesman_fixture.h"
#include "support/temp_folder.h"

namespace velum_test {
namespace {

// Both go with the take-primitives action: the id is passed with what the last argument points to,
// here 256 with a list of primitive references, while the entity test passes 255 with an entity.
constexpr KtNat32 kTakeWhole = 0x24, kListId = 256;

class SessionPrimitivesTest : public SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the setup below would run on a system that did not start.
    if (HasFatalFailure()) return;
    // Sessions need the table's "scene" interface for their default scene.
    ASSERT_FALSE(KI_FAILED(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40))));
    // The process id keeps test processes running side by side from writing to one another's file.
    std::snprintf(path, sizeof path, "%s/velum-loose-%d.kga", velum_test::TempFolder().c_str(), int(getpid()));
  }
  void TearDown() override {
    // The tests lower the write version around each save, and a failed assertion there leaves the
    // test at once; resetting it here keeps a legacy version from reaching the next test.
    SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
    std::remove(path);
    SesmanTest::TearDown();
  }
  static KtPrimRef Primitives(KtEntity session) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(session, KI_SESSION_VAR_PRIMITIVES, &cell), 0u);
    return static_cast<KtPrimRef>(cell.value.ptr);
  }
  // Per primitive: its kind, then its corner positions polygon by polygon.
  static std::vector<float> Shape(KtPrim p) {
    // The square polygon gives 14 floats: the kind, 4 x 3 coordinates and a closing -1. The
    // two-quad mesh gives 1 + 2 * 13 = 27. Corners follow the ring from its handle, so the same
    // ring begun at another corner compares unequal.
    std::vector<float> out{float(KI_PRIM_KIND(KiPrimitiveGetFlags(p)))};
    KtData polys{};
    KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &polys);
    // The property yields the address of the polygon handle, hence the second dereference; with no
    // address the shape is the kind alone.
    KtPoly first = polys.value.ptr ? *static_cast<KtPoly *>(polys.value.ptr) : nullptr;
    KtPoly q = first;
    // The guard ends the walk after 100 polygons, so a chain that never comes back to its first
    // polygon fails the comparison instead of hanging the test.
    for (int guard = 0; q && guard < 100; ++guard) {
      KtData vrefs{};
      KiPolygonGetProperty(p, q, KI_PROP_POLY_VREFS, &vrefs);
      KtVref ring = *static_cast<KtVref *>(vrefs.value.ptr), r = ring;
      // The walk starts on the handle itself, so the test must come after the step; only a closed
      // ring ends it.
      do {
        KtData w{};
        KiVertexGetProperty(p, r->vertex, KI_PROP_VERT_WORLD, &w);
        const auto *f = static_cast<const KtFloat *>(w.value.ptr);
        out.insert(out.end(), f, f + 3);
        r = r->next;
      } while (r != ring);
      // The mark keeps polygon borders in the comparison: two quads do not equal one ring of the
      // same eight corners.
      out.push_back(-1);
      KtData next{};
      if (KiPolygonGetProperty(p, q, KI_PROP_POLY_NEXT, &next) != 0 || !next.value.ptr) break;
      q = *static_cast<KtPoly *>(next.value.ptr);
      if (q == first) break;
    }
    return out;
  }
  // The shapes of a list's primitives from its first node (the one after the list's own).
  static std::vector<std::vector<float>> Shapes(KtPrimRef list) {
    std::vector<std::vector<float>> out;
    // In a ring the handle is reached last, so it is recorded before the break: with handle B and
    // ring B, A, B the result is A, B. A null list gives an empty result, and ten entries are the
    // limit.
    for (KtPrimRef r = list ? list->next : nullptr; r && out.size() < 10; r = r->next) {
      out.push_back(Shape(r->primitive));
      if (r == list) break;
    }
    return out;
  }
  char path[512] = {};
};

TEST_F(SessionPrimitivesTest, LoosePrimitivesRoundTripInEveryForm) {
  const KtFloat square[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const KtFloat grid[] = {0, 0, 1, 1, 0, 1, 2, 0, 1, 0, 1, 1, 1, 1, 1, 2, 1, 1};
  const KtNat32 ids[] = {KI_PROP_VERT_WORLD};
  const KtData square_cells[] = {Cell(const_cast<KtFloat *>(square))}, grid_cells[] = {Cell(const_cast<KtFloat *>(grid))};
  KtPrim polygon = KiPrimitiveCreatePolygon(4, 1, ids, square_cells);
  // The quads 0 1 4 3 and 1 2 5 4 share the edge between points 1 and 4, so the mesh has six
  // vertices but eight corners.
  const KtNat32 counts[] = {4, 4}, indices[] = {0, 1, 4, 3, 1, 2, 5, 4};
  KtPrim mesh = KiPrimitiveCreateMesh(2, nullptr, counts, indices, 1, ids, grid_cells);
  ASSERT_NE(polygon, nullptr);
  ASSERT_NE(mesh, nullptr);
  KtEntity session = KiEntityCreateSession("loose", nullptr);
  ASSERT_NE(session, nullptr);
  KtPrimRef list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(polygon), KiPrimitiveReferenceCreate(mesh));
  ASSERT_EQ(KiEntityAction(session, KI_SESSION_ACTION_TAKE_PRIMITIVES, kTakeWhole, kListId, list), 0u);
  // The expected shapes are read from the session's own list, so the comparison covers the order
  // of the primitives too.
  const std::vector<std::vector<float>> shapes = Shapes(Primitives(session));
  // Without this count, two empty lists would compare equal below and the round trip would pass
  // with nothing saved.
  ASSERT_EQ(shapes.size(), 2u);
  // The archive form (the current version) and the last and oldest legacy revisions.
  for (KtNat32 version : {KI_IOMGR_DEFAULT_WRITE_VERSION, 0x7030000u, 0x6050300u}) {
    SetWriteVersion(version);
    ASSERT_EQ(KiSessionSaveToKGA(session, path), 0u) << std::hex << version;
    // Only the save runs under the chosen version; the file is read with the default one set
    // again.
    SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
    KtEntity back = KiSessionCreateFromKGA(path, KI_SESSION_KGA_NOT_CURRENT);
    ASSERT_NE(back, nullptr) << std::hex << version;
    EXPECT_EQ(Shapes(Primitives(back)), shapes) << std::hex << version;
    KiEntityDestroy(back);
  }
  KiEntityDestroy(session);
}

// A primitive entity's own primitive in the session's list is no loose
// primitive: the file carries only the loose polygon beside the tree, and
// reading it back gives the polygon in the list and the entity, with its
// content, in the tree.
TEST_F(SessionPrimitivesTest, APrimitiveEntitysPrimitiveTravelsWithItsEntityOnly) {
  const KtFloat square[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const KtFloat grid[] = {0, 0, 1, 1, 0, 1, 2, 0, 1, 0, 1, 1, 1, 1, 1, 2, 1, 1};
  const KtNat32 ids[] = {KI_PROP_VERT_WORLD};
  const KtData square_cells[] = {Cell(const_cast<KtFloat *>(square))}, grid_cells[] = {Cell(const_cast<KtFloat *>(grid))};
  KtPrim polygon = KiPrimitiveCreatePolygon(4, 1, ids, square_cells);
  const KtNat32 counts[] = {4, 4}, indices[] = {0, 1, 4, 3, 1, 2, 5, 4};
  KtPrim mesh = KiPrimitiveCreateMesh(2, nullptr, counts, indices, 1, ids, grid_cells);
  ASSERT_NE(polygon, nullptr);
  ASSERT_NE(mesh, nullptr);
  // Recorded before the primitives are handed to the entity and the session, so the later checks
  // need neither pointer.
  const std::vector<float> polygon_shape = Shape(polygon), mesh_shape = Shape(mesh);
  KtEntity session = KiEntityCreateSession("both", nullptr);
  ASSERT_NE(session, nullptr);
  KtEntity ball = KiEntityCreatePrimitive("ball", KI_PRIMITIVE_ENTITY_PRIMITIVE, mesh);
  ASSERT_NE(ball, nullptr);
  ASSERT_EQ(KiEntitySetEntity(session, ball, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  ASSERT_EQ(KiEntityAction(session, KI_SESSION_ACTION_TAKE_PRIMITIVES, kTakeWhole, kListId,
                           KiPrimitiveReferenceCreate(polygon)),
            0u);
  constexpr KtNat32 kAddToList = 0x5, kEntityData = 255;
  ASSERT_EQ(KiEntityAction(session, KI_SESSION_ACTION_TAKE_PRIMITIVES, kAddToList, kEntityData, ball), 0u);
  // The list is searched for the primitive the entity reports, not for the mesh it was created
  // with.
  KtData own{};
  ASSERT_EQ(KiEntityGetVariable(ball, KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE, &own), 0u);
  std::vector<KtPrim> listed;
  // This walk begins at the handle, unlike Shapes; the order does not matter to the search below.
  for (KtPrimRef r = Primitives(session), n = r; n; n = n->next) {
    listed.push_back(n->primitive);
    if (n->next == r) break;
  }
  ASSERT_EQ(listed.size(), 2u) << "the loose polygon and the entity's primitive";
  EXPECT_NE(std::find(listed.begin(), listed.end(), static_cast<KtPrim>(own.value.ptr)), listed.end());
  for (KtNat32 version : {KI_IOMGR_DEFAULT_WRITE_VERSION, 0x7030000u, 0x6050300u}) {
    SCOPED_TRACE(testing::Message() << std::hex << version);
    SetWriteVersion(version);
    ASSERT_EQ(KiSessionSaveToKGA(session, path), 0u);
    SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
    KtEntity back = KiSessionCreateFromKGA(path, KI_SESSION_KGA_NOT_CURRENT);
    ASSERT_NE(back, nullptr);
    // A one-element list is expected, so the mesh turning up beside the polygon fails as surely as
    // the polygon missing.
    EXPECT_EQ(Shapes(Primitives(back)), std::vector<std::vector<float>>{polygon_shape}) << "only the loose one";
    KtEntityRef found = nullptr;
    ASSERT_EQ(KiEntityFind(back, "ball", nullptr, nullptr, 0, 0, 0, &found), 1);
    // The entity is taken out before the search result holding it is destroyed.
    KtEntity read = found->entity;
    kv_sn_entity_ref_destroy(found);
    KtData content{}, standing{};
    ASSERT_EQ(KiEntityGetVariable(read, KI_PRIMITIVE_VAR_CONTENT, &content), 0u);
    EXPECT_EQ(Shape(static_cast<KtPrim>(content.value.ptr)), mesh_shape);
    ASSERT_EQ(KiEntityGetVariable(read, KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE, &standing), 0u);
    // The primitive must point back to the entity just read, not to the ball of the saved session,
    // which is still alive here.
    EXPECT_EQ(KiPrimitiveGetEntity(static_cast<KtPrim>(standing.value.ptr), KI_ENTITY_TYPE_PRIMITIVE), read);
    KiEntityDestroy(back);
  }
  // Destroyed only after the loop, since every pass saves this same session again.
  KiEntityDestroy(session);
}

}  // namespace
}  // namespace velum_test
