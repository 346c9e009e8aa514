// Entity associations on the real geometry model: a loose primitive takes
// its material from an entity of a test class that serves the material
// variable; setting it twice tells the invalidate hook once, clearing it
// takes the material out of the layout, a dying entity's primitives lose
// it, copies share the record, and control 0x17000B switches kinds.
#include <gtest/gtest.h>

#include <vector>

#include "ki/entity.h"
#include "ki/entity_masks.h"
#include "ki/entity_variables.h"
#include "ki/shading_material.h"
#include "ki/sesman_ids.h"
#include "sesman/core/sesman_fixture.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/primitive/primitive.h"
#include "system/kit/cells.h"
#include "swatch_entity.h"

namespace {

std::vector<std::pair<KtPrim, KtNat32>> g_calls;
KtStatus Record(KtPrim p, KtNat32 changes) {
  g_calls.push_back({p, changes});
  return 0;
}

class Associations : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    g_calls.clear();
    swatch_class = velum_test::SwatchClass();
    ASSERT_NE(swatch_class, nullptr);
    material = KiMaterialCreate();
    ASSERT_NE(material, nullptr);
    swatch = KiEntityCreate("red", swatch_class, material);
    ASSERT_NE(swatch, nullptr);
    primitive = kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, 0, 1, 0, 0, 0, nullptr);
    ASSERT_NE(primitive, nullptr);
    ASSERT_EQ(kv_sn_primitive_set_invalidate_hook(Record), 0u);
  }
  void TearDown() override {
    kv_sn_primitive_set_invalidate_hook(nullptr);
    if (primitive) KiPrimitiveDestroy(primitive);
    if (swatch) KiEntityDestroy(swatch);
    if (material) KiMaterialDestroy(material);
    SesmanTest::TearDown();
  }
  KtEntityClassRecord *swatch_class = nullptr;
  KtMaterial material = nullptr;
  KtEntity swatch = nullptr;
  KtPrim primitive = nullptr;
};

TEST_F(Associations, ASecondSetOfTheSameEntityChangesNothing) {
  ASSERT_EQ(KiPrimitiveSetEntity(primitive, 0, swatch), 0u);
  EXPECT_EQ(KiPrimitiveGetMaterial(primitive), material);
  EXPECT_EQ(KiPrimitiveGetEntity(primitive, 3), swatch);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].second, 1u);
  ASSERT_EQ(KiPrimitiveSetEntity(primitive, 0, swatch), 0u);
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(Associations, ClearingTakesTheMaterialOutOfTheLayoutOnce) {
  ASSERT_EQ(KiPrimitiveSetEntity(primitive, 0, swatch), 0u);
  ASSERT_EQ(KiPrimitiveSetEntity(primitive, 3, nullptr), 0u);
  EXPECT_LT(KiContentsFindOffset(KiPrimitiveGetContents(primitive), KI_PROP_PRIM_MATERIAL), 0);
  EXPECT_EQ(KiPrimitiveGetEntity(primitive, 3), nullptr);
  EXPECT_EQ(g_calls.size(), 2u);
  ASSERT_EQ(KiPrimitiveSetEntity(primitive, 3, nullptr), 0u);
  EXPECT_EQ(g_calls.size(), 2u);  // no change the second time
  // The primitive gave its use of the material back: the test's is the last.
  EXPECT_EQ(KiMaterialDecrementReferenceCount(material), 0u);
  material = nullptr;
}

TEST_F(Associations, ADyingEntitysPrimitivesLoseIt) {
  ASSERT_EQ(KiPrimitiveSetEntity(primitive, 0, swatch), 0u);
  KtPrim copy = KiPrimitiveCopy(primitive, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiPrimitiveGetEntity(copy, 3), swatch);  // the copy shares the record
  EXPECT_EQ(KiPrimitiveDestroy(copy), 0u);
  EXPECT_EQ(KiPrimitiveGetEntity(primitive, 3), swatch);  // still held by the original
  ASSERT_EQ(KiEntityDestroy(swatch), 0u);
  swatch = nullptr;
  EXPECT_EQ(KiPrimitiveGetEntity(primitive, 3), nullptr);
  // The material property goes; the shading module then answers its default.
  EXPECT_LT(KiContentsFindOffset(KiPrimitiveGetContents(primitive), KI_PROP_PRIM_MATERIAL), 0);
  EXPECT_NE(KiPrimitiveGetMaterial(primitive), material);
}

// The material kind's table holds a key only for an entity some primitive
// takes: moving the primitive through forty entities, destroying one on
// the way, and clearing it leave no key behind (the table used to keep a
// key with an empty list for every entity ever associated).
TEST_F(Associations, EntitiesThatListNoPrimitiveLeaveTheTable) {
  const auto keys = [] {
    auto t = static_cast<KtHashTable>(kv_sn_prim_state()->tables[0]);
    size_t n = 0;
    for (int more = KiHashTableGetFirst(t, nullptr, nullptr); more; more = KiHashTableGetNext(t, nullptr, nullptr)) ++n;
    return n;
  };
  ASSERT_NE(kv_sn_prim_state()->tables[0], nullptr);
  const size_t before = keys();
  std::vector<KtEntity> made;
  for (int i = 0; i < 40; ++i) {
    made.push_back(KiEntityCreate("swatch", swatch_class, material));
    ASSERT_NE(made.back(), nullptr);
    ASSERT_EQ(KiPrimitiveSetEntity(primitive, 0, made.back()), 0u);
    EXPECT_EQ(KiPrimitiveGetEntity(primitive, 3), made.back());
    EXPECT_EQ(keys(), before + 1) << i;
  }
  ASSERT_EQ(KiEntityDestroy(made.back()), 0u);  // the one it takes: it loses it
  made.pop_back();
  EXPECT_EQ(KiPrimitiveGetEntity(primitive, 3), nullptr);
  EXPECT_EQ(keys(), before);
  ASSERT_EQ(KiPrimitiveSetEntity(primitive, 0, swatch), 0u);
  EXPECT_EQ(keys(), before + 1);
  ASSERT_EQ(KiPrimitiveSetEntity(primitive, 3, nullptr), 0u);  // cleared by its kind
  EXPECT_EQ(keys(), before);
  for (KtEntity e : made) EXPECT_EQ(KiEntityDestroy(e), 0u);
}

// Copies share the association record, each listed on its own: whichever
// of them outlives the others, the entity's end clears every survivor, and
// nothing is left naming a primitive that is gone (ASan reads the lists).
TEST_F(Associations, ADyingEntityClearsEveryCopySharingTheRecord) {
  struct Case {
    const char *name;
    int copies;           // a chain: each copy made from the one before
    bool original_first;  // the original is destroyed before the entity
    bool reassociated;    // after copying, the original moves to a second entity, which then dies
  };
  const Case cases[] = {{"one copy", 1, false, false},
                        {"copy of a copy", 2, false, false},
                        {"original gone first", 1, true, false},
                        {"original gone first, chain", 2, true, false},
                        {"moved to another entity", 1, false, true}};
  KtMaterial other_material = KiMaterialCreate();
  ASSERT_NE(other_material, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtEntity first = KiEntityCreate("first", swatch_class, material);
    KtEntity second = KiEntityCreate("second", swatch_class, other_material);
    KtPrim original = kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, 0, 1, 0, 0, 0, nullptr);
    ASSERT_TRUE(first && second && original);
    ASSERT_EQ(KiPrimitiveSetEntity(original, 0, first), 0u);
    std::vector<KtPrim> alive{original};
    for (int i = 0; i < c.copies; ++i) {
      KtPrim copy = KiPrimitiveCopy(alive.back(), nullptr);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(KiPrimitiveGetEntity(copy, 3), first);
      EXPECT_EQ(KiPrimitiveGetMaterial(copy), material);
      alive.push_back(copy);
    }
    KtEntity dying = first;
    if (c.reassociated) {
      ASSERT_EQ(KiPrimitiveSetEntity(original, 0, second), 0u);
      for (KtPrim p : alive) EXPECT_EQ(KiPrimitiveGetEntity(p, 3), second);  // one shared slot
      // The first entity no longer holds any of them.
      ASSERT_EQ(KiEntityDestroy(first), 0u);
      first = nullptr;
      for (KtPrim p : alive) EXPECT_EQ(KiPrimitiveGetEntity(p, 3), second);
      dying = second;
    }
    if (c.original_first) {
      EXPECT_EQ(KiPrimitiveDestroy(original), 0u);
      alive.erase(alive.begin());
    }
    g_calls.clear();
    ASSERT_EQ(KiEntityDestroy(dying), 0u);
    (dying == first ? first : second) = nullptr;
    EXPECT_EQ(g_calls.size(), alive.size());  // every survivor told of its material
    for (KtPrim p : alive) {
      EXPECT_EQ(KiPrimitiveGetEntity(p, 3), nullptr);
      EXPECT_LT(KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_PRIM_MATERIAL), 0);
      EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
    }
    for (KtEntity e : {first, second})
      EXPECT_EQ(e ? KiEntityDestroy(e) : 0u, 0u);
  }
  EXPECT_EQ(KiMaterialDestroy(other_material), 0u);
}

// No radiosity module binds a primitive's radiosity reference: setting one
// fails inside the setter and the caller learns of it; nothing is recorded,
// the primitive's other associations stay, and clearing the kind (nothing
// held) changes nothing.
TEST_F(Associations, ARadiosityReferenceWithoutItsModuleIsRefusedAndKeepsTheRest) {
  KtEntityClassRecord *glow_class = velum_test::SwatchClass<velum_test::kSwatchRadiosityVar>("glow");
  ASSERT_NE(glow_class, nullptr);
  int served = 0;
  KtEntity glow = KiEntityCreate("glow", glow_class, &served);
  ASSERT_NE(glow, nullptr);
  ASSERT_EQ(KiPrimitiveSetEntity(primitive, 0, swatch), 0u);
  g_calls.clear();
  struct Case {
    const char *name;
    KtNat32 type;
    KtEntity entity;
    KtStatus status;
  } const cases[] = {{"by the entity's kind", 0, glow, KI_STATUS_BAD_ARGUMENT},
                     {"by its type", KI_ENTITY_TYPE_RADIOSITY_REF, glow, KI_STATUS_BAD_ARGUMENT},
                     {"cleared, nothing held", KI_ENTITY_TYPE_RADIOSITY_REF, nullptr, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KiPrimitiveSetEntity(primitive, c.type, c.entity), c.status);
    EXPECT_EQ(KiPrimitiveGetEntity(primitive, KI_ENTITY_TYPE_RADIOSITY_REF), nullptr);
    EXPECT_EQ(KiPrimitiveGetEntity(primitive, 3), swatch);
    EXPECT_EQ(KiPrimitiveGetMaterial(primitive), material);
    EXPECT_TRUE(g_calls.empty());
  }
  // Its end finds no primitive of it.
  ASSERT_EQ(KiEntityDestroy(glow), 0u);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(KiPrimitiveGetEntity(primitive, 3), swatch);
}

TEST_F(Associations, AKindSwitchedOffStillSetsButIsNotRecorded) {
  _KtMask *textures = kv_sn_mask(KI_ENTITY_TYPE_TEXTURE_SPACE);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, textures);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_PRIM_ENTITY_ASSOC, &cell), 0u);
  KtData read{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SESMAN_PRIM_ENTITY_ASSOC, &read), 0u);
  EXPECT_EQ(read.value.ptr, textures);
  ASSERT_EQ(KiPrimitiveSetEntity(primitive, 0, swatch), 0u);
  EXPECT_EQ(KiPrimitiveGetMaterial(primitive), material);
  // Unrecorded, the entity's end does not reach the primitive: clear it first.
  ASSERT_EQ(KiPrimitiveSetEntity(primitive, 3, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveGetEntity(primitive, 3), nullptr);
}

TEST_F(Associations, AnEntityOfNoKindIsRefused) {
  KtEntity dir = KiEntityCreateDirectory("d", 0);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(KiPrimitiveSetEntity(primitive, 0, dir), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveSetEntity(primitive, 99, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiEntityDestroy(dir), 0u);
}

TEST_F(Associations, AnUpdatedEntityIsTakenOverOnce) {
  ASSERT_EQ(KiPrimitiveSetEntity(primitive, 0, swatch), 0u);
  g_calls.clear();
  // The first update after the set takes the entity's state over and
  // reports the material; the next finds nothing new.
  EXPECT_EQ(kv_sn_primitive_update(primitive, nullptr, 5, 0xFF), 0x8000000u);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], std::make_pair(primitive, KtNat32(1)));
  EXPECT_EQ(KiPrimitiveGetMaterial(primitive), material);
  EXPECT_EQ(kv_sn_primitive_update(primitive, nullptr, 5, 0xFF), 0u);
  EXPECT_EQ(g_calls.size(), 1u);
}

}  // namespace
