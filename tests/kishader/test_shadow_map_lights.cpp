// The shadows of light shader instances: a light's method 4 makes an omni
// map of the real scene and method 6 ends it; a still valid map is reused
// (information 455, nothing made); a light list makes every light's
// shadow, counts the lights that failed (warning 1231) and gives back the
// geometry controls; a face of a map as a picture shows the depths as
// hues, transposed; the area creator centres its omni map on the emitter,
// which casts no shadow on itself meanwhile.
#include <gtest/gtest.h>

#include <cmath>

#include "ki/colour.h"
#include "ki/geometry_ids.h"
#include "ki/shading_shadows.h"
#include "render/scanline/scene_fixture.h"
#include "support/diagnostics_support.h"
#include "support/shader_prototypes.h"

namespace {

using scanline_test::Ground;

const KtFloat kAt[3] = {0.3f, 3.0f, 0.2f};
int g_made = 0, g_ended = 0;
KtStatus g_create_status = 0;

KtStatus MakeMap(KtGenericLight *light) {
  ++g_made;
  if (g_create_status) return g_create_status;
  KtShadowMap *map = nullptr;
  const KtStatus s = KiLightOmniShadowMapCreate(64, kAt, &map);
  light->shadow_map = map;
  return s;
}
KtStatus EndMap(KtGenericLight *light) {
  ++g_ended;
  KiLightShadowMapDestroy(static_cast<KtShadowMap *>(light->shadow_map));
  light->shadow_map = nullptr;
  return 0;
}

class ShadowMapLightsTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    g_made = g_ended = 0;
    g_create_status = 0;
    KtData mask{};
    mask.type = KI_TYPE_NAT32;
    mask.value.n32 = 0;  // every severity reaches the handler
    KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask);
    const KtPoint from = {0, 8, 8}, to = {0, 0, 0};
    Camera(16, 16, from, to);
    Add(Ground(4), "matte", {1, 1, 1});
    Add(Ground(0.5f, 1, 1.0f), "matte", {1, 1, 1});
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_LIGHT, "map lamp", {0x8030300u}), 0u);
  }
  KtShader Lamp() {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "map lamp");
    EXPECT_NE(s, nullptr);
    auto *light = static_cast<KtGenericLight *>(KvShaderGetShaderData(s));
    EXPECT_NE(light, nullptr);
    KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_SHADOW_MAP, reinterpret_cast<KtFunc>(&MakeMap));
    KiLightSetMethod(light, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, reinterpret_cast<KtFunc>(&EndMap));
    return s;
  }
  static KtShadowMap *MapOf(KtShader s) {
    return static_cast<KtShadowMap *>(static_cast<KtGenericLight *>(KvShaderGetShaderData(s))->shadow_map);
  }
};

TEST_F(ShadowMapLightsTest, ALightMakesItsMapOnceWhileItStaysValid) {
  KtShader lamp = Lamp();
  velum_test::DiagnosticRecorder recorder;
  ASSERT_EQ(KiLightCreateShadow(lamp), 0u);
  ASSERT_NE(MapOf(lamp), nullptr);
  EXPECT_EQ(MapOf(lamp)->valid, 1);
  EXPECT_EQ(g_made, 1);
  EXPECT_EQ(g_ended, 1) << "method 6 before method 4";
  EXPECT_EQ(recorder.With(454).size(), 1u);
  recorder.Seen().clear();
  ASSERT_EQ(KiLightCreateShadow(lamp), 0u);
  EXPECT_EQ(g_made, 1) << "the valid map is reused";
  EXPECT_EQ(recorder.With(455).size(), 1u);
  EXPECT_EQ(KiLightCreateShadow(nullptr), 0u);
  EXPECT_EQ(KiLightDestroyShadow(lamp), 0u);
  EXPECT_EQ(MapOf(lamp), nullptr);
  KiShaderDestroy(lamp);
}

TEST_F(ShadowMapLightsTest, ALightListMakesEveryShadowAndCountsTheFailures) {
  KtShader lamps[2] = {Lamp(), Lamp()};
  KtShaderRef list = KiShaderListCreate(2, lamps);
  ASSERT_NE(list, nullptr);
  KtData contract{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_CONTRACT_GEOMETRY, &contract), 0u);
  velum_test::DiagnosticRecorder recorder;
  ASSERT_EQ(KiLightListCreateShadows(list), 0u);
  EXPECT_EQ(g_made, 2);
  EXPECT_NE(MapOf(lamps[0]), nullptr);
  EXPECT_NE(MapOf(lamps[1]), nullptr);
  EXPECT_EQ(KiPrimitiveListGet(), list_) << "the scene's list is current again";
  KtData after{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_CONTRACT_GEOMETRY, &after), 0u);
  EXPECT_EQ(after.value.boolean, contract.value.boolean);
  EXPECT_EQ(KiLightListDestroyShadows(list), 0u);
  EXPECT_EQ(MapOf(lamps[0]), nullptr);
  g_create_status = KI_STATUS_NOT_SUPPORTED;
  EXPECT_EQ(KiLightListCreateShadows(list), KI_STATUS_NOT_SUPPORTED);
  const auto warned = recorder.With(1231);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].Nat(0), 2u) << "both lights failed";
  EXPECT_EQ(KiLightListCreateShadows(nullptr), 0u);
  KiShaderReferenceDestroy(list, 1);
}

// Image row j, column i shows cell (column j, row i) of the face; the
// nearest stored depth is red (hue 0), the farthest hue 300, nothing black.
TEST_F(ShadowMapLightsTest, AFaceAsAPictureShowsItsDepthsAsHues) {
  KtShader lamp = Lamp();
  ASSERT_EQ(KiLightCreateShadow(lamp), 0u);
  const KtShadowMap *map = MapOf(lamp);
  ASSERT_NE(map, nullptr);
  const KiShadowMapRegion &g = map->regions[3];  // below the light
  KtImage *image = KiShadowMapToImage(lamp, 3);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width, 64u);
  EXPECT_EQ(image->Height, 64u);
  const KtInt32 width = g.last_column - g.first_column + 1, rows = g.last_row - g.first_row + 1;
  KtFloat lo = 1e20f, hi = -1;
  for (KtInt32 k = 0; k < width * rows; ++k) lo = std::min(lo, g.depths[k]), hi = std::max(hi, g.depths[k]);
  int checked = 0;
  for (KtInt32 row = g.first_row; row <= g.last_row; row += 7)
    for (KtInt32 column = g.first_column; column <= g.last_column; column += 5) {
      const KtFloat d = g.depths[size_t(row - g.first_row) * size_t(width) + size_t(column - g.first_column)];
      const KtFloat hls[3] = {(d - lo) / (hi - lo) * 300.0f, 0.5f, 1.0f};
      KtFloat rgb[3];
      ASSERT_EQ(KiColourHLSToRGBFloat(hls, rgb), 0u);
      const auto *pixel = static_cast<const KtNat8 *>(image->Data) + size_t(column) * image->RowOffset + 3 * size_t(row);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], rgb[c] * 255.0f, 1.0f) << row << " " << column;
      ++checked;
    }
  EXPECT_GT(checked, 20);
  KiImageDestroy(image);
  EXPECT_EQ(KiShadowMapToImage(lamp, 2), nullptr) << "the face above saw nothing";
  EXPECT_EQ(KiShadowMapToImage(nullptr, 0), nullptr);
  KiShaderDestroy(lamp);
}

// A 2 x 2 emitter square at height 2 centred over (1, 0.5): the map sits
// at its centre, its area is that of its polygon, and the emitter casts
// shadows again afterwards.
TEST_F(ShadowMapLightsTest, AnAreaMapSitsAtTheEmittersCentre) {
  scanline_test::Mesh quad;
  quad.points = {{0, 2, -0.5f}, {2, 2, -0.5f}, {2, 2, 1.5f}, {0, 2, 1.5f}};
  quad.Face({0, 1, 2, 3});
  KtPrim emitter = quad.Make();
  ASSERT_NE(emitter, nullptr);
  KtShadowMap *map = nullptr;
  const KtStatus s = KiLightAreaShadowMapCreate(64, emitter, &map);
  ASSERT_NE(map, nullptr) << std::hex << s;
  EXPECT_EQ(map->kind, KI_SHADOW_MAP_AREA);
  EXPECT_EQ(map->area_primitive, emitter);
  EXPECT_FLOAT_EQ(map->centre[0], 1.0f);
  EXPECT_FLOAT_EQ(map->centre[1], 2.0f);
  EXPECT_FLOAT_EQ(map->centre[2], 0.5f);
  EXPECT_FLOAT_EQ(map->position[1], 2.0f);
  EXPECT_FLOAT_EQ(map->area, 4.0f);
  EXPECT_EQ(map->single_primitive, 1);
  EXPECT_EQ(map->valid, 1);
  EXPECT_EQ(KiPrimitiveGetShadowCast(emitter), 1);
  KiLightAreaShadowMapValidate(map, 64, emitter);
  EXPECT_EQ(map->valid, 1);
  KiLightAreaShadowMapValidate(map, 0, list_->primitive);
  EXPECT_EQ(map->valid, 0);
  KiLightShadowMapDestroy(map);
  KtShadowMap *none = reinterpret_cast<KtShadowMap *>(this);
  EXPECT_EQ(KiLightAreaShadowMapCreate(64, nullptr, &none), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(none, nullptr);
  KiPrimitiveDestroy(emitter);
}

}  // namespace
