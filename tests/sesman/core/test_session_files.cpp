// Session files: a session with its entities written and read back in the
// tagged-archive and legacy forms (made current or not, as asked), the
// write version below which nothing is written, a file whose first object
// cannot be identified, the version-2 layout and the oldest layout (a bare
// session tree); the repairs of old primitives on the geometry model:
// texture coordinates kept or removed by the first ten vertices, empty
// mesh bounds recomputed, and a stored material path that names no
// entity reported with its parent path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/io_manager.h"
#include "ki/shading_material.h"
#include "ki/session.h"
#include "ki/shader.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_kga.h"
#include "sesman/core/public_api.h"
#include "system/kit/cells.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"
#include "tree_fixture.h"
#include "support/temp_folder.h"

namespace velum_test {
namespace {

class SessionFileTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    std::snprintf(path, sizeof path, "%s/velum-kga-%d.kga", velum_test::TempFolder().c_str(), int(getpid()));
  }
  void TearDown() override {
    SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
    std::remove(path);
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
    TreeTest::TearDown();
  }
  static KtNat32 Mode() {
    KtData cell{};
    EXPECT_EQ(KiControlGet(KI_CONTROL_IOMGR_MODE, &cell), 0u);
    return cell.value.n32;
  }
  // A session holding a directory with one child.
  KtEntity MakeSession(const char *name) {
    KtEntity s = KiEntityCreateSession(name, nullptr);
    EXPECT_NE(s, nullptr);
    KtEntity d = Dir("stuff", nullptr);
    Place(s, d);
    Dir("inner", d);
    return s;
  }
  // The tree's names; a scene stands for itself alone (its own forms are
  // the scene type's).
  std::string Shape(KtEntity e) {
    std::string s = Name(e) + "(";
    KtEntityRef list = nullptr;
    if (!KiEntityIsType(e, KI_ENTITY_TYPE_SCENE)) KiEntityGetChildren(e, nullptr, 0, &list);
    for (KtEntityRef r = list; r; r = r->next) s += Shape(r->entity) + " ";
    kv_sn_entity_ref_destroy(list);
    return s + ")";
  }
  // Objects written by hand in the legacy form: words, then the tree (if any).
  void WriteLayout(std::vector<KtNat32> words, KtEntity session, KtNat32 tree_flags, bool terminator = false) {
    SetWriteVersion(0x7030000u);
    KtData mode = kv_cell_enum(KI_IOMGR_MODE_LEGACY);
    const KtNat32 kept = Mode();
    ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_MODE, &mode), 0u);
    FILE *f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(KiObjectOpen(f, KI_OBJECT_OPEN_WRITE), 0u);
    for (KtNat32 w : words) {
      KtObjectRecord r{};
      r.type = KI_DATA_OBJECT_NAT32;
      r.payload.words[0] = w;
      EXPECT_EQ(KiObjectWrite(f, &r), 0u);
    }
    if (session) {
      EXPECT_FALSE(KI_FAILED(KiEntityWrite(session, f, nullptr, tree_flags)));
    }
    if (terminator) {
      KtObjectRecord end{};
      end.type = KI_DATA_OBJECT_NAT32;
      EXPECT_EQ(KiObjectWrite(f, &end), 0u);
    }
    KiObjectClose(f);
    std::fclose(f);
    mode = kv_cell_enum(kept);
    KiControlSet(KI_CONTROL_IOMGR_MODE, &mode);
    SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
  }
  char path[512]{};
  std::vector<KtPrim> prims;
};

TEST_F(SessionFileTest, SessionsRoundTripInBothObjectFormats) {
  KtEntity s = MakeSession("work");
  const std::string shape = Shape(s);
  const KtNat32 mode = Mode();
  for (KtNat32 version : {KI_IOMGR_DEFAULT_WRITE_VERSION, 0x7030000u, 0x6050300u}) {
    SetWriteVersion(version);
    ASSERT_EQ(KiSessionSaveToKGA(s, path), 0u) << std::hex << version;
    EXPECT_EQ(Mode(), mode) << "the object format is put back";
    SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
    KtEntity back = KiSessionCreateFromKGA(path, KI_SESSION_KGA_NOT_CURRENT);
    ASSERT_NE(back, nullptr) << std::hex << version;
    EXPECT_NE(back, s);
    EXPECT_TRUE(KiEntityIsType(back, KI_ENTITY_TYPE_SESSION));
    EXPECT_EQ(Shape(back), shape) << std::hex << version;
    EXPECT_EQ(KiSessionGet(), s) << "flag bit 0 leaves the current session";
    EXPECT_EQ(Mode(), mode);
    KiEntityDestroy(back);
  }
  KtEntity current = KiSessionCreateFromKGA(path, 0);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(KiSessionGet(), current);
  KiEntityDestroy(current);
  EXPECT_EQ(KiSessionGet(), nullptr) << "a destroyed session is no longer current";
  KiEntityDestroy(s);
}

TEST_F(SessionFileTest, RefusalsWriteNothing) {
  KtEntity s = MakeSession("work");
  SetWriteVersion(0x6050200u);
  EXPECT_EQ(KiSessionSaveToKGA(s, path), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(std::fopen(path, "rb"), nullptr) << "no file opened";
  SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
  KtEntity d = Dir("plain", nullptr);
  EXPECT_EQ(KiSessionSaveToKGA(d, path), KI_STATUS_BAD_ARGUMENT) << "not a session";
  EXPECT_EQ(KiSessionSaveToKGA(nullptr, path), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiSessionCreateFromKGA("/nonexistent/velum.kga", 0), nullptr);
  KiEntityDestroy(d);
  KiEntityDestroy(s);
}

// An object file that opens but holds no object; a file that is no object
// file at all does not open and gives nothing either.
TEST_F(SessionFileTest, AnUnidentifiedFirstObjectIsReported) {
  WriteLayout({}, nullptr, 0);
  recorder.seen.clear();
  EXPECT_EQ(KiSessionCreateFromKGA(path, 0), nullptr);
  bool reported = false;
  for (const Notice &n : recorder.seen) reported |= n.notification_class == 2 && n.message == 216;
  EXPECT_TRUE(reported);
  FILE *f = std::fopen(path, "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not an object file at all", f);
  std::fclose(f);
  EXPECT_EQ(KiSessionCreateFromKGA(path, 0), nullptr);
  EXPECT_EQ(KiSessionGet(), nullptr);
}

// Version 2 with flags 1: one object holding the list follows the tree.
TEST_F(SessionFileTest, OlderLayoutsAreRead) {
  KtEntity s = MakeSession("old");
  const std::string shape = Shape(s);
  WriteLayout({2, 1}, s, 6, true);
  KtEntity back = KiSessionCreateFromKGA(path, 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Shape(back), shape);
  EXPECT_EQ(KiSessionGet(), back);
  KiEntityDestroy(back);

  // The oldest layout: the session's tree alone (no second tree).
  WriteLayout({}, s, 6);
  back = KiSessionCreateFromKGA(path, KI_SESSION_KGA_NOT_CURRENT);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Shape(back), shape);
  KiEntityDestroy(back);

  // A tree that is no session gives nothing.
  KtEntity d = Dir("plain", nullptr);
  WriteLayout({3, 0}, d, 6);
  EXPECT_EQ(KiSessionCreateFromKGA(path, 0), nullptr);
  KiEntityDestroy(d);
  KiEntityDestroy(s);
}

// A legacy session file cut short every 16 bytes: a read that fails inside
// an entity gives back all it made. A scene's light studio, read whole
// before the scene's own read failed, had kept its name, its shader (six
// heap blocks) and its handle.
TEST_F(SessionFileTest, AReadThatFailsInsideAnEntityLeavesNothingBehind) {
#if VELUM_ALLOCATION_FAILURES
  KtEntity s = MakeSession("cut");
  KtEntity studio = KiEntityCreateLightStudio("studio", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
  ASSERT_NE(studio, nullptr);
  Place(s, studio);
  SetWriteVersion(0x7030000u);
  ASSERT_EQ(KiSessionSaveToKGA(s, path), 0u);
  SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
  std::vector<char> bytes;
  if (FILE *f = std::fopen(path, "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(char(c));
    std::fclose(f);
  }
  ASSERT_GT(bytes.size(), 1000u);
  KtEntity whole = KiSessionCreateFromKGA(path, KI_SESSION_KGA_NOT_CURRENT);  // what a first read sets up once
  ASSERT_NE(whole, nullptr);
  KiEntityDestroy(whole);
  std::string leaks;  // "cut:heap blocks" of each read that left some (a handle left keeps its name's)
  for (size_t cut = 16; cut < bytes.size(); cut += 16) {
    FILE *f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, cut, f);
    std::fclose(f);
    const int64_t blocks = kv_mm_heap_blocks_live();
    if (KtEntity back = KiSessionCreateFromKGA(path, KI_SESSION_KGA_NOT_CURRENT)) KiEntityDestroy(back);
    if (kv_mm_heap_blocks_live() != blocks)
      leaks += std::to_string(cut) + ":" + std::to_string(kv_mm_heap_blocks_live() - blocks) + " ";
  }
  EXPECT_EQ(leaks, "") << "of " << bytes.size() << " bytes";
  KiEntityDestroy(s);
#endif
}

// Damaged legacy sessions found by fuzzing, read as a user reads them:
// the read fails, gives nothing back and leaves no block behind (a light
// studio from the session's entity table leaked), and a directory that
// names itself as its own child is refused, not freed under its reader.
TEST_F(SessionFileTest, DamagedLegacySessionsFailWithoutLeaksOrFreedEntities) {
#if VELUM_ALLOCATION_FAILURES
  const std::string corpus = std::string(VELUM_FUZZ_CORPUS) + "/kga/";
  if (KtEntity warm = KiSessionCreateFromKGA((corpus + "rich_session_legacy").c_str(), KI_SESSION_KGA_NOT_CURRENT))
    KiEntityDestroy(warm);  // what a first read sets up once
  for (const char *name : {"failed_read_studio_leak_loose_cut2968", "failed_read_studio_leak_loose_word2981_ffffffff",
                           "failed_read_studio_leak_rich_cut4030", "failed_read_studio_leak_rich_flip4005",
}) {
    SCOPED_TRACE(name);
    const int64_t blocks = kv_mm_heap_blocks_live();
    KtEntity back = KiSessionCreateFromKGA((corpus + name).c_str(), KI_SESSION_KGA_NOT_CURRENT);
    if (back) KiEntityDestroy(back);
    EXPECT_EQ(kv_mm_heap_blocks_live() - blocks, 0);
  }
#endif
}

// ---- repairs ----

KtPrim Polygon(const std::vector<float> &uv, KtNat32 kind = 1) {
  const KtNat32 n = KtNat32(uv.size() / 2);
  std::vector<float> world(3 * n);
  // A zigzag whose corners below the axis sink further, so no polygon of it is without area.
  for (KtNat32 k = 0; k < n; ++k) world[3 * k] = float(k), world[3 * k + 1] = k % 2 ? 1.0f : -0.25f * float(k);
  const KtNat32 ids[] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_TEXTURE};
  const KtData cells[] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, world.data()),
                          kv_cell_pointer(KI_TYPE_GENERIC_PTR, const_cast<float *>(uv.data()))};
  if (kind == KI_PRIM_KIND_MESH) {
    std::vector<KtNat32> indices(n);
    for (KtNat32 k = 0; k < n; ++k) indices[k] = k;
    return KiPrimitiveCreateMesh(1, nullptr, &n, indices.data(), 2, ids, cells);
  }
  return KiPrimitiveCreatePolygon(n, 2, ids, cells);
}

bool HasTexture(KtPrim p) { return KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_VERT_TEXTURE) >= 0; }

TEST_F(SessionFileTest, TextureCoordinatesStayOnlyWhenOneOfTenVerticesHasSome) {
  struct Case {
    const char *what;
    std::vector<float> uv;
    bool kept;
  } const cases[] = {
      {"all (0, 0)", std::vector<float>(8, 0.0f), false},
      {"all beyond 10000", {20000, 1, -1, 30000, 10000, 5, 1, -10000}, false},
      {"one usable pair", {0, 0, 0, 0, 0.5f, 0, 0, 0}, true},
      // The eleventh vertex is past the look.
      {"usable only at the eleventh", [] {
         std::vector<float> uv(22, 0.0f);
         uv[20] = 0.25f;
         return uv;
       }(), false},
  };
  KtEntity s = KiEntityCreateSession("repairs", nullptr);
  for (const Case &c : cases) {
    KtPrim p = Polygon(c.uv);
    ASSERT_NE(p, nullptr) << c.what;
    prims.push_back(p);
    KtPrimRef list = KiPrimitiveReferenceCreate(p);
    EXPECT_EQ(kv_sn_session_repair_primitives(s, list, KI_SESSION_REPAIR_TEXTURE), 0u);
    EXPECT_EQ(HasTexture(p), c.kept) << c.what;
    KiPrimitiveReferenceDestroy(list, 0);
  }
  KiEntityDestroy(s);
}

TEST_F(SessionFileTest, EmptyMeshBoundsAreRecomputedOnce) {
  KtPrim mesh = Polygon({0, 0, 1, 0, 0, 1}, KI_PRIM_KIND_MESH);
  ASSERT_NE(mesh, nullptr);
  prims.push_back(mesh);
  ASSERT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(mesh)), KI_PRIM_KIND_MESH);
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_BOUNDS, &cell), 0u);
  auto *bounds = static_cast<float *>(cell.value.ptr);
  std::memset(bounds, 0, 6 * sizeof(float));
  // The list names the mesh twice: the visited set repairs it once.
  KtPrimRef list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(mesh), KiPrimitiveReferenceCreate(mesh));
  EXPECT_EQ(kv_sn_session_repair_primitives(nullptr, list, KI_SESSION_REPAIR_BOUNDS), 0u);
  EXPECT_EQ(bounds[0], 0.0f);
  EXPECT_EQ(bounds[1], 2.0f) << "x max of the vertices";
  EXPECT_EQ(bounds[3], 1.0f) << "y max";
  KiPrimitiveReferenceDestroy(list, 0);
  EXPECT_EQ(KvSessionUniquePrim(mesh), 1) << "the set is empty after the pass";
  EXPECT_EQ(KvSessionUniquePrim(mesh), 0);
  EXPECT_EQ(KvSessionUniquePrim(nullptr), 1);
}

// A stored material path naming no entity, on a primitive without a
// material: the could-not-find message with the parent path; the property
// goes either way.
TEST_F(SessionFileTest, AMissingMaterialIsReportedWithItsParentPath) {
  KtEntity s = KiEntityCreateSession("repairs", nullptr);
  ASSERT_NE(s, nullptr);
  KtPrim p = Polygon({0, 0, 1, 0, 0, 1});
  ASSERT_NE(p, nullptr);
  prims.push_back(p);
  ASSERT_EQ(KiSessionSaveToKGA(nullptr, path), KI_STATUS_BAD_ARGUMENT);  // declares the property
  const KtNat32 id = KV_SN_ENTITY_PATHS;
  ASSERT_EQ(KiPrimitiveSetContents(p, KiContentsUnion(KiPrimitiveGetContents(p), 1, &id)), 0u);
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(p, id, &cell), 0u);
  std::strcpy(static_cast<char *>(cell.value.ptr), "lib/metals/gold");
  recorder.seen.clear();
  KtPrimRef list = KiPrimitiveReferenceCreate(p);
  EXPECT_EQ(kv_sn_session_repair_primitives(s, list, KI_SESSION_REPAIR_LINKS), 0u);
  KiPrimitiveReferenceDestroy(list, 0);
  std::string texts;
  for (const Notice &n : recorder.seen)
    if (n.notification_class == 2 && n.message == 4) texts += n.text;
  EXPECT_NE(texts.find("Could not find material for \"lib/metals\"\n"), std::string::npos) << texts;
  EXPECT_LT(KiContentsFindOffset(KiPrimitiveGetContents(p), id), 0) << "the paths property is removed";

  // With a material of its own the primitive's material becomes the entity.
  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
  KiMaterialDecrementReferenceCount(m);
  ASSERT_EQ(KiPrimitiveSetContents(p, KiContentsUnion(KiPrimitiveGetContents(p), 1, &id)), 0u);
  ASSERT_EQ(KiPrimitiveGetProperty(p, id, &cell), 0u);
  std::strcpy(static_cast<char *>(cell.value.ptr), "lib/metals/gold");
  recorder.seen.clear();
  list = KiPrimitiveReferenceCreate(p);
  EXPECT_EQ(kv_sn_session_repair_primitives(s, list, KI_SESSION_REPAIR_LINKS), 0u);
  KiPrimitiveReferenceDestroy(list, 0);
  for (const Notice &n : recorder.seen) EXPECT_FALSE(n.notification_class == 2 && n.message == 4) << n.text;
  KtEntityRef found = nullptr;
  EXPECT_EQ(KiEntityFind(s, "gold", nullptr, nullptr, 0, 2, 1, &found), 1);
  kv_sn_entity_ref_destroy(found);
  KiEntityDestroy(s);
}

}  // namespace
}  // namespace velum_test
