// "shadow catcher": what its uniforms entry rewrites and publishes, the
// background it shows at an unshadowed point (and not under the standard
// scan-line renderer, which runs no background shader for it), and its
// nested reflectance run one level deep in reflection-catcher mode (a
// catcher nested in a catcher, or holding itself through stored data,
// does not recurse).
#include <gtest/gtest.h>

#include "ki/full_tracer_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/standard_renderer_ids.h"
#include "render/scanline/scene_fixture.h"
#include "shaders/quartz/shading_fixture.h"
#include "support/stored_args.h"
#include "system/kit/cells.h"

namespace {

class ShadowCatcherTest : public QuartzReflectanceTest {
 protected:
  void SetUp() override {
    QuartzReflectanceTest::SetUp();
    GlobalGamma(false, 1);
    background_ = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(background_, nullptr);
    KtData c = kv_cell_triple(KI_TYPE_COLOUR, 0.5f, 0.25f, 1.0f);
    ASSERT_EQ(KiShaderSetArg(background_, "colour", &c), 0u);
    ASSERT_EQ(KiBackgroundSet(background_), 0u);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(background_)));  // as a render readies it
    surface_ = Plain(KI_SHADER_CLASS_COLOUR, 0.8f, 0.6f, 0.4f);
  }
  void TearDown() override {
    KiBackgroundSet(nullptr);
    if (background_) KiShaderDestroy(background_);
    QuartzReflectanceTest::TearDown();
  }
  // A part for a holder, which holds it without owning it: the fixture
  // destroys it after the holders made before it.
  KtShader Part(const char *name) { return Make(KI_SHADER_CLASS_REFLECTANCE, name); }
  static void Hold(KtShader holder, KtShader part) {
    KtData cell = kv_cell_pointer(KI_TYPE_SHADER, part);
    ASSERT_EQ(KiShaderSetArg(holder, "reflectance", &cell), 0u);
  }
  void SetCatch(KtShader s, KtNat32 v) {
    KtData cell = kv_cell_enum(v);
    ASSERT_EQ(KiShaderSetArg(s, "catch", &cell), 0u);
  }
  // The surface colour, then the catcher, at a point no light reaches
  // (there is no light: the shadow term is white).
  std::array<KtFloat, 3> ShadeHere(KtShader catcher) {
    g_->nested = 0;
    auto co = Shade(surface_, catcher);
    EXPECT_EQ(g_->nested, 0u) << "reflection-catcher mode put back";
    EXPECT_EQ(g_->alpha, 1.0f);
    return co;
  }
  const KtShaderData &Data(KtShader s) {
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    return *static_cast<const KtShaderData *>(KiShaderGetData(s));
  }
  KtShader background_ = nullptr, surface_ = nullptr;
};

// The uniforms: "Catch" 0, 1, 2 or -1 for a stored value outside them;
// "light types" 0 catches nothing; a stored brightness outside [0, 1]
// becomes 0; the published float of the mask; the load and state flags.
TEST_F(ShadowCatcherTest, UniformsRewriteAndPublishTheirArguments) {
  struct Case {
    const char *what;
    KtNat32 stored_catch, light_types;
    KtFloat brightness;
    KtNat32 catch_after;
    KtFloat catch_uniform, brightness_after;
  };
  const Case cases[] = {
      {"defaults", 1, 0x7e0, 0.0f, 1, 1.0f, 0.0f},
      {"catch 2", 2, 0x7e0, 0.5f, 2, 2.0f, 0.5f},
      {"catch 0", 0, 0x20, 0.5f, 0, 0.0f, 0.5f},
      {"catch outside the enumeration", 7, 0x7e0, 0.25f, 7, -1.0f, 0.25f},
      {"no light types", 2, 0, 0.5f, 0, 0.0f, 0.5f},
      {"brightness 1.5", 1, 0x40, 1.5f, 1, 1.0f, 0.0f},
      {"brightness below 0", 1, 0x40, -0.5f, 1, 1.0f, 0.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "shadow catcher");
    ASSERT_NE(s, nullptr);
    velum_test::StoreArg(s, "catch", kv_cell_enum(c.stored_catch));
    velum_test::StoreArg(s, "light types", kv_cell_word(KI_TYPE_BITFIELD, c.light_types));
    velum_test::StoreArg(s, "shadow brightness", kv_cell_float(c.brightness));
    velum_test::StoreArg(s, "shadow colour", kv_cell_triple(KI_TYPE_COLOUR, 0.5f, 0.25f, 1.0f));
    const KtShaderData &d = Data(s);
    KtData cell{};
    ASSERT_EQ(KiShaderGetArg(s, "catch", &cell), 0u);
    EXPECT_EQ(cell.value.n32, c.catch_after);
    EXPECT_EQ(GetFloat(s, "shadow brightness"), c.brightness_after);
    EXPECT_EQ(GetFloat(s, "reflectance kd"), 0.0f);
    EXPECT_EQ(d.uniforms[3].value.f32, c.catch_uniform);
    EXPECT_EQ(d.uniforms[2].value.f32, c.brightness_after);
    EXPECT_EQ(d.uniforms[4].value.f32, KtFloat(c.light_types));
    for (int slot : {0, 1}) {
      EXPECT_EQ(d.uniforms[slot].value.f[0], 0.5f);
      EXPECT_EQ(d.uniforms[slot].value.f[1], 0.25f);
      EXPECT_EQ(d.uniforms[slot].value.f[2], 1.0f);
    }
    KtNat32 word = 0;
    ASSERT_EQ(KiShaderGetFlags(s, 7, &word), 0u);
    EXPECT_EQ(word, 0x20e0060u);
    ASSERT_EQ(KiShaderGetFlags(s, 4, &word), 0u);
    EXPECT_EQ(word & 0x50u, 0x50u) << "composite, and the uniforms' state bit";
  }
}

// Catching nothing shows the background exactly, whatever the surface;
// catching where nothing is shadowed multiplies the surface by it.
TEST_F(ShadowCatcherTest, UnshadowedPointsShowTheBackground) {
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "shadow catcher");
  ASSERT_TRUE(s && surface_);
  const struct {
    KtNat32 mode;
    KtFloat expect[3];
  } cases[] = {{0, {0.5f, 0.25f, 1.0f}}, {1, {0.8f * 0.5f, 0.6f * 0.25f, 0.4f}}, {2, {0.8f * 0.5f, 0.6f * 0.25f, 0.4f}}};
  for (const auto &c : cases) {
    SetCatch(s, c.mode);
    const auto co = ShadeHere(s);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(co[i], c.expect[i]) << "catch " << c.mode << " channel " << i;
  }
}

// The nested reflectance runs on top of the catcher's colour, once.
// A catcher nested in a catcher shades but runs its own nested part no
// more, and a catcher that holds itself (stored behind the setter, which
// refuses the cycle) shades once, without reaching the nesting limit.
TEST_F(ShadowCatcherTest, NestedReflectanceRunsOneLevelDeep) {
  KtShader outer = Make(KI_SHADER_CLASS_REFLECTANCE, "shadow catcher");
  ASSERT_TRUE(outer && surface_);
  SetCatch(outer, 0);
  KtShader doubler = Part("constant");
  SetFloat(doubler, "brightness", 2);
  Hold(outer, doubler);
  auto co = ShadeHere(outer);
  EXPECT_FLOAT_EQ(co[0], 1.0f) << "the background, then the nested constant's brightness";
  EXPECT_FLOAT_EQ(co[1], 0.5f);

  KtShader chained = Make(KI_SHADER_CLASS_REFLECTANCE, "shadow catcher");
  KtShader inner = Part("shadow catcher");
  ASSERT_TRUE(chained && inner);
  SetCatch(chained, 1);
  SetCatch(inner, 0);
  KtShader inner_doubler = Part("constant");
  SetFloat(inner_doubler, "brightness", 2);
  Hold(inner, inner_doubler);
  Hold(chained, inner);
  co = ShadeHere(chained);
  EXPECT_FLOAT_EQ(co[0], 0.5f) << "the inner catcher shows the background; its constant is not run";
  EXPECT_FLOAT_EQ(co[1], 0.25f);

  KtShader self = Make(KI_SHADER_CLASS_REFLECTANCE, "shadow catcher");
  ASSERT_NE(self, nullptr);
  SetCatch(self, 0);
  KtData cycle = kv_cell_pointer(KI_TYPE_SHADER, self);
  EXPECT_NE(KiShaderSetArg(self, "reflectance", &cycle), 0u) << "the setter refuses a cycle";
  velum_test::StoreArg(self, "reflectance", cycle);
  KtShaderData *d = KvShaderGetData(self);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(KvShaderPerformExecution(self, g_, 3), 0u) << "no nesting past one level";
  EXPECT_FLOAT_EQ(g_->Co[0], 0.5f);
  EXPECT_EQ(g_->nested, 0u);
  velum_test::StoreArg(self, "reflectance", kv_cell_pointer(KI_TYPE_SHADER, nullptr));
}

// A ground of the catcher seen from above with no light: the ray tracer
// shows the surface times the background, the standard scan-line
// renderers (flat, Gouraud, Phong) the surface alone.
class CatcherSceneTest : public scanline_test::SceneTest {};

TEST_F(CatcherSceneTest, TheScanLineRendererRunsNoBackgroundForIt) {
  Add(scanline_test::Ground(2, 2), "shadow catcher", {0.8f, 0.6f, 0.4f});
  Sky({0.5f, 0.25f, 1.0f});
  const KtPoint from = {0, 4, 0.01f}, to = {0, 0, 0};
  Camera(8, 8, from, to);
  const struct {
    KtNat32 execute;
    KtFloat expect[3];
  } cases[] = {{KI_EXECUTE_FULL_TRACER, {0.4f, 0.15f, 0.4f}},
               {KI_EXECUTE_STANDARD_RENDERER_FLAT, {0.8f, 0.6f, 0.4f}},
               {KI_EXECUTE_STANDARD_RENDERER_GOURAUD, {0.8f, 0.6f, 0.4f}},
               {KI_EXECUTE_STANDARD_RENDERER_PHONG, {0.8f, 0.6f, 0.4f}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.execute);
    ASSERT_EQ(KiExecute(c.execute), 0u);
    const scanline_test::Rgb at = Pixel(4, 4);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(at[k], c.expect[k], 1.0f / 255) << k;
  }
}

}  // namespace
