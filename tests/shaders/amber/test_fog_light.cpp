// The Amber "fog light" foreground: the glow a point or spot light adds
// along a ray against scipy.integrate.quad of rho / |E + s u - S|^2 over
// the lit stretch of the ray (the cases and the script that wrote them
// beside this file: spots with the eye inside and outside their cone),
// which lights take part, and the lists' lifetime: counted prerenders,
// freed by the last postrender only.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

struct GlowCase {
  bool spot;
  const char *what;
  float E[3], u[3], light[3], target[3];
  float cone, length;
  double w;
};
const GlowCase kGlowCases[] = {
#include "fog_light_cases.inc"
};

class FogLightTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    fog_ = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "fog light");
    ASSERT_NE(fog_, nullptr);
    KtData rho = kv_cell_float(0.05f);
    ASSERT_EQ(KiShaderSetArg(fog_, "fog density", &rho), 0u);
    ASSERT_EQ(KiShaderReset(fog_), 0u);
  }
  void TearDown() override {
    KiLightListSet(nullptr);
    if (list_) KiShaderReferenceDestroy(list_, 0);
    KiShaderDestroy(fog_);
    for (KtShader s : lights_) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  static void Arg(KtShader s, const char *name, KtData v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  KtShader Light(const char *kind, const float at[3], bool scattering = true) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, kind);
    EXPECT_NE(s, nullptr) << kind;
    if (!s) return nullptr;
    lights_.push_back(s);
    Arg(s, "location", kv_cell_triple(KI_TYPE_POINT, at[0], at[1], at[2]));
    Arg(s, "scattering", kv_cell_boolean(scattering ? KI_TRUE : KI_FALSE));
    return s;
  }
  void Use(std::vector<KtShader> lights) {
    for (KtShader s : lights) ASSERT_EQ(KiShaderReset(s), 0u);
    KiLightListSet(nullptr);
    if (list_) KiShaderReferenceDestroy(list_, 0);
    list_ = KiShaderListCreate(KtNat32(lights.size()), lights.data());
    ASSERT_EQ(KiLightListSet(list_), 0u);
  }
  // "Co" (from black) along the ray.
  std::vector<float> Glow(const float E[3], const float u[3], float m) {
    for (int i = 0; i < 3; ++i) g->E[i] = E[i], g->unitI[i] = g->I[i] = u[i], g->Co[i] = 0;
    g->modI = m;
    EXPECT_EQ(KvShaderPerformExecution(fog_, g, 3), 0u);
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
  KtShaderGlobals *g = nullptr;
  KtShader fog_ = nullptr;
  KtShaderRef list_ = nullptr;
  std::vector<KtShader> lights_;
};

TEST_F(FogLightTest, GlowsAreTheIntegralOverTheLitStretch) {
  for (const GlowCase &c : kGlowCases) {
    SCOPED_TRACE(c.what);
    KtShader light = Light(c.spot ? "spot" : "point", c.light);
    if (c.spot) {
      Arg(light, "to", kv_cell_triple(KI_TYPE_POINT, c.target[0], c.target[1], c.target[2]));
      Arg(light, "cone angle", kv_cell_float(c.cone));
    }
    Use({light});
    const KtFloat *colour = KiLightAliasGetLight(light)->colour;
    ASSERT_GT(colour[0], 0.0f);
    ASSERT_EQ(KiShaderPrerender(fog_), 0u);
    const std::vector<float> co = Glow(c.E, c.u, c.length);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(co[i], c.w * colour[i], 1e-6 * c.w * colour[i] + 1e-9) << i;
    ASSERT_EQ(KiShaderPostrender(fog_), 0u);
  }
}

TEST_F(FogLightTest, OnlyScatteringPointsAndSpotsGlow) {
  const float at[3] = {5, 2, 0}, E[3] = {0, 0, 0}, u[3] = {1, 0, 0};
  Use({Light("point", at, false), Light("distant", at)});
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  EXPECT_EQ(Glow(E, u, 10), (std::vector<float>{0, 0, 0}));
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
  // A ray straight through the light: no division by zero.
  Use({Light("point", at)});
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  const float through[3] = {5.0f / std::sqrt(29.0f), 2.0f / std::sqrt(29.0f), 0};
  for (float v : Glow(E, through, 10)) EXPECT_TRUE(std::isfinite(v));
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
}

// Two threads' prerenders, then their postrenders: the lists stay until
// the last; the next render gathers the lights as they then are.
TEST_F(FogLightTest, TheLastPostrenderFreesTheLists) {
  const float at[3] = {5, 2, 0}, E[3] = {0, 0, 0}, u[3] = {1, 0, 0};
  KtShader light = Light("point", at);
  Use({light});
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  const std::vector<float> once = Glow(E, u, 10);
  ASSERT_GT(once[0], 0.0f);
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
  EXPECT_EQ(Glow(E, u, 10), once) << "another thread still shades";
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
  EXPECT_EQ(Glow(E, u, 10), (std::vector<float>{0, 0, 0})) << "freed";
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);  // a further one finds nothing
  Arg(light, "location", kv_cell_triple(KI_TYPE_POINT, 5, 4, 0));
  Use({light});
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  EXPECT_LT(Glow(E, u, 10)[0], once[0]) << "the moved light, farther from the ray";
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
}

}  // namespace
