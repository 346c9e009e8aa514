// Lights through velum::Light, one engine light of each shader the class
// knows: every operation lands on the argument of the light's own shader
// (read back through the engine's argument read by that shader's own
// argument name, so a wrong number in the map shows), a light without the
// argument is left alone, and the quality mapping writes the closed-form
// resolution and level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/entity.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shading_ids.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_light.h"
#include "velum/vl_material.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum_test {
namespace {

using namespace velum::st;
using velum::Light;
using velum::LightImpl;

class LightTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(InstallEngineModulesExcept(std::vector<KtNat32>{}), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(KiSessionManagerInitialise(ShaderTableStart(0x40)), 0u);
  }
  static void TearDownTestSuite() { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }

  // A light entity on the registered shader of that name; null when the engine has none.
  static LightImpl *Make(const char *shader) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, shader);
    if (!s) return nullptr;
    _KtEntity *e = KiEntityCreateLight(nullptr, s);
    if (!e) {
      KiShaderDestroy(s);
      return nullptr;
    }
    return new LightImpl(e);
  }
  // The argument of that name on the light's shader (found by name in the
  // table, not through the class's map), read through the engine.
  static KtData ByName(Light *light, const char *name) {
    KtNat32 index = 0;
    EXPECT_EQ(ReadIndex(light->GetEntity(), &index), VL_OK);
    const KtNat32 argument = kv_sn_string_index_get_sub_index(index, name);
    EXPECT_NE(argument, 0u) << name;
    KtData cell{};
    EXPECT_EQ(Read(light->GetEntity(), argument, &cell), VL_OK) << name;
    return cell;
  }
};

TEST_F(LightTest, EachLightIsKnownByItsIndex) {
  const struct {
    const char *name;
    KtNat32 index;
  } lights[] = {{"ambient", kAmbient}, {"distant", kDistant}, {"eye", kEye}, {"point", kPoint},
                {"spot", kSpot},       {"goniometric", kGoniometric}, {"sun", kSun}};
  for (const auto &l : lights) {
    LightImpl *light = Make(l.name);
    if (!light) continue;  // a light library not registered here
    KtNat32 index = 0;
    EXPECT_EQ(ReadIndex(light->GetEntity(), &index), VL_OK);
    EXPECT_EQ(index, l.index) << l.name;
    delete light;
  }
}

// Every argument of the map, set through the class and read back by name.
TEST_F(LightTest, EveryRowLandsOnTheNamedArgument) {
  for (const char *name : {"distant", "point", "spot", "goniometric"}) {
    SCOPED_TRACE(name);
    LightImpl *light = Make(name);
    ASSERT_NE(light, nullptr);
    KtNat32 index = 0;
    ASSERT_EQ(ReadIndex(light->GetEntity(), &index), VL_OK);
    float colour[3] = {0.25f, 0.5f, 1.0f}, point[3] = {1, 2, 3}, to[3] = {-1, -2, -3}, back[3] = {};
    EXPECT_EQ(light->SetIntensity(2.5f), VL_OK);
    EXPECT_EQ(ByName(light, "intensity").value.f32, 2.5f);
    EXPECT_EQ(light->GetIntensity(), 2.5f);
    EXPECT_EQ(light->SetColour(colour), VL_OK);
    EXPECT_EQ(ByName(light, "colour").value.f[1], 0.5f);
    EXPECT_EQ(light->GetColour(back), VL_OK);
    EXPECT_EQ(back[2], 1.0f);
    EXPECT_EQ(light->SetLocation(point), VL_OK);
    EXPECT_EQ(ByName(light, "location").value.f[2], 3.0f);
    if (index != kPoint) {
      EXPECT_EQ(light->SetTo(to), VL_OK);
      EXPECT_EQ(ByName(light, "to").value.f[0], -1.0f);
    } else {
      EXPECT_EQ(light->SetTo(to), VL_INVALID);
    }
    int soft = -1;
    EXPECT_EQ(light->SetShadows(1, 1), VL_OK);
    EXPECT_EQ(ByName(light, "shadows").value.boolean, 1u);
    EXPECT_EQ(light->GetShadows(&soft), 1);
    EXPECT_EQ(soft, 1);
    EXPECT_EQ(light->SetShadows(1, 0), VL_OK);
    EXPECT_EQ(light->GetShadows(&soft), 1);
    EXPECT_EQ(soft, 0);
    if (index == kDistant) {
      // The distant light takes only units 0, 5, 6 and 8: the write is refused, nothing changes.
      EXPECT_NE(light->SetPhysical(1), VL_OK);
      EXPECT_EQ(ByName(light, "intensity units").value.n32, kIntensityUnitsFirst);
    } else {
      EXPECT_EQ(light->SetPhysical(1), VL_OK);
      EXPECT_EQ(light->IsPhysical(), 1);
      EXPECT_EQ(ByName(light, "intensity units").value.n32, kIntensityUnitsPhysical);
    }
    EXPECT_EQ(light->SetPhysical(0), VL_OK);
    EXPECT_EQ(light->IsPhysical(), 0);
    EXPECT_EQ(light->SetScattering(1), VL_OK);
    EXPECT_EQ(light->IsScattering(), 1);
    EXPECT_EQ(ByName(light, "scattering").value.boolean, 1u);
    if (index == kDistant) {
      EXPECT_EQ(light->SetFallOff(Light::kLinearFallOff), VL_INVALID);
      EXPECT_EQ(light->SetConeAngle(30, 5), VL_INVALID);
      EXPECT_EQ(light->GetConeAngle(), 0.0f);
    } else {
      EXPECT_EQ(light->SetFallOff(Light::kLinearFallOff), VL_OK);
      EXPECT_EQ(ByName(light, "fall off").value.n32, kFallOffLinear);
      EXPECT_EQ(light->GetFallOff(), Light::kLinearFallOff);
      EXPECT_EQ(light->SetFallOff(Light::kSquareFallOff), VL_OK);
      EXPECT_EQ(light->GetFallOff(), Light::kSquareFallOff);
    }
    if (index == kSpot) {
      EXPECT_EQ(light->SetConeAngle(30, 5), VL_OK);
      EXPECT_EQ(ByName(light, "cone angle").value.f32, 30.0f);
      EXPECT_EQ(ByName(light, "cone delta angle").value.f32, 5.0f);
      EXPECT_EQ(light->GetConeDeltaAngle(), 5.0f);
    }
    delete light;
  }
}

TEST_F(LightTest, QualityMapsToResolutionAndLevel) {
  LightImpl *light = Make("spot");
  ASSERT_NE(light, nullptr);
  const struct {
    unsigned quality;
    KtInt32 resolution, level;
  } cases[] = {{0, 128, 6}, {50, 2112, 9}, {100, 4096, 12}, {1000, 4096, 12}};
  for (const auto &c : cases) {
    EXPECT_EQ(light->SetQuality(c.quality), VL_OK) << c.quality;
    EXPECT_EQ(ByName(light, "shadow resolution").value.i32, c.resolution) << c.quality;
    EXPECT_EQ(ByName(light, "shadow quality").value.i32, c.level) << c.quality;
  }
  delete light;
}

TEST_F(LightTest, LightsWithoutTheArgumentAndEmptyObjects) {
  LightImpl empty(nullptr);
  float f[3] = {};
  EXPECT_EQ(empty.GetIntensity(), -1.0f);
  EXPECT_EQ(empty.SetColour(f), VL_INVALID);
  EXPECT_EQ(empty.SetQuality(50), VL_INVALID);
  EXPECT_EQ(empty.GetFallOff(), Light::kNoFallOff);
  LightImpl *ambient = Make("ambient");
  if (ambient) {
    EXPECT_EQ(ambient->SetIntensity(0.5f), VL_OK);
    EXPECT_EQ(ByName(ambient, "intensity").value.f32, 0.5f);
    EXPECT_EQ(ambient->SetLocation(f), VL_INVALID);
    EXPECT_EQ(ambient->SetShadows(1, 1), VL_INVALID);
    EXPECT_EQ(ambient->GetShadows(nullptr), 0);
    delete ambient;
  }
  // The light material is a reference only.
  LightImpl *spot = Make("spot");
  ASSERT_NE(spot, nullptr);
  velum::Material *m = velum::Material::Copy(nullptr);
  EXPECT_EQ(spot->SetLightMaterial(m), VL_OK);
  EXPECT_EQ(spot->GetLightMaterial(), m);
  delete spot;
  EXPECT_TRUE(m->IsValid());
  delete m;
}

}  // namespace
}  // namespace velum_test
