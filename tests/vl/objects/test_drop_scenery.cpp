// The drop scenery's switches over a tree holding the catchers by name
// (a folder standing in for the scenery, which takes primitives only): a
// ground primitive "LightCatcher" and its "shadow catcher" material, a
// "shadow catcher" shader "ShadowCatcher" carrying the sun-shadow switch,
// a "blurred mirror" shader "ReflectionCatcher" and a "SkyCatcher". The light catcher is hidden
// exactly when neither the sun shadow nor the reflection is on.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ki/entity.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/shader_table.h"
#include "support/vl_fixture.h"
#include "ki/entity_masks.h"
#include "velum/vl_entity_find.h"
#include "velum/vl_material.h"
#include "velum/vl_scenery.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum_test {
namespace {

using namespace velum::st;

class DropSceneryTest : public SessionLayerSuite {
 protected:
  // A material of that name whose reflectance has the shader `reflectance` and the name `part`.
  static _KtEntity *Catcher(const char *name, KtNat32 reflectance, const char *part) {
    velum::Material *m = velum::Material::Copy(nullptr);
    _KtEntity *material = m->GetEntity();
    m->_SetEntity(nullptr);
    delete m;
    KtData cell = kv_cell_string(name);
    KiEntitySetVariable(material, KI_ENTITY_VAR_NAME, &cell);
    _KtEntity *r = nullptr;
    EXPECT_EQ(ReadEntity(material, kMaterialReflectance, &r), VL_OK);
    EXPECT_EQ(WriteIndex(r, reflectance), VL_OK);
    KtData partName = kv_cell_string(part);
    EXPECT_EQ(KiEntitySetVariable(r, KI_ENTITY_VAR_NAME, &partName), VL_OK);
    return material;
  }
  static bool Shown(_KtEntity *primitive) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(primitive, KI_PRIMITIVE_VAR_FLAGS, &cell), VL_OK);
    return (cell.value.n32 & KI_PRIMITIVE_ENTITY_DISABLED) == 0;
  }
  static KtData Arg(_KtEntity *e, KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(Read(e, id, &cell), VL_OK) << id;
    return cell;
  }
};

TEST_F(DropSceneryTest, TheLightCatcherFollowsShadowAndReflection) {
  _KtEntity *entity = KiEntityCreateDirectory("drop", 0);
  ASSERT_NE(entity, nullptr);
  const auto ground = [](const char *name) {
    return KiEntityCreatePrimitive(name, KI_PRIMITIVE_ENTITY_PREDEFINED,
                                   reinterpret_cast<void *>(uintptr_t{KI_PREDEFINED_SPHERE}));
  };
  _KtEntity *light = ground("LightCatcher"), *sky = ground("SkyCatcher");
  _KtEntity *lightMaterial = Catcher("LightCatcher", 2312, "Catching");
  _KtEntity *shadowEntity = KiEntityCreateShader("ShadowCatcher", KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "shadow catcher"));
  _KtEntity *mirror = KiEntityCreateShader("ReflectionCatcher", KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "blurred mirror"));
  ASSERT_TRUE(shadowEntity && mirror);
  for (_KtEntity *e : {light, sky, lightMaterial, shadowEntity, mirror})
    ASSERT_EQ(KiEntitySetEntity(entity, e, nullptr, KI_ENTITY_MOVE_ADD), VL_OK);
  velum::DropSceneryImpl scenery(entity);
  _KtEntity *shadow = nullptr, *reflection = nullptr;
  {
    velum::EntityFind find(entity);
    shadow = find.BeginFind(const_cast<char *>("ShadowCatcher"), reinterpret_cast<_KtMask *>(KI_MASK_ALL_ENTITIES), 0,
                            nullptr, 0, 1, 1);
    velum::EntityFind other(entity);
    reflection = other.BeginFind(const_cast<char *>("ReflectionCatcher"),
                                 reinterpret_cast<_KtMask *>(KI_MASK_ALL_ENTITIES), 0, nullptr, 0, 1, 1);
  }
  ASSERT_NE(shadow, nullptr);
  ASSERT_NE(reflection, nullptr);

  EXPECT_EQ(scenery.HasSkyShadow(), 1);
  scenery.EnableSkyShadow(0);
  EXPECT_FALSE(Shown(sky));
  scenery.EnableSkyShadow(1);
  EXPECT_TRUE(Shown(sky));

  // The sun shadow off while the reflection is bright: the light catcher stays.
  scenery.SetDropReflectionBrightness(0.3f);
  ASSERT_EQ(Write(reflection, kCatcherReflectionBrightness, kv_cell_float(0.3f)), VL_OK);
  scenery.EnableSunShadow(0);
  const KtNat32 off = Arg(shadow, kShadowCatcherCatch).value.n32;  // read back as the value's entry
  EXPECT_EQ(kv_sn_shade_get_name(off) ? 1 : 0, 1);
  EXPECT_TRUE(Shown(light));
  // Then the reflection off too: hidden; the reflection on again keeps brightness 0 and shows it.
  scenery.EnableReflection(0);
  EXPECT_EQ(Arg(reflection, kCatcherReflectionBrightness).value.f32, 0.0f);
  EXPECT_FALSE(Shown(light));
  scenery.EnableReflection(1);
  EXPECT_EQ(Arg(reflection, kCatcherReflectionBrightness).value.f32, 0.0f);
  EXPECT_TRUE(Shown(light));
  // The sun shadow on: shown whatever the reflection.
  scenery.EnableReflection(0);
  scenery.EnableSunShadow(1);
  EXPECT_TRUE(Shown(light));
}

}  // namespace
}  // namespace velum_test
