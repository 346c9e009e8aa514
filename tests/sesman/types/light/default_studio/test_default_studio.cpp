// The session manager's first update makes "Default light studio" holding
// the light "Eye" of the light shader "eye", once; later updates keep it.
#include <gtest/gtest.h>

#include <string>

#include "ki/entity_variables.h"
#include "ki/module.h"
#include "sesman/types/light/light_fixture.h"
#include "sesman/types/light_studio/light_lists.h"

namespace {

// The fixture registers an "eye" light (no library here has one) before
// the session manager starts, as a library would.
class DefaultStudio : public velum_test::LightTest {
 protected:
  void SetUp() override {
    velum_test::AddTestShadersToTable();
    velum_test::AddToTable("test_eye.dat", "6979 8 eye SHADER\n");
    SesmanTest::SetUp();
    RegisterLights();
    if (!KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "eye")) {
      ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_LIGHT, "eye", {0x5060300u, 0x8030300u},
                                              {{"intensity", kv_cell_float(1)}, {"colour", kv_cell(KI_TYPE_COLOUR)}}),
                0u);
    }
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    recorder.Install();
    Install();
  }
  static std::string NameOf(KtEntity e) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, KI_ENTITY_VAR_NAME, &cell), 0u);
    std::string name = cell.value.str ? cell.value.str : "";
    KiDeallocate(const_cast<char *>(cell.value.str));  // the caller's copy
    return name;
  }
};

TEST_F(DefaultStudio, TheFirstUpdateMakesTheStudioWithItsEyeLightOnce) {
  KvSnLightState *s = kv_sn_light_state();
  ASSERT_NE(s, nullptr);
  KtEntity studio = s->default_studio;
  ASSERT_NE(studio, nullptr) << "made by the session manager's first update";
  EXPECT_EQ(NameOf(studio), "Default light studio");
  for (int update = 0; update < 2; ++update) {
    SCOPED_TRACE(update);
    if (update) {
      EXPECT_EQ(KvModuleUpdate("kisesman"), 0u);
    }
    EXPECT_EQ(s->default_studio, studio) << "made once";
    KtEntityRef lights = nullptr;
    ASSERT_EQ(kv_sn_light_studio_get_lights(studio, &lights), 1);
    EXPECT_EQ(NameOf(lights->entity), "Eye");
    EXPECT_EQ(KiShaderGetShaderPrototype(kv_sn_shader_desc_get_shader(kv_sn_light_data(lights->entity)->descriptor)),
              KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "eye"));
    kv_sn_entity_ref_destroy(lights);
  }
}

}  // namespace
