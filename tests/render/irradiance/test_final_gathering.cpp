// The "final gathering" interface as every cache meets it: the instance a
// cache makes for itself at creation sizes the radii from the scene's
// diagonal and hands its settings over; raising the ray count or asking
// for a reset empties the cache before the next render, lowering it only
// updates; the radii stay ordered when either is set, and a ray length of
// 0 sizes them from the scene again. "ambient occlusion" hands its
// arguments to its own colour handler, which then answers as one set
// directly with the same values.
#include <gtest/gtest.h>

#include "ki/geometry.h"
#include "ki/interfaces.h"
#include "ki/irradiance.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "render/irradiance/cache/irradiance_cache.h"
#include "support/engine_fixture.h"

namespace {

class FinalGatheringTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    const KtFloat b[6] = {0, 120, 0, 160, 0, 0};  // a diagonal of 200
    ASSERT_EQ(KiBoundsSet(b), 0u);
    cache_ = KiIrradianceCacheCreate(1, kv_ic_one_bounce_func);
    ASSERT_NE(cache_, nullptr);
    fg_ = cache_->interface_shader;
    ASSERT_NE(fg_, nullptr);
  }
  void TearDown() override {
    if (cache_) KiIrradianceCacheDestroy(cache_);
    WholeEngineTest::TearDown();
  }
  void SetFloat(const char *name, float v) {
    KtData d{KI_TYPE_FLOAT, 0, {}};
    d.value.f32 = v;
    ASSERT_EQ(KiShaderSetArg(fg_, name, &d), 0u) << name;
  }
  void SetNat(const char *name, KtNat32 v) {
    KtData d{KI_TYPE_NAT32, 0, {}};
    d.value.n32 = v;
    ASSERT_EQ(KiShaderSetArg(fg_, name, &d), 0u) << name;
  }
  float Float(const char *name) {
    KtData d{};
    EXPECT_EQ(KiShaderGetArg(fg_, name, &d), 0u) << name;
    return d.value.f32;
  }
  // The owner's round: reset (the uniforms entry), then the shader entry.
  void Round() {
    ASSERT_EQ(KiShaderReset(fg_), 0u);
    ASSERT_FALSE(KI_FAILED(KiShaderExecute(fg_)));
  }
  KcIrradianceCache *cache_ = nullptr;
  KtShader fg_ = nullptr;
};

TEST_F(FinalGatheringTest, TheCachesOwnInstanceSizesAndConfiguresIt) {
  EXPECT_FLOAT_EQ(Float("minimum radius"), 2.0f);
  EXPECT_FLOAT_EQ(Float("maximum radius"), 100.0f);
  EXPECT_EQ(kv_ic_cache_get_type(cache_), 2u);  // the interface asks for gradients
  EXPECT_EQ(kv_ic_cache_get_num_fg_samples(cache_), 500u);
  EXPECT_EQ(cache_->i_samples, 1u);
  EXPECT_FLOAT_EQ(cache_->min_radius, 2.0f);
  EXPECT_FLOAT_EQ(cache_->max_radius, 100.0f);
  EXPECT_FLOAT_EQ(cache_->normal_tolerance, 30.0f);
  EXPECT_FLOAT_EQ(cache_->min_weight, 0.0f);
  SetFloat("interpolation quality", 4);
  ASSERT_EQ(KiShaderReset(fg_), 0u);
  EXPECT_FLOAT_EQ(cache_->min_weight, 32.0f);
}

TEST_F(FinalGatheringTest, MoreRaysOrAResetEmptyTheCacheFewerOnlyUpdate) {
  struct Case {
    KtNat32 rays;
    bool reset;
    bool emptied;
  } cases[] = {{600, false, true}, {400, false, false}, {400, true, true}, {400, false, false}};
  for (const Case &c : cases) {
    SetNat("number of rays", c.rays);
    KtData flag{KI_TYPE_BOOLEAN, 0, {}};
    flag.value.n32 = c.reset;
    ASSERT_EQ(KiShaderSetArg(fg_, "reset cache", &flag), 0u);
    ASSERT_EQ(KvIrradianceCacheCreateStore(cache_), 0u);
    Round();
    EXPECT_EQ(kv_ic_cache_has_data(cache_), !c.emptied) << c.rays << " " << c.reset;
    EXPECT_EQ(kv_ic_cache_get_num_fg_samples(cache_), c.rays);
  }
}

TEST_F(FinalGatheringTest, RadiiStayOrderedAndARayLengthOfZeroResizesThem) {
  SetFloat("minimum radius", 150);
  EXPECT_FLOAT_EQ(Float("maximum radius"), 150.0f);
  SetFloat("maximum radius", 1);
  EXPECT_FLOAT_EQ(Float("minimum radius"), 1.0f);
  SetFloat("maximum ray length", 5);
  EXPECT_FLOAT_EQ(Float("minimum radius"), 1.0f);
  EXPECT_FLOAT_EQ(Float("maximum radius"), 1.0f);
  SetFloat("maximum ray length", 0);
  EXPECT_FLOAT_EQ(Float("minimum radius"), 2.0f);
  EXPECT_FLOAT_EQ(Float("maximum radius"), 100.0f);
}

TEST_F(FinalGatheringTest, APointSizedSceneKeepsTheDefaultRadii) {
  const KtFloat b[6] = {1, 1, 2, 2, 3, 3};
  ASSERT_EQ(KiBoundsSet(b), 0u);
  KcIrradianceCache *cache = KiIrradianceCacheCreate(2, kv_ic_one_bounce_func);
  ASSERT_NE(cache, nullptr);
  KtData d{};
  ASSERT_EQ(KiShaderGetArg(cache->interface_shader, "minimum radius", &d), 0u);
  EXPECT_FLOAT_EQ(d.value.f32, 0.1f);
  ASSERT_EQ(KiShaderGetArg(cache->interface_shader, "maximum radius", &d), 0u);
  EXPECT_FLOAT_EQ(d.value.f32, 10.0f);
  EXPECT_EQ(KiIrradianceCacheDestroy(cache), 0u);
}

TEST_F(FinalGatheringTest, AmbientOcclusionSettingsReachItsHandlerOnReset) {
  KtShader ao = KiInterfaceCreate("ambient occlusion");
  ASSERT_NE(ao, nullptr);
  KtData cell{};
  ASSERT_EQ(KiShaderGetArg(ao, "interface data", &cell), 0u);
  auto *h = static_cast<aoColourHandler *>(cell.value.ptr);
  ASSERT_NE(h, nullptr);
  const struct {
    const char *name;
    float value;
  } floats[] = {{"intensity", 2.5f},   {"colour temperature", 3000}, {"saturate output colour", -0.4f},
                {"drop-off rate", 0.3f}, {"contrast", 0.7f},         {"shadow factor", 0.2f},
                {"bump factor", 0.6f}};
  for (const auto &f : floats) {
    KtData d{KI_TYPE_FLOAT, 0, {}};
    d.value.f32 = f.value;
    ASSERT_EQ(KiShaderSetArg(ao, f.name, &d), 0u) << f.name;
  }
  const KtFloat rgb[3] = {0.2f, 0.4f, 0.6f};
  ASSERT_EQ(KiShaderSetColour(ao, rgb), 0u);
  KtData units{KI_TYPE_ENUM, 0, {}};
  units.value.n32 = 6;
  ASSERT_EQ(KiShaderSetArg(ao, "intensity units", &units), 0u);
  KtFloat bump = -1;
  KvColourHandlerGetBumpFactor(h, &bump);
  EXPECT_EQ(bump, 0.0f);  // not before the reset
  ASSERT_EQ(KiShaderReset(ao), 0u);

  aoColourHandler *direct = KvColourHandlerCreate();
  ASSERT_NE(direct, nullptr);
  const KtFloat colour[3] = {0.2f, 0.4f, 0.6f};
  KvColourHandlerSetIntensity(direct, 2.5f);
  KvColourHandlerSetIntensityUnits(direct, 6);
  KvColourHandlerSetColour(direct, colour);
  KvColourHandlerSetColourTemperature(direct, 3000);
  KvColourHandlerSetOutputSaturate(direct, -0.4f);
  KvColourHandlerSetDropOff(direct, 0.3f);
  KvColourHandlerSetContrast(direct, 0.7f);
  KvColourHandlerSetShadowFactor(direct, 0.2f);
  KvColourHandlerSetBumpFactor(direct, 0.6f);
  KvColourHandlerProcess(direct);
  KvColourHandlerGetBumpFactor(h, &bump);
  EXPECT_FLOAT_EQ(bump, 0.6f);
  KtFloat a[3], b[3];
  KvColourHandlerGetCombined(h, a);
  KvColourHandlerGetCombined(direct, b);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(a[k], b[k]) << k;
  KtFloat def[3];
  aoColourHandler *fresh = KvColourHandlerCreate();
  KvColourHandlerGetCombined(fresh, def);
  EXPECT_NE(a[0], def[0]);  // the settings changed the colour at all
  for (float x : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f})
    EXPECT_FLOAT_EQ(KvColourHandlerScaleFactor(h, x), KvColourHandlerScaleFactor(direct, x)) << x;
  KvColourHandlerDestroy(direct);
  KvColourHandlerDestroy(fresh);
  EXPECT_EQ(KiShaderDestroy(ao), 0u);  // the handler goes with it (the sanitizer build sees a leak)
}

}  // namespace
