// The entity-paths primitive property on the geometry model: its
// declaration under the fixed id, once, and refused when the id is taken;
// its create, copy and default call-backs as the model runs them, on
// primitives with and without the property. (The model never runs debug
// call-backs: its primitive debug does nothing.)
#include <cstring>
#include <string>

#include "ki/geometry.h"
#include "sesman/core/public_api.h"
#include "sesman_fixture.h"

namespace {

class EntityPathsTest : public velum_test::SesmanTest {
 protected:
  void TearDown() override {
    for (KtPrim p : made_) KiPrimitiveDestroy(p);
    made_.clear();
    SesmanTest::TearDown();
  }
  static KtContents Contents(bool with_paths) {
    KtNat32 ids[] = {KI_PROP_PRIM_BOUNDS, KV_SN_ENTITY_PATHS};
    return KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_MESH), with_paths ? 2 : 1, ids);
  }
  KtPrim Keep(KtPrim p) {
    if (p) made_.push_back(p);
    return p;
  }
  KtPrim Prim(bool with_paths) { return Keep(KiPrimitiveCreate(Contents(with_paths), KI_PRIM_KIND_MESH)); }
  static char *Paths(KtPrim p) {
    KtData cell{};
    EXPECT_EQ(KiPrimitiveGetProperty(p, KV_SN_ENTITY_PATHS, &cell), 0u);
    return static_cast<char *>(cell.value.ptr);
  }
  static bool AllZero(const char *bytes) {
    for (KtNat32 i = 0; i < KV_SN_ENTITY_PATHS_BYTES; ++i)
      if (bytes[i]) return false;
    return true;
  }
  std::vector<KtPrim> made_;
};

TEST_F(EntityPathsTest, DeclaresTheFixedIdOnce) {
  ASSERT_EQ(kv_sn_entity_paths_declare(), 0u);
  const char *name = nullptr;
  KtNat32 type = 0, count = 0;
  KtNat16 size = 0;
  ASSERT_EQ(KiPropertyEnquire(KV_SN_ENTITY_PATHS, &name, &type, &count, &size), 0u);
  EXPECT_STREQ(name, "kisesman:entity-paths");
  EXPECT_EQ(type, KtNat32(KI_TYPE_NAT32));
  EXPECT_EQ(count, 128u);
  EXPECT_EQ(size, 512u);
  // A second call finds the declaration.
  EXPECT_EQ(kv_sn_entity_paths_declare(), 0u);
}

TEST_F(EntityPathsTest, AnIdHeldByAnotherPropertyIsRefused) {
  // Each case on a fresh engine, whose model has not declared the id yet.
  const struct {
    const char *name;
    KtNat32 type, count;
  } cases[] = {{"other:entity-paths:355", KI_TYPE_NAT32, 128}, {"kisesman:entity-paths:355", KI_TYPE_FLOAT, 4}};
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    ASSERT_EQ(KiPrimitiveDeclareProperty(c.name, c.type, c.count), KV_SN_ENTITY_PATHS) << c.name;
    EXPECT_EQ(kv_sn_entity_paths_declare(), KI_STATUS_BAD_ARGUMENT) << c.name;
  }
}

TEST_F(EntityPathsTest, CreateZeroesCopyCopiesAndDefaultIsAZeroBlock) {
  ASSERT_EQ(kv_sn_entity_paths_declare(), 0u);
  KtPrim a = Prim(true), bare = Prim(false);
  ASSERT_TRUE(a && bare);
  EXPECT_TRUE(AllZero(Paths(a)));

  std::strcpy(Paths(a), "/Session/Materials/Red");
  std::strcpy(Paths(a) + 256, "/Session/Spaces/Box");
  Paths(a)[511] = 'z';  // fills its half without a terminator
  KtPrim b = Keep(KiPrimitiveCopy(a, nullptr));
  ASSERT_NE(b, nullptr);
  EXPECT_NE(Paths(b), Paths(a));
  EXPECT_EQ(std::memcmp(Paths(a), Paths(b), KV_SN_ENTITY_PATHS_BYTES), 0);

  // Gaining the property later, a primitive reads empty paths.
  ASSERT_EQ(KiPrimitiveSetContents(bare, Contents(true)), 0u);
  EXPECT_TRUE(AllZero(Paths(bare)));

  // Without the property the default answers zeroes of the property's size.
  KtPrim none = Prim(false);
  ASSERT_NE(none, nullptr);
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(none, KV_SN_ENTITY_PATHS, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_NAT32_PTR));
  ASSERT_NE(cell.value.ptr, nullptr);
  EXPECT_TRUE(AllZero(static_cast<const char *>(cell.value.ptr)));
}

}  // namespace
