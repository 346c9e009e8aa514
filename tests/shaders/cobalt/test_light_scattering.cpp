// The "light scattering" foreground: its march against the closed form of
// single scattering from a point source in a homogeneous medium (Sun,
// Ramamoorthi, Narasimhan and Nayar 2005: sigma I / p [atan((t2 - tc) / p)
// - atan((t1 - tc) / p)] along a ray at distance p from the light), the
// cone's segment rules, the uniforms' clamps, the phase functions' own
// values, the adaptor of the first release's model names, the march's
// slot cap, the state's life across two loaded instances, and the beam in
// a picture against POV-Ray 3.7's scattering medium.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/shading_pixels.h"
#include "shaders/cobalt/foreground/light_scattering.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace {

class LightScatteringTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    fog_ = Fog();
    ASSERT_NE(fog_, nullptr);
  }
  void TearDown() override {
    KiLightListSet(nullptr);
    if (list_) KiShaderReferenceDestroy(list_, 0);
    for (KtShader s : fogs_) KiShaderDestroy(s);
    for (KtShader s : lights_) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  KtShader Fog() {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "light scattering");
    if (s) fogs_.push_back(s);
    return s;
  }
  static void Arg(KtShader s, const char *name, KtData v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  // A spot at `at` aimed at `to`, lighting as 1 / d^2 with no beam shaping.
  KtShader Spot(const float at[3], const float to[3], float cone, bool scattering = true) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "spot");
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    lights_.push_back(s);
    Arg(s, "location", kv_cell_triple(KI_TYPE_POINT, at[0], at[1], at[2]));
    Arg(s, "to", kv_cell_triple(KI_TYPE_POINT, to[0], to[1], to[2]));
    Arg(s, "cone angle", kv_cell_float(cone));
    Arg(s, "cone delta angle", kv_cell_float(0));
    Arg(s, "beam distribution", kv_cell_float(0));
    Arg(s, "fall off", kv_cell_enum(5));
    Arg(s, "shadows", kv_cell_boolean(KI_FALSE));
    Arg(s, "scattering", kv_cell_boolean(scattering ? KI_TRUE : KI_FALSE));
    return s;
  }
  void Use(std::vector<KtShader> lights) {
    for (KtShader s : lights) {  // completed as a render completes it
      ASSERT_EQ(KiShaderReset(s), 0u);
      ASSERT_EQ(KiLightGenericLightInitialise(static_cast<KtGenericLight *>(KiShaderGetData(s))), 0u);
    }
    KiLightListSet(nullptr);
    if (list_) KiShaderReferenceDestroy(list_, 0);
    list_ = KiShaderListCreate(KtInt32(lights.size()), lights.data());
    ASSERT_EQ(KiLightListSet(list_), 0u);
  }
  // The light's colour at distance 1 along its axis: I of the closed form.
  static float UnitIntensity(KtShader light, const float at[3], const float axis[3]) {
    const float p[3] = {at[0] + axis[0], at[1] + axis[1], at[2] + axis[2]};
    KtLightSample *list = nullptr;
    EXPECT_EQ(KiLightIlluminatePoint(light, 0, nullptr, nullptr, p, nullptr, 0, 1, 1, &list), 0u);
    return list && list->next ? list->next->colour[0] : 0.0f;
  }
  // "Co" after shading the ray from `from`.
  std::vector<float> Shade(KtShader fog, const float E[3], const float u[3], float m, float from = 0) {
    for (int i = 0; i < 3; ++i) g->E[i] = E[i], g->unitI[i] = g->I[i] = u[i], g->Co[i] = from;
    g->modI = m;
    EXPECT_EQ(KvShaderPerformExecution(fog, g, 3), 0u);
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
  KtShaderGlobals *g = nullptr;
  KtShader fog_ = nullptr;
  KtShaderRef list_ = nullptr;
  std::vector<KtShader> fogs_, lights_;
};

// Isotropic scattering of a spot whose cone holds the whole ray: the
// march within half its refinement threshold (0.5 percent of the sum) of
// the closed form, for rays passing
// the light at distance p, ending at a surface before or after the point
// nearest the light.
TEST_F(LightScatteringTest, TheMarchIsTheSingleScatteringClosedForm) {
  const float at[3] = {0, 0, 0}, to[3] = {0, 0, -10}, axis[3] = {0, 0, -1};
  KtShader spot = Spot(at, to, 178);
  Use({spot});
  const float I = UnitIntensity(spot, at, axis);
  ASSERT_GT(I, 0.0f);
  const float sigma = 0.05f;
  Arg(fog_, "fog density", kv_cell_float(sigma));
  Arg(fog_, "samples", kv_cell_int32(64));
  Arg(fog_, "AA level", kv_cell_int32(3));
  Arg(fog_, "AA threshold", kv_cell_float(0.5f));
  Arg(fog_, "falloff threshold", kv_cell_float(0));
  ASSERT_EQ(KiShaderReset(fog_), 0u);
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  const struct {
    float p, start, length;  // the ray runs along x at depth p below the light from x = start
  } cases[] = {{0.5f, -5, 10}, {1, -5, 3}, {1, -2, 12}, {3, -8, 20}, {2, 1, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "p " << c.p << " from " << c.start << " length " << c.length);
    const float E[3] = {c.start, 0, -c.p}, u[3] = {1, 0, 0};
    const double tc = -c.start;
    const double L = sigma * I / c.p * (std::atan((c.length - tc) / c.p) - std::atan((0 - tc) / c.p));
    const std::vector<float> co = Shade(fog_, E, u, c.length);
    for (float v : co) EXPECT_NEAR(v, L, 0.5 * 0.005 * L);  // half the refinement threshold
  }
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
}

// The segment rules through what a pixel gets: a ray that meets only the
// mirrored cone behind the apex, a light whose "scattering" is off and a
// ray beside the cone add nothing; "surface attenuation" dims every pixel
// by exp(-a sigma modI) all the same; an eye inside the cone gets light.
TEST_F(LightScatteringTest, OnlyTheFrontConeOfAScatteringLightAddsLight) {
  const float at[3] = {0, 0, 0}, to[3] = {0, 0, -10};
  KtShader on = Spot(at, to, 30);
  const float off_at[3] = {0, 0, -1};
  KtShader off = Spot(off_at, to, 90, false);
  Use({on, off});
  Arg(fog_, "fog density", kv_cell_float(0.1f));
  Arg(fog_, "surface attenuation", kv_cell_float(0.5f));
  ASSERT_EQ(KiShaderReset(fog_), 0u);
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  const float dim = std::exp(-0.5f * 10 * 0.1f);
  const float up[3] = {0, 0, 1}, across[3] = {1, 0, 0};
  const float behind[3] = {0, 0, 1}, beside[3] = {-5, 3, -0.5f}, inside[3] = {0, 0, -5};
  for (float v : Shade(fog_, behind, up, 10, 1)) EXPECT_FLOAT_EQ(v, dim) << "the mirrored cone";
  for (float v : Shade(fog_, beside, across, 10, 1)) EXPECT_FLOAT_EQ(v, dim) << "the other light only";
  for (float v : Shade(fog_, inside, across, 10, 1)) EXPECT_GT(v, dim) << "the eye in the beam";
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
}

// A projector takes part through the cone round its square (its "angle"
// times the square root of 2): a ray across the beam's middle gets light,
// one past the square's side but inside that cone gets none, as the light
// itself gives none there; with "scattering" off it takes no part.
TEST_F(LightScatteringTest, AProjectorsSquareBeamIsSeen) {
  KtShader projector = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "projector");
  ASSERT_NE(projector, nullptr);
  lights_.push_back(projector);
  Arg(projector, "location", kv_cell_triple(KI_TYPE_POINT, 0, 0, 0));
  Arg(projector, "to", kv_cell_triple(KI_TYPE_POINT, 0, 0, -10));
  Arg(projector, "angle", kv_cell_float(40));
  Arg(projector, "scattering", kv_cell_boolean(KI_TRUE));
  KtImage *white = KiImageCreate();  // what it projects: white
  ASSERT_NE(white, nullptr);
  white->Width = 2, white->Height = 2;
  ASSERT_EQ(KiImageSetDepth(white, 24), 0u);
  ASSERT_EQ(KiImageAllocateData(white), 0u);
  for (int y = 0; y < 2; ++y) std::memset(static_cast<unsigned char *>(white->Data) + y * white->RowOffset, 255, 6);
  Arg(projector, "image", kv_cell_pointer(KI_TYPE_POINTER, white));
  Use({projector});
  Arg(fog_, "fog density", kv_cell_float(0.1f));
  ASSERT_EQ(KiShaderReset(fog_), 0u);
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  ASSERT_NE(kv_co_scatter_state()->lights, nullptr);
  EXPECT_EQ(kv_co_scatter_state()->lights->kind, 1);
  EXPECT_NEAR(kv_co_scatter_state()->lights->cone_tangent, std::tan(20 * M_PI / 180) * std::sqrt(2.0), 1e-6);
  // At depth 5 the square's half side is 5 tan 20 = 1.82; its corner 2.57 away.
  const float across[3] = {-5, 0, -5}, corner_side[3] = {-5, 2.2f, -5}, u[3] = {1, 0, 0};
  EXPECT_GT(Shade(fog_, across, u, 10)[0], 0.0f);
  // Past the side at y = 2.2 only the corners' cone reaches: no light there.
  EXPECT_EQ(Shade(fog_, corner_side, u, 10)[0], 0.0f);
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
  Arg(projector, "scattering", kv_cell_boolean(KI_FALSE));
  Use({projector});
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  EXPECT_EQ(kv_co_scatter_state()->lights, nullptr);
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
  KiLightListSet(nullptr);
  KiShaderDestroy(projector);
  lights_.pop_back();
  KiImageDestroy(white);
}

// The phase factor of each model at its named points, and the
// Henyey-Greenstein form of this shader: (1 - |g|)^3 / (1 + g^2 - 2g|cos|)^1.5.
TEST_F(LightScatteringTest, ThePhaseFunctionsTakeTheirValues) {
  const struct {
    int model;
    float c2, delta, g, phase;
  } cases[] = {
      {0, 0.3f, 1, 0, 1},                       // isotropic
      {1, 0, 1, 0, 0.5f},                       // Rayleigh at a right angle
      {1, 1, -1, 0, 1},                         // ... and straight back
      {2, 1, 1, 0, 1},                          // Mie hazy forward
      {2, 0.5f, -1, 0, 1 / 11.0f},              // ... backward
      {3, 1, 1, 0, 1},                          // Mie murky forward
      {3, 0.5f, -1, 0, 0.025f / 1.025f},        // ... backward
      {3, 0.25f, 1, 0, (1.0f / 65536 + 0.025f) / 1.025f},
      {4, 1, 1, 0.5f, 1},                       // HG looking into the light
      {4, 0.25f, 1, 0.5f, 0.125f / std::pow(0.75f, 1.5f)},
      {4, 1, 1, -0.5f, 0.125f / std::pow(2.25f, 1.5f)},
      {4, 0.36f, -1, 0, 1},
      {9, 0.5f, 1, 0, 1},                       // unknown: isotropic
  };
  for (const auto &c : cases)
    EXPECT_NEAR(co_scatter_phase(c.model, c.c2, c.delta, c.g), c.phase, 1e-6f * c.phase) << "model " << c.model;
  // The noise bias: 0.5 leaves the turbulence; others bend it toward 0 or 1.
  EXPECT_FLOAT_EQ(co_scatter_bias(0.3f, 0.5f), 0.3f);
  EXPECT_FLOAT_EQ(co_scatter_bias(0.3f, 0.25f), 0.3f / (2 * 0.7f + 1));
  EXPECT_FLOAT_EQ(co_scatter_bias(0.8f, 0.25f), 0.8f / ((0.75f - 2) * 0.2f + 1));
}

// The first release's model names: exact matches only, anything else 0.
TEST_F(LightScatteringTest, TheUniformsClampAndTheAdaptorReadsOldNames) {
  KtData out[2] = {kv_cell_pointer(KI_TYPE_FUNC, nullptr), kv_cell_nat32(0x5060300u)};
  ASSERT_EQ(KiShaderGetEntry(fog_, KI_SHADER_ENTRY_ADAPTOR, out), 0u);
  auto adaptor = reinterpret_cast<KtShaderEntryFunc>(out[0].value.func);
  ASSERT_NE(adaptor, nullptr);
  const struct {
    const char *old;
    KtNat32 model;
  } names[] = {{"isotropic", 0}, {"Rayleigh", 1}, {"Mie hazy", 2}, {"Mie murky", 3}, {"Henyey-Greenstein", 4},
               {"mie murky", 0}, {"Mie murky ", 0}, {nullptr, 0}};
  for (const auto &c : names) {
    std::vector<KtData> args(18);
    args[0] = kv_cell_enum(7);
    if (c.old) args[17] = kv_cell_string(c.old);
    KtShaderData d{};
    d.arg_count = KtNat32(args.size());
    d.args = args.data();
    EXPECT_EQ(adaptor(&d), 0u);
    EXPECT_EQ(args[0].value.n32, c.model) << (c.old ? c.old : "null");
  }
}

KtShaderData *DataOf(KtShader s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }

// The slots as the uniforms entry leaves them for out-of-range values.
TEST_F(LightScatteringTest, TheUniformsHoldTheClampedArguments) {
  KtShaderData *d = DataOf(fog_);
  ASSERT_NE(d, nullptr);
  const struct {
    int samples, level;
    float threshold;
    int octaves;
    float eccentricity;
    int want_samples, want_level;
    float want_fraction;
    int want_octaves;
    float want_eccentricity;
  } cases[] = {{1, 0, 20, 2, 0.5f, 3, 0, 0.2f, 2, 0.5f},
               {2, 10, 100, 6, 1, 3, 10, 1, 6, 0.999999f},
               {20000, 3, 0, 1, -1, 10000, 3, 0, 1, -0.999999f}};
  for (const auto &c : cases) {
    Arg(fog_, "samples", kv_cell_int32(c.samples));
    Arg(fog_, "AA level", kv_cell_int32(c.level));
    Arg(fog_, "AA threshold", kv_cell_float(c.threshold));
    Arg(fog_, "noise octaves", kv_cell_int32(c.octaves));
    Arg(fog_, "eccentricity", kv_cell_float(c.eccentricity));
    ASSERT_EQ(KiShaderReset(fog_), 0u);
    EXPECT_EQ(d->uniforms[1].value.i32, c.want_samples);
    EXPECT_FLOAT_EQ(d->uniforms[2].value.f32, c.want_fraction);
    EXPECT_EQ(d->uniforms[3].value.i32, c.want_level);
    EXPECT_EQ(d->uniforms[10].value.i32, c.want_octaves);
    EXPECT_FLOAT_EQ(d->uniforms[9].value.f32, c.want_eccentricity);
  }
}

// "samples" 10000 at "AA level" 10 would ask for ten million slots per
// thread: the march holds at most kMaxMarchSlots, at a lower level, says
// so once, and still shades.
TEST_F(LightScatteringTest, AMarchTooLargeIsCappedWithADiagnostic) {
  const float at[3] = {0, 0, 0}, to[3] = {0, 0, -10};
  Use({Spot(at, to, 60)});
  Arg(fog_, "samples", kv_cell_int32(10000));
  Arg(fog_, "AA level", kv_cell_int32(10));
  ASSERT_EQ(KiShaderReset(fog_), 0u);
  velum_test::DiagnosticRecorder recorder;
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  const auto seen = velum_test::DiagnosticLog::Numbered(KV_CO_DIAG_MARCH_CAPPED);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].cells.size(), 2u);
  const KtScatterState *s = kv_co_scatter_state();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->march, nullptr);
  EXPECT_LE(s->march->count, kMaxMarchSlots);
  EXPECT_EQ(s->march->count, (10000u << s->march->level) + 1);
  const float E[3] = {0, 0, -5}, u[3] = {1, 0, 0};
  EXPECT_GT(Shade(fog_, E, u, 10)[0], 0.0f);
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
  EXPECT_EQ(s->march, nullptr);
}

// Two instances loaded, the last one (in force) destroyed: the state
// stays and reads the first one's values, not the freed block's (ASan
// sees a read of the freed block); destroying the first frees it.
TEST_F(LightScatteringTest, UnloadingTheInstanceInForceFallsBackToTheOneBefore) {
  const float at[3] = {0, 0, 0}, to[3] = {0, 0, -10};
  Use({Spot(at, to, 60)});
  Arg(fog_, "fog density", kv_cell_float(0.02f));
  ASSERT_EQ(KiShaderReset(fog_), 0u);
  const float E[3] = {-3, 0, -5}, u[3] = {1, 0, 0};
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  const float alone = Shade(fog_, E, u, 10)[0];
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
  ASSERT_GT(alone, 0.0f);

  KtShader second = Fog();
  ASSERT_NE(second, nullptr);
  Arg(second, "fog density", kv_cell_float(0.08f));
  ASSERT_EQ(KiShaderReset(second), 0u);
  ASSERT_EQ(KiShaderPrerender(second), 0u);
  EXPECT_NEAR(Shade(second, E, u, 10)[0], 4 * alone, 1e-5f * alone) << "the instance loaded last in force";
  ASSERT_EQ(KiShaderPostrender(second), 0u);
  KiShaderDestroy(second);
  fogs_.pop_back();

  ASSERT_NE(kv_co_scatter_state(), nullptr);
  ASSERT_EQ(KiShaderPrerender(fog_), 0u);
  EXPECT_FLOAT_EQ(Shade(fog_, E, u, 10)[0], alone);
  ASSERT_EQ(KiShaderPostrender(fog_), 0u);
  KiShaderDestroy(fog_);
  fogs_.clear();
  EXPECT_EQ(kv_co_scatter_state(), nullptr);
}

}  // namespace

namespace {

// The beam of a spotlight in haze against POV-Ray 3.7's: the same
// camera and spotlight (a hard-edged 30 degree cone, light fading as
// 1 / d^2) in an isotropic scattering medium without extinction, nothing
// else in sight. Each picture's beam, row by row, is where the row is
// brighter than a third of its own peak; the two masks overlap by at
// least 0.9 IoU.
class LightScatteringPovRayTest : public velum_test::WholeEngineTest {};

TEST_F(LightScatteringPovRayTest, TheBeamIsWherePovRaysIs) {
  namespace pov = velum_test::povray;
  if (!*VELUM_POVRAY || access(VELUM_POVRAY, X_OK) != 0) GTEST_SKIP() << "no POV-Ray";
  const pov::Camera camera{{0, 0, 9}, {0, 0, 0}, 45, 96, 96};
  const float grey[3] = {0.5f, 0.5f, 0.5f}, low[3] = {-4, -4, -4}, high[3] = {4, 4, 4}, lamp[3] = {0, 0, 30};
  pov::MatteScene scene;
  ASSERT_EQ(scene.Add(pov::Sphere(0, 0, 40, 0.1f, 8, 4), grey), 0u);  // behind the eye, out of sight
  ASSERT_EQ(scene.Light(lamp, 0, 0x10000u, low, high), 0u);
  ASSERT_EQ(scene.View(camera), 0u);
  KtShader spot = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "spot");
  ASSERT_NE(spot, nullptr);
  const struct {
    const char *name;
    KtData value;
  } args[] = {
      {"location", kv_cell_triple(KI_TYPE_POINT, 0, 3, 0)},  {"to", kv_cell_triple(KI_TYPE_POINT, 0, -3, 0)},
      {"cone angle", kv_cell_float(30)},                      {"cone delta angle", kv_cell_float(0)},
      {"beam distribution", kv_cell_float(0)},                {"fall off", kv_cell_enum(5)},
      {"shadows", kv_cell_boolean(KI_FALSE)},                 {"scattering", kv_cell_boolean(KI_TRUE)},
      {"intensity", kv_cell_float(30)},
  };
  for (const auto &a : args) ASSERT_EQ(KiShaderSetArg(spot, a.name, &a.value), 0u) << a.name;
  KtShaderRef lights = KiShaderListCreate(1, &spot);
  ASSERT_EQ(KiLightListSet(lights), 0u);
  KtShader fog = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "light scattering");
  ASSERT_NE(fog, nullptr);
  KtData density = kv_cell_float(0.05f), samples = kv_cell_int32(20), off = kv_cell_float(0);
  ASSERT_EQ(KiShaderSetArg(fog, "fog density", &density), 0u);
  ASSERT_EQ(KiShaderSetArg(fog, "samples", &samples), 0u);
  ASSERT_EQ(KiShaderSetArg(fog, "falloff threshold", &off), 0u);
  ASSERT_EQ(KiForegroundSet(fog), 0u);
  pov::Picture ours;
  const KtStatus rendered = pov::RenderFullTracer(camera, 1, &ours);
  KiForegroundSet(nullptr);
  KiShaderDestroy(fog);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 1);
  ASSERT_EQ(rendered, 0u);

  std::ostringstream p;
  p << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\nbackground { rgb 0 }\n";
  pov::WriteCamera(p, camera);
  p << "light_source { <0,3,0> color rgb 40 spotlight point_at <0,-3,0> radius 15 falloff 15 tightness 0 "
       "fade_distance 1 fade_power 2 media_interaction on }\n"
       "box { <-6,-6,-6>, <6,6,6> hollow pigment { rgbt 1 } interior { media { scattering { 1, rgb 0.05 "
       "extinction 0 } method 3 intervals 40 samples 40, 40 } } }\n";
  pov::Picture theirs;
  std::string why;
  ASSERT_TRUE(pov::RenderPov(VELUM_POVRAY, p.str(), camera.width, camera.height, &theirs, &why)) << why;
  ASSERT_EQ(theirs.width, ours.width);
  ASSERT_EQ(theirs.height, ours.height);

  // Per row, the beam is where the row is brighter than a third of its
  // own peak: the two renderers' scales and the beam's fading along its
  // length drop out, its edges stay. Rows too dark in either picture for
  // bytes to resolve the profile are left out.
  const auto sums = [](const pov::Picture &pic) {
    std::vector<int> v(pic.rgb.size() / 3);
    for (size_t i = 0; i < v.size(); ++i) v[i] = pic.rgb[3 * i] + pic.rgb[3 * i + 1] + pic.rgb[3 * i + 2];
    return v;
  };
  if (const char *keep = std::getenv("VELUM_KEEP_PICTURES")) {
    pov::WritePpm(std::string(keep) + "/beam_ours.ppm", ours);
    pov::WritePpm(std::string(keep) + "/beam_povray.ppm", theirs);
  }
  const std::vector<int> a = sums(ours), b = sums(theirs);
  const unsigned w = camera.width;
  size_t both = 0, either = 0, rows = 0;
  for (unsigned y = 0; y < camera.height; ++y) {
    const auto row_a = a.begin() + std::ptrdiff_t(y * w), row_b = b.begin() + std::ptrdiff_t(y * w);
    const int peak_a = *std::max_element(row_a, row_a + w), peak_b = *std::max_element(row_b, row_b + w);
    if (peak_a < 60 || peak_b < 60) continue;
    ++rows;
    for (unsigned x = 0; x < w; ++x) {
      const bool in_a = row_a[x] * 3 > peak_a, in_b = row_b[x] * 3 > peak_b;
      both += in_a && in_b, either += in_a || in_b;
    }
  }
  ASSERT_GT(rows, camera.height / 3) << "a beam to compare";
  EXPECT_GE(double(both) / double(either), 0.9) << both << " of " << either << " over " << rows << " rows";
}

}  // namespace
