// Shadows of the point, spot and distant lights (and the Amber library's
// sun, placed along the distant light's direction) in whole frames of the
// full ray tracer: a box floating over a ground plane, lit by one light
// and a little ambient light; and the same box's shadow kept alone by a
// "shadow catcher" ground. The shadow the light's shadow map casts is
// compared with the engine's own shadow rays (away from the map's
// penumbra) and with POV-Ray 3.7's hard shadows of the same scene, by the
// overlap (intersection over union) of the shadowed ground; a spot's lit
// ground lies inside its cone. The same frame from one and from eight
// threads is the same picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/shading_material.h"
#include "ki/multi_thread_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_shadows.h"
#include "ki/view.h"
#include "shaders/quartz/standard_params.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace quartz_shadows_test {

namespace pov = velum_test::povray;

constexpr unsigned kWidth = 240, kHeight = 180;
const pov::Camera kCamera = {{0, 6, 5}, {0, 0, 0}, 45, kWidth, kHeight};
const float kGround[3] = {0.8f, 0.8f, 0.8f}, kBox[3] = {0.8f, 0.1f, 0.1f}, kSky[3] = {0, 0, 1};
constexpr float kBoxLow[3] = {-0.7f, 0.5f, -0.7f}, kBoxHigh[3] = {0.7f, 1.3f, 0.7f};
constexpr unsigned kTiles = 5;  // no tile edge under the box's shadow
constexpr double kPi = 3.14159265358979323846;

// One light under test, as both renderers take it.
struct Scene {
  const char *light;
  float location[3], to[3];
  float cone, delta;  // spot
};
const Scene kPoint = {"point", {2, 3.5f, 1.5f}, {0, 0, 0}, 0, 0};
const Scene kSpot = {"spot", {2, 3.5f, 1.5f}, {0, 0, 0}, 64, 2};
const Scene kDistant = {"distant", {8, 14, 6}, {0, 0, 0}, 0, 0};
const Scene kSun = {"sun", {8, 14, 6}, {0, 0, 0}, 0, 0};  // its altitude and azimuth toward `location`

// Where a pixel's centre ray meets the ground y = 0 (false above the horizon).
bool GroundPoint(unsigned x, unsigned y, double out[3]) {
  const pov::Camera &c = kCamera;
  double f[3], up[3] = {0, 1, 0}, r[3], u[3];
  for (int i = 0; i < 3; ++i) f[i] = c.to[i] - c.eye[i];
  const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (double &v : f) v /= fl;
  r[0] = f[1] * up[2] - f[2] * up[1], r[1] = f[2] * up[0] - f[0] * up[2], r[2] = f[0] * up[1] - f[1] * up[0];
  const double rl = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  for (double &v : r) v /= rl;
  u[0] = r[1] * f[2] - r[2] * f[1], u[1] = r[2] * f[0] - r[0] * f[2], u[2] = r[0] * f[1] - r[1] * f[0];
  const double t = std::tan(c.field_of_view / 2 * kPi / 180), aspect = double(c.width) / c.height;
  const double sx = (2 * (x + 0.5) / c.width - 1) * t * aspect, sy = (1 - 2 * (y + 0.5) / c.height) * t;
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = f[i] + sx * r[i] + sy * u[i];
  if (d[1] >= 0) return false;
  const double k = -c.eye[1] / d[1];
  for (int i = 0; i < 3; ++i) out[i] = c.eye[i] + k * d[i];
  return true;
}

// The ground's pixels (grey; the box is red, the sky blue) away from its
// silhouettes, and which of them are dark: below the middle of the
// ground's range of brightness.
struct Masks {
  std::vector<char> ground, dark;
};
Masks Classify(const pov::Picture &p) {
  Masks m{std::vector<char>(size_t(p.width) * p.height), std::vector<char>(size_t(p.width) * p.height)};
  std::vector<int> levels;
  for (size_t i = 0; i < m.ground.size(); ++i) {
    const int r = p.rgb[3 * i], g = p.rgb[3 * i + 1], b = p.rgb[3 * i + 2];
    m.ground[i] = std::abs(r - g) <= 12 && std::abs(g - b) <= 12;
  }
  std::vector<char> inner(m.ground.size());
  for (unsigned y = 1; y + 1 < p.height; ++y)
    for (unsigned x = 1; x + 1 < p.width; ++x) {
      const size_t i = size_t(y) * p.width + x;
      inner[i] = m.ground[i] && m.ground[i - 1] && m.ground[i + 1] && m.ground[i - p.width] && m.ground[i + p.width];
      if (inner[i]) levels.push_back(p.rgb[3 * i + 1]);
    }
  m.ground.swap(inner);
  if (levels.empty()) return m;
  std::sort(levels.begin(), levels.end());
  const int low = levels[levels.size() / 50], high = levels[levels.size() - 1 - levels.size() / 50];
  const int middle = (low + high) / 2;
  for (size_t i = 0; i < m.ground.size(); ++i) m.dark[i] = m.ground[i] && p.rgb[3 * i + 1] < middle;
  return m;
}

// Intersection over union of two dark masks over the pixels both call
// ground and `keep` accepts.
template <class Keep>
double Overlap(const Masks &a, const Masks &b, Keep keep) {
  size_t both = 0, either = 0;
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth; ++x) {
      const size_t i = size_t(y) * kWidth + x;
      if (!a.ground[i] || !b.ground[i] || !keep(x, y)) continue;
      both += a.dark[i] && b.dark[i];
      either += a.dark[i] || b.dark[i];
    }
  return either ? double(both) / double(either) : 1.0;
}

// Whether every pixel within reach of (x, y) is as dark as it is.
bool AwayFromEdge(const Masks &m, unsigned x, unsigned y, int reach) {
  const bool here = m.dark[size_t(y) * kWidth + x];
  for (int v = int(y) - reach; v <= int(y) + reach; ++v)
    for (int u = int(x) - reach; u <= int(x) + reach; ++u) {
      if (u < 0 || v < 0 || u >= int(kWidth) || v >= int(kHeight)) continue;
      const size_t j = size_t(v) * kWidth + size_t(u);
      if (m.ground[j] && m.dark[j] != here) return false;
    }
  return true;
}

// The angle of a ground point off the spot's axis, in degrees.
double OffAxis(const Scene &s, const double at[3]) {
  double a[3], v[3];
  for (int i = 0; i < 3; ++i) a[i] = s.to[i] - s.location[i], v[i] = at[i] - s.location[i];
  const double c = (a[0] * v[0] + a[1] * v[1] + a[2] * v[2]) /
                   std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  return std::acos(std::min(1.0, c)) * 180 / kPi;
}

class LightShadowsTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    quartz_test::EnsureStandardParams();
    for (const pov::Mesh &mesh : {pov::Ground(3, kTiles), pov::Box(kBoxLow, kBoxHigh)}) {
      KtPrim prim = pov::MeshPrimitive(mesh);
      KtMaterial m = KiMaterialCreate();
      ASSERT_NE(prim, nullptr);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
      EXPECT_EQ(KiMaterialSetColour(m, list_ ? kBox : kGround), 0u);
      EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
      EXPECT_EQ(KiPrimitiveSetMaterial(prim, m), 0u);
      KiMaterialDestroy(m);
      (list_ ? box_ : ground_) = prim;
      list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(prim));
    }
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    sky_ = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(sky_, nullptr);
    KtData blue = kv_cell_triple(KI_TYPE_COLOUR, kSky[0], kSky[1], kSky[2]);
    EXPECT_EQ(KiShaderSetArg(sky_, "colour", &blue), 0u);
    EXPECT_EQ(KiBackgroundSet(sky_), 0u);
  }
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 1);
    if (lights_) KiLightListDestroyShadows(lights_);
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    KiBackgroundSet(nullptr);
    if (sky_) KiShaderDestroy(sky_);
    for (KtShader s : held_) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  static void Set(KtShader s, const char *name, KtData v) { EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }

  // The light of the setup casting shadows by a map of that resolution
  // (0: by shadow rays), with a dim ambient light, as the light list; the
  // maps made as a render prepares them.
  void Lights(const Scene &s, KtInt32 resolution, bool ambient = true) {
    std::vector<KtShader> made;
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, s.light);
    ASSERT_NE(light, nullptr);
    if (std::string(s.light) == "sun") {  // over a y-up frame, north -z
      double d[3];
      for (int i = 0; i < 3; ++i) d[i] = s.location[i] - s.to[i];
      const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      Set(light, "north", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, -1));
      Set(light, "up", kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0));
      Set(light, "altitude", kv_cell_float(KtFloat(std::asin(d[1] / n) * 180 / kPi)));
      Set(light, "azimuth", kv_cell_float(KtFloat(std::atan2(d[0], -d[2]) * 180 / kPi)));
    } else {
      Set(light, "location", kv_cell_triple(KI_TYPE_POINT, s.location[0], s.location[1], s.location[2]));
      if (std::string(s.light) != "point") Set(light, "to", kv_cell_triple(KI_TYPE_POINT, s.to[0], s.to[1], s.to[2]));
    }
    if (s.cone > 0) {
      Set(light, "cone angle", kv_cell_float(s.cone));
      Set(light, "cone delta angle", kv_cell_float(s.delta));
      Set(light, "beam distribution", kv_cell_float(0));
    }
    Set(light, "shadows", kv_cell_boolean(1));
    Set(light, "shadow resolution", kv_cell_int32(resolution));
    made.push_back(light);
    if (ambient) {
      KtShader a = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
      ASSERT_NE(a, nullptr);
      Set(a, "intensity", kv_cell_float(2.5f));  // times the matte's ambient factor 0.1
      made.push_back(a);
    }
    Replace(made);
  }
  void Replace(const std::vector<KtShader> &lights) {
    if (lights_) {
      KiLightListDestroyShadows(lights_);
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(lights_, 1);
    }
    lights_ = KiShaderListCreate(KtNat32(lights.size()), const_cast<KtShader *>(lights.data()));
    ASSERT_EQ(KiLightListSet(lights_), 0u);
    ASSERT_FALSE(KI_FAILED(KiLightListCreateShadows(lights_)));
  }
  static void Control(KtNat32 id, KtData v) { ASSERT_EQ(KiControlSet(id, &v), 0u) << std::hex << id; }

  // Ours into an image in memory: the frame on that many workers (-2: on
  // this thread alone), corner rays only.
  static void Render(KtInt32 threads, pov::Picture *out) { ASSERT_EQ(pov::RenderFullTracer(kCamera, threads, out), 0u); }

  // POV-Ray's picture of the scene under the setup's light with hard
  // shadows; false (and the test skipped) without POV-Ray.
  // The ground's finish may be given, and the box may cast no shadow.
  static bool RenderPov(const Scene &s, pov::Picture *out,
                        const std::string &ground_finish = "finish { ambient 0.2 diffuse 0.8 }", bool box_casts = true) {
    if (!*VELUM_POVRAY || access(VELUM_POVRAY, X_OK) != 0) return false;
    std::ostringstream p;
    p << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 ambient_light 1 }\n";
    pov::WriteCamera(p, kCamera);
    p << "background { rgb <" << kSky[0] << "," << kSky[1] << "," << kSky[2] << "> }\n";
    const std::string finish = "finish { ambient 0.2 diffuse 0.8 }";
    pov::WriteMesh(p, pov::Ground(3, kTiles), kGround, ground_finish);
    pov::WriteMesh(p, pov::Box(kBoxLow, kBoxHigh), kBox, box_casts ? finish : finish + " no_shadow");
    const std::string at = "<" + std::to_string(s.location[0]) + "," + std::to_string(s.location[1]) + "," +
                           std::to_string(s.location[2]) + ">";
    const std::string to = "<" + std::to_string(s.to[0]) + "," + std::to_string(s.to[1]) + "," +
                           std::to_string(s.to[2]) + ">";
    p << "light_source { " << at << " color rgb 1";
    if (std::string(s.light) == "spot")
      p << " spotlight point_at " << to << " radius " << s.cone / 2 - s.delta << " falloff " << s.cone / 2
        << " tightness 0";
    if (std::string(s.light) == "distant" || std::string(s.light) == "sun") p << " parallel point_at " << to;
    p << " }\n";
    std::string why;
    EXPECT_TRUE(pov::RenderPov(VELUM_POVRAY, p.str(), kWidth, kHeight, out, &why)) << why;
    return out->width == kWidth && out->height == kHeight;
  }

  KtPrimRef list_ = nullptr;
  KtPrim ground_ = nullptr, box_ = nullptr;
  std::vector<KtShader> held_;  // parts the scene's shaders hold, destroyed after them
  KtShaderRef lights_ = nullptr;
  KtShader sky_ = nullptr;
};

// The ground a spot's shadow falls on is judged inside its inner cone,
// where both renderers light it fully; the others' anywhere.
auto Judged(const Scene &s) {
  return [&s](unsigned x, unsigned y) {
    double at[3];
    if (!GroundPoint(x, y, at)) return false;
    return s.cone <= 0 || OffAxis(s, at) < s.cone / 2 - s.delta - 1;
  };
}

class EachLight : public LightShadowsTest, public ::testing::WithParamInterface<const Scene *> {};

// The map's shadow is the shadow rays' shadow away from the map's
// penumbra, and POV-Ray's; a spot lights nothing outside its cone.
TEST_P(EachLight, MappedShadowsMatchRayTracedAndPovRayShadows) {
  const Scene &s = *GetParam();
  pov::Picture mapped, traced, peer;
  Lights(s, 512);
  auto *record = static_cast<KtGenericLight *>(KiShaderGetData(lights_->next->shader));
  ASSERT_NE(record, nullptr);
  const auto *map = static_cast<const KtShadowMap *>(record->shadow_map);
  ASSERT_NE(map, nullptr) << "the map made before the frame";
  EXPECT_EQ(map->valid, 1);
  EXPECT_EQ(map->kind, std::string(s.light) == "point"  ? KI_SHADOW_MAP_OMNI
                       : std::string(s.light) == "spot" ? KI_SHADOW_MAP_SPOT
                                                        : KI_SHADOW_MAP_ORTHOGRAPHIC);
  Render(-2, &mapped);
  Lights(s, 0);
  EXPECT_EQ(static_cast<KtGenericLight *>(KiShaderGetData(lights_->next->shader))->shadow_map, nullptr);
  Render(-2, &traced);
  const Masks m = Classify(mapped), t = Classify(traced);
  const auto judged = Judged(s);
  size_t shadowed = 0;
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth; ++x) shadowed += t.dark[size_t(y) * kWidth + x] && judged(x, y);
  ASSERT_GT(shadowed, 200u) << "a shadow to compare";
  EXPECT_GE(Overlap(m, t, [&](unsigned x, unsigned y) { return judged(x, y) && AwayFromEdge(t, x, y, 2); }), 0.97);
  if (s.cone > 0) {
    for (unsigned y = 0; y < kHeight; ++y)
      for (unsigned x = 0; x < kWidth; ++x) {
        const size_t i = size_t(y) * kWidth + x;
        double at[3];
        if (!m.ground[i] || m.dark[i] || !GroundPoint(x, y, at)) continue;
        EXPECT_LE(OffAxis(s, at), s.cone / 2 + 0.5) << "lit outside the cone at " << x << ", " << y;
      }
  }
  if (!RenderPov(s, &peer)) GTEST_SKIP() << "povray (POV-Ray 3.7) is not installed: no peer to compare with";
  // POV-Ray samples pixel centres, the full tracer pixel corners: the
  // pixels next to its shadow's edge may go either way.
  const Masks p = Classify(peer);
  const auto inside = [&](unsigned x, unsigned y) { return judged(x, y) && AwayFromEdge(p, x, y, 1); };
  EXPECT_GE(Overlap(m, p, inside), 0.95) << "against POV-Ray";
  EXPECT_GE(Overlap(t, p, inside), 0.98) << "shadow rays against POV-Ray";
}

INSTANTIATE_TEST_SUITE_P(Lights, EachLight, ::testing::Values(&kPoint, &kSpot, &kDistant, &kSun),
                         [](const auto &info) { return std::string(info.param->light); });

// Shading farmed out to eight workers gives the picture one thread gives,
// under the distant light's shadow rays and under the eye light. (A
// map's filter jitters by thread, so mapped shadows are left out.) The
// workers' diagnostics are recorded, not printed: the farmer would hand
// their text to the driver while other workers still copy its context.
TEST_F(LightShadowsTest, ThreadsRenderTheSamePicture) {
  velum_test::DiagnosticRecorder quiet;
  for (bool eye : {false, true}) {
    SCOPED_TRACE(eye ? "eye" : "distant");
    if (eye) {
      KtShader e = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "eye");
      ASSERT_NE(e, nullptr);
      Replace({e});
    } else {
      Lights(kDistant, 0);
    }
    pov::Picture one, eight;
    Render(1, &one);
    Render(8, &eight);
    size_t lit = 0;
    for (unsigned char c : one.rgb) lit += c > 40;
    EXPECT_GT(lit, one.rgb.size() / 4) << "a lit picture";
    EXPECT_TRUE(one.rgb == eight.rgb);
  }
}

// All five lights at once, the point and spot lights shadowed by maps and
// the distant light by shadow rays, into a picture kept in the test
// folder; each light adds light of its own where it reaches.
TEST_F(LightShadowsTest, FiveLightsLightOneScene) {
  std::vector<KtShader> five;
  for (const char *name : {"ambient", "eye", "distant", "spot", "point"}) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    ASSERT_NE(s, nullptr) << name;
    five.push_back(s);
  }
  Set(five[0], "intensity", kv_cell_float(0.15f));
  Set(five[1], "intensity", kv_cell_float(0.2f));
  Set(five[2], "location", kv_cell_triple(KI_TYPE_POINT, -6, 16, 4));
  Set(five[2], "intensity", kv_cell_float(0.35f));
  Set(five[2], "shadows", kv_cell_boolean(1));
  Set(five[2], "shadow resolution", kv_cell_int32(0));
  Set(five[3], "location", kv_cell_triple(KI_TYPE_POINT, 1.5f, 4, 1));
  Set(five[3], "to", kv_cell_triple(KI_TYPE_POINT, 0.8f, 0, 0.8f));
  Set(five[3], "colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 0.85f, 0.4f));
  Set(five[3], "shadows", kv_cell_boolean(1));
  Set(five[3], "shadow resolution", kv_cell_int32(512));
  Set(five[4], "location", kv_cell_triple(KI_TYPE_POINT, -1.5f, 2.5f, 2));
  Set(five[4], "colour", kv_cell_triple(KI_TYPE_COLOUR, 0.4f, 0.6f, 1));
  Set(five[4], "intensity", kv_cell_float(0.5f));
  Set(five[4], "shadows", kv_cell_boolean(1));
  Set(five[4], "shadow resolution", kv_cell_int32(256));
  Replace(five);
  pov::Picture all;
  Render(-2, &all);
  const std::string path = testing::TempDir() + "quartz_five_lights.ppm";
  ASSERT_TRUE(pov::WritePpm(path, all));
  std::printf("five lights: %s\n", path.c_str());
  // The spot's warm pool near (0.8, 0, 0.8) against the ground far from it.
  auto pixel = [&](double gx, double gz) {
    for (unsigned y = 0; y < kHeight; ++y)
      for (unsigned x = 0; x < kWidth; ++x) {
        double at[3];
        if (GroundPoint(x, y, at) && std::fabs(at[0] - gx) < 0.05 && std::fabs(at[2] - gz) < 0.05)
          return std::array<int, 3>{all.rgb[3 * (y * kWidth + x)], all.rgb[3 * (y * kWidth + x) + 1],
                                    all.rgb[3 * (y * kWidth + x) + 2]};
      }
    return std::array<int, 3>{-1, -1, -1};
  };
  const auto pool = pixel(1.3, 1.3), far = pixel(-2.5, 2.5);
  ASSERT_GE(pool[0], 0);
  ASSERT_GE(far[0], 0);
  EXPECT_GT(pool[0], far[0] + 30) << "the spot's pool";
  EXPECT_GT(pool[0], pool[2]) << "of warm light";
}

// A "shadow catcher" ground under the distant light shows the background
// (grey here) times its colour, and where the box's shadow falls that
// times its brightness floor. The floor is set to what POV-Ray's matte
// ground keeps in shadow, its ambient share a / (a + d cos), so the
// darkening matches POV-Ray's own (its ground with and without the box's
// shadow) within 5 %, and the shadow lies where POV-Ray's does.
TEST_F(LightShadowsTest, ACatcherGroundKeepsTheShadowOverTheBackground) {
  const double a = 0.3, d = 0.7, n = std::sqrt(8.0 * 8 + 14 * 14 + 6 * 6), cosine = 14 / n;
  const KtFloat floor_share = KtFloat(a / (a + d * cosine)), grey = 0.9f;
  KtMaterial m = KiPrimitiveGetMaterial(ground_);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "shadow catcher"), 0u);
  KtShader catcher = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
  ASSERT_NE(catcher, nullptr);
  Set(catcher, "shadow brightness", kv_cell_float(floor_share));
  Set(sky_, "colour", kv_cell_triple(KI_TYPE_COLOUR, grey, grey, grey));
  Lights(kDistant, 0, false);
  pov::Picture ours;
  Render(-2, &ours);
  const std::string path = testing::TempDir() + "quartz_shadow_catcher.ppm";
  ASSERT_TRUE(pov::WritePpm(path, ours));
  std::printf("shadow catcher: %s\n", path.c_str());
  // Lit ground: the background times the ground's colour; dark, below the
  // middle of it and its shadow (the grey background past the ground's
  // edges would shift the middle Classify takes).
  const double lit = 255.0 * kGround[1] * grey;
  Masks o = Classify(ours);
  for (size_t i = 0; i < o.dark.size(); ++i) o.dark[i] = o.ground[i] && ours.rgb[3 * i + 1] < lit * (1 + floor_share) / 2;
  const auto judged = Judged(kDistant);
  size_t lit_count = 0;
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth; ++x) {
      const size_t i = size_t(y) * kWidth + x;
      double at[3];
      if (!o.ground[i] || o.dark[i] || !GroundPoint(x, y, at) || std::fabs(at[0]) > 2.9 || std::fabs(at[2]) > 2.9 ||
          !AwayFromEdge(o, x, y, 2))
        continue;
      ++lit_count;
      EXPECT_NEAR(ours.rgb[3 * i + 1], lit, 1.0) << x << ", " << y;
    }
  EXPECT_GT(lit_count, 1000u);
  pov::Picture peer, unshadowed;
  const std::string finish = "finish { ambient " + std::to_string(a) + " diffuse " + std::to_string(d) + " }";
  if (!RenderPov(kDistant, &peer, finish) || !RenderPov(kDistant, &unshadowed, finish, false))
    GTEST_SKIP() << "povray (POV-Ray 3.7) is not installed: no peer to compare with";
  const Masks p = Classify(peer);
  const auto inside = [&](unsigned x, unsigned y) { return judged(x, y) && AwayFromEdge(p, x, y, 1); };
  EXPECT_GE(Overlap(o, p, inside), 0.95) << "the caught shadow against POV-Ray's";
  double ours_sum = 0, peer_sum = 0;
  size_t count = 0;
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth; ++x) {
      const size_t i = size_t(y) * kWidth + x;
      if (!o.dark[i] || !p.dark[i] || !inside(x, y) || !AwayFromEdge(o, x, y, 2) || unshadowed.rgb[3 * i + 1] == 0)
        continue;
      ours_sum += 1 - ours.rgb[3 * i + 1] / lit;
      peer_sum += 1 - double(peer.rgb[3 * i + 1]) / unshadowed.rgb[3 * i + 1];
      ++count;
    }
  ASSERT_GT(count, 200u) << "a shadow to compare";
  std::printf("caught shadow: overlap %.3f, mean darkening %.4f against POV-Ray's %.4f over %zu pixels\n",
              Overlap(o, p, inside), ours_sum / count, peer_sum / count, count);
  EXPECT_NEAR(ours_sum / count, peer_sum / count, 0.05 * peer_sum / count) << "mean darkening";
}

// The catcher's ground and a box bumped by a solid pattern, through
// "colour displacement" given the pattern or "link to colour" over the
// box's own pattern colour, farmed out to eight workers, give the picture
// one thread gives.
TEST_F(LightShadowsTest, ThreadsRenderTheSameCaughtShadowAndBump) {
  velum_test::DiagnosticRecorder quiet;
  KtMaterial ground = KiPrimitiveGetMaterial(ground_), box = KiPrimitiveGetMaterial(box_);
  ASSERT_TRUE(ground && box);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(ground, KI_SHADER_CLASS_REFLECTANCE, "shadow catcher"), 0u);
  Set(KiMaterialGetShader(ground, KI_SHADER_CLASS_REFLECTANCE), "shadow brightness", kv_cell_float(0.3f));
  Set(sky_, "colour", kv_cell_triple(KI_TYPE_COLOUR, 0.9f, 0.9f, 0.9f));
  Lights(kDistant, 0);
  for (const char *bump_name : {"colour displacement", "link to colour"}) {
    SCOPED_TRACE(bump_name);
    const bool linked = std::string(bump_name) == "link to colour";
    ASSERT_EQ(KiMaterialSetShaderByPrototype(box, KI_SHADER_CLASS_DISPLACEMENT, bump_name), 0u);
    KtShader bump = KiMaterialGetShader(box, KI_SHADER_CLASS_DISPLACEMENT);
    ASSERT_NE(bump, nullptr);
    if (linked) {
      ASSERT_EQ(KiMaterialSetShaderByPrototype(box, KI_SHADER_CLASS_COLOUR, "solid polka"), 0u);
    } else {
      KtShader polka = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "solid polka");
      ASSERT_NE(polka, nullptr);
      Set(bump, "colour shader", kv_cell_pointer(KI_TYPE_SHADER, polka));
      held_.push_back(polka);  // held, not owned, by the bump
    }
    Set(bump, "amplitude", kv_cell_float(0.05f));
    pov::Picture one, eight, flat;
    Render(1, &one);
    Render(8, &eight);
    EXPECT_TRUE(one.rgb == eight.rgb);
    Set(bump, "amplitude", kv_cell_float(0));
    Render(1, &flat);
    EXPECT_FALSE(one.rgb == flat.rgb) << "the bump shows";
  }
}

}  // namespace quartz_shadows_test
