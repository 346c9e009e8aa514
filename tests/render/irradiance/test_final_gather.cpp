// The "final gather" render style end to end through the full ray tracer
// on real triangles: a one-bounce furnace (a closed matte sphere lit from
// its centre: every gather ray sees the same radiance D, so the picture is
// D (1 + rho) at any ray count, not the infinite-bounce D / (1 - rho): gather
// rays run in light-source context 4, one bounce); a box whose walls light
// each other only with final gather, written to a PNG that pngcheck and
// PIL read; "show irradiance cache" marking exactly the projected samples;
// the cache against the brute-force gather it stands in for (its error
// against a converged reference, brute force's own 1/sqrt(rays));
// ambient occlusion beside a wall against the handler's curve at the
// closed-form harmonic mean distance; and the
// faults mended: a failing inner render's status reaches the
// style's caller, a style naming itself is refused, the debug display
// draws after its store's owner let go of it, and a gather ray's hit is
// shaded with that ray's incidence, not the pixel's eye ray (the furnace's
// walls that faced along the eye's rays turned their normals away from
// the light and came back black).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/postprocess.h"
#include "ki/geometry.h"
#include "ki/interfaces.h"
#include "ki/irradiance.h"
#include "ki/multi_thread_ids.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/irradiance/cache/irradiance_cache.h"
#include "render/irradiance/irradiance_private.h"
#include "render/irradiance/object/fg_object.h"
#include "render/irradiance/shaders/ic_shaders.h"
#include "render/irradiance/sources/ic_light_sources.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "support/sanitizers.h"
#include "support/shader_prototypes.h"
#include "support/shell_support.h"
#include "support/stored_args.h"
#include "system/kit/cells.h"

namespace {

namespace pov = velum_test::povray;

using Picture = std::vector<float>;  // rgb, rows top first
// A light's components: the usual ones and 0x8, which lights a gather
// ray's hit (light-source context 4 leaves other point lights out).
constexpr KtNat32 kBounced = 0x8;

KtData Cell(KtNat32 type) {
  KtData d{};
  d.type = type;
  return d;
}

class FinalGatherRenderTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    KtData threads = Cell(KI_TYPE_INT32);
    threads.value.i32 = -2;  // on this thread
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
    KtData threshold = Cell(KI_TYPE_FLOAT);
    threshold.value.f32 = 1e30f;  // corner rays only
    ASSERT_EQ(KiControlSet(KI_CONTROL_FULL_TRACER_THRESHOLD, &threshold), 0u);
    KtData propagate = Cell(KI_TYPE_BITFIELD);
    propagate.value.n32 = KI_FULL_TRACER_PROPAGATE_COLOUR;
    ASSERT_EQ(KiControlSet(KI_CONTROL_FULL_TRACER_PROPAGATION, &propagate), 0u);
  }
  void TearDown() override {
    if (style_) KiShaderDestroy(style_);
    style_ = nullptr;
    scene_.Release();
    WholeEngineTest::TearDown();
  }

  void Add(const pov::Mesh &mesh, const float colour[3]) { EXPECT_EQ(scene_.Add(mesh, colour), 0u); }
  // The scene current, lit by one point light, over a black background.
  void Light(const float at[3], float intensity, const float low[3], const float high[3]) {
    ASSERT_EQ(scene_.Light(at, intensity, kBounced, low, high), 0u);
  }
  void Camera(const pov::Camera &c, bool float_colour = false) {
    camera_ = c;
    ASSERT_EQ(scene_.View(c, float_colour), 0u);
    buffer_ = scene_.buffer();
  }
  // The style, made once; its cache keeps its samples from render to render.
  KtShader Style() {
    if (!style_) style_ = KiInterfaceCreate("final gather");
    EXPECT_NE(style_, nullptr);
    return style_;
  }
  static void SetArg(KtShader s, const char *name, KtNat32 type, KtNat32 value) {
    KtData d = Cell(type);
    d.value.n32 = value;
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  KtShader Gathering() {
    KtData d{};
    EXPECT_EQ(KiShaderGetArg(Style(), "final gather parameters", &d), 0u);
    return static_cast<KtShader>(d.value.ptr);
  }
  KcIrradianceCache *Cache() {
    KtData d{};
    EXPECT_EQ(KiShaderGetArg(Gathering(), "interface data", &d), 0u);
    return static_cast<KcIrradianceCache *>(d.value.ptr);
  }
  // Direct light only (the full tracer), or through the style.
  KtStatus Render(bool gather, Picture *out) {
    const KtStatus status = gather ? KiRenderStyleExecute(Style()) : KiExecute(KI_EXECUTE_FULL_TRACER);
    *out = scene_.Pixels();
    return status;
  }

  void Furnace(float rho, bool exact);

  pov::MatteScene scene_;
  pov::Camera camera_{};
  KtShader style_ = nullptr;
  KtScreenBuffer buffer_ = nullptr;  // the scene's
};

// ---- the furnace ----

constexpr float kCentre[3] = {0, 0, 0}, kLow[3] = {-1, -1, -1}, kHigh[3] = {1, 1, 1};

pov::Mesh Inward(pov::Mesh m) { return pov::Oriented(std::move(m), true); }

constexpr float kIntensity = 0.5f;

void FinalGatherRenderTest::Furnace(float rho, bool exact) {
  const float colour[3] = {rho, rho, rho};
  Add(Inward(pov::Sphere(0, 0, 0, 1, 96, 48)), colour);
  Light(kCentre, kIntensity, kLow, kHigh);
  Camera({{0, 0, 0.3f}, {0, 0.3f, -1}, 70, 24, 18});
  Picture direct, gathered;
  ASSERT_EQ(Render(false, &direct), 0u);
  const float D = rho * kIntensity, one = D * (1 + rho);
  for (float v : direct) ASSERT_NEAR(v, D, 1.0f / 255) << "Lambert's closed form";
  for (KtNat32 rays : {10u, 100u}) {
    SetArg(Gathering(), "number of rays", KI_TYPE_NAT32, rays);
    ASSERT_EQ(Render(true, &gathered), 0u) << rays;
    float worst = 0;
    for (size_t i = 0; i < gathered.size(); ++i) {
      worst = std::max(worst, std::fabs(gathered[i] - one));
      ASSERT_LE(gathered[i], one + 1.0f / 255) << rays << " rays: more than one bounce (infinite: " << D / (1 - rho)
                                               << ")";
      ASSERT_GT(gathered[i], D + 0.5f / 255) << rays << " rays: no light gathered";
    }
    if (exact) {
      EXPECT_LT(worst, 1.0f / 255) << rays << " rays; one bounce is " << one << ", got " << gathered[0];
    }
    EXPECT_GT(KiIrradianceCacheGetNumIrradianceSamples(Cache()), 0u);
  }
}

TEST_F(FinalGatherRenderTest, OneBounceFurnaceLiesBetweenDirectAndOneBounce) {
  for (float rho : {0.25f, 0.5f, 0.8f}) {
    SCOPED_TRACE(rho);
    Furnace(rho, false);
    TearDown();
    SetUp();
  }
}

TEST_F(FinalGatherRenderTest, OneBounceFurnaceGivesDirectTimesOnePlusAlbedo) {
  for (float rho : {0.25f, 0.5f, 0.8f}) {
    SCOPED_TRACE(rho);
    Furnace(rho, true);
    TearDown();
    SetUp();
  }
}


// ---- the box, end to end ----

// A closed box of matte walls with a block on its floor, lit from under
// its ceiling, seen from inside.
constexpr float kBoxLow[3] = {-1, -1, -1}, kBoxHigh[3] = {1, 1, 1};
constexpr float kLamp[3] = {0, 0.8f, 0};
const pov::Camera kBoxCamera = {{0, 0, 0.9f}, {0, -0.1f, -1}, 75, 64, 48};

class FinalGatherBoxTest : public FinalGatherRenderTest {
 protected:
  void SetUp() override {
    FinalGatherRenderTest::SetUp();
    Box();
    Camera(kBoxCamera);
  }
  void Box(const float lamp[3] = kLamp) {
    const float white[3] = {0.7f, 0.7f, 0.7f}, red[3] = {0.7f, 0.15f, 0.1f}, block_low[3] = {-0.5f, -1, -0.4f},
                block_high[3] = {0.0f, -0.3f, 0.2f};
    Add(Inward(pov::Box(kBoxLow, kBoxHigh)), white);
    Add(pov::Oriented(pov::Box(block_low, block_high), false), red);
    Light(lamp, 0.6f, kBoxLow, kBoxHigh);
  }
  // Where "show irradiance cache" draws the samples: the projections
  // inside the sub-image, whose last column and row (its maxima) it
  // leaves out, as its range is half-open.
  std::set<std::pair<KtInt32, KtInt32>> ProjectedSamples() {
    std::set<std::pair<KtInt32, KtInt32>> out;
    EXPECT_EQ(KiIrradianceCacheExportSamples(
                  Cache(),
                  [](void *user, const KtFloat *p, const KtFloat *, KtFloat, const KtFloat *, const KtFloat *) -> KtStatus {
                    const KtPoint world = {p[0], p[1], p[2]};
                    KtInt32 pixel[2];
                    if (KiViewProjectWorldToImage(world, pixel) == KI_STATUS_OK && pixel[0] >= 0 && pixel[1] >= 0 &&
                        pixel[0] < KtInt32(kBoxCamera.width) - 1 && pixel[1] < KtInt32(kBoxCamera.height) - 1)
                      static_cast<std::set<std::pair<KtInt32, KtInt32>> *>(user)->insert({pixel[0], pixel[1]});
                    return 0;
                  },
                  &out),
              0u);
    return out;
  }
};

// The walls light each other only with final gather: nowhere darker than
// direct light, brighter on average, and brightest gain in the shadowed
// corner behind the block. The picture goes through the PNG driver, and
// pngcheck and PIL read it back.
TEST_F(FinalGatherBoxTest, WallsLightEachOtherAndThePictureIsAPng) {
  Picture direct, gathered;
  ASSERT_EQ(Render(false, &direct), 0u);
  const std::string path = testing::TempDir() + "velum_final_gather_box.png";
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  KtDriver png = KiDriverFindFromName("kidrvpng");
  ASSERT_NE(png, nullptr);
  KtData f = Cell(KI_TYPE_GENERIC_PTR);
  f.value.ptr = file;
  ASSERT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f), 0u);
  ASSERT_EQ(KiDriverSet(png), 0u);
  SetArg(Gathering(), "number of rays", KI_TYPE_NAT32, 200);
  const KtStatus rendered = Render(true, &gathered);
  EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  f.value.ptr = nullptr;
  EXPECT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f), 0u);
  std::fclose(file);
  ASSERT_EQ(rendered, 0u);
  EXPECT_EQ(velum_test::Shell("pngcheck -q " + path), "");
  const velum_test::PilDecoded pil = velum_test::PilDecode(path);
  EXPECT_EQ(pil.mode, "RGB");
  EXPECT_EQ(pil.width, kBoxCamera.width);
  EXPECT_EQ(pil.height, kBoxCamera.height);
  RecordProperty("picture", path);
  double sum_direct = 0, sum_gathered = 0;
  for (size_t i = 0; i < direct.size(); ++i) {
    ASSERT_GE(gathered[i], direct[i] - 1.0f / 255) << "pixel " << i / 3;
    sum_direct += direct[i], sum_gathered += gathered[i];
  }
  EXPECT_GT(sum_gathered, 1.03 * sum_direct);
  // PIL's bytes are the picture's, eight bits a channel.
  ASSERT_EQ(pil.hex.size(), direct.size() * 2);
  for (size_t i = 0; i < gathered.size(); i += 97) {
    const int byte = std::stoi(pil.hex.substr(2 * i, 2), nullptr, 16);
    EXPECT_NEAR(byte, gathered[i] * 255, 1.0) << i;
  }
}

// "debug" draws the cache's samples over the picture: exactly the pixels
// the samples project to carry the sample colour (0, 1, 0.5).
TEST_F(FinalGatherBoxTest, TheDebugDisplayMarksExactlyTheProjectedSamples) {
  SetArg(Gathering(), "number of rays", KI_TYPE_NAT32, 30);
  SetArg(Style(), "debug", KI_TYPE_BOOLEAN, 1);
  Picture picture;
  ASSERT_EQ(Render(true, &picture), 0u);
  const auto expected = ProjectedSamples();
  ASSERT_GE(expected.size(), 4u);
  std::set<std::pair<KtInt32, KtInt32>> marked;
  for (KtNat32 y = 0; y < kBoxCamera.height; ++y)
    for (KtNat32 x = 0; x < kBoxCamera.width; ++x) {
      const float *c = &picture[3 * (size_t(y) * kBoxCamera.width + x)];
      if (c[0] == 0 && c[1] == 1 && c[2] == 0.5f) marked.insert({KtInt32(x), KtInt32(y)});
    }
  std::vector<std::pair<KtInt32, KtInt32>> extra, missing;
  std::set_difference(marked.begin(), marked.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  std::set_difference(expected.begin(), expected.end(), marked.begin(), marked.end(), std::back_inserter(missing));
  EXPECT_TRUE(extra.empty()) << extra.size() << " marked, none projected, first " << extra[0].first << "," << extra[0].second;
  EXPECT_TRUE(missing.empty()) << missing.size() << " projected, not marked, first " << missing[0].first << "," << missing[0].second;
  // A cache of type 1 is not shown.
  const KtNat32 stored = KiIrradianceCacheGetNumIrradianceSamples(Cache());
  kv_ic_cache_set_type(Cache(), 1);
  KtShader show = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "show irradiance cache");
  ASSERT_NE(show, nullptr);
  KtData cache = Cell(KI_TYPE_POINTER);
  cache.value.ptr = Cache();
  ASSERT_EQ(KiShaderSetArg(show, "interface data", &cache), 0u);
  KtShaderRef list = KiShaderReferenceCreate(show);
  ASSERT_EQ(KiPostprocessListSet(list), 0u);
  const KtData black = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
  for (KtNat32 y = 0; y < kBoxCamera.height; ++y)
    for (KtNat32 x = 0; x < kBoxCamera.width; ++x) KiScreenBufferSetPixel(buffer_, KI_SCREEN_BUFFER_RGB, x, y, &black);
  EXPECT_FALSE(KI_FAILED(KiExecute(KI_EXECUTE_POSTPROCESS)));
  KiPostprocessListSet(nullptr);
  KiShaderReferenceDestroy(list, 1);
  EXPECT_EQ(stored > 0, true);
  for (KtNat32 y = 0; y < kBoxCamera.height; ++y)
    for (KtNat32 x = 0; x < kBoxCamera.width; ++x) {
      KtData c{};
      ASSERT_EQ(KiScreenBufferGetPixel(buffer_, KI_SCREEN_BUFFER_RGB, x, y, &c), 0u);
      ASSERT_EQ(c.value.f[1], 0.0f) << "nothing drawn for type 1";
    }
}

// The style's faults mended: a style naming itself is refused rather
// than recursing, also one level down, where the refusal reaches the
// status of the style's caller; every control the prerender set is back after the render.
TEST_F(FinalGatherBoxTest, RefusalsAndFailuresReachTheCallerAndControlsComeBack) {
  SetArg(Gathering(), "number of rays", KI_TYPE_NAT32, 10);
  KtData before{}, glossy{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &before), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_GLOSSY_OPTION, &glossy), 0u);
  SetArg(Style(), "enabled for blurred shaders", KI_TYPE_ENUM, 2);  // switches blurred gathering off for the render
  KtData self = Cell(KI_TYPE_INTERFACE);
  self.value.ptr = Style();
  EXPECT_EQ(KiShaderSetArg(Style(), "render style", &self), KI_STATUS_BAD_ARGUMENT);  // refused when set
  velum_test::StoreArg(Style(), "render style", self);                               // as stored data
  EXPECT_EQ(KiRenderStyleExecute(Style()) & KI_STATUS_REFUSED, KI_STATUS_REFUSED);
  // A style inside the style that is refused: the inner render's failure
  // is the outer style's caller's too.
  KtShader inner = KiInterfaceCreate("final gather");
  ASSERT_NE(inner, nullptr);
  KtData cell = Cell(KI_TYPE_INTERFACE);
  cell.value.ptr = inner;
  EXPECT_EQ(KiShaderSetArg(inner, "render style", &cell), KI_STATUS_BAD_ARGUMENT);
  velum_test::StoreArg(inner, "render style", cell);
  velum_test::StoreArg(Style(), "render style", cell);  // a link into a loop is refused too
  EXPECT_EQ(KiRenderStyleExecute(Style()) & KI_STATUS_REFUSED, KI_STATUS_REFUSED);
  EXPECT_EQ(KvInterfaceGetGlobalStatus(), 0u) << "taken by the outermost call";
  KtData after{}, glossy_after{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &after), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_GLOSSY_OPTION, &glossy_after), 0u);
  EXPECT_EQ(after.value.n32, before.value.n32);
  EXPECT_EQ(glossy_after.value.n32, glossy.value.n32);
  cell.value.ptr = nullptr;
  KiShaderSetArg(Style(), "render style", &cell);
  KiShaderSetArg(inner, "render style", &cell);
  KiShaderDestroy(inner);
}

// ---- against brute force ----

// The box small, every gathered point sampling its own hemisphere when
// brute: updates off (0xA30064 off, nothing stored at render time) and
// more interpolation samples than the cache can hold, so no look-up is
// ever trusted. A brute render of many rays is the reference; the RMS
// error of a picture is that of its indirect light (direct light is the
// same in every render).
// ---- ambient occlusion beside a wall ----

// The harmonic mean distance a cosine-weighted hemisphere over a floor
// point sees at x from a long wall h high, distances clamped at the
// cache's infinity D (escaped rays count as D): H = 1 / E[1/d]. With
// s = sin(theta) the inner integral is closed (the wall is reached where
// s >= x / sqrt(x^2 + h^2 a^2), a = |sin phi|, and nearer than D where
// s >= x / (a D)); phi runs over the half facing the wall.
double WallHarmonicMean(double x, double h, double D) {
  constexpr int kSteps = 20000;
  double w = 0;
  for (int i = 0; i < kSteps; ++i) {
    const double a = std::sin(M_PI * (i + 0.5) / kSteps);  // |sin phi| over (pi, 2 pi)
    const double m = std::max(x / std::sqrt(x * x + h * h * a * a), x / (a * D));
    if (m >= 1) continue;
    auto F = [&](double s) { return a * s * s * s / (3 * x) - s * s / (2 * D); };
    w += (F(1) - F(m)) / kSteps;  // (1 / pi) dphi
  }
  return 1 / (1 / D + w);
}

// A floor of albedo rho beside a black wall, no light but the ambient
// occlusion colour (intensity 1, white): every floor pixel is rho times
// the handler's factor at the sample's harmonic mean over the infinity.
// Along the floor from 0.1 h to 2 h the picture follows the curve at the
// closed-form harmonic mean within 2/255; past the shadow factor it is
// rho itself. Every pixel samples its own hemisphere (the cache's
// updates off), so what is checked is the distance each sample measures
// and the factor the light source adds, not interpolation.
TEST_F(FinalGatherRenderTest, AmbientOcclusionBesideAWallFollowsTheHandlersCurve) {
  constexpr double kWall = 1, kInfinity = 20;
  // The closed form against the integral of wall_harmonic_mean.py.
  const double kScript[][2] = {{0.1, 0.469805}, {0.5, 2.661620}, {1.0, 6.721282}, {2.0, 14.581155}};
  for (const auto &c : kScript) ASSERT_NEAR(WallHarmonicMean(c[0], kWall, kInfinity), c[1], 1e-4 * c[1]) << c[0];

  constexpr float kRho = 0.8f;
  const float floor_colour[3] = {kRho, kRho, kRho}, black[3] = {0, 0, 0};
  const float wall_low[3] = {-60, 0, -0.5f}, wall_high[3] = {60, float(kWall), 0};
  Add(pov::Ground(60, 4), floor_colour);
  Add(pov::Oriented(pov::Box(wall_low, wall_high), false), black);
  const float lamp[3] = {0, 5, 5}, low[3] = {-60, 0, -60}, high[3] = {60, 1, 60};
  Light(lamp, 0, low, high);
  const pov::Camera camera = {{0, 2.5f, 3.2f}, {0, 0, 1.2f}, 50, 40, 40};
  Camera(camera, true);
  constexpr KtNat32 kFirst = 18, kLast = 21;  // the columns rendered: the wall is the same along it
  const KtNat32 columns[4] = {kFirst, kLast, 0, camera.height - 1};
  ASSERT_EQ(KiViewSetSubImage(KiViewGet(), columns), 0u);

  KtShader ao = KiInterfaceCreate("ambient occlusion");
  ASSERT_NE(ao, nullptr);
  KtData contrast = Cell(KI_TYPE_FLOAT);
  contrast.value.f32 = 0.4f;  // darkening up to 0.4: a sample's noise on H moves a pixel by well under a step
  ASSERT_EQ(KiShaderSetArg(ao, "contrast", &contrast), 0u);
  KiShaderReset(ao);
  KtData cell{};
  ASSERT_EQ(KiShaderGetArg(ao, "interface data", &cell), 0u);
  auto *handler = static_cast<aoColourHandler *>(cell.value.ptr);
  ASSERT_NE(handler, nullptr);
  KtData interface = Cell(KI_TYPE_INTERFACE);
  interface.value.ptr = ao;
  ASSERT_EQ(KiShaderSetArg(Style(), "ambient occlusion parameters", &interface), 0u);
  SetArg(Style(), "global lighting components", KI_TYPE_BITFIELD, 0x270 | 0x80);
  KtData length = Cell(KI_TYPE_FLOAT);
  length.value.f32 = float(kInfinity);
  ASSERT_EQ(KiShaderSetArg(Gathering(), "maximum ray length", &length), 0u);
  SetArg(Gathering(), "number of rays", KI_TYPE_NAT32, 1000);
  SetArg(Gathering(), "disable cache update", KI_TYPE_BOOLEAN, 1);
  KvShaderGetData(Gathering())->uniforms[2].value.n32 = 0xFFFFFFFFu;  // interpolation samples, more than any look-up finds
  Picture picture;
  const KtStatus rendered = Render(true, &picture);
  ASSERT_EQ(rendered, 0u);

  // Each row's span of the floor, from the points along it that project into the row.
  std::vector<double> near(camera.height, 1e9), far(camera.height, -1e9);
  for (double x = 0.02; x < 6; x += 0.0005) {
    const KtPoint p = {0.0f, 0, KtFloat(x)};
    KtInt32 pixel[2];
    if (KiViewProjectWorldToImage(p, pixel) != KI_STATUS_OK || pixel[1] < 0 || pixel[1] >= KtInt32(camera.height))
      continue;
    near[size_t(pixel[1])] = std::min(near[size_t(pixel[1])], x), far[size_t(pixel[1])] = std::max(far[size_t(pixel[1])], x);
  }
  auto factor = [&](double x) {
    return double(KvColourHandlerScaleFactor(handler, KtFloat(WallHarmonicMean(x, kWall, kInfinity) / kInfinity)));
  };
  int rows = 0;
  double darkest = 1, brightest = 0;
  for (KtNat32 y = 0; y < camera.height; ++y) {
    if (near[y] > far[y] || near[y] < 0.1 || far[y] > 2) continue;
    ++rows;
    const double expected = kRho * (factor(near[y]) + factor(far[y])) / 2;  // corner rays at the row's two edges
    for (KtNat32 x = kFirst; x <= kLast; ++x) {
      const float *c = &picture[3 * (size_t(y) * camera.width + x)];
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(c[k], expected, 2.0 / 255) << "row " << y << ", the floor " << near[y] << " to " << far[y] << " from the wall";
      darkest = std::min(darkest, double(c[0])), brightest = std::max(brightest, double(c[0]));
    }
  }
  EXPECT_GE(rows, 8);
  EXPECT_LT(darkest, kRho * 0.7) << "the darkening reaches most of the contrast next to the wall";
  EXPECT_GT(brightest, kRho * 0.95);
  interface.value.ptr = nullptr;
  EXPECT_EQ(KiShaderSetArg(Style(), "ambient occlusion parameters", &interface), 0u);
  KiShaderDestroy(ao);
}

class FinalGatherBruteForceTest : public FinalGatherBoxTest {
 protected:
  void SetUp() override {
    FinalGatherRenderTest::SetUp();
    const float lamp[3] = {0, 0.2f, 0};  // off the ceiling: no hot spot for rare gather rays to find
    Box(lamp);
    pov::Camera small = kBoxCamera;
    small.width = 8, small.height = 6;
    Camera(small, true);  // errors below a byte's step
  }
  void Brute(bool on) {
    SetArg(Gathering(), "disable cache update", KI_TYPE_BOOLEAN, on ? 1 : 0);
    KvShaderGetData(Gathering())->uniforms[2].value.n32 = on ? 0xFFFFFFFFu : 1;  // interpolation samples, more than any look-up finds
  }
  Picture RenderWith(KtNat32 rays, bool reset = true) {
    SetArg(Gathering(), "number of rays", KI_TYPE_NAT32, rays);
    SetArg(Gathering(), "reset cache", KI_TYPE_BOOLEAN, reset ? 1 : 0);
    Picture p;
    EXPECT_EQ(Render(true, &p), 0u) << rays;
    return p;
  }
  static double Rms(const Picture &a, const Picture &b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += double(a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / double(a.size()));
  }
#if VELUM_TEST_ASAN || VELUM_TEST_TSAN
  static constexpr bool kSmall = true;
#else
  static constexpr bool kSmall = false;
#endif
};

// Brute force converges as 1/sqrt(rays): a log-log slope of -0.5 from 64
// to 1024 rays. Errors are against the converged picture, the mean of
// kRuns brute renders of many rays, whose own noise (their spread over
// kRuns) is taken out of each squared error; each error is the mean of
// kRuns renders (each draws its own rays): one render's squared error over
// these 48 pixels scatters so much that on 9 of 16 other random streams
// the slope of single renders left its band. The cache's error falls with
// its rays and at its defaults is below 2/255 RMS (at this size its
// samples' own noise outweighs their interpolation: the error's fall with
// the maximum error is the cache test's); 1 and 4 threads sample in
// another order but as well.
TEST_F(FinalGatherBruteForceTest, TheCacheConvergesOnBruteForce) {
  if (kSmall) {  // the sanitizers' run: the paths, brute and cached on 4 threads, without the statistics
    KtData threads = Cell(KI_TYPE_INT32);
    threads.value.i32 = 4;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
    Brute(true);
    const Picture brute = RenderWith(64);
    Brute(false);
    const Picture cached = RenderWith(30);
    EXPECT_LT(Rms(brute, cached), 0.1);
    return;
  }
  Brute(true);
  constexpr int kRuns = 8;
  std::vector<Picture> runs;
  for (int r = 0; r < kRuns; ++r) runs.push_back(RenderWith(2048));
  Picture reference(runs[0].size(), 0.0f);
  for (const Picture &run : runs)
    for (size_t i = 0; i < reference.size(); ++i) reference[i] += run[i] / kRuns;
  double noise = 0;
  for (const Picture &run : runs) noise += std::pow(Rms(run, reference), 2) / (kRuns - 1) / kRuns;
  ASSERT_GT(noise, 0) << "the brute renders drew the same rays";
  auto error = [&](KtNat32 rays, int renders) {
    double squared = 0;
    for (int r = 0; r < renders; ++r) squared += std::pow(Rms(RenderWith(rays), reference), 2) / renders;
    return std::sqrt(std::max(squared - noise, 0.0));
  };
  const KtNat32 few = 64, many = 1024;
  const double e_few = error(few, kRuns), e_mid = error(4 * few, kRuns), e_many = error(many, kRuns);
  const double slope = std::log(e_many / e_few) / std::log(double(many) / few);
  EXPECT_GT(e_few, e_mid);
  EXPECT_GT(e_mid, e_many);
  EXPECT_NEAR(slope, -0.5, 0.1) << "brute force RMS " << e_few * 255 << ", " << e_mid * 255 << ", " << e_many * 255;
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(Cache()) > 0, true) << "the fill stores, the render does not";

  Brute(false);
  double last = 1e30;
  for (KtNat32 rays : {30u, 120u, 500u}) {
    const double e = error(rays, kRuns);
    EXPECT_LT(e, last) << rays << " rays";
    last = e;
  }
  EXPECT_LT(last, 2.0 / 255) << "at the defaults";
  KtData threads = Cell(KI_TYPE_INT32);
  threads.value.i32 = 4;
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
  const double e_four = error(500, kRuns);
  EXPECT_NEAR(e_four, last, 0.1 * last) << "4 threads against 1";
}

// With the cache's updates off, a point the cache cannot answer draws its
// rays from the point and the image alone: an image is the same to the
// bit on one thread and farmed on four in stripes of one row, and the
// next image draws others (each thread's own generator gave each farm
// its own picture).
TEST_F(FinalGatherBruteForceTest, SamplesTheCacheDoesNotKeepAreTheSameOnAnyThread) {
  Brute(true);
  const KtNat32 image = Cache()->images;
  const Picture alone = RenderWith(64);
  for (KtInt32 threads : {4, 2}) {
    SCOPED_TRACE(threads);
    KtData d = Cell(KI_TYPE_INT32);
    d.value.i32 = threads;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &d), 0u);
    KtData rows = Cell(KI_TYPE_NAT32);
    rows.value.n32 = 1;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, &rows), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_MIN_STRIPE, &rows), 0u);
    Cache()->images = image;  // the same image again
    EXPECT_TRUE(RenderWith(64) == alone) << "the farmed image differs";
  }
  const Picture next = RenderWith(64);
  EXPECT_FALSE(next == alone) << "the next image drew the same rays";
  EXPECT_LT(Rms(next, alone), 0.02) << "but the same picture within its noise";
}

// ---- "debug final gather" ----

KtData PixelOf(KtScreenBuffer b, KtNat32 x, KtNat32 y) {
  KtData c{};
  EXPECT_EQ(KiScreenBufferGetPixel(b, KI_SCREEN_BUFFER_RGB, x, y, &c), 0u);
  return c;
}

// The post-process draws the points its store recorded, render points over
// initialisation points, in a half-open sub-image (a point on the last
// column or row, or past it, is not drawn; a negative one lands on 0),
// also after the store's owner let go of it: the display holds its own
// reference until it is destroyed.
TEST_F(FinalGatherRenderTest, DebugFinalGatherDrawsItsStoreAfterTheOwnerLetGo) {
  Camera({{0, 0, 5}, {0, 0, 0}, 40, 10, 8});
  KtICFGObject *o = KvICFGObjectInit();
  ASSERT_NE(o, nullptr);
  KtICLightSourceData *d = kv_ic_plug_data(o->irradiance);
  ASSERT_NE(d, nullptr);
  d->debug = kv_ic_debug_store_create();
  ASSERT_NE(d->debug, nullptr);
  const struct {
    float x, y;
    int list;
  } points[] = {{0, 0, 0}, {0.5f, 0.5f, 0}, {0.9f, 0.25f, 0}, {0.25f, 0.875f, 0}, {0.5f, 0.5f, 1}, {-0.3f, 0.25f, 1}};
  for (const auto &p : points) ASSERT_EQ(kv_ic_debug_store_add_point(d->debug, p.x, p.y, p.list), 0u);
  KtShader show = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "debug final gather");
  ASSERT_NE(show, nullptr);
  ASSERT_EQ(KvICFGObjectInitialiseShowCache(o, show), 0u);
  ASSERT_EQ(KvICFGObjectInitialiseShowCache(o, show), 0u);  // again: still one reference each
  ASSERT_EQ(kv_ic_debug_store_destroy(d->debug), 0u);  // the owner lets go, as a postrender does
  d->debug = nullptr;
  KtShaderRef list = KiShaderReferenceCreate(show);
  ASSERT_EQ(KiPostprocessListSet(list), 0u);
  EXPECT_FALSE(KI_FAILED(KiExecute(KI_EXECUTE_POSTPROCESS)));
  KiPostprocessListSet(nullptr);
  const float init[3] = {0, 1, 0.5f}, render[3] = {1, 0, 0};
  const std::pair<std::pair<KtNat32, KtNat32>, const float *> drawn[] = {
      {{0, 0}, init}, {{5, 4}, render}, {{2, 7}, nullptr}, {{9, 2}, nullptr}, {{0, 2}, render}};
  for (const auto &[at, colour] : drawn) {
    const KtData c = PixelOf(buffer_, at.first, at.second);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c.value.f[k], colour ? colour[k] : 0.0f) << at.first << "," << at.second;
  }
  int coloured = 0;
  for (KtNat32 y = 0; y < 8; ++y)
    for (KtNat32 x = 0; x < 10; ++x) {
      const KtData c = PixelOf(buffer_, x, y);
      coloured += c.value.f[0] + c.value.f[1] + c.value.f[2] > 0;
    }
  EXPECT_EQ(coloured, 3);
  EXPECT_EQ(KiShaderReferenceDestroy(list, 1), 0u);  // the last reference goes with the display
  EXPECT_EQ(KvICFGObjectTerm(o), 0u);
}

// ---- the controller, the adaptors, the on-set call-back ----

KtNat32 NatArg(KtShader s, const char *name) {
  KtData d{};
  EXPECT_EQ(KiShaderGetArg(s, name, &d), 0u) << name;
  return d.value.n32;
}

// Both shaders: an instance older than 0x7080300 with old dome-light bits
// 0x2 or 0xA ends with 0x70 or 0x78 and global components 0x270 or 0x278;
// setting the global components to 0x82 stores 0x2F0. The controller owns
// a final-gather object whose specular flag follows "specular term", and
// its prerender and postrender put the blurred-shader switch back.
TEST_F(FinalGatherRenderTest, ControllerAdaptorsAndTheComponentsShortForm) {
  KtShader controller = KiInterfaceCreate("final gather controller");
  ASSERT_NE(controller, nullptr);
  using Adaptor = KtStatus (*)(KtShaderData *) noexcept;
  const struct {
    KtShader shader;
    Adaptor a78, a79;
    KtNat32 dome, old_dome, global;
  } shaders[] = {{Style(), ki_adaptor_function_final_gather_interface_78r, ki_adaptor_function_final_gather_interface_79r,
                  9, 14, 6},
                 {controller, ki_adaptor_function_final_gather_controller_interface_78r,
                  ki_adaptor_function_final_gather_controller_interface_79r, 8, 14, 6}};
  for (const auto &c : shaders)
    for (const auto &[old_bits, dome, global] : {std::tuple{0x2u, 0x70u, 0x270u}, {0xAu, 0x78u, 0x278u}}) {
      KtShaderData *d = KvShaderGetData(c.shader);
      ASSERT_NE(d, nullptr);
      d->args[c.old_dome].value.n32 = old_bits;
      EXPECT_EQ(c.a78(d), 0u);
      EXPECT_EQ(c.a79(d), 0u);
      EXPECT_EQ(d->args[c.dome].value.n32, dome);
      EXPECT_EQ(d->args[c.global].value.n32, global);
    }
  SetArg(Style(), "global lighting components", KI_TYPE_BITFIELD, 0x82);
  EXPECT_EQ(NatArg(Style(), "global lighting components"), 0x2F0u);
  SetArg(controller, "global lighting components", KI_TYPE_BITFIELD, 0x82);
  EXPECT_EQ(NatArg(controller, "global lighting components"), 0x2F0u);

  KtData cell{};
  ASSERT_EQ(KiShaderGetArg(controller, "interface data", &cell), 0u);
  auto *object = static_cast<KtICFGObject *>(cell.value.ptr);
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(KiShaderReset(controller), 0u);
  EXPECT_EQ(object->specular_enabled, 1);
  EXPECT_EQ(NatArg(static_cast<KtShader>(KiShaderGetArg(controller, "specular term", &cell) == 0 ? cell.value.ptr
                                                                                                  : nullptr),
                   "evaluate specular"),
            1u);
  KtShader term = static_cast<KtShader>(cell.value.ptr);
  KtData none = Cell(KI_TYPE_INTERFACE);
  ASSERT_EQ(KiShaderSetArg(controller, "specular term", &none), 0u);
  ASSERT_EQ(KiShaderReset(controller), 0u);
  EXPECT_EQ(object->specular_enabled, 0) << "no specular term: no specular gather";
  // The blurred-shader switch: off for 2, back afterwards.
  KtData glossy{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_GLOSSY_OPTION, &glossy), 0u);
  ASSERT_EQ(glossy.value.n32, 1u);
  SetArg(controller, "enabled for blurred shaders", KI_TYPE_ENUM, 2);
  ASSERT_EQ(KiShaderPrerender(controller), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_GLOSSY_OPTION, &glossy), 0u);
  EXPECT_EQ(glossy.value.n32, 0u);
  ASSERT_EQ(KiShaderPostrender(controller), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_GLOSSY_OPTION, &glossy), 0u);
  EXPECT_EQ(glossy.value.n32, 1u);
  KiShaderDestroy(term);  // taken out of the controller, so no longer its to destroy
  EXPECT_EQ(KiShaderDestroy(controller), 0u);
}

}  // namespace
