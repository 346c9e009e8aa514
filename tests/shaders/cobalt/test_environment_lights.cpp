// The "environment", "simple environment", "simple sky" and "portal"
// lights and the "lighting environment" background through the shader
// database and the lighting core's light records, as a render uses them.
// A constant global map lights a Lambert point of any orientation with pi
// times what the light shows in every direction (the background's pixel);
// a uniform sky lights a wall with half of what it gives the ground (the
// cosine integral over the half of the hemisphere a wall sees). Also the
// argument rules (saturation, the local map, the failure diagnostics) and
// the portal's borrowed references, its ancestors and the geometry's
// expansion mode it must give back.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "cobalt_fixture.h"
#include "ki/cobalt_environment.h"
#include "ki/cobalt_portal.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/shading.h"
#include "ki/shading_environment.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "shaders/cobalt/support/area/area_private.h"
#include "support/diagnostics_support.h"

namespace environment_lights_test {

constexpr double kPi = 3.14159265358979323846;
constexpr KtInt32 kSetupDiagnostic = 106;

class EnvironmentLightsTest : public cobalt_test::CobaltShadersTest {
 protected:
  void TearDown() override {
    for (KtShader s : prepared_) KiShaderAliasPostrender(s, KiLightAliasGetLight(s));
    KiEnvironmentSet(nullptr);
    if (map_) KiEnvironmentDestroy(map_);
    if (image_) KiImageDestroy(image_);
    CobaltShadersTest::TearDown();
  }
  // A constant latitude-longitude map of radiance v, made the global map;
  // coloured, orange to pink pixels about v instead.
  void GlobalMap(KtFloat v, bool coloured = false) {
    image_ = KiHDRIImageCreate();
    ASSERT_NE(image_, nullptr);
    image_->Width = 64, image_->Height = 32;
    ASSERT_FALSE(KI_FAILED(KiImageAllocateData(image_)));
    for (KtNat32 y = 0; y < 32; ++y)
      for (KtNat32 x = 0; x < 64; ++x) {
        const KtFloat p[3] = {v, coloured ? v * 0.25f * (1 + x % 2) : v, coloured ? v * (0.2f + 0.01f * y) : v};
        KiImageSetPixelRGBFloatFast(image_, x, y, p);
      }
    map_ = KiEnvironmentCreateLatitudeLongitude(image_);
    ASSERT_NE(map_, nullptr);
    ASSERT_EQ(KiEnvironmentSet(map_), 0u);
  }
  KtShader Light(const char *name, KtNat32 samples) {
    KtShader s = Make(KI_SHADER_CLASS_LIGHT, name);
    if (s) Set(s, "number of samples", kv_cell_nat32(samples));
    return s;
  }
  // The light record prepared for a render (null when its uniforms failed).
  KtGenericLight *Prepare(KtShader s) {
    EXPECT_EQ(KiShaderReset(s), 0u);
    KtGenericLight *l = KiLightAliasGetLight(s);
    EXPECT_NE(l, nullptr);
    if (!l) return nullptr;
    EXPECT_EQ(KiLightGenericLightInitialise(l), 0u);
    EXPECT_EQ(KiShaderAliasPrerender(s, l), 0u);
    prepared_.push_back(s);
    return l;
  }
  // The green irradiance the light's samples bring to an unshadowed point
  // with that normal; the method's status in *status.
  static double Irradiance(KtGenericLight *l, const KtFloat normal[3], KtStatus *status = nullptr) {
    KtLightContext *context = nullptr;
    EXPECT_EQ(KiLightContextCreate(l, &context), 0u);
    if (!context) return -1;
    static constexpr KtFloat kOrigin[3] = {0, 0, 0};
    EXPECT_EQ(KiLightContextFill(l, nullptr, nullptr, kOrigin, normal, 0, context), 0u);
    context->shadows_wanted = 0;
    auto create = reinterpret_cast<KtLightCreateContextFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
    KtLightContext *cell = context;
    const KtStatus s = create(l, &cell);
    if (status) *status = s;
    double e = 0;
    if (cell && cell->sample) {
      KtLightSample *last = cell->sample, *x = last;
      do {
        x = x->next;
        e += x->colour[1] * x->cosine;
      } while (x != last);
    }
    KiLightContextDestroy(context);
    return e;
  }
  static double Appearance(KtGenericLight *l, const KtFloat d[3]) {
    auto seen = reinterpret_cast<KtLightAppearanceFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_APPEARANCE));
    KtFloat c[3] = {-1, -1, -1};
    EXPECT_EQ(seen(l, 0, d, c), 0u);
    return c[1];
  }
  KtImage *image_ = nullptr;
  KtEnvironment map_ = nullptr;
  std::vector<KtShader> prepared_;
};

TEST_F(EnvironmentLightsTest, AConstantMapLightsEveryOrientationWithPiTimesWhatTheLightShows) {
  GlobalMap(2.0f);
  std::mt19937 random(11);
  std::normal_distribution<float> gauss;
  struct Case {
    const char *name;
    KtNat32 samples;
    double tolerance;  // the normalisation's sampling error at that count
  };
  for (const Case &c : {Case{"environment", 100, 0.1}, Case{"environment", 1000, 0.04}}) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.samples);
    KtShader s = Light(c.name, c.samples);
    SetFloat(s, "intensity", 3.0f);
    KtGenericLight *l = Prepare(s);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->render_data, nullptr);
    const KtFloat ahead[3] = {0, 1, 0};
    const double shown = Appearance(l, ahead);
    // A grey map's colours are scaled by their summed colour's length: each
    // channel of the light is intensity / sqrt 3 over the whole sphere.
    EXPECT_NEAR(kPi * shown, 3.0 / std::sqrt(3.0), 0.03 * 3.0 / std::sqrt(3.0));
    for (int k = 0; k < 13; ++k) {
      KtFloat n[3] = {gauss(random), gauss(random), gauss(random)};
      const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (float &x : n) x /= len;
      EXPECT_NEAR(Irradiance(l, n), kPi * shown, (c.tolerance + 0.03) * kPi * shown);
    }
  }
}

// Around its "up", whichever axis that is: a sky over a y-up scene lights
// the ground facing +y, not a wall facing +z.
TEST_F(EnvironmentLightsTest, AUniformSkyGivesAWallHalfWhatItGivesTheGround) {
  struct Case {
    KtFloat up[3], wall[3];
  };
  for (const Case &c : {Case{{0, 0, 1}, {1, 0, 0}}, Case{{0, 1, 0}, {0, 0, 1}}, Case{{0, 2, 0}, {1, 0, 0}}}) {
    SCOPED_TRACE(testing::Message() << "up " << c.up[0] << " " << c.up[1] << " " << c.up[2]);
    KtShader s = Light("simple sky", 2000);
    Set(s, "colour", kv_cell_triple(KI_TYPE_COLOUR, 0.5f, 0.5f, 0.5f));
    Set(s, "up", kv_cell_triple(KI_TYPE_VECTOR, c.up[0], c.up[1], c.up[2]));
    KtGenericLight *l = Prepare(s);
    ASSERT_NE(l, nullptr);
    const float len = std::sqrt(c.up[0] * c.up[0] + c.up[1] * c.up[1] + c.up[2] * c.up[2]);
    const KtFloat up[3] = {c.up[0] / len, c.up[1] / len, c.up[2] / len}, down[3] = {-up[0], -up[1], -up[2]};
    const double ground = Irradiance(l, up);
    ASSERT_GT(ground, 0);
    EXPECT_NEAR(Irradiance(l, c.wall) / ground, 0.5, 0.03);
    EXPECT_NEAR(Irradiance(l, down), 0.0, 1e-6) << "the sky lies above the horizon only";
    // The light shows one radiance above the horizon, pi of which lights the ground.
    EXPECT_NEAR(kPi * Appearance(l, up), ground, 0.05 * ground);
    EXPECT_EQ(Appearance(l, down), 0.0) << "nothing below the horizon";
  }
}

// Every population reseeds the module's generator: two instances of the
// same arguments draw the same random sub-lights, in the same order.
TEST_F(EnvironmentLightsTest, TwoPopulationsDrawTheSameSubLights) {
  std::vector<std::array<KtFloat, 3>> drawn[2];
  for (auto &directions : drawn) {
    KtShader s = Light("simple sky", 50);
    Set(s, "shadows", kv_cell_boolean(1));
    SetFloat(s, "noise factor", 0.5f);
    KtGenericLight *l = Prepare(s);
    ASSERT_NE(l, nullptr);
    const auto *copy = static_cast<const KtLightBaseEnvironment *>(l->render_data);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->sub_lights, nullptr);
    KtShaderRef node = copy->sub_lights;
    do {
      node = node->next;
      const KtData at = Get(node->shader, "location");
      directions.push_back({at.value.f[0], at.value.f[1], at.value.f[2]});
    } while (node != copy->sub_lights);
  }
  ASSERT_EQ(drawn[0].size(), 50u);
  EXPECT_EQ(drawn[0], drawn[1]);
  EXPECT_NE(drawn[0][0], drawn[0][1]) << "random directions, not one repeated";
}

TEST_F(EnvironmentLightsTest, SaturationIsKeptInsideTheUnitOnlyByTheEnvironmentLight) {
  GlobalMap(1.0f);
  struct Case {
    const char *light;
    KtFloat given, kept;
  };
  for (const Case &c : {Case{"environment", 1.0f, 0.9999f}, Case{"environment", -1.0f, -0.9999f},
                        Case{"environment", 0.5f, 0.5f}, Case{"simple environment", 1.0f, 1.0f}}) {
    SCOPED_TRACE(testing::Message() << c.light << " " << c.given);
    KtShader s = Light(c.light, 10);
    SetFloat(s, "saturation", c.given);
    KtGenericLight *l = Prepare(s);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(GetFloat(s, "saturation"), c.kept);
    const auto *copy = static_cast<const KtLightBaseEnvironment *>(l->render_data);
    ASSERT_NE(copy, nullptr);
    const KtFloat handed = std::strcmp(c.light, "environment") == 0
                               ? static_cast<const KtEnvExtension *>(copy->extension)->saturation
                               : static_cast<const KtSenvExtension *>(copy->extension)->saturation;
    EXPECT_EQ(handed, c.kept);
    if (std::strcmp(c.light, "environment") == 0) {
      EXPECT_EQ(KvShaderGetData(s)->uniforms[9].value.f32, c.kept);
      // The render copy's extension is every render thread's: no argument reaches it.
      const KtData other = kv_cell_float(0.25f);
      EXPECT_EQ(KvLightEnvironmentSetArg(l, const_cast<KtLightBaseEnvironment *>(copy), 15, &other),
                KI_STATUS_ERROR_BAD_ARGUMENT);
      EXPECT_EQ(static_cast<const KtEnvExtension *>(copy->extension)->saturation, c.kept);
    }
  }
}

// The sub-lights' colours, in ring order, of the light's render copy.
std::vector<std::array<KtFloat, 3>> SubLightColours(KtGenericLight *l) {
  std::vector<std::array<KtFloat, 3>> out;
  const auto *copy = l ? static_cast<const KtLightBaseEnvironment *>(l->render_data) : nullptr;
  if (!copy || !copy->sub_lights) return out;
  KtShaderRef node = copy->sub_lights;
  do {
    node = node->next;
    KtData c{};
    EXPECT_EQ(KiShaderGetArg(node->shader, "colour", &c), 0u);
    out.push_back({c.value.f[0], c.value.f[1], c.value.f[2]});
  } while (node != copy->sub_lights);
  return out;
}

// A light's colours depend on its present saturation only: after any
// sequence of changes they are a new light's made with the last value,
// with no refusal on the way, and a grey map stays grey at every value.
TEST_F(EnvironmentLightsTest, SaturationChangesGiveANewLightsColours) {
  for (const bool grey : {true, false}) {
    SCOPED_TRACE(grey ? "grey map" : "coloured map");
    if (image_) {
      KiEnvironmentSet(nullptr);
      KiEnvironmentDestroy(map_);
      KiImageDestroy(image_);
      image_ = nullptr, map_ = nullptr;
    }
    GlobalMap(1.0f, !grey);
    const std::vector<std::vector<KtFloat>> sequences = {{0.5f}, {1, -1}, {1, -1, 0.5f}, {-0.5f, 0.5f, 0}};
    for (const auto &sequence : sequences) {
      SCOPED_TRACE(testing::Message() << "ending at " << sequence.back());
      velum_test::DiagnosticRecorder recorder;
      KtShader changed = Light("environment", 10);
      KtGenericLight *l = nullptr;
      for (const KtFloat v : sequence) {
        SetFloat(changed, "saturation", v);
        l = Prepare(changed);
        ASSERT_NE(l, nullptr);
      }
      KtShader fresh = Light("environment", 10);
      SetFloat(fresh, "saturation", sequence.back());
      const auto want = SubLightColours(Prepare(fresh)), got = SubLightColours(l);
      ASSERT_EQ(got.size(), want.size());
      ASSERT_FALSE(want.empty());
      for (size_t i = 0; i < want.size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[i][k], want[i][k], 1e-5f) << i << " " << k;
      for (const auto &c : want) EXPECT_TRUE(!grey || (c[0] == c[1] && c[1] == c[2])) << c[0] << " " << c[1] << " " << c[2];
      EXPECT_TRUE(recorder.With(kSetupDiagnostic).empty());
    }
    if (!grey) {  // on a new light a positive saturation saturates too
      KtShader plain = Light("environment", 10), saturated = Light("environment", 10);
      SetFloat(saturated, "saturation", 0.5f);
      const auto a = SubLightColours(Prepare(plain)), b = SubLightColours(Prepare(saturated));
      ASSERT_EQ(a.size(), b.size());
      double spread_a = 0, spread_b = 0;
      for (size_t i = 0; i < a.size(); ++i)
        spread_a += a[i][0] - a[i][2], spread_b += b[i][0] - b[i][2];
      EXPECT_GT(spread_b, spread_a + 1e-3);
    }
  }
}

TEST_F(EnvironmentLightsTest, TheLocalMapIsBuiltFromItsInterfaceAndFollowsItsChanges) {
  GlobalMap(1.0f);
  KtShader lat_long = Make(KI_SHADER_CLASS_INTERFACE, "latitude longitude map");
  KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image_);
  ASSERT_EQ(KiShaderSetArg(lat_long, "image", &image), 0u);
  KtShader s = Light("environment", 10);
  Set(s, "environment", kv_cell_pointer(KI_TYPE_INTERFACE, lat_long));
  KtGenericLight *l = Prepare(s);
  ASSERT_NE(l, nullptr);
  KtShaderData *d = KvShaderGetData(s);
  void *built = d->uniforms[1].value.ptr;
  EXPECT_NE(built, nullptr) << "made even while the global map is used";
  auto *copy = static_cast<const KtLightBaseEnvironment *>(l->render_data);
  EXPECT_EQ(static_cast<const KtEnvExtension *>(copy->extension)->environment, nullptr);
  EXPECT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(d->uniforms[1].value.ptr, built) << "an unchanged interface keeps its map";
  // A new change stamp of the interface makes it again; the local map is used once the global is not.
  KtData twist = kv_cell_double(90);
  ASSERT_EQ(KiShaderSetArg(lat_long, "twist", &twist), 0u);
  Set(s, "use global environment", kv_cell_boolean(0));
  KiShaderAliasPostrender(s, l);
  prepared_.clear();
  l = Prepare(s);
  ASSERT_NE(l, nullptr);
  copy = static_cast<const KtLightBaseEnvironment *>(l->render_data);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(static_cast<const KtEnvExtension *>(copy->extension)->environment, d->uniforms[1].value.ptr);
}

TEST_F(EnvironmentLightsTest, AFailedSetUpLeavesNoLightAndSaysWhy) {
  velum_test::DiagnosticRecorder recorder;
  struct Case {
    const char *light;
    const char *text;
  };
  // No global map to sample.
  for (const Case &c : {Case{"environment", "Error in sky samples"}}) {
    SCOPED_TRACE(c.light);
    recorder.Seen().clear();
    KtShader s = Light(c.light, 10);
    KtGenericLight *l = Prepare(s);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->render_data, nullptr);
    EXPECT_EQ(KvShaderGetData(s)->uniforms[0].value.ptr, nullptr);
    const auto seen = recorder.With(kSetupDiagnostic);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Text(0), c.text);
    const KtFloat up[3] = {0, 0, 1};
    KtStatus status = 0;
    EXPECT_EQ(Irradiance(l, up, &status), 0.0);
    EXPECT_EQ(status, KI_STATUS_ERROR_BAD_ARGUMENT);
  }
}

TEST_F(EnvironmentLightsTest, NoShadowResolutionMakesNoShadowMaps) {
  KtShader s = Light("simple sky", 10);
  Set(s, "shadows", kv_cell_boolean(1));
  Set(s, "shadow resolution", kv_cell_int32(0));
  KtGenericLight *l = Prepare(s);
  ASSERT_NE(l, nullptr);
  auto create = reinterpret_cast<KtLightShadowFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create(l), 0u);
  EXPECT_EQ(l->shadow_map, nullptr);
}

// ---- the portal ----

class PortalLightTest : public EnvironmentLightsTest {
 protected:
  void SetUp() override {
    EnvironmentLightsTest::SetUp();
    static constexpr KtFloat kPane[4][3] = {{-1, -1, 3}, {1, -1, 3}, {1, 1, 3}, {-1, 1, 3}};
    pane_ = velum_test::QuadScene(kPane);
    ASSERT_NE(pane_, nullptr);
  }
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(pane_, 1);
    EnvironmentLightsTest::TearDown();
  }
  KtPrim Pane() const { return pane_->next->primitive; }
  KtNat32 ExpansionMode() {
    KtData cell{};
    EXPECT_EQ(KiControlGet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &cell), 0u);
    return cell.value.n32;
  }
  static int AncestorCount(KtPrim p) {
    KtPrimRef ring = KiPrimitiveGetAncestors(p, 0);
    if (!ring) return 0;
    int n = 0;
    KtPrimRef node = ring;
    do {
      n += node->primitive == p;
      node = node->next;
    } while (node != ring);
    return n;
  }
  KtPrimRef pane_ = nullptr;
};

TEST_F(PortalLightTest, LoadingClearsTheBorrowedReferencesAndNoGeometryIsReported) {
  velum_test::DiagnosticRecorder recorder;
  KtShader portal = Make(KI_SHADER_CLASS_LIGHT, "portal");
  KtShaderData *d = KvShaderGetData(portal);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->args[0].value.ptr, nullptr);
  EXPECT_EQ(d->args[1].value.ptr, nullptr);
  KtGenericLight *l = KiLightAliasGetLight(portal);
  ASSERT_NE(l, nullptr);
  KtNat32 components = 0xFFFF;
  auto get_components = reinterpret_cast<KtLightComponentsFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_GET_COMPONENTS));
  EXPECT_EQ(get_components(l, &components), 0u);
  EXPECT_EQ(components, 0u) << "no light shader, no components";
  auto get_primitive = reinterpret_cast<KtLightPrimitiveFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_GET_PRIMITIVE));
  // Neither nothing nor a pointer that is no primitive counts as emitter geometry.
  int stranger = 7;
  for (void *given : {static_cast<void *>(nullptr), static_cast<void *>(&stranger)}) {
    recorder.Seen().clear();
    d->args[0].value.ptr = given;
    KtPrim p = Pane();
    EXPECT_EQ(get_primitive(l, &p), KI_STATUS_SYSTEM_NOT_INITIALISED);
    EXPECT_EQ(p, nullptr);
    const auto seen = recorder.With(kSetupDiagnostic);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Text(0), "portal needs some emitter geometry");
  }
  d->args[0].value.ptr = Pane();
  KtPrim p = nullptr;
  EXPECT_EQ(get_primitive(l, &p), 0u);
  EXPECT_EQ(p, Pane());
  // Only sun and distant lights are taken as the light shader.
  KtShader point = Make(KI_SHADER_CLASS_LIGHT, "point");
  KtData cell = kv_cell_pointer(KI_TYPE_SHADER, point);
  EXPECT_NE(KiShaderSetArg(portal, "light shader", &cell), 0u);
}

TEST_F(PortalLightTest, ManyResetsLeaveOneAncestorAndDestructionGivesTheExpansionModeBack) {
  const KtNat32 before = ExpansionMode();
  KtShader distant = Make(KI_SHADER_CLASS_LIGHT, "distant");
  KtShader portal = Make(KI_SHADER_CLASS_LIGHT, "portal");
  Set(portal, "primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, Pane()));
  Set(portal, "light shader", kv_cell_pointer(KI_TYPE_SHADER, distant));
  KtShaderData *d = KvShaderGetData(portal);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(KvShaderDataMarkInvalid(d), 0u);
    ASSERT_EQ(KiShaderReset(portal), 0u);
    ASSERT_NE(d->uniforms[0].value.ptr, nullptr);
  }
  EXPECT_EQ(kv_co_portal_users(), 1);
  EXPECT_EQ(ExpansionMode(), before | 0x8000u);
  EXPECT_EQ(AncestorCount(Pane()), 1);
  KiShaderDestroy(portal);
  made_.erase(std::find(made_.begin(), made_.end(), portal));
  EXPECT_EQ(kv_co_portal_users(), 0);
  EXPECT_EQ(ExpansionMode(), before);
}

// A portal and an area light both hold the expansion bit: it stays set
// while either holds it, whichever lets go first, and the word the first
// found comes back when both are done.
TEST_F(PortalLightTest, ThePortalAndAnAreaLightHoldTheExpansionBitTogether) {
  const KtNat32 before = ExpansionMode();
  ASSERT_EQ(before & 0x8000u, 0u);
  KtShader distant = Make(KI_SHADER_CLASS_LIGHT, "distant");
  for (const bool portal_first : {true, false}) {
    SCOPED_TRACE(portal_first ? "portal first" : "area light first");
    KtShader portal = Make(KI_SHADER_CLASS_LIGHT, "portal");
    Set(portal, "primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, Pane()));
    Set(portal, "light shader", kv_cell_pointer(KI_TYPE_SHADER, distant));
    KtNat32 area = 0;
    const auto end_portal = [&] {
      KiShaderDestroy(portal);
      made_.erase(std::find(made_.begin(), made_.end(), portal));
    };
    ASSERT_EQ(kv_co_area_count_expand_mode(&area), 0u);
    ASSERT_EQ(KiShaderReset(portal), 0u);
    EXPECT_EQ(ExpansionMode(), before | 0x8000u);
    if (portal_first) end_portal();
    else kv_co_area_uncount_expand_mode(&area);
    EXPECT_EQ(ExpansionMode(), before | 0x8000u) << "the other still holds it";
    if (portal_first) kv_co_area_uncount_expand_mode(&area);
    else end_portal();
    EXPECT_EQ(ExpansionMode(), before);
  }
}

TEST_F(PortalLightTest, TheMirrorTellsWhatChangedAndRefusesOtherEmitters) {
  KtShader distant = Make(KI_SHADER_CLASS_LIGHT, "distant"), other = Make(KI_SHADER_CLASS_LIGHT, "distant");
  KtGenericLight owner{};
  KtLightPortal *r = KiLightPortalCreate();
  ASSERT_NE(r, nullptr);
  const KtData pane = kv_cell_pointer(KI_TYPE_GENERIC_PTR, Pane()), emitter = kv_cell_pointer(KI_TYPE_SHADER, distant);
  ASSERT_EQ(KiLightPortalSetArg(&owner, r, 1, &pane), 0u);
  ASSERT_EQ(KiLightPortalSetArg(&owner, r, 2, &emitter), 0u);
  ASSERT_EQ(KiLightPortalPopulate(&owner, r), 0u);
  EXPECT_EQ(r->emitter_kind, KI_PORTAL_EMITTER_DISTANT);
  Set(distant, "colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 0.5f, 0.25f));
  ASSERT_EQ(KiLightPortalSetArg(&owner, r, 2, &emitter), 0u);
  EXPECT_EQ(r->dirty, KI_PORTAL_DIRTY_COLOUR);
  ASSERT_EQ(KiLightPortalPopulate(&owner, r), 0u);
  EXPECT_EQ(r->dirty, 0u);
  const KtData another = kv_cell_pointer(KI_TYPE_SHADER, other);
  ASSERT_EQ(KiLightPortalSetArg(&owner, r, 2, &another), 0u);
  EXPECT_EQ(r->dirty, KI_PORTAL_DIRTY_EMITTER);
  // A light that is neither sun nor distant.
  KtShader point = Make(KI_SHADER_CLASS_LIGHT, "point");
  const KtData odd = kv_cell_pointer(KI_TYPE_SHADER, point);
  ASSERT_EQ(KiLightPortalSetArg(&owner, r, 2, &odd), 0u);
  EXPECT_EQ(KiLightPortalPopulate(&owner, r), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(r->emitter_kind, KI_PORTAL_EMITTER_UNKNOWN);
  // Inputs missing and numbers unknown.
  const KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  ASSERT_EQ(KiLightPortalSetArg(&owner, r, 1, &none), 0u);
  EXPECT_EQ(KiLightPortalPopulate(&owner, r), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KiLightPortalSetArg(&owner, r, 3, &none), KI_STATUS_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(KiLightPortalSetArg(&owner, r, 2, &none), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiLightPortalDestroy(r), 0u);
  EXPECT_EQ(kv_co_portal_users(), 0);
}

// ---- the background ----

TEST_F(EnvironmentLightsTest, TheBackgroundSetsItsToneBitsAndLeavesTheOthers) {
  KtShader b = Make(KI_SHADER_CLASS_BACKGROUND, "lighting environment");
  KtShaderData *d = KvShaderGetData(b);
  ASSERT_NE(d, nullptr);
  for (KtNat32 method : {1u, 0u}) {
    d->flags[4] = 0x8001u | 0x6u;
    Set(b, "tone method", kv_cell_enum(method));
    ASSERT_EQ(KiShaderReset(b), 0u);
    EXPECT_EQ(d->flags[4], 0x8001u | (method ? 0x4u : 0x2u)) << method;
  }
}

TEST_F(EnvironmentLightsTest, TheBackgroundIsBlackWithoutExtendedLights) {
  KtShader b = Make(KI_SHADER_CLASS_BACKGROUND, "lighting environment");
  KtShaderGlobals g{};
  g.unitI[0] = 0, g.unitI[1] = 2, g.unitI[2] = 0;
  g.Cb[0] = g.Cb[1] = g.Cb[2] = 0.7f;
  Shade(b, g);
  EXPECT_EQ(g.Cb[0], 0.0f);
  EXPECT_EQ(g.Cb[1], 0.0f);
  EXPECT_EQ(g.Cb[2], 0.0f);
}

}  // namespace environment_lights_test
