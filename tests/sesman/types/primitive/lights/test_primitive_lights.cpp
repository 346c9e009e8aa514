// Primitives and lights: a light's own primitive names its light,
// a primitive given (as type 7 or 0) to a light becomes the geometry the light
// shows, and the light branch is refused without a light.
#include <gtest/gtest.h>

#include "ki/sesman_ids.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/light/light_fixture.h"
#include "sesman/types/light_primitive/light_primitive.h"
#include "sesman/types/primitive/primitive.h"

namespace {

class PrimitiveLights : public velum_test::LightTest {
 protected:
  static KtPrim Box() { return kv_sn_geometry_create(KI_GEOMETRY_KIND_BOX, 0, 1, 1, 1, 0, nullptr); }
  static KtPrim LightPrimitive(KtEntity light) {
    KiEntityUpdate(light, 0);
    const KtLightEntityData *t = kv_sn_light_data(light);
    return t ? t->primitive : nullptr;
  }
};

TEST_F(PrimitiveLights, ALightsPrimitiveNamesItsLightAndOthersNone) {
  KtEntity light = Light("spot");
  KtPrim own = LightPrimitive(light);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(KiPrimitiveGetEntity(own, KI_ENTITY_TYPE_LIGHT), light);
  EXPECT_EQ(KiPrimitiveGetEntity(own, KI_ENTITY_TYPE_TEXTURE_SPACE), nullptr);  // no record: no entity

  KtPrim box = Box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(KiPrimitiveGetEntity(box, KI_ENTITY_TYPE_LIGHT), nullptr);
  KiPrimitiveDestroy(box);
  EXPECT_EQ(KiEntityDestroy(light), 0u);
}

TEST_F(PrimitiveLights, SettingALightGivesItThePrimitiveToShow) {
  for (KtNat32 type : {KtNat32(KI_ENTITY_TYPE_LIGHT), KtNat32(0)}) {
    KtEntity light = Light("point");
    KtPrim box = Box();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(KiPrimitiveSetEntity(box, type, light), 0u) << type;
    KtPrim own = kv_sn_light_data(light)->primitive;
    ASSERT_NE(own, nullptr) << type;
    EXPECT_EQ(kv_sn_light_prim_get_prim(own, 1), box) << type;  // the user's geometry, no icon
    EXPECT_EQ(KiPrimitiveGetEntity(own, KI_ENTITY_TYPE_LIGHT), light) << type;
    EXPECT_EQ(KiPrimitiveGetEntity(box, KI_ENTITY_TYPE_MATERIAL), nullptr) << type;  // no association recorded
    EXPECT_EQ(KiEntityDestroy(light), 0u);  // the light took the box: ASan sees a leak or a double free otherwise
  }
}

TEST_F(PrimitiveLights, TheLightBranchWantsALight) {
  KtPrim box = Box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(KiPrimitiveSetEntity(box, KI_ENTITY_TYPE_LIGHT, nullptr), KtStatus(KI_STATUS_BAD_ARGUMENT));
  KtEntity studio = Studio();
  EXPECT_EQ(KiPrimitiveSetEntity(box, KI_ENTITY_TYPE_LIGHT, studio), KtStatus(KI_STATUS_BAD_ARGUMENT));
  KiPrimitiveDestroy(box);
  EXPECT_EQ(KiEntityDestroy(studio), 0u);
}

}  // namespace
