// The Amber "environment" background and reflectance over environment
// interfaces of the whole engine: the background along each ray against
// the closed form of a latitude-only map (rows a linear ramp, so the
// longitude convention does not enter) and against POV-Ray 3.7's
// sky_sphere of the same image, the reflectance's white furnace
// (a constant map seen through the reflection alone is the map's value),
// the derived values the uniforms entries keep, the lobe integral
// 2 pi / (n + 2), and the mend: swapping two interfaces whose stamps agree
// (as two never changed since they were made do) shows the new map.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_environment.h"
#include "ki/shading_ids.h"
#include "ki/shading_optics.h"
#include "ki/view.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace {

constexpr double kEnvironmentPi = 3.14159265358979323846;
constexpr KtNat32 kMapWidth = 64, kMapHeight = 32;

// Row y of the ramp map, in bytes: gentle enough that nearest and
// interpolated look-ups agree within 2/255.
constexpr double Ramp(double y) { return 60 + 4 * y; }

class AmberEnvironmentTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override {
    KiEnvironmentSet(nullptr);
    for (KtShader s : shaders_) KiShaderDestroy(s);
    for (KtEnvironment e : maps_) KiEnvironmentDestroy(e);
    for (KtImage *im : images_) KiImageDestroy(im);
    WholeEngineTest::TearDown();
  }
  template <class F>
  KtImage *Image(F f) {
    KtImage *im = KiImageCreate();
    EXPECT_NE(im, nullptr);
    im->Width = kMapWidth, im->Height = kMapHeight;
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    for (KtNat32 y = 0; y < kMapHeight; ++y)
      for (KtNat32 x = 0; x < kMapWidth; ++x) {
        KtNat8 *p = static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + 3 * x;
        p[0] = p[1] = p[2] = static_cast<KtNat8>(f(x, y));
      }
    images_.push_back(im);
    return im;
  }
  KtImage *Flat(KtNat8 v) {
    return Image([v](KtNat32, KtNat32) { return v; });
  }
  // A latitude-longitude environment interface showing the image.
  KtShader Interface(KtImage *im) {
    KtShader s = Keep(KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "latitude longitude map"));
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, im);
    EXPECT_EQ(KiShaderSetArg(s, "image", &cell), 0u);
    return s;
  }
  KtShader Keep(KtShader s) {
    EXPECT_NE(s, nullptr);
    if (s) shaders_.push_back(s);
    return s;
  }
  static void SetFloat(KtShader s, const char *arg, float v) {
    KtData cell = kv_cell_float(v);
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
  }
  // A value the argument's range refuses (as an older archive may hold it),
  // written into the cell; the instance counts as changed.
  static void Force(KtShader s, const char *arg, float v) {
    KtShaderData *d = KvShaderGetData(s);
    ASSERT_NE(d, nullptr);
    const KtNat32 i = KvShaderGetArgIndex(s, arg);
    ASSERT_LT(i, d->arg_count) << arg;
    d->args[i].value.f32 = v;
    ASSERT_EQ(KvShaderDataMarkInvalid(d), 0u);
  }
  static void SetBool(KtShader s, const char *arg, bool v) {
    KtData cell = kv_cell_boolean(v ? KI_TRUE : KI_FALSE);
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
  }
  static void SetInterface(KtShader s, const char *arg, KtShader interface) {
    KtData cell{};
    cell.type = KI_TYPE_INTERFACE;
    cell.value.ptr = interface;
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
  }
  // A background instance showing the interface (or the global map).
  KtShader Background(KtShader interface) {
    KtShader s = Keep(KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "environment"));
    if (interface) {
      SetBool(s, "use global environment", false);
      SetInterface(s, "environment", interface);
    }
    return s;
  }
  // "Cb" along the direction of elevation and azimuth (degrees); marked
  // beforehand so an untouched colour shows.
  std::vector<float> Sky(KtShader s, double elevation, double azimuth) {
    const double e = elevation * kEnvironmentPi / 180, a = azimuth * kEnvironmentPi / 180;
    const float d[3] = {float(std::cos(e) * std::cos(a)), float(std::cos(e) * std::sin(a)), float(std::sin(e))};
    for (int i = 0; i < 3; ++i) g->E[i] = 0, g->unitI[i] = g->I[i] = d[i], g->Cb[i] = -1;
    EXPECT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(KvShaderPerformExecution(s, g, 3), 0u);
    return {g->Cb[0], g->Cb[1], g->Cb[2]};
  }
  // A point of normal +z seen head on, surface colour c; "Co" after the reflectance.
  std::vector<float> Surface(KtShader s, float c = 1) {
    for (int i = 0; i < 3; ++i) {
      g->Pw[i] = g->P[i] = 0;
      g->N[i] = g->Ng[i] = i == 2 ? 1.0f : 0.0f;
      g->unitI[i] = g->I[i] = i == 2 ? -1.0f : 0.0f;
      g->Co[i] = c;
    }
    EXPECT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(KvShaderPerformExecution(s, g, 3), 0u);
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
  KtShader Reflectance(KtShader interface, float a, float d, float sp, float e) {
    KtShader s = Keep(KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "environment"));
    SetFloat(s, "ambient factor", a);
    SetFloat(s, "diffuse factor", d);
    SetFloat(s, "specular factor", sp);
    SetFloat(s, "environment factor", e);
    SetFloat(s, "angle scale", 0);
    if (interface) {
      SetBool(s, "use global environment", false);
      SetInterface(s, "local environment", interface);
    }
    return s;
  }
  KtShaderGlobals *g = nullptr;
  std::vector<KtShader> shaders_;
  std::vector<KtEnvironment> maps_;
  std::vector<KtImage *> images_;
};

// ---- background ----

TEST_F(AmberEnvironmentTest, TheBackgroundIsTheMapAlongEachRay) {
  KtShader s = Background(Interface(Image([](KtNat32, KtNat32 y) { return Ramp(y); })));
  for (double elevation : {-60.0, -35.0, -10.0, 0.0, 12.5, 40.0, 70.0})
    for (double azimuth : {0.0, 75.0, 190.0, 300.0}) {
      SCOPED_TRACE(testing::Message() << elevation << " " << azimuth);
      // rows from the zenith: the ray's row coordinate, pixel centres at y + 0.5
      const double y = (90 - elevation) / 180 * kMapHeight - 0.5;
      const std::vector<float> c = Sky(s, elevation, azimuth);
      for (float v : c) EXPECT_NEAR(v, Ramp(y) / 255, 2.0 / 255);
    }
}

// POV-Ray 3.7's sky_sphere of the same latitude-longitude image, seen
// through the same pinhole, against the background along each of the
// view's pixel rays, within 2/255. POV-Ray's sky has its pole on +y, ours
// on +z: its scene is ours with y and z swapped, a mirror image, which a
// map of latitude alone seen with the zenith up shows left-right the same.
TEST_F(AmberEnvironmentTest, TheBackgroundIsPovRaysSkySphereOfTheImage) {
  if (!*VELUM_POVRAY || access(VELUM_POVRAY, X_OK) != 0) GTEST_SKIP() << "no POV-Ray";
  const auto ramp = [](KtNat32, KtNat32 y) { return 40 + 3 * double(y); };
  KtShader s = Background(Interface(Image(ramp)));
  const velum_test::povray::Camera ours{{0, 0, 0}, {1, 0.3f, 0.25f}, 60, 40, 30};
  const velum_test::povray::Camera theirs{{0, 0, 0}, {1, 0.25f, 0.3f}, 60, 40, 30};
  const KtVector up = {0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), ours.eye, ours.to, up, KI_VIEW_PROJECTION_PERSPECTIVE, ours.field_of_view), 0u);
  ASSERT_EQ(KiViewSetResolution(KiViewGet(), ours.width, ours.height, 1.0), 0u);
  std::string dir = testing::TempDir() + "velum_amber_sky_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  velum_test::povray::Picture map{kMapWidth, kMapHeight, {}};
  for (KtNat32 y = 0; y < kMapHeight; ++y)
    for (KtNat32 x = 0; x < kMapWidth; ++x)
      for (int c = 0; c < 3; ++c) map.rgb.push_back(static_cast<unsigned char>(ramp(x, y)));
  ASSERT_TRUE(velum_test::povray::WritePpm(dir + "/sky.ppm", map));
  std::ostringstream pov;
  pov << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n";
  velum_test::povray::WriteCamera(pov, theirs);
  pov << "sky_sphere { pigment { image_map { ppm \"" << dir << "/sky.ppm\" gamma 1.0 map_type 1 interpolate 2 } } }\n";
  std::ofstream(dir + "/sky.pov") << pov.str();
  const std::string command = std::string(VELUM_POVRAY) + " +I" + dir + "/sky.pov +O" + dir + "/out.ppm +FP +W" +
                              std::to_string(ours.width) + " +H" + std::to_string(ours.height) +
                              " -A +WT1 -D File_Gamma=1.0 > " + dir + "/povray.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (see its log)";
  velum_test::povray::Picture picture;
  ASSERT_TRUE(velum_test::povray::ReadPpm(dir + "/out.ppm", &picture));
  ASSERT_EQ(picture.width, ours.width);
  int worst = 0;
  for (KtInt32 y = 0; y < KtInt32(ours.height); ++y)
    for (KtInt32 x = 0; x < KtInt32(ours.width); ++x) {
      const KtInt32 pixel[2] = {x, y};
      KtPoint O;
      KtVector D;
      ASSERT_EQ(KiViewProjectImageToWorld(pixel, O, D), 0u);
      for (int i = 0; i < 3; ++i) g->E[i] = O[i], g->unitI[i] = g->I[i] = D[i];
      ASSERT_EQ(KiShaderReset(s), 0u);
      ASSERT_EQ(KvShaderPerformExecution(s, g, 3), 0u);
      const int theirs_byte = picture.rgb[(size_t(y) * ours.width + x) * 3];
      worst = std::max(worst, std::abs(int(std::lround(g->Cb[0] * 255)) - theirs_byte));
    }
  EXPECT_LE(worst, 2) << "bytes apart at worst";
  for (const char *name : {"/sky.ppm", "/sky.pov", "/out.ppm", "/povray.log"}) std::remove((dir + name).c_str());
  rmdir(dir.c_str());
}

TEST_F(AmberEnvironmentTest, IntensityScalesAndANonPositiveOneLeavesTheColour) {
  KtShader s = Background(Interface(Flat(100)));
  SetFloat(s, "intensity", 2);
  EXPECT_NEAR(Sky(s, 20, 0)[1], 200.0 / 255, 1.0 / 255);
  for (float k : {0.0f, -1.0f, std::nanf("")}) {
    Force(s, "intensity", k);
    EXPECT_EQ(Sky(s, 20, 0)[1], -1.0f) << k;
  }
  // The older "intensity" (the history's) has no effect.
  KtShader t = Background(Interface(Flat(100)));
  KtShaderData *d = KvShaderGetData(t);
  ASSERT_NE(d, nullptr);
  d->args[5].value.f32 = 0;
  EXPECT_NEAR(Sky(t, 20, 0)[1], 100.0 / 255, 1.0 / 255);
}

TEST_F(AmberEnvironmentTest, TheGlobalMapOrBlack) {
  KtShader s = Background(nullptr);  // "use global environment" by default
  EXPECT_EQ(Sky(s, 30, 0), (std::vector<float>{0, 0, 0})) << "no global map: black";
  KtEnvironment e = KiEnvironmentCreateLatitudeLongitude(Flat(51));
  ASSERT_NE(e, nullptr);
  maps_.push_back(e);
  ASSERT_EQ(KiEnvironmentSet(e), 0u);
  EXPECT_NEAR(Sky(s, 30, 0)[0], 51.0 / 255, 1.0 / 255);
  KtShader local = Background(nullptr);
  SetBool(local, "use global environment", false);
  EXPECT_EQ(Sky(local, 30, 0), (std::vector<float>{0, 0, 0})) << "neither global nor an interface: black";
}

TEST_F(AmberEnvironmentTest, ToneBitsFollowTheToneMethodAndGlobalUseKeepsItOutOfDate) {
  KtShader s = Background(nullptr);
  KtShaderData *d = KvShaderGetData(s);
  ASSERT_NE(d, nullptr);
  Sky(s, 0, 0);
  EXPECT_EQ(d->flags[4] & (2u | 4u | 16u), 2u | 16u);
  EXPECT_LT(d->last_reset, d->last_change) << "following the global map, it never counts as up to date";
  KtData one{};
  one.type = KI_TYPE_ENUM;
  one.value.n32 = 1;
  ASSERT_EQ(KiShaderSetArg(s, "tone method", &one), 0u);
  SetBool(s, "use global environment", false);
  Sky(s, 0, 0);
  EXPECT_EQ(d->flags[4] & (2u | 4u | 16u), 4u | 16u);
  EXPECT_GE(d->last_reset, d->last_change);
}

// Two interfaces made and never changed carry the same stamp: the second
// still shows, for the background and the reflectance alike.
// Here the stamp slot is made to hold the second interface's stamp before
// the swap, as it would for two interfaces never changed since made.
TEST_F(AmberEnvironmentTest, SwappingTwoUnchangedInterfacesShowsTheNewMap) {
  KtShader dark = Interface(Flat(30)), bright = Interface(Flat(220));
  KtShader bg = Background(dark);
  EXPECT_NEAR(Sky(bg, 10, 0)[0], 30.0 / 255, 1.0 / 255);
  KvShaderGetData(bg)->uniforms[2].value.n32 = KvShaderGetLastChangeTime(bright);
  SetInterface(bg, "environment", bright);
  EXPECT_NEAR(Sky(bg, 10, 0)[0], 220.0 / 255, 1.0 / 255);
  KtShader r = Reflectance(dark, 0, 0, 0, 1);
  EXPECT_NEAR(Surface(r)[0], 30.0 / 255, 1.0 / 255);
  KvShaderGetData(r)->uniforms[3].value.n32 = KvShaderGetLastChangeTime(bright);
  SetInterface(r, "local environment", bright);
  EXPECT_NEAR(Surface(r)[0], 220.0 / 255, 1.0 / 255);
  SetInterface(r, "local environment", nullptr);
  EXPECT_EQ(Surface(r), (std::vector<float>{0, 0, 0}));
}

// ---- reflectance ----

// White furnace: the reflection alone (e = 1, other factors 0) of a map
// that is L everywhere is L, on any surface colour; the global map alike.
TEST_F(AmberEnvironmentTest, TheReflectionOfAConstantMapIsItsValue) {
  for (KtNat8 L : {KtNat8(40), KtNat8(153), KtNat8(255)}) {
    SCOPED_TRACE(int(L));
    KtShader r = Reflectance(Interface(Flat(L)), 0, 0, 0, 1);
    for (float v : Surface(r, 0.3f)) EXPECT_NEAR(v, L / 255.0, 1.0 / 255);
    SetFloat(r, "angle scale", 1);  // a spread over a constant map changes nothing
    for (float v : Surface(r)) EXPECT_NEAR(v, L / 255.0, 1.0 / 255);
  }
  KtEnvironment e = KiEnvironmentCreateLatitudeLongitude(Flat(90));
  ASSERT_NE(e, nullptr);
  maps_.push_back(e);
  ASSERT_EQ(KiEnvironmentSet(e), 0u);
  KtShader global = Reflectance(nullptr, 0, 0, 0, 0.5f);
  for (float v : Surface(global)) EXPECT_NEAR(v, 0.5 * 90 / 255, 1.0 / 255);
  SetFloat(global, "environment factor", 0);
  EXPECT_EQ(Surface(global), (std::vector<float>{0, 0, 0})) << "all factors 0: black";
}

TEST_F(AmberEnvironmentTest, TheUniformsKeepTheDerivedValues) {
  struct Case {
    float roughness, angle;
    float exponent, spread;
  };
  const Case cases[] = {
      {0, -1, 10000, 0}, {0.00005f, 7, 10000, 7}, {-0.00005f, 2, 10000, 2}, {0.5f, 1, 2, 1}, {0.1f, 0.5f, 10, 0.5f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.roughness << " " << c.angle);
    KtShader r = Reflectance(nullptr, 0.1f, 0.7f, 0, 0.3f);
    Force(r, "roughness", c.roughness);
    Force(r, "angle scale", c.angle);
    Surface(r);
    const KtShaderData *d = KvShaderGetData(r);
    ASSERT_NE(d, nullptr);
    EXPECT_FLOAT_EQ(d->uniforms[0].value.f32, c.exponent);
    EXPECT_FLOAT_EQ(d->uniforms[5].value.f32, c.exponent) << "SpecExp";
    EXPECT_FLOAT_EQ(d->uniforms[1].value.f32, c.spread);
    EXPECT_FLOAT_EQ(d->args[8].value.f32, 0.7f) << "reflectance kd is the diffuse factor";
    EXPECT_EQ(d->args[9].value.f32, 0.0f) << "reflectance kt";
    const float p0[4] = {0.1f, 0.7f, 0, 0.3f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d->uniforms[4].value.f[i], p0[i]) << "Params0 " << i;
    EXPECT_EQ(d->flags[4], 1u);
    EXPECT_EQ(d->flags[7], 0x10f0022u);
    EXPECT_EQ(d->flags[8] & 1u, 0u) << "no specular factor";
    // the lobe's integral for that exponent
    float integral = 0;
    ASSERT_EQ(KiShaderScatterIntegral(r, g, 0, g->unitI, &integral), 0u);
    EXPECT_NEAR(integral, 2 * kEnvironmentPi / (c.exponent + 2.0), 1e-6);
  }
}

TEST_F(AmberEnvironmentTest, ScatterDrawsTheLobeOnlyForGlossyReflectionRequests) {
  KtShader r = Reflectance(nullptr, 0, 0, 0.5f, 0);
  SetFloat(r, "roughness", 0.01f);  // exponent 100: near the mirror direction
  Surface(r);
  EXPECT_EQ(KvShaderGetData(r)->flags[8] & 1u, 1u);
  const float I[3] = {0.6f, 0, -0.8f}, mirror[3] = {0.6f, 0, 0.8f};
  for (KtNat32 request : {11u, 9u, 1u, 8u, 0u}) {
    SCOPED_TRACE(request);
    for (int k = 0; k < 20; ++k) {
      KtNat32 event = request;
      float in[3] = {I[0], I[1], I[2]}, out[3] = {0, 0, 0}, weight[3] = {-1, -1, -1};
      ASSERT_EQ(KiShaderScatter(r, g, nullptr, 0, in, out, &event, weight), 0u);
      if ((request & 9u) == 9u) {
        EXPECT_EQ(event, 0x840000u);
        EXPECT_GT(out[0] * mirror[0] + out[1] * mirror[1] + out[2] * mirror[2], 0.8f);
        EXPECT_GT(out[2], 0.0f) << "on the side the ray came from";
      } else {
        EXPECT_EQ(event, 0u);
      }
    }
  }
}

TEST_F(AmberEnvironmentTest, TheGlslTextPassesTheReferenceCompiler) {
  KtShader r = Reflectance(nullptr, 0, 0, 0, 0);
  const char *text = nullptr;
  ASSERT_EQ(KvShaderGetSource(r, KI_SHADER_CODE_OPENGL2_SHADER, &text), 0u);
  ASSERT_NE(text, nullptr);
  std::ifstream in(std::string(VELUM_AMBER_TEST_DIR) + "/gpu_prelude.glsl");
  std::stringstream prelude;
  prelude << in.rdbuf();
  const std::string path = testing::TempDir() + "/amber_environment_reflectance.frag";
  std::ofstream(path) << prelude.str() << text
                      << "void main() { vec3 Co = vec3(1.0); ki_shader_function_environment_reflectance(Co, View, "
                         "Normal); gl_FragColor = vec4(Co, 1.0); }\n";
  EXPECT_EQ(std::system(("glslangValidator -l '" + path + "' >/dev/null").c_str()), 0) << path;
  std::remove(path.c_str());
}

}  // namespace
