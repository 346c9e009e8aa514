// The "sun" light of the Amber library through the whole engine: its
// direction from altitude and azimuth over the horizon frame (and the
// frame's repairs), placement by KiSunPosition and light by KiSunIntensity
// written back into its arguments, their fall-backs with diagnostics 1447
// and 1448, the illuminance at a point in closed form, the shadow kind and
// map, its own copies of the time and sky type; and whole frames of the
// full ray tracer in which the sun, placed along the distant light's
// direction, draws the distant light's picture (whose shadows the Quartz
// tests hold to POV-Ray's), with shadow rays and with its shadow map.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "ki/amber_ids.h"
#include "ki/amber_shaders.h"
#include "ki/engine_modules.h"
#include "support/engine_fixture.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_lights.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki/shading_material.h"
#include "ki/shading_shadows.h"
#include "support/diagnostics_support.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace amber_sun_light_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

class SunLightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    recorder_ = std::make_unique<velum_test::DiagnosticRecorder>();
    sun_ = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun");
    ASSERT_NE(sun_, nullptr);
  }
  void TearDown() override {
    if (sun_) KiShaderDestroy(sun_);
    for (KtTimeDate *t : times_) KiTimeDateDestroy(t);
    recorder_.reset();
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  void Set(const char *name, KtData value) { ASSERT_EQ(KiShaderSetArg(sun_, name, &value), 0u) << name; }
  void SetFloat(const char *name, double v) { Set(name, kv_cell_float(KtFloat(v))); }
  void SetVector(const char *name, double x, double y, double z) {
    Set(name, kv_cell_triple(KI_TYPE_VECTOR, KtFloat(x), KtFloat(y), KtFloat(z)));
  }
  KtData Get(const char *name) {
    KtData cell{};
    EXPECT_EQ(KiShaderGetArg(sun_, name, &cell), 0u) << name;
    return cell;
  }
  KtTimeDate *Time(int y, int m, int d, int h, int mi, int s, int zone) {
    KtTimeDate *t = KiTimeDateCreate();
    times_.push_back(t);
    EXPECT_EQ(KiTimeDateSetDate(t, y, m, d), 0u);
    EXPECT_EQ(KiTimeDateSetTime(t, h, mi, s, zone), 0u);
    return t;
  }
  KtGenericLight *Reset() {
    EXPECT_FALSE(KI_FAILED(KiShaderReset(sun_)));
    return static_cast<KtGenericLight *>(KiShaderGetData(sun_));
  }
  // The uniforms entry run again over argument cells written directly (as
  // an old file or a bypassing caller leaves them).
  KtGenericLight *Uniforms() {
    KtData entry{};
    EXPECT_EQ(KiShaderGetEntry(sun_, KI_SHADER_ENTRY_UNIFORMS, &entry), 0u);
    auto *light = static_cast<KtGenericLight *>(KiShaderGetData(sun_));
    reinterpret_cast<KtStatus (*)(KtShaderData *)>(entry.value.func)(reinterpret_cast<KtShaderData *>(light));
    return light;
  }
  KtData &Cell(KtNat32 index) {  // the instance's own argument cell, by data index
    return static_cast<KtGenericLight *>(KiShaderGetData(sun_))->shader_data->args[index];
  }
  std::array<double, 3> Towards() {
    const KtData d = Get("kidirection");
    return {d.value.f[0], d.value.f[1], d.value.f[2]};
  }
  KtShader sun_ = nullptr;
  std::vector<KtTimeDate *> times_;
  std::unique_ptr<velum_test::DiagnosticRecorder> recorder_;
};

void ExpectDirection(const std::array<double, 3> &got, double x, double y, double z, const char *what) {
  EXPECT_NEAR(got[0], x, 1e-6) << what;
  EXPECT_NEAR(got[1], y, 1e-6) << what;
  EXPECT_NEAR(got[2], z, 1e-6) << what;
}

TEST_F(SunLightTest, TheDirectionStandsOverTheHorizonFrame) {
  struct Case {
    const char *what;
    double north[3], up[3], altitude, azimuth, want[3];
  };
  const double c30 = std::cos(30 * kPi / 180), s30 = std::sin(30 * kPi / 180);
  const Case cases[] = {
      {"overhead, whatever the azimuth", {0, 1, 0}, {0, 0, 1}, 90, 123, {0, 0, 1}},
      {"on the horizon due east", {0, 1, 0}, {0, 0, 1}, 0, 90, {1, 0, 0}},
      {"on the horizon due north", {0, 1, 0}, {0, 0, 1}, 0, 0, {0, 1, 0}},
      {"30 up in the south west", {0, 1, 0}, {0, 0, 1}, 30, 225, {-c30 * std::sqrt(0.5), -c30 * std::sqrt(0.5), s30}},
      {"a frame of its own: north -x, up +y", {-1, 0, 0}, {0, 1, 0}, 0, 90, {0, 0, -1}},
      {"unit lengths from any lengths", {0, 5, 0}, {0, 0, 0.2}, 0, 90, {1, 0, 0}},
      // north not perpendicular to up: east normalised, up made east x north
      {"north tilted", {0, 0.6, 0.8}, {0, 0, 1}, 90, 0, {0, -0.8, 0.6}},
      // north along up: up from north and the auxiliary y axis, then east
      {"north along up", {0, 0, 1}, {0, 0, 1}, 90, 0, {-1, 0, 0}},  // up = north x (0, 1, 0)
      // zero lengths: the default frame
      {"zero north and up", {0, 0, 0}, {0, 0, 0}, 0, 90, {1, 0, 0}},
  };
  for (const Case &c : cases) {
    SetVector("north", c.north[0], c.north[1], c.north[2]);
    SetVector("up", c.up[0], c.up[1], c.up[2]);
    SetFloat("altitude", c.altitude);
    SetFloat("azimuth", c.azimuth);
    KtGenericLight *light = Reset();
    ASSERT_NE(light, nullptr);
    ExpectDirection(Towards(), c.want[0], c.want[1], c.want[2], c.what);
    const KtFloat *travel = light->shader_data->uniforms[0].value.f;
    const KtFloat *map = light->shader_data->uniforms[2].value.f;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(travel[i], -c.want[i], 1e-6) << c.what << ": slot 0 is the direction of travel";
      EXPECT_NEAR(map[i], 1000 * c.want[i], 1e-3) << c.what << ": slot 2 is the map's position";
    }
  }
}

TEST_F(SunLightTest, PlacedAndLitByThePlaceTimeAndSky) {
  const KtTimeDate *when = Time(2003, 6, 21, 10, 30, 0, 2);
  KtSkyType sky = KiSkyTypeCreate();
  const KtData cloudy = kv_cell_float(0.25f);
  ASSERT_EQ(KiSkyTypeSetArg(sky, KI_SKY_ARG_CLOUDINESS, &cloudy), 0u);
  SetFloat("latitude", 48.85);
  SetFloat("longitude", 2.35);
  Set("time", kv_cell_pointer(KI_TYPE_POINTER, when));
  Set("sky type", kv_cell_pointer(KI_TYPE_POINTER, sky));
  SetFloat("colour temperature", 5000);
  Set("intensity units", kv_cell_word(KI_TYPE_ENUM, 8));
  Set("mode", kv_cell_word(KI_TYPE_BITFIELD, 3));
  KtGenericLight *light = Reset();
  ASSERT_NE(light, nullptr);
  KtFloat altitude = 0, azimuth = 0, lux = 0, rgb[3];
  ASSERT_EQ(KiSunPosition(48.85f, 2.35f, when, &altitude, &azimuth), 0u);
  ASSERT_EQ(KiSunIntensity(altitude, when, sky, KI_AMBER_UNITS_LUX, &lux, rgb), 0u);
  EXPECT_EQ(Get("altitude").value.f32, altitude);
  EXPECT_EQ(Get("azimuth").value.f32, azimuth);
  EXPECT_EQ(Get("intensity").value.f32, lux);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("colour").value.f[i], rgb[i]);
  EXPECT_EQ(Get("colour temperature").value.f32, 0.0f);
  EXPECT_EQ(Get("intensity units").value.n32, 5u);
  // The light's colour: the gamma-corrected colour in lux.
  KtFloat corrected[3] = {rgb[0], rgb[1], rgb[2]}, want[3];
  KiShadeApplyGlobalGamma(corrected);
  ASSERT_EQ(KiLightDistantEvaluateColour(corrected, lux, 0, 5, want), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(light->colour[i], want[i]);
  // Its own copies: the caller's sky type changed afterwards is not read
  // until the next reset, and freeing it takes nothing from the light.
  KiSkyTypeDestroy(sky);
  Set("sky type", kv_cell_pointer(KI_TYPE_POINTER, nullptr));
  EXPECT_NE(light->shader_data->uniforms[6].value.ptr, nullptr);
}

TEST_F(SunLightTest, FailedPlacementAndLightFallBackWithTheirDiagnostics) {
  Set("mode", kv_cell_word(KI_TYPE_BITFIELD, 3));
  Reset();
  Cell(8).value.f32 = 95;  // "latitude":  // no position there
  velum_test::DiagnosticRecorder::Seen().clear();
  Uniforms();
  EXPECT_EQ(Get("altitude").value.f32, 90.0f);
  EXPECT_EQ(Get("azimuth").value.f32, 0.0f);
  auto position = recorder_->With(1447);
  ASSERT_EQ(position.size(), 1u);
  EXPECT_EQ(position[0].module, KtNat32(KI_MODULE_SHADING));

  Set("mode", kv_cell_word(KI_TYPE_BITFIELD, 2));
  Reset();
  Cell(1).value.f32 = 95;  // "altitude":  // no light from there
  SetFloat("intensity", 7);
  Uniforms();
  EXPECT_EQ(Get("intensity").value.f32, 1.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("colour").value.f[i], 1.0f);
  EXPECT_EQ(recorder_->With(1448).size(), 1u);
}

TEST_F(SunLightTest, APointFacingTheSunGetsItsColourTimesTheCosine) {
  SetFloat("altitude", 30);
  SetFloat("azimuth", 90);
  SetFloat("intensity", 2);
  KtGenericLight *light = Reset();
  ASSERT_NE(light, nullptr);
  KiLightGenericLightInitialise(light);
  const KtFloat P[3] = {3, -4, 0}, N[3] = {0, 0, 1}, away[3] = {0, 0, -1};
  KtLightSample *s = nullptr;
  ASSERT_EQ(KvLightPointIlluminate(light, 0, nullptr, nullptr, P, N, 0, 0, 0, &s, nullptr), 0u);
  ASSERT_NE(s, nullptr);
  EXPECT_NEAR(s->cosine, 0.5, 1e-6) << "sin 30";
  EXPECT_NEAR(s->direction[0], std::cos(30 * kPi / 180), 1e-6);
  EXPECT_NEAR(s->direction[2], 0.5, 1e-6);
  EXPECT_EQ(s->distance, 1e20f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s->colour[i], light->colour[i]);
  EXPECT_NEAR(light->colour[0], 2.0, 1e-6) << "white at unit 0: colour times intensity";
  s = nullptr;
  ASSERT_EQ(KvLightPointIlluminate(light, 0, nullptr, nullptr, P, away, 0, 0, 0, &s, nullptr), 0u);
  EXPECT_EQ(s, nullptr) << "a surface turned away is not lit";
  KtFloat power[3];
  KtNat32 per_area = 0;
  ASSERT_EQ(KiLightEvaluatePower(sun_, power, &per_area), 0u);
  EXPECT_EQ(per_area, 1u);
  EXPECT_EQ(dist_eval_ppua(nullptr, power, &per_area), 0x10u);
  EXPECT_EQ(power[0] + power[1] + power[2], 0.0f);
}

TEST_F(SunLightTest, ShadowKindAndMap) {
  Set("shadow resolution", kv_cell_word(KI_TYPE_INT32, 0));
  KtGenericLight *light = Reset();
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(Get("shadow type").value.i32, 2) << "resolution 0: ray-traced shadows";
  auto create = reinterpret_cast<KtStatus (*)(KtGenericLight *)>(KiLightGetMethod(light, 4));
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create(light), 0u);
  EXPECT_EQ(light->shadow_map, nullptr) << "no map at resolution 0 (the frames below make one)";
  Set("shadow resolution", kv_cell_word(KI_TYPE_INT32, 128));
  light = Reset();
  EXPECT_EQ(Get("shadow type").value.i32, 1) << "a resolution again: a shadow map";
  EXPECT_EQ(dist_destroy_shadow_map(light), 0u) << "none held: nothing to end";
}

// ---- whole frames ----

namespace pov = velum_test::povray;
const pov::Camera kCamera = {{0, 6, 5}, {0, 0, 0}, 45, 160, 120};

class SunFrameTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    const float ground[3] = {0.8f, 0.8f, 0.8f}, box[3] = {0.8f, 0.1f, 0.1f}, low[3] = {-0.7f, 0.5f, -0.7f},
                high[3] = {0.7f, 1.3f, 0.7f};
    for (const pov::Mesh &mesh : {pov::Ground(3, 5), pov::Box(low, high)}) {
      KtPrim prim = pov::MeshPrimitive(mesh);
      KtMaterial m = KiMaterialCreate();
      ASSERT_TRUE(prim && m);
      EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
      EXPECT_EQ(KiMaterialSetColour(m, list_ ? box : ground), 0u);
      EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
      EXPECT_EQ(KiPrimitiveSetMaterial(prim, m), 0u);
      KiMaterialDestroy(m);
      list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(prim));
    }
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 1);
    Lights(nullptr);
    WholeEngineTest::TearDown();
  }
  static void Set(KtShader s, const char *name, KtData v) { EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  // The light alone as the light list, its map made as a render makes it.
  void Lights(KtShader light) {
    if (lights_) {
      KiLightListDestroyShadows(lights_);
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(lights_, 1);
      lights_ = nullptr;
    }
    if (!light) return;
    lights_ = KiShaderListCreate(1, &light);
    ASSERT_EQ(KiLightListSet(lights_), 0u);
    ASSERT_FALSE(KI_FAILED(KiLightListCreateShadows(lights_)));
  }
  // The distant light from (8, 14, 6) toward the origin, or the sun over a
  // y-up frame (north -z) at the same altitude and azimuth; shadows by a map
  // of that resolution, or by shadow rays at 0.
  pov::Picture Frame(const char *kind, KtInt32 resolution, const KtShadowMap **map = nullptr) {
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, kind);
    EXPECT_NE(light, nullptr);
    if (std::string(kind) == "distant") {
      Set(light, "location", kv_cell_triple(KI_TYPE_POINT, 8, 14, 6));
      Set(light, "to", kv_cell_triple(KI_TYPE_POINT, 0, 0, 0));
    } else {
      const double n = std::sqrt(8.0 * 8 + 14 * 14 + 6 * 6);
      Set(light, "north", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, -1));
      Set(light, "up", kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0));
      Set(light, "altitude", kv_cell_float(KtFloat(std::asin(14 / n) * 180 / kPi)));
      Set(light, "azimuth", kv_cell_float(KtFloat(std::atan2(8.0, -6.0) * 180 / kPi)));
    }
    Set(light, "shadows", kv_cell_boolean(1));
    Set(light, "shadow resolution", kv_cell_int32(resolution));
    Lights(light);
    if (map) *map = static_cast<const KtShadowMap *>(static_cast<KtGenericLight *>(KiShaderGetData(light))->shadow_map);
    pov::Picture p;
    EXPECT_EQ(pov::RenderFullTracer(kCamera, -2, &p), 0u);
    return p;
  }
  KtPrimRef list_ = nullptr;
  KtShaderRef lights_ = nullptr;
};

// The share of channels that differ by more than `by`.
double Differing(const pov::Picture &a, const pov::Picture &b, int by) {
  size_t n = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) n += std::abs(int(a.rgb[i]) - int(b.rgb[i])) > by;
  return double(n) / double(a.rgb.size());
}

TEST_F(SunFrameTest, TheSunAlongTheDistantLightsDirectionDrawsItsPicture) {
  const pov::Picture distant = Frame("distant", 0), sun = Frame("sun", 0);
  ASSERT_EQ(sun.rgb.size(), distant.rgb.size());
  EXPECT_EQ(Differing(sun, distant, 1), 0.0) << "with shadow rays: within 1/255 everywhere";
  size_t lit = 0, dark = 0;
  for (size_t i = 0; i < sun.rgb.size(); i += 3) lit += sun.rgb[i] > 100, dark += sun.rgb[i] < 40;
  EXPECT_GT(lit, 1000u);
  EXPECT_GT(dark, 500u) << "a shadow and a sky";

  const KtShadowMap *map = nullptr;
  const pov::Picture mapped = Frame("sun", 512, &map);
  ASSERT_NE(map, nullptr) << "the sun's map made before the frame";
  EXPECT_EQ(map->kind, KI_SHADOW_MAP_ORTHOGRAPHIC);  // read before the next frame ends the map
  EXPECT_EQ(map->valid, 1);
  const pov::Picture distant_mapped = Frame("distant", 512);
  EXPECT_LT(Differing(mapped, distant_mapped, 8), 0.01) << "the two maps shadow alike";
  EXPECT_LT(Differing(mapped, sun, 8), 0.03) << "the map's shadow is the rays' shadow but for its penumbra";
}

}  // namespace
}  // namespace amber_sun_light_test
