// The irradiance cache on real geometry through the ray core and the
// one-bounce sample function, pinned to closed forms: a convex sphere
// under a uniform sky sees exactly pi L at any ray count; a floor point
// beside a long black wall sees the sky's view factor (1 + x / sqrt(x^2 +
// h^2)) / 2 of it, and the harmonic mean distance that
// wall_harmonic_mean.py integrates; interpolation errors shrink with the
// maximum error. Then the cache's settings and look-up paths as one table
// over a scripted sample function, and the public calls' bad arguments;
// the view-dependent initialisation on 1 and 4 farm workers (samples only
// where the camera sees, mirrors followed only with specular scatters,
// interpolated vertex normals, interrupts, every setting restored), the
// Halton points against the published radical inverses; the two light
// sources' feeds and the specular spread and ray counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "ki/control.h"
#include "ki/final_gather_ids.h"
#include "ki/geometry.h"
#include "ki/interfaces.h"
#include "ki/irradiance.h"
#include "ki/ray_core.h"
#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/shading_material.h"
#include "ki/multi_thread_ids.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "render/irradiance/cache/irradiance_cache.h"
#include "render/irradiance/init/view_init.h"
#include "render/irradiance/object/fg_object.h"
#include "render/irradiance/sources/ic_light_sources.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_light_sources.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "support/fakes/fake_session.h"
#include "support/shader_prototypes.h"
#include "support/triangle_soup.h"

namespace cache_test {
namespace {

using velum_test::Soup;
using velum_test::Sphere;

constexpr double kPi = 3.141592653589793;
constexpr KtFloat kSky[3] = {0.25f, 0.5f, 1.0f};  // the sky's radiance
constexpr KtNat32 kSkyFlags = 0x4080;              // a light of components 0x210
constexpr float kInfinity = 20;

KtStatus SkyAppearance(KtGenericLight *, KtNat32, const KtFloat *, KtFloat colour[3]) {
  std::memcpy(colour, kSky, sizeof kSky);
  return 0;
}

void SetBool(KtNat32 id, KtBoolean v) {
  KtData d{};
  d.type = KI_TYPE_BOOLEAN;
  d.value.n32 = v;
  ASSERT_EQ(KiControlSet(id, &d), 0u);
}

// The engine with a uniform sky and a scene of meshes, traced on this thread.
class CacheSceneTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    vars_ = kv_ic_vars();
    ASSERT_NE(vars_, nullptr);
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_LIGHT, "ic test sky", {}), 0u);
    ASSERT_EQ(fake_session::SetLightData("ic test sky", KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_ENVIRONMENT, 2), 0u);
    KtShader sky = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ic test sky");
    ASSERT_NE(sky, nullptr);
    KtGenericLight *record = KiLightAliasGetLight(sky);
    ASSERT_NE(record, nullptr);
    record->flags = kSkyFlags;
    KiLightSetMethod(record, KI_LIGHT_METHOD_APPEARANCE, reinterpret_cast<KtFunc>(&SkyAppearance));
    lights_ = KiShaderReferenceCreate(sky);
    ASSERT_EQ(KiLightListSet(lights_), 0u);
  }
  void TearDown() override {
    if (cache_) KiIrradianceCacheDestroy(cache_);
    KiRayTraceTerminate();
    KiLightShadingEnd();
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 1);
    WholeEngineTest::TearDown();
  }

  KtPrim Add(const Soup &soup, const KtFloat *colour = nullptr) {
    KtPrim mesh = velum_test::MeshOf(soup, true);
    EXPECT_NE(mesh, nullptr);
    if (colour) {
      KtMaterial m = KiMaterialCreate();
      EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
      EXPECT_EQ(KiMaterialSetColour(m, colour), 0u);
      EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
      EXPECT_EQ(KiPrimitiveSetMaterial(mesh, m), 0u);
      KiMaterialDestroy(m);
    }
    KtPrimRef node = KiPrimitiveReferenceCreate(mesh);
    list_ = list_ ? KiPrimitiveReferenceAppend(list_, node) : node;
    return mesh;
  }
  // The scene made current and traced; a cache of the type over it.
  void Start(KtNat32 type = 1) {
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    KtNat32 flags = 0;
    ASSERT_EQ(KiLightShadingBegin(7, &flags), 0u);
    ASSERT_FALSE(KI_FAILED(KiRayTraceInitialise()));
    cache_ = KiIrradianceCacheCreate(type, kv_ic_one_bounce_func);
    ASSERT_NE(cache_, nullptr);
    ASSERT_EQ(kv_ic_cache_set_handle_translucency(cache_, 0), 0u);  // the "final gather" pipeline
    cache_->SetInfinity(kInfinity);
  }

  // A hemisphere sample at P (normal +z) taken and not stored: irradiance and harmonic mean distance.
  void Sample(const float P[3], KtPoly polygon, float E[3], float *harmonic = nullptr) {
    const float n[3] = {0, 0, 1};
    KcHemisphereSampling *h = cache_->CreateHemisphere();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->Populate(vars_->random, P, n, n, polygon, cache_->pipeline, kv_ic_one_bounce_func), 0u);
    float d = 0;
    ASSERT_EQ(h->PostProcess(E, d), 0u);
    if (harmonic) *harmonic = d;
    cache_->FreeHemisphere(h);
  }

  kv_ic_type_vars *vars_ = nullptr;
  KtShaderRef lights_ = nullptr;
  KtPrimRef list_ = nullptr;
  KcIrradianceCache *cache_ = nullptr;
};

// A black wall in the plane y = 0, h = 1 high and 400 long, and the floor
// before it, one triangle (the polygon its points skip).
constexpr KtFloat kBlack[3] = {0, 0, 0};
Soup Wall() {
  Soup s;
  s.vertices = {{-200, 0, 0}, {200, 0, 0}, {200, 0, 1}, {-200, 0, 1}};
  s.indices = {0, 1, 2, 0, 2, 3};
  return s;
}
Soup Floor() {
  Soup s;
  s.vertices = {{-300, 0, 0}, {300, 0, 0}, {0, 300, 0}};
  s.indices = {0, 1, 2};
  return s;
}
// The open-sky share of a floor point x from the wall.
double SkyShare(double x) { return (1 + x / std::sqrt(x * x + 1)) / 2; }

TEST_F(CacheSceneTest, AConvexSphereUnderAUniformSkySeesPiLAtAnyRayCount) {
  const Soup sphere = Sphere(24, 48, 1.0f, 0.0f, 1);
  const std::vector<KtPoly> polygons = velum_test::PolygonsOf(Add(sphere, kBlack));
  ASSERT_EQ(polygons.size(), sphere.Triangles());
  Start();
  std::mt19937 g(5);
  std::normal_distribution<float> n;
  for (KtNat32 rays : {1u, 30u, 500u}) {
    kv_ic_cache_set_num_fg_samples(cache_, rays);
    for (int i = 0; i < 8; ++i) {
      // A triangle's centroid, its outward normal.
      const KtNat32 k = KtNat32(g() % sphere.Triangles());
      float P[3], e1[3], e2[3], N[3];
      const auto &a = sphere.vertices[sphere.indices[3 * k]], &b = sphere.vertices[sphere.indices[3 * k + 1]],
                 &c = sphere.vertices[sphere.indices[3 * k + 2]];
      for (int q = 0; q < 3; ++q) P[q] = (a[q] + b[q] + c[q]) / 3, e1[q] = b[q] - a[q], e2[q] = c[q] - a[q];
      kv_ic_cross(e1, e2, N);
      kv_ic_unit(N, N);
      if (kv_ic_dot(N, P) < 0)
        for (float &x : N) x = -x;
      float E[3];
      ASSERT_EQ(cache_->SampleAndStore(vars_, P, N, N, N, polygons[k], nullptr, nullptr, E), 0u);
      for (int q = 0; q < 3; ++q) EXPECT_NEAR(E[q], kPi * kSky[q], 1e-6 * kPi * kSky[q]) << rays << " rays";
    }
  }
}

TEST_F(CacheSceneTest, AFloorBesideABlackWallSeesTheSkysViewFactor) {
  Add(Wall(), kBlack);
  const KtPoly floor = velum_test::PolygonsOf(Add(Floor(), kBlack)).at(0);
  Start();
  kv_ic_cache_set_num_fg_samples(cache_, 500);
  // x / h and the harmonic mean distance that wall_harmonic_mean.py integrates (infinity 20).
  const struct {
    float x, harmonic;
  } kCases[] = {{0.1f, 0.469805f}, {0.5f, 2.661620f}, {1.0f, 6.721282f}, {2.0f, 14.581155f}};
  for (const auto &c : kCases) {
    const float P[3] = {0, c.x, 0};
    float E[3], d = 0;
    Sample(P, floor, E, &d);
    for (int q = 0; q < 3; ++q) EXPECT_NEAR(E[q] / (kPi * kSky[q]), SkyShare(c.x), 0.03 * SkyShare(c.x)) << c.x;
    EXPECT_NEAR(d, c.harmonic, 0.03 * c.harmonic) << c.x;
  }
}

// A stack of close parallel sheets across the ray: every hit is nearer than
// the restart step, so the restarts end after their bound and the ray is blocked.
TEST_F(CacheSceneTest, NearHitRestartsEndAndTheRayIsBlocked) {
  Soup sheets;
  for (KtNat32 k = 0; k < 400; ++k) {
    const float z = 0.5f + 5e-5f * k;
    const KtNat32 base = KtNat32(sheets.vertices.size());
    sheets.vertices.insert(sheets.vertices.end(), {{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}});
    sheets.indices.insert(sheets.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  Add(sheets, kBlack);
  Start();
  const float below[3] = {0, 0, 0.5f - 5e-5f}, up[3] = {0, 0, 1}, down[3] = {0, 0, -1};
  float colour[3] = {1, 1, 1}, distance = -1;
  ASSERT_EQ(kv_ic_one_bounce_func(below, up, kInfinity, nullptr, nullptr, cache_->pipeline, 0x210, &distance, colour), 0u);
  EXPECT_EQ(colour[0] + colour[1] + colour[2], 0.0f) << "blocked, not the sky behind the sheets";
  // 64 restarts of 1e-4, then the nearest sheet, less than one spacing on.
  EXPECT_GE(distance, 64e-4f - 1e-6f);
  EXPECT_LT(distance, 64e-4f + 5e-5f + 1e-6f);
  // The other way the ray escapes: the sky's radiance, at the maximum distance.
  ASSERT_EQ(kv_ic_one_bounce_func(below, down, kInfinity, nullptr, nullptr, cache_->pipeline, 0x210, &distance, colour), 0u);
  for (int q = 0; q < 3; ++q) EXPECT_FLOAT_EQ(colour[q], kSky[q]);
  EXPECT_EQ(distance, kInfinity);
  EXPECT_EQ(kv_ic_one_bounce_func(nullptr, up, 1, nullptr, nullptr, nullptr, 0, &distance, colour),
            KI_STATUS_BAD_ARGUMENT);
}

// Filled at 400 floor points, then asked at 200 others with updates off:
// the mean error of the interpolated answers against the closed form falls
// with the maximum error (radius = maximum error x infinity).
TEST_F(CacheSceneTest, InterpolationErrorFallsWithTheMaximumError) {
  Add(Wall(), kBlack);
  const KtPoly floor = velum_test::PolygonsOf(Add(Floor(), kBlack)).at(0);
  Start();
  kv_ic_cache_set_num_fg_samples(cache_, 400);
  const float n[3] = {0, 0, 1};
  double previous = 1e9;
  for (float error : {0.4f, 0.1f, 0.025f}) {
    ASSERT_EQ(kv_ic_cache_reset(cache_), 0u);
    kv_ic_cache_disable_updates(cache_, 0);
    cache_->SetRadii(0, error * kInfinity);
    EXPECT_NEAR(cache_->max_error, error, 1e-6);
    std::mt19937 g(11);
    std::uniform_real_distribution<float> along(-2, 2), off(0.05f, 3);
    for (int i = 0; i < 400; ++i) {
      const float P[3] = {along(g), off(g), 0};
      float E[3];
      KtInt32 sampled = 0;
      ASSERT_EQ(cache_->GetIrradiance(vars_, P, n, n, n, floor, nullptr, nullptr, E, sampled, 1, 0), 0u);
    }
    kv_ic_cache_disable_updates(cache_, 1);
    const KtNat32 stored = KiIrradianceCacheGetNumIrradianceSamples(cache_);
    double sum = 0;
    int interpolated = 0;
    for (int i = 0; i < 200; ++i) {
      const float P[3] = {along(g) * 0.9f, 0.1f + off(g) * 0.9f, 0};
      float E[3];
      KtInt32 sampled = 1;
      ASSERT_EQ(cache_->GetIrradiance(vars_, P, n, n, n, floor, nullptr, nullptr, E, sampled, 1, 0), 0u);
      if (sampled) continue;
      ++interpolated;
      sum += std::fabs(E[2] / (kPi * kSky[2]) - SkyShare(P[1])) / SkyShare(P[1]);
    }
    EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(cache_), stored) << "nothing stored with updates off";
    ASSERT_GT(interpolated, 100) << error;
    const double mean = sum / interpolated;
    RecordProperty("mean_error_at_" + std::to_string(error), std::to_string(mean));
    EXPECT_LT(mean, previous) << error;
    previous = mean;
  }
  EXPECT_LT(previous, 0.02) << "the finest cache is close";
}

// ---- settings and look-up paths over a scripted sample function ----

std::atomic<int> g_rays{0};
KtStatus Grey(const float *, const float *, float max_distance, void *, void *, void *, KtNat32, float *distance,
              float colour[3]) {
  ++g_rays;
  colour[0] = colour[1] = colour[2] = 0.5f;
  *distance = max_distance / 2;
  return 0;
}

class CacheTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    const KtFloat b[6] = {-10, 10, -10, 10, -10, 10};
    KiBoundsSet(b);
    vars_ = kv_ic_vars();
    ASSERT_NE(vars_, nullptr);
    g_rays = 0;
  }
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 1);
    WholeEngineTest::TearDown();
  }
  KtPrimRef list_ = nullptr;
  kv_ic_type_vars *vars_ = nullptr;
};

struct Cache {
  explicit Cache(KtNat32 type = 1) : c(KiIrradianceCacheCreate(type, Grey)) {
    EXPECT_NE(c, nullptr);
    // The kernel's own settings back, over what its "final gathering" handed over.
    kv_ic_cache_set_type(c, type);
    kv_ic_cache_set_num_i_samples(c, 4);
    kv_ic_cache_set_normal_tolerance(c, 5);
    kv_ic_cache_set_num_fg_samples(c, 16);
    c->SetInfinity(10);
    c->SetRadii(0.5f, 1.0f);
  }
  ~Cache() { KiIrradianceCacheDestroy(c); }
  KcIrradianceCache *operator->() const { return c; }
  KcIrradianceCache *c;
};

constexpr float kUp[3] = {0, 0, 1};

int g_polygon;  // the scripted rays skip no real polygon, but sampling needs one named
KtInt32 Ask(KcIrradianceCache *c, kv_ic_type_vars *vars, float x, float out[3]) {
  const float P[3] = {x, 0, 0};
  KtInt32 sampled = -1;
  EXPECT_EQ(c->GetIrradiance(vars, P, kUp, kUp, kUp, reinterpret_cast<KtPoly>(&g_polygon), nullptr, nullptr, out, sampled, 1, 0), 0u);
  return sampled;
}

TEST_F(CacheTest, LookUpPathsAndSettings) {
  const float grey = float(kPi * 0.5);
  float E[3];
  {  // no store: no interpolation; sampling makes the store
    Cache c;
    EXPECT_FALSE(kv_ic_cache_has_data(c.c));
    EXPECT_EQ(c->GetInterpolatedIrradiance(vars_, kUp, kUp, kUp, kUp, nullptr, nullptr, E, 1), 0);
    EXPECT_EQ(Ask(c.c, vars_, 0, E), 1);
    EXPECT_TRUE(kv_ic_cache_has_data(c.c));
    EXPECT_FLOAT_EQ(E[0], grey);
  }
  {  // fewer neighbours than 4: sampled anew until there are four
    Cache c;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Ask(c.c, vars_, 0.01f * i, E), 1) << i;
    EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(c.c), 4u);
    EXPECT_EQ(Ask(c.c, vars_, 0.02f, E), 0);
    EXPECT_FLOAT_EQ(E[1], grey);
    EXPECT_EQ(kv_ic_cache_set_num_i_samples(c.c, 0), 1u);
    EXPECT_EQ(c->i_samples, 1u);
    // more neighbours asked than a signed count holds: still sampled anew
    kv_ic_cache_set_num_i_samples(c.c, 0xFFFFFFFFu);
    EXPECT_EQ(Ask(c.c, vars_, 0.02f, E), 1);
  }
  {  // updates off, default colour on: an empty store answers the default colour and casts nothing
    Cache c;
    ASSERT_EQ(KvIrradianceCacheCreateStore(c.c), 0u);
    const float fallback[3] = {0.1f, 0.2f, 0.3f};
    kv_ic_cache_set_default_colour(c.c, fallback);
    kv_ic_cache_disable_updates(c.c, 1);
    SetBool(KI_CONTROL_IRRADIANCE_DEFAULT_COLOUR, 1);
    g_rays = 0;
    EXPECT_EQ(Ask(c.c, vars_, 0, E), 0);
    EXPECT_EQ(g_rays.load(), 0);
    EXPECT_EQ(E[2], 0.3f);
    EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(c.c), 0u);
    // default colour off: every point sampled, nothing stored
    SetBool(KI_CONTROL_IRRADIANCE_DEFAULT_COLOUR, 0);
    EXPECT_EQ(Ask(c.c, vars_, 0, E), 1);
    EXPECT_EQ(Ask(c.c, vars_, 0, E), 1);
    EXPECT_GT(g_rays.load(), 0);
    EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(c.c), 0u);
  }
  {  // updates off without any store: the first sample makes the store and is not kept
    Cache c;
    kv_ic_cache_disable_updates(c.c, 1);
    SetBool(KI_CONTROL_IRRADIANCE_DEFAULT_COLOUR, 1);
    EXPECT_EQ(Ask(c.c, vars_, 0, E), 1);
    EXPECT_TRUE(kv_ic_cache_has_data(c.c));
    EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(c.c), 0u);
    SetBool(KI_CONTROL_IRRADIANCE_DEFAULT_COLOUR, 0);
  }
  {  // the normal tolerance is at most 90 degrees
    Cache c;
    EXPECT_EQ(c->normal_tolerance, 5.0f);
    EXPECT_NEAR(c->normal_cosine, std::cos(5 * kPi / 180), 1e-7);
    kv_ic_cache_set_normal_tolerance(c.c, 120);
    EXPECT_EQ(c->normal_tolerance, 90.0f);
    EXPECT_NEAR(c->normal_cosine, 0.0f, 1e-7);
    kv_ic_cache_set_normal_tolerance(c.c, NAN);
    EXPECT_EQ(c->normal_tolerance, 90.0f);
  }
  {  // type 2 -> 2 keeps the samples, -> 1 drops them
    Cache c(2);
    EXPECT_EQ(Ask(c.c, vars_, 0, E), 1);
    kv_ic_cache_set_type(c.c, 2);
    EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(c.c), 1u);
    kv_ic_cache_set_type(c.c, 7);
    EXPECT_EQ(KiIrradianceCacheGetType(c.c), 2u);
    kv_ic_cache_set_type(c.c, 1);
    EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(c.c), 0u);
    EXPECT_EQ(KiIrradianceCacheGetType(c.c), 1u);
  }
  {  // the same radii twice: changed is clear after the first UpdateStore, and the samples stay
    Cache c;
    EXPECT_EQ(Ask(c.c, vars_, 0, E), 1);
    c->SetRadii(0.25f, 2.0f);
    EXPECT_EQ(c->changed, 1u);
    EXPECT_NEAR(c->max_error, 0.2f, 1e-7);
    EXPECT_EQ(kv_ic_cache_update_store(c.c), 0u);
    EXPECT_EQ(c->changed, 0u);
    EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(c.c), 1u);
    c->SetRadii(0.25f, 2.0f + 1e-6f);  // within the settings' tolerance
    EXPECT_EQ(c->changed, 0u);
    EXPECT_EQ(c->max_radius, 2.0f);
  }
  {  // exported samples: position, normal, distance and irradiance as stored, and all kept
    Cache c(2);
    EXPECT_EQ(Ask(c.c, vars_, 0.5f, E), 1);
    struct Seen {
      int calls = 0;
      float x = 0, d = 0, e = 0;
      bool gradient = false;
    } seen;
    auto record = [](void *user, const float *p, const float *, float d, const float *e, const float *g) -> KtStatus {
      auto *s = static_cast<Seen *>(user);
      ++s->calls, s->x = p[0], s->d = d, s->e = e[0], s->gradient = g != nullptr;
      return 0;
    };
    ASSERT_EQ(KiIrradianceCacheExportSamples(c.c, record, &seen), 0u);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.x, 0.5f);
    EXPECT_FLOAT_EQ(seen.d, 5.0f);  // every ray half the infinity
    EXPECT_FLOAT_EQ(seen.e, grey);
    EXPECT_TRUE(seen.gradient);
    EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(c.c), 1u);
  }
}

// Every allocation of a first sample refused in turn: a failure status,
// no sample stored, the cache's earlier samples kept and nothing leaked.
TEST_F(CacheTest, SamplingUnderAllocationFailureKeepsTheStore) {
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    Cache c(2);
    float E[3];
    ASSERT_EQ(Ask(c.c, vars_, 0, E), 1);
    const float P[3] = {5, 0, 0};
    KtInt32 sampled = 0;
    const KtStatus status = run.Armed([&] {
      return c->GetIrradiance(vars_, P, kUp, kUp, kUp, reinterpret_cast<KtPoly>(&g_polygon), nullptr, nullptr, E,
                              sampled, 1, 0);
    });
    EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(c.c), KI_FAILED(status) ? 1u : 2u) << run.point();
    EXPECT_EQ(sampled, KI_FAILED(status) ? 0 : 1);
    KtNat32 exported = 0;
    auto count = [](void *user, const float *, const float *, float, const float *, const float *) -> KtStatus {
      ++*static_cast<KtNat32 *>(user);
      return 0;
    };
    EXPECT_EQ(KiIrradianceCacheExportSamples(c.c, count, &exported), 0u);
    EXPECT_EQ(exported, KiIrradianceCacheGetNumIrradianceSamples(c.c));
  });
  EXPECT_GT(points, 0u);
}

TEST_F(CacheTest, InfinityFromTheSceneBounds) {
  {  // no primitive list: infinity 0 and the default error
    Cache c;
    c->SetInfinity(0);
    EXPECT_EQ(c->infinity, 0.0f);
    EXPECT_EQ(c->max_error, 0.1f);
  }
  {  // a scene of diagonal 0.0005: fixed radii and infinity 0.001
    const float s = 0.0005f / std::sqrt(2.0f);
    const KtFloat quad[4][3] = {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}};
    list_ = velum_test::QuadScene(quad);
    ASSERT_NE(list_, nullptr);
    const KtFloat b[6] = {0, s, 0, s, 0, 0};
    KiBoundsSet(b);
    Cache c;
    float E[3];
    EXPECT_EQ(Ask(c.c, vars_, 0, E), 1);
    c->SetInfinity(0);
    EXPECT_EQ(c->infinity, 0.001f);
    EXPECT_EQ(c->min_radius, 1e-5f);
    EXPECT_EQ(c->max_radius, 5e-4f);
    EXPECT_NEAR(c->max_error, 0.5f, 1e-6);
    EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(c.c), 0u) << "a new infinity drops the samples";
  }
  {  // a larger scene: radii 0.01 D and 0.5 D
    const KtFloat b[6] = {0, 3, 0, 4, 0, 0};
    KiBoundsSet(b);
    Cache c;
    c->SetInfinity(-1);
    EXPECT_FLOAT_EQ(c->infinity, 5.0f);
    EXPECT_FLOAT_EQ(c->min_radius, 0.05f);
    EXPECT_FLOAT_EQ(c->max_radius, 2.5f);
  }
}

TEST_F(CacheTest, PublicCallsRefuseBadArguments) {
  EXPECT_EQ(KiIrradianceCacheCreate(0, Grey), nullptr);
  EXPECT_EQ(KiIrradianceCacheCreate(3, Grey), nullptr);
  EXPECT_EQ(KiIrradianceCacheDestroy(nullptr), 18u);
  EXPECT_EQ(KiIrradianceCacheGetType(nullptr), 0u);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(nullptr), 0u);
  EXPECT_EQ(KvIrradianceCacheCreateStore(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_ic_cache_set_handle_translucency(nullptr, 1), KI_STATUS_SYSTEM_NOT_INITIALISED);
  EXPECT_EQ(kv_ic_cache_reset(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_ic_cache_update_store(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_ic_cache_set_num_fg_samples(nullptr, 0), 1u);
  Cache c;
  EXPECT_EQ(KiIrradianceCacheExportSamples(c.c, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiIrradianceCacheExportSamples(nullptr, [](void *, const float *, const float *, float, const float *,
                                                        const float *) -> KtStatus { return 0; }, nullptr),
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiIrradianceCacheGetType(c.c), 1u);
  EXPECT_EQ(c->fg_samples, 16u);
}

}  // namespace
}  // namespace cache_test

// ---- the view-dependent initialisation ----

namespace init_test {
namespace {

using cache_test::CacheSceneTest;
using velum_test::Soup;

TEST(InitPoints, HaltonRadicalInversesAndPointCounts) {
  const struct {
    KtNat32 base, index;
    double value;
  } kPublished[] = {{3, 1, 1 / 3.0},  {3, 2, 2 / 3.0},  {3, 3, 1 / 9.0},  {3, 4, 4 / 9.0},  {3, 5, 7 / 9.0},
                    {3, 6, 2 / 9.0},  {5, 1, 0.2},      {5, 2, 0.4},      {5, 3, 0.6},      {5, 4, 0.8},
                    {5, 5, 1 / 25.0}, {2, 1, 0},        {2, 3, 0},        {3, 0, 0},        {3, 0x80000000u, 0}};
  for (const auto &h : kPublished)
    EXPECT_FLOAT_EQ(KcICInitJob::Halton(h.base, h.index), float(h.value)) << h.base << " " << h.index;
  // A 100 x 100 sub-image at spacing 2: 10000 x 1.1547005 / 4 points, 64 a job.
  const KtNat32 n = kv_ic_init_point_count(100 * 100, 2);
  EXPECT_EQ(n, 2886u);
  EXPECT_EQ(n / KV_IC_INIT_JOB_POINTS + 1, 46u);
  EXPECT_EQ(kv_ic_init_point_count(1, 2), 0u) << "one pixel: no point, still one job";
  EXPECT_EQ(kv_ic_init_point_count(100, 1e-6f), 400u) << "at most four points a pixel";
  EXPECT_EQ(kv_ic_init_point_count(1e12, 1e-6f), 0xFFFFFFFFu) << "the count saturates, never wraps";
  for (float d : {0.0f, -1.0f, NAN}) EXPECT_EQ(kv_ic_init_point_count(100, d), 0u) << d;
}

struct Progress {
  std::vector<KtNat32> ids;
  float last = -1;
} g_progress;
KtStatus RecordProgress(KtNat32 id, KtData *value) {
  if (id >> 16 != KI_MODULE_FINAL_GATHER) return 0;
  g_progress.ids.push_back(id);
  if (id == KI_PROGRESS_IRRADIANCE_VIEW_VALUE && value) g_progress.last = value->value.f32;
  return 0;
}

std::atomic<int> g_points{0};
std::atomic<int> g_interrupt_after{-1};
KtStatus CountPoint(float, float, void *, int sampled, void *) {
  EXPECT_EQ(sampled, 1);
  if (++g_points == g_interrupt_after.load()) KvSystemSetGlobalStatus(0x40);
  return 0;
}

// A camera above the floor looking at the wall; a box behind the wall is hidden.
class InitTest : public CacheSceneTest {
 protected:
  void SetUp() override {
    CacheSceneTest::SetUp();
    g_progress = Progress{};
    g_points = 0;
    g_interrupt_after = -1;
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(&RecordProgress)), 0u);
    Add(cache_test::Wall(), cache_test::kBlack);
    Add(cache_test::Floor(), cache_test::kBlack);
    Soup box;
    box.vertices = {{-0.5f, -2, 0}, {0.5f, -2, 0}, {0.5f, -2, 0.3f}, {-0.5f, -2, 0.3f}};
    box.indices = {0, 1, 2, 0, 2, 3};
    Add(box, cache_test::kBlack);
    Start();
    kv_ic_cache_set_num_fg_samples(cache_, 16);
    cache_->SetRadii(0.05f, 0.5f);
    view_ = KiViewCreate();
    ASSERT_NE(view_, nullptr);
    const KtPoint from = {0, 4, 2}, to = {0, 0, 0.3f};
    const KtVector up = {0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(view_, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 60.0), 0u);
    ASSERT_EQ(KiViewSetResolution(view_, 40, 30, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view_), 0u);
  }
  void TearDown() override {
    KiViewSet(nullptr);
    if (view_) KiViewDestroy(view_);
    KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, nullptr);
    CacheSceneTest::TearDown();
  }
  static void Workers(KtInt32 n) {
    KtData d{};
    d.type = KI_TYPE_INT32;
    d.value.i32 = n;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &d), 0u);
  }
  // What the initialisation must leave as it found it.
  struct Settings {
    KtNat32 expansion;
    KtShaderRef tones;
    KtNat32 running;
    bool operator==(const Settings &) const = default;
  };
  Settings Now() const {
    KtData d{};
    EXPECT_EQ(KiControlGet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &d), 0u);
    return {d.value.n32, KiToneListGet(), vars_->initialisation_running};
  }
  KtStatus Run(float spacing = 2) {
    return KvIrradianceCacheInitialiseFromView(cache_, view_, spacing, 0, 0, 0, CountPoint, nullptr);
  }
  KtView view_ = nullptr;
};

TEST_F(InitTest, FillsVisibleSurfacesOnOneAndFourWorkersAndRestoresSettings) {
  const Settings before = Now();
  const KtNat32 jobs = kv_ic_init_point_count(40 * 30, 2) / KV_IC_INIT_JOB_POINTS + 1;
  for (KtInt32 workers : {1, 4}) {
    ASSERT_EQ(kv_ic_cache_reset(cache_), 0u);
    g_progress = Progress{};
    g_points = 0;
    Workers(workers);
    ASSERT_EQ(Run(), 0u) << workers;
    EXPECT_TRUE(Now() == before) << workers;
    // One begin, one report per job ending at 100 percent, one end.
    ASSERT_EQ(g_progress.ids.size(), jobs + 2) << workers;
    EXPECT_EQ(g_progress.ids.front(), KI_PROGRESS_IRRADIANCE_VIEW_BEGIN);
    EXPECT_EQ(g_progress.ids.back(), KI_PROGRESS_IRRADIANCE_VIEW_END);
    EXPECT_FLOAT_EQ(g_progress.last, 100.0f);
    const KtNat32 stored = KiIrradianceCacheGetNumIrradianceSamples(cache_);
    EXPECT_GT(stored, 20u) << workers;
    EXPECT_EQ(KtNat32(g_points.load()), stored) << "every new sample reported once";
    struct Where {
      int floor = 0, wall = 0, elsewhere = 0;
    } where;
    auto classify = [](void *user, const float *p, const float *n, float, const float *, const float *) -> KtStatus {
      auto *w = static_cast<Where *>(user);
      if (std::fabs(p[2]) < 1e-4f && p[1] > -1e-4f && n[2] > 0.99f) ++w->floor;
      else if (std::fabs(p[1]) < 1e-4f && p[2] > -1e-4f && p[2] < 1 + 1e-4f && n[1] > 0.99f) ++w->wall;
      else ++w->elsewhere;
      return 0;
    };
    ASSERT_EQ(KiIrradianceCacheExportSamples(cache_, classify, &where), 0u);
    EXPECT_GT(where.floor, 0) << workers;
    EXPECT_GT(where.wall, 0) << workers;
    EXPECT_EQ(where.elsewhere, 0) << workers << ": the hidden box and the wall's back get nothing";
  }
}

TEST_F(InitTest, AnInterruptAnswersByTheContinueControl) {
  const Settings before = Now();
  Workers(2);
  g_interrupt_after = 3;
  EXPECT_EQ(Run(), 0u) << "continue-after-interrupt is on by default";
  EXPECT_TRUE(Now() == before);
  cache_test::SetBool(KI_CONTROL_IRRADIANCE_CONTINUE_AFTER_INTERRUPT, 0);
  ASSERT_EQ(kv_ic_cache_reset(cache_), 0u);
  KvSystemSetGlobalStatus(0);
  g_points = 0;
  EXPECT_EQ(Run(), 0x40u);
  EXPECT_TRUE(Now() == before);
  KtData d{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &d), 0u);
  EXPECT_EQ(*static_cast<KtStatus *>(d.value.ptr) & 0x40u, 0x40u);
  KvSystemSetGlobalStatus(0);
  cache_test::SetBool(KI_CONTROL_IRRADIANCE_CONTINUE_AFTER_INTERRUPT, 1);
}

// Each of the first allocations refused in turn, on one worker: whatever
// the run answers, every setting is back and the cache still works. (Not a
// full sweep: the workers' allocations interleave with the caller's.) The
// sweep reaches the octree build's refusals too, whose charges must balance.
TEST_F(InitTest, EveryRefusedAllocationRestoresTheSettings) {
  VELUM_NEEDS_ALLOCATION_HOOK();
  const Settings before = Now();
  Workers(1);
  int refused = 0;
  for (uint64_t point = 1; point <= 80; ++point) {
    ASSERT_EQ(kv_ic_cache_reset(cache_), 0u);
    velum_test::AllocationSweepRun run(point);
    const KtStatus status = run.Armed([&] { return Run(); });
    refused += run.refused();
    EXPECT_TRUE(Now() == before) << "point " << point << " status " << status;
    KvSystemSetGlobalStatus(0);
  }
  EXPECT_GT(refused, 40) << "the first allocations are the initialisation's own";
  ASSERT_EQ(kv_ic_cache_reset(cache_), 0u);
  EXPECT_EQ(Run(), 0u);
  EXPECT_GT(KiIrradianceCacheGetNumIrradianceSamples(cache_), 20u);
}

TEST_F(InitTest, BadArgumentsAreRefused) {
  const Settings before = Now();
  EXPECT_EQ(KvIrradianceCacheInitialiseFromView(nullptr, view_, 2, 0, 0, 0, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvIrradianceCacheInitialiseFromView(cache_, nullptr, 2, 0, 0, 0, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  for (float d : {0.0f, -2.0f, NAN})
    EXPECT_EQ(Run(d), KI_STATUS_BAD_ARGUMENT) << d;
  EXPECT_TRUE(Now() == before);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(cache_), 0u);
  EXPECT_TRUE(g_progress.ids.empty());
}

// A full mirror filling the view and a matte quad behind the camera, seen
// only in the mirror: without specular scatters nothing is followed (the
// mirror takes no diffuse light, so no sample at all), with one scatter
// and reflection followed every sample is on the quad.
TEST_F(CacheSceneTest, MirrorsAreFollowedOnlyWithSpecularScatters) {
  KtData one{};
  one.type = KI_TYPE_FLOAT;
  one.value.f32 = 1;
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "ic init mirror", {0x8030300u},
                                          {{"min mirror factor", one}, {"max mirror factor", one}}),
            0u);
  Soup mirror, back;
  mirror.vertices = {{-40, 0, -20}, {40, 0, -20}, {40, 0, 20}, {-40, 0, 20}};
  mirror.indices = {0, 1, 2, 0, 2, 3};
  back.vertices = {{-6, 6, -4}, {6, 6, -4}, {6, 6, 5}, {-6, 6, 5}};
  back.indices = {0, 1, 2, 0, 2, 3};
  KtPrim m = Add(mirror);
  KtMaterial shiny = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(shiny, KI_SHADER_CLASS_REFLECTANCE, "ic init mirror"), 0u);
  ASSERT_EQ(KiPrimitiveSetMaterial(m, shiny), 0u);
  KiMaterialDestroy(shiny);
  Add(back, cache_test::kBlack);
  Start();
  kv_ic_cache_set_num_fg_samples(cache_, 16);
  cache_->SetRadii(0.05f, 0.5f);
  KtView view = KiViewCreate();
  const KtPoint from = {0, 4, 0.5f}, to = {0, 0, 0.5f};
  const KtVector up = {0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
  ASSERT_EQ(KiViewSetResolution(view, 24, 18, 1.0), 0u);
  ASSERT_EQ(KiViewSet(view), 0u);
  EXPECT_EQ(KvIrradianceCacheInitialiseFromView(cache_, view, 2, 0, 1, 1, nullptr, nullptr), 0u);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(cache_), 0u) << "scatters 0 follow nothing";
  EXPECT_EQ(KvIrradianceCacheInitialiseFromView(cache_, view, 2, 1, 1, 0, nullptr, nullptr), 0u);
  EXPECT_GT(KiIrradianceCacheGetNumIrradianceSamples(cache_), 10u);
  int elsewhere = 0;
  auto on_back = [](void *user, const float *p, const float *n, float, const float *, const float *) -> KtStatus {
    if (!(std::fabs(p[1] - 6) < 1e-3f && n[1] < -0.99f)) ++*static_cast<int *>(user);
    return 0;
  };
  ASSERT_EQ(KiIrradianceCacheExportSamples(cache_, on_back, &elsewhere), 0u);
  EXPECT_EQ(elsewhere, 0);
  KiViewSet(nullptr);
  KiViewDestroy(view);
}

// The primitive's vertices, in ring order.
std::vector<KtVert> VerticesOf(KtPrim p) {
  std::vector<KtVert> out;
  KtData c{};
  KiPrimitiveGetProperty(p, KI_PROP_PRIM_VERTS, &c);
  const KtVert first = c.value.ptr ? *static_cast<KtVert *>(c.value.ptr) : nullptr;
  for (KtVert v = first; v;) {
    out.push_back(v);
    KiVertexGetProperty(p, v, KI_PROP_VERT_NEXT, &c);
    v = *static_cast<KtVert *>(c.value.ptr);
    if (v == first) break;
  }
  return out;
}

// A floor whose vertices carry a tilted normal: the samples the view takes
// on it carry the interpolated normal, not the polygon's.
TEST_F(CacheSceneTest, SamplesTakeTheInterpolatedVertexNormal) {
  KtPrim floor = Add(cache_test::Floor(), cache_test::kBlack);
  const KtFloat tilted[3] = {0, 0.6f, 0.8f};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(tilted);
  ASSERT_EQ(KiVertexSetProperty(floor, VerticesOf(floor).at(0), KI_PROP_VERT_NORMAL, &cell), 0u);
  for (KtVert v : VerticesOf(floor)) ASSERT_EQ(KiVertexSetProperty(floor, v, KI_PROP_VERT_NORMAL, &cell), 0u);
  Start();
  kv_ic_cache_set_num_fg_samples(cache_, 16);
  cache_->SetRadii(0.05f, 0.5f);
  KtView view = KiViewCreate();
  const KtPoint from = {0, 2, 3}, to = {0, 3, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
  ASSERT_EQ(KiViewSetResolution(view, 16, 12, 1.0), 0u);
  ASSERT_EQ(KiViewSet(view), 0u);
  ASSERT_EQ(KvIrradianceCacheInitialiseFromView(cache_, view, 2, 0, 0, 0, nullptr, nullptr), 0u);
  EXPECT_GT(KiIrradianceCacheGetNumIrradianceSamples(cache_), 5u);
  int other = 0;
  auto tilted_normal = [](void *user, const float *p, const float *n, float, const float *, const float *) -> KtStatus {
    if (!(std::fabs(p[2]) < 1e-4f && std::fabs(n[1] - 0.6f) < 1e-5f && std::fabs(n[2] - 0.8f) < 1e-5f))
      ++*static_cast<int *>(user);
    return 0;
  };
  ASSERT_EQ(KiIrradianceCacheExportSamples(cache_, tilted_normal, &other), 0u);
  EXPECT_EQ(other, 0);
  KiViewSet(nullptr);
  KiViewDestroy(view);
}

}  // namespace
}  // namespace init_test

// ---- the light sources ----

namespace sources_test {
namespace {

using cache_test::CacheTest;
using cache_test::Grey;

TEST(SpecularSource, SpreadRayParameterAndRayCounts) {
  const double kMin = 0.0006281929, kMax = 0.5235988;
  const struct {
    double spread, alpha;
  } kSpreads[] = {{0, kMin}, {-1, kMin}, {NAN, kMin}, {-INFINITY, kMin}, {kMin, kMin},
                  {0.01, 0.01}, {0.3, 0.3}, {kMax, kMax}, {1.0, kMax}, {INFINITY, kMax}};
  for (const auto &c : kSpreads) {
    const double alpha = kv_ic_specular_alpha(c.spread);
    EXPECT_DOUBLE_EQ(alpha, c.alpha) << c.spread;
    const double t = kv_ic_specular_t(alpha);
    EXPECT_TRUE(std::isfinite(t)) << c.spread;
    EXPECT_NEAR(t, (std::log(c.alpha) - std::log(kMin)) / (std::log(kMax) - std::log(kMin)), 1e-6) << c.spread;
  }
  EXPECT_NEAR(kv_ic_specular_t(kMin), 0, 1e-7);
  EXPECT_NEAR(kv_ic_specular_t(kMax), 1, 1e-7);

  KcInterpolator curve(0.5f);
  KtICSpecularSettings s{};
  s.curve = &curve;
  s.flatness = 0.5f, s.upper = 1500, s.lower = 40;
  s.quality = 0;
  EXPECT_EQ(kv_ic_specular_ray_count(&s, 0.1), 1u) << "quality 0: one draw";
  s.rays = 7;
  EXPECT_EQ(kv_ic_specular_ray_count(&s, kMin), 7u);
  EXPECT_EQ(kv_ic_specular_ray_count(&s, kMax), 7u);
  s.rays = 0;
  for (float quality : {1.0f, 0.5f}) {
    s.quality = quality;
    kv_ic_specular_setup_curve(&s);
    for (double spread : {0.0, double(NAN), 0.01, 0.1, 1.0}) {
      const double t = kv_ic_specular_t(kv_ic_specular_alpha(spread));
      const double low = quality * 40.0, high = quality * 1500.0;  // the linear curve at flatness 0.5
      EXPECT_NEAR(double(kv_ic_specular_ray_count(&s, kv_ic_specular_alpha(spread))),
                  std::floor(low + t * (high - low)) + 1, 1.0)
          << quality << " " << spread;
    }
  }
  s.quality = 1;
  kv_ic_specular_setup_curve(&s);
  EXPECT_EQ(kv_ic_specular_ray_count(&s, kMin), 41u) << "the narrowest lobe: the lower count plus one";
  EXPECT_EQ(kv_ic_specular_ray_count(&s, kMax), 1501u);
}

TEST(IrradianceSource, RadiusScaleFromTheGlossyLookUpQuality) {
  KtShaderGlobals g{};
  KtInt32 glossy = -1;
  EXPECT_EQ(kv_ic_radius_scale(&g, &glossy), 1.0f);
  EXPECT_EQ(glossy, 0);
  g.global55 = 1;
  const struct {
    float q, scale;
  } kCases[] = {{0.5f, 2.5f}, {2, 1}, {1, 1}, {0, 4}, {-1, 4}};
  for (const auto &c : kCases) {
    g.transmission = c.q;
    EXPECT_FLOAT_EQ(kv_ic_radius_scale(&g, &glossy), c.scale) << c.q;
    EXPECT_EQ(glossy, 1);
  }
  EXPECT_EQ(kv_ic_radius_scale(nullptr, &glossy), 1.0f);
}

class SourceTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    // One quad at z = 1 for a polygon with a plane.
    const KtFloat quad[4][3] = {{-5, -5, 1}, {5, -5, 1}, {5, 5, 1}, {-5, 5, 1}};
    list_ = velum_test::QuadScene(quad);
    ASSERT_NE(list_, nullptr);
    g_ = KiShaderGetGlobals();
    ASSERT_NE(g_, nullptr);
    prim_ = list_->primitive;
    poly_ = velum_test::PolygonsOf(prim_).at(0);
    g_->prim = prim_, g_->poly = poly_;
    material_ = KiMaterialCreate();
    g_->material = material_;
    g_->Pw[0] = 0.5f, g_->Pw[1] = 0.25f, g_->Pw[2] = 1.2f;  // 0.2 off the plane
    for (int a = 0; a < 3; ++a) g_->Ng[a] = g_->Ni[a] = g_->N[a] = a == 2 ? -1.0f : 0.0f;
    g_->global55 = 0;
  }
  void TearDown() override {
    g_->prim = g_->poly = nullptr;
    g_->material = nullptr;
    if (material_) KiMaterialDestroy(material_);
    CacheTest::TearDown();
  }
  KtShaderGlobals *g_ = nullptr;
  KtPrim prim_ = nullptr;
  KtPoly poly_ = nullptr;
  KtMaterial material_ = nullptr;
};

TEST_F(SourceTest, IrradianceSourceFeedsDiffuseClassesFromTheCache) {
  KtLightSource *source = kv_ic_init_plug();
  ASSERT_NE(source, nullptr);
  KtICLightSourceData *d = kv_ic_plug_data(source);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->cache, nullptr);
  EXPECT_EQ(KiIrradianceCacheGetType(d->cache), 2u);
  EXPECT_NE(d->saturate, nullptr);
  KiIrradianceCacheDestroy(d->cache);
  d->cache = KiIrradianceCacheCreate(1, Grey);  // every ray sees grey 0.5 at half the infinity
  ASSERT_NE(d->cache, nullptr);
  d->cache->SetInfinity(10);
  d->cache->SetRadii(0.5f, 1);
  kv_ic_cache_set_num_fg_samples(d->cache, 9);
  d->output_scale = 2;
  d->filter[0] = 1, d->filter[1] = 0.5f, d->filter[2] = 0.25f;
  const float E = float(3.141592653589793 * 0.5);
  KtReflectanceClass specular{1, nullptr, {}}, diffuse{0, nullptr, {}}, anisotropic{9, nullptr, {}};
  float colour[3] = {0.125f, 0, 0};
  KtNat32 flags = 7;
  ASSERT_EQ(ic_feed_fun(source, nullptr, nullptr, g_, &specular, &flags, colour), 0u);
  EXPECT_EQ(colour[0], 0.125f) << "a specular term gets nothing";
  EXPECT_EQ(flags, 7u);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(d->cache), 0u);
  ASSERT_EQ(ic_feed_fun(source, nullptr, nullptr, g_, &diffuse, &flags, colour), 0u);
  EXPECT_EQ(flags, 0u);
  EXPECT_FLOAT_EQ(colour[0], 0.125f + 2 * E);  // added to what the colour held
  EXPECT_FLOAT_EQ(colour[1], E);
  EXPECT_FLOAT_EQ(colour[2], 0.5f * E);
  ASSERT_EQ(KiIrradianceCacheGetNumIrradianceSamples(d->cache), 1u);
  // The sample sits on the polygon's plane, below the point given.
  float z = 0;
  auto at = [](void *user, const float *p, const float *, float, const float *, const float *) -> KtStatus {
    *static_cast<float *>(user) = p[2];
    return 0;
  };
  ASSERT_EQ(KiIrradianceCacheExportSamples(d->cache, at, &z), 0u);
  EXPECT_FLOAT_EQ(z, 1.0f);
  // The execute call-back: a contribution of that colour alone.
  KtContribution contribution{99, {9, 9, 9}};
  auto execute = reinterpret_cast<KtLightSourcePointFunc>(source->point);
  ASSERT_NE(execute, nullptr);
  ASSERT_EQ(execute(source, g_, &anisotropic, &contribution), 0u);
  EXPECT_EQ(contribution.covered, 0u);
  EXPECT_FLOAT_EQ(contribution.colour[0], 2 * E);
  EXPECT_EQ(KvLightSourceContextGet(), 0u) << "the context is popped";
  EXPECT_EQ(kv_ic_term_plug(source), 0u);
  EXPECT_EQ(kv_ic_term_plug(nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(SourceTest, SpecularSourceWithoutSettingsOrEvaluationAddsNothing) {
  KtLightSource *source = kv_ic_init_specular_light_source();
  ASSERT_NE(source, nullptr);
  KtICSpecularSettings *s = kv_ic_specular_settings(source);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sample, &kv_ic_one_bounce_func);
  EXPECT_EQ(s->upper, 1500u);
  EXPECT_EQ(s->lower, 40u);
  EXPECT_FLOAT_EQ(s->quality, 0.1f);
  EXPECT_NE(s->curve, nullptr);
  KtReflectanceClass glossy{1, nullptr, {}}, diffuse{0, nullptr, {}};
  KtContribution contribution{5, {1, 1, 1}};
  EXPECT_EQ(ic_specular_source_execute(source, g_, &glossy, &contribution), 0u);
  EXPECT_EQ(contribution.covered, 0u);
  EXPECT_EQ(contribution.colour[0], 0.0f) << "evaluate specular is off";
  s->evaluate = 1;
  contribution = KtContribution{5, {1, 1, 1}};
  EXPECT_EQ(ic_specular_source_execute(source, g_, &diffuse, &contribution), 0u);
  EXPECT_EQ(contribution.colour[1], 0.0f) << "a diffuse class is the irradiance source's";
  EXPECT_EQ(ic_specular_source_execute(source, g_, &glossy, &contribution), 0u);
  EXPECT_EQ(contribution.colour[2], 0.0f) << "a material without a scattering function";
  EXPECT_EQ(kv_ic_specular_source_image_begin(nullptr), 0x12u);
  EXPECT_EQ(kv_ic_specular_source_image_end(nullptr), 0x12u);
  EXPECT_EQ(kv_ic_term_specular_light_source(source), 0u);
}

// A scattering function and spread put into the thread's memo for the
// fixture's material: what the draws and the gathers make of them.
struct Draws {
  int scatters = 0, samples = 0, saturations = 0;
  float direction[3] = {0.6f, 0, 0.8f};
  KtNat32 flags = 0x40000u | 0x20000u;
  float origin_z = 0;
} g_draws;
KtStatus FakeScatter(void *, void *, void *, KtNat32, KtFloat *, KtFloat *d, KtNat32 *flags, KtFloat *w) {
  ++g_draws.scatters;
  EXPECT_EQ(*flags, 11u);
  for (int a = 0; a < 3; ++a) d[a] = g_draws.direction[a];
  *flags = g_draws.flags;
  w[0] = 0.5f, w[1] = 1, w[2] = 1;
  return 0;
}
KtStatus FakeSpread(void *, void *, KtNat32, KtFloat *, KtFloat *alpha) {
  *alpha = 0.1f;
  return 0;
}
KtStatus HalfGrey(const float *o, const float *, float max_distance, void *, void *, void *, KtNat32 components,
                  float *distance, float colour[3]) {
  ++g_draws.samples;
  g_draws.origin_z = o[2];
  EXPECT_EQ(components, 0x60u);
  EXPECT_EQ(max_distance, 1.0f);
  colour[0] = colour[1] = colour[2] = 0.5f;
  *distance = 1;
  return 0;
}
KtStatus CountSaturate(const KtFloat rgb[3], KtFloat, KtFloat out[3]) {
  ++g_draws.saturations;
  for (int a = 0; a < 3; ++a) out[a] = rgb[a];
  return 0;
}

TEST_F(SourceTest, SpecularSourceAveragesTheScatteredGathers) {
  KtLightSource *source = kv_ic_init_specular_light_source();
  ASSERT_NE(source, nullptr);
  KtICSpecularSettings *s = kv_ic_specular_settings(source);
  s->evaluate = 1, s->sample = HalfGrey, s->saturate = CountSaturate;
  s->filter[0] = 1, s->filter[1] = 0.5f, s->filter[2] = 0.25f;
  for (int a = 0; a < 3; ++a) g_->Ng[a] = g_->Ni[a] = g_->N[a] = a == 2 ? 1.0f : 0.0f;
  KtFunc scatter = reinterpret_cast<KtFunc>(&FakeScatter), spread = reinterpret_cast<KtFunc>(&FakeSpread);
  void *data = nullptr;
  ASSERT_NE(vars_->specular.Initialise(), 0u);
  ASSERT_NE(vars_->specular.Store(material_, scatter, spread, data), 0u);
  KtReflectanceClass glossy{1, nullptr, {}};
  // Seven draws, each gathered: colour x weight x |d . N|, over the draws, over the spread, filtered.
  g_draws = Draws{};
  s->rays = 7, s->normalise = 1;
  KtContribution c{};
  ASSERT_EQ(ic_specular_source_execute(source, g_, &glossy, &c), 0u);
  EXPECT_EQ(g_draws.scatters, 7);
  EXPECT_EQ(g_draws.samples, 7);
  EXPECT_EQ(g_draws.saturations, 1);
  EXPECT_FLOAT_EQ(g_draws.origin_z, 1.0f) << "the point is moved onto its polygon's plane";
  EXPECT_NEAR(c.colour[0], 0.25 * 0.8 / 0.1, 1e-5);
  EXPECT_NEAR(c.colour[1], 0.5 * 0.8 / 0.1 * 0.5, 1e-5);
  EXPECT_NEAR(c.colour[2], 0.5 * 0.8 / 0.1 * 0.25, 1e-5);
  EXPECT_EQ(KvLightSourceContextGet(), 0u);
  // Quality 0 and no fixed count: one draw. Draws on the wrong side of G: nothing, no saturation.
  g_draws = Draws{};
  g_draws.direction[2] = -0.8f;
  s->rays = 0, s->quality = 0;
  ASSERT_EQ(ic_specular_source_execute(source, g_, &glossy, &c), 0u);
  EXPECT_EQ(g_draws.scatters, 1);
  EXPECT_EQ(g_draws.samples, 0);
  EXPECT_EQ(g_draws.saturations, 0);
  EXPECT_EQ(c.colour[0] + c.colour[1] + c.colour[2], 0.0f);
  // Transmitted draws are gathered below the surface.
  g_draws = Draws{};
  g_draws.direction[2] = -0.8f, g_draws.flags = 0x80000u;
  s->normalise = 0;
  ASSERT_EQ(ic_specular_source_execute(source, g_, &glossy, &c), 0u);
  EXPECT_EQ(g_draws.samples, 1);
  EXPECT_NEAR(c.colour[0], 0.5 * 0.8, 1e-6) << "no weight without 0x20000";
  EXPECT_EQ(kv_ic_term_specular_light_source(source), 0u);
}

}  // namespace
}  // namespace sources_test

// ---- the final-gather object ----

namespace init_test {
namespace {

// What the stand-in "initialisation" saw while the parameters shader ran.
struct Seen {
  KtICFGObject *object = nullptr;
  int runs = 0;
  KtInt32 initialising = -1;
  double first_draw = -1;
  bool published = false;
  std::vector<std::array<float, 2>> raw;
} g_seen;

KtStatus CallerPoint(float x, float y, void *, int sampled, void *data) {
  static std::mutex lock;  // farm threads call it
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(data, &g_seen);
  if (sampled) g_seen.raw.push_back({x, y});
  return 0;
}

// The parameters shader's entry as the view-dependent initialisation runs
// it: the object's cache filled from the view with the published call-back.
KtStatus RunInitialisation(KtShaderPrototype, void *, KtShaderData *, void *) {
  ++g_seen.runs;
  g_seen.initialising = KvICFGCacheInitialising();
  g_seen.first_draw = KiRandomDouble();
  const KtICPointCallback *cb = kv_ic_init_point_callback();
  g_seen.published = cb != nullptr;
  KcIrradianceCache *cache = kv_ic_plug_data(g_seen.object->irradiance)->cache;
  return KvIrradianceCacheInitialiseFromView(cache, KiViewGet(), 2, 0, 0, 0, cb ? cb->function : nullptr,
                                             cb ? cb->data : nullptr);
}

KtData ShaderCell(KtShader s) {
  KtData d{};
  d.type = KI_TYPE_SHADER;
  d.value.ptr = s;
  return d;
}

class FGObjectTest : public InitTest {
 protected:
  void SetUp() override {
    InitTest::SetUp();
    g_seen = Seen{};
    const KtData none = ShaderCell(nullptr), off = {KI_TYPE_BOOLEAN, 0, {}};
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "fg test controller", {0x7060300u},
                                            {{"final gather parameters", none}, {"show cache", off},
                                             {"specular term", none}}),
              0u);
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "fg test parameters", {0x7060300u},
                                            {{"initialisation", none}}, RunInitialisation),
              0u);
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "fg test bare", {0x7060300u},
                                            {{"interface data", {KI_TYPE_POINTER, 0, {}}}}),
              0u);
    controller_ = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "fg test controller");
    parameters_ = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "fg test parameters");
    initialisation_ = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "fg test bare");
    ASSERT_TRUE(controller_ && parameters_ && initialisation_);
    KtData cell = ShaderCell(parameters_);
    ASSERT_EQ(KiShaderSetArg(controller_, "final gather parameters", &cell), 0u);
    cell = ShaderCell(initialisation_);
    ASSERT_EQ(KiShaderSetArg(parameters_, "initialisation", &cell), 0u);
    object_ = KvICFGObjectInit();
    ASSERT_NE(object_, nullptr);
    g_seen.object = object_;
    KcIrradianceCache *cache = Cache();
    kv_ic_cache_set_num_fg_samples(cache, 16);
    cache->SetRadii(0.05f, 0.5f);
    cache->SetInfinity(cache_test::kInfinity);
  }
  void TearDown() override {
    if (object_) {
      EXPECT_EQ(KvICFGObjectTerm(object_), 0u);
    }
    for (KtShader s : {controller_, parameters_, initialisation_})
      if (s) KiShaderDestroy(s);
    InitTest::TearDown();
  }
  KcIrradianceCache *Cache() const { return kv_ic_plug_data(object_->irradiance)->cache; }
  KtICDebugStore *Debug() const { return kv_ic_plug_data(object_->irradiance)->debug; }
  void ShowCache(KtBoolean on) {
    KtData d{KI_TYPE_BOOLEAN, 0, {}};
    d.value.n32 = on;
    ASSERT_EQ(KiShaderSetArg(controller_, "show cache", &d), 0u);
  }
  static std::vector<std::array<float, 2>> Points(_gref *list) {
    std::vector<std::array<float, 2>> out;
    if (!list) return out;
    _gref *n = list;
    do {
      const auto *p = static_cast<const KtICDebugPoint *>(n->item);
      out.push_back({p->x, p->y});
      n = n->next;
    } while (n != list);
    return out;
  }
  KtICFGObject *object_ = nullptr;
  KtShader controller_ = nullptr, parameters_ = nullptr, initialisation_ = nullptr;
};

TEST_F(FGObjectTest, NullAndMissingPartsGiveClearStatuses) {
  KtBoolean has = 7;
  EXPECT_EQ(KvICFGObjectTerm(nullptr), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KvICFGObjectHasCache(nullptr, &has), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(KvICFGObjectResetCache(nullptr), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KvICFGObjectImageBegin(nullptr), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KvICFGObjectImageEnd(nullptr), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KvICFGObjectInitialiseCache(nullptr, controller_, nullptr, nullptr), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KvICFGCacheInitialising(), 0);
  EXPECT_EQ(KvICFGObjectInitialiseShowCache(nullptr, controller_), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KvICFGObjectInitialiseShowCache(object_, controller_), KI_STATUS_UNKNOWN_ID);  // no debug store
  KvICFGObjectEnable(nullptr, 1);  // ignored
  // A fresh cache has no store until its first sample; a reset keeps it answerable.
  ASSERT_EQ(KvICFGObjectHasCache(object_, &has), 0u);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(KvICFGObjectResetCache(object_), 0u);
  // "interface data" is written, and a shader without it refuses.
  EXPECT_TRUE(KI_FAILED(KvICFGObjectInitialiseFromInterface(object_, controller_)));
  ASSERT_EQ(KvICFGObjectInitialiseFromInterface(object_, initialisation_), 0u);
  KtData cell{};
  ASSERT_EQ(KiShaderGetArg(initialisation_, "interface data", &cell), 0u);
  EXPECT_EQ(cell.value.ptr, object_);
  KtData probe{};
  EXPECT_EQ(ic_interface_get_arg(nullptr, "show cache", &probe), KI_STATUS_FAIL);
  EXPECT_EQ(ic_interface_get_arg(controller_, "no such argument", &probe), KI_STATUS_FAIL);
  ASSERT_EQ(ic_interface_get_arg(controller_, "show cache", &probe), 0u);
  EXPECT_EQ(probe.type, KtNat32(KI_TYPE_BOOLEAN));
}

TEST_F(FGObjectTest, WithoutParametersNothingIsInitialised) {
  const KtData none = ShaderCell(nullptr);
  ASSERT_EQ(KiShaderSetArg(controller_, "final gather parameters", &none), 0u);
  EXPECT_EQ(KvICFGObjectInitialiseCache(object_, controller_, CallerPoint, &g_seen), 0u);
  ASSERT_EQ(KiShaderSetArg(parameters_, "initialisation", &none), 0u);
  const KtData parameters = ShaderCell(parameters_);
  ASSERT_EQ(KiShaderSetArg(controller_, "final gather parameters", &parameters), 0u);
  EXPECT_EQ(KvICFGObjectInitialiseCache(object_, controller_, CallerPoint, &g_seen), 0u);
  EXPECT_EQ(KvICFGObjectInitialiseCache(object_, nullptr, CallerPoint, &g_seen), 0u);
  EXPECT_EQ(g_seen.runs, 0);
  EXPECT_EQ(KvICFGCacheInitialising(), 0);
  KtBoolean has = 1;
  ASSERT_EQ(KvICFGObjectHasCache(object_, &has), 0u);
  EXPECT_EQ(has, 0);
}

// With "show cache" on, the debug store's init list takes every newly
// sampled point over the sub-image's size, and the caller's function the
// raw points; the flag is up only inside, and the draws start from the
// fixed seed.
TEST_F(FGObjectTest, ShowCacheRecordsScaledPointsAndTheCallerSeesRawOnes) {
  ShowCache(1);
  ASSERT_EQ(KvICFGObjectInitialiseCache(object_, controller_, CallerPoint, &g_seen), 0u);
  EXPECT_EQ(g_seen.runs, 1);
  EXPECT_EQ(g_seen.initialising, 1);
  EXPECT_EQ(KvICFGCacheInitialising(), 0);
  EXPECT_EQ(kv_ic_init_point_callback(), nullptr);
  EXPECT_TRUE(g_seen.published);
  ASSERT_EQ(KiRandomInitialise(0x12345678), 0u);
  EXPECT_EQ(g_seen.first_draw, KiRandomDouble());
  KtBoolean has = 0;
  ASSERT_EQ(KvICFGObjectHasCache(object_, &has), 0u);
  EXPECT_EQ(has, 1);
  ASSERT_NE(Debug(), nullptr);
  auto scaled = Points(Debug()->init_points);
  auto raw = g_seen.raw;
  ASSERT_FALSE(raw.empty());
  ASSERT_EQ(scaled.size(), raw.size());
  EXPECT_EQ(raw.size(), size_t(KiIrradianceCacheGetNumIrradianceSamples(Cache())));
  auto by_x = [](const auto &a, const auto &b) { return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1]; };
  std::sort(scaled.begin(), scaled.end(), by_x);
  std::sort(raw.begin(), raw.end(), by_x);
  for (size_t i = 0; i < raw.size(); ++i) {  // the 40 x 30 view's whole image is its sub-image
    EXPECT_FLOAT_EQ(scaled[i][0], raw[i][0] / 40.0f) << i;
    EXPECT_FLOAT_EQ(scaled[i][1], raw[i][1] / 30.0f) << i;
    EXPECT_TRUE(scaled[i][0] >= 0 && scaled[i][0] <= 1 && scaled[i][1] >= 0 && scaled[i][1] <= 1);
  }
  EXPECT_TRUE(Points(Debug()->render_points).empty());

  // Again without a caller's function: the store alone, refilled.
  g_seen.raw.clear();
  ASSERT_EQ(KvICFGObjectResetCache(object_), 0u);
  ASSERT_EQ(KvICFGObjectInitialiseCache(object_, controller_, nullptr, nullptr), 0u);
  EXPECT_TRUE(g_seen.raw.empty());
  EXPECT_EQ(Points(Debug()->init_points).size(), size_t(KiIrradianceCacheGetNumIrradianceSamples(Cache())));
}

// With "show cache" off no call-back is handed out: the caller's function
// is never called and a previous debug store is gone.
TEST_F(FGObjectTest, ShowCacheOffCallsNothingAndDropsTheStore) {
  ShowCache(1);
  ASSERT_EQ(KvICFGObjectInitialiseCache(object_, controller_, CallerPoint, &g_seen), 0u);
  ASSERT_NE(Debug(), nullptr);
  ShowCache(0);
  g_seen.raw.clear();
  ASSERT_EQ(KvICFGObjectResetCache(object_), 0u);
  ASSERT_EQ(KvICFGObjectInitialiseCache(object_, controller_, CallerPoint, &g_seen), 0u);
  EXPECT_EQ(g_seen.runs, 2);
  EXPECT_FALSE(g_seen.published);
  EXPECT_TRUE(g_seen.raw.empty());
  EXPECT_EQ(Debug(), nullptr);
  EXPECT_GT(KiIrradianceCacheGetNumIrradianceSamples(Cache()), 0u);
}

// The image bracket registers the irradiance source and leaves the
// specular one alone unless enabled; the end takes both back.
TEST_F(FGObjectTest, ImageBracketRegistersTheSources) {
  ASSERT_EQ(KvICFGObjectImageBegin(object_), 0u);
  EXPECT_NE(KvLightSourceIsRegistered(object_->irradiance), 0u);
  EXPECT_EQ(KvLightSourceIsRegistered(object_->specular), 0u);
  ASSERT_EQ(KvICFGObjectImageEnd(object_), 0u);
  EXPECT_EQ(KvLightSourceIsRegistered(object_->irradiance), 0u);
  KvICFGObjectEnable(object_, 1);
  ASSERT_EQ(KvICFGObjectImageBegin(object_), 0u);
  EXPECT_NE(KvLightSourceIsRegistered(object_->specular), 0u);
  ASSERT_EQ(KvICFGObjectImageEnd(object_), 0u);
  EXPECT_EQ(KvLightSourceIsRegistered(object_->specular), 0u);
  EXPECT_EQ(KvLightSourceIsRegistered(object_->irradiance), 0u);
}

// The real chain under a stand-in controller: "final gathering" holding
// the object's cache runs its own "view dependent ic initialisation",
// which fills the cache with the call-back the object published.
class FGChainTest : public FGObjectTest {
 protected:
  void SetUp() override {
    FGObjectTest::SetUp();
    fg_ = KiInterfaceCreate("final gathering");
    ASSERT_NE(fg_, nullptr);
    KtData cell{};
    ASSERT_EQ(KiShaderGetArg(fg_, "initialisation", &cell), 0u);
    init_ = static_cast<KtShader>(cell.value.ptr);
    ASSERT_NE(init_, nullptr);
    cell = {KI_TYPE_POINTER, 0, {}};
    cell.value.ptr = Cache();
    ASSERT_EQ(KiShaderSetArg(fg_, "interface data", &cell), 0u);
    Set(fg_, "number of rays", KI_TYPE_NAT32, 16);
    SetF(fg_, "minimum radius", 0.05f);
    SetF(fg_, "maximum radius", 0.5f);
    SetF(fg_, "maximum ray length", cache_test::kInfinity);
    ASSERT_EQ(KiShaderReset(fg_), 0u);  // as the owner does after writing the cache
    cell = ShaderCell(fg_);
    ASSERT_EQ(KiShaderSetArg(controller_, "final gather parameters", &cell), 0u);
    ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &components_), 0u);
    Components(components_.value.n32 | 0x80u);  // occlusion asks for the cache
  }
  void TearDown() override {
    KiControlSet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &components_);
    if (fg_) KiShaderDestroy(fg_);
    FGObjectTest::TearDown();
  }
  static void Set(KtShader s, const char *name, KtNat32 type, KtNat32 v) {
    KtData d{type, 0, {}};
    d.value.n32 = v;
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  static void SetF(KtShader s, const char *name, float v) {
    KtData d{KI_TYPE_FLOAT, 0, {}};
    d.value.f32 = v;
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  static void Components(KtNat32 field) {
    KtData d{KI_TYPE_BITFIELD, 0, {}};
    d.value.n32 = field;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &d), 0u);
  }
  KtNat32 Samples() const { return KiIrradianceCacheGetNumIrradianceSamples(Cache()); }
  KtShader fg_ = nullptr, init_ = nullptr;
  KtData components_{};
};

TEST_F(FGChainTest, TheCacheFillsFromTheViewThroughTheRealInterfaces) {
  ShowCache(1);
  ASSERT_EQ(KvICFGObjectInitialiseCache(object_, controller_, CallerPoint, &g_seen), 0u);
  EXPECT_EQ(kv_ic_cache_get_num_fg_samples(Cache()), 16u);
  const KtNat32 filled = Samples();
  EXPECT_GT(filled, 0u);
  ASSERT_NE(Debug(), nullptr);
  EXPECT_EQ(Points(Debug()->init_points).size(), size_t(filled));
  EXPECT_EQ(g_seen.raw.size(), size_t(filled));
  EXPECT_EQ(KvICFGCacheInitialising(), 0);

  // Again with nothing changed: the samples stay, and each one added is reported once.
  g_seen.raw.clear();
  ASSERT_EQ(KvICFGObjectInitialiseCache(object_, controller_, CallerPoint, &g_seen), 0u);
  ASSERT_GE(Samples(), filled);
  EXPECT_EQ(g_seen.raw.size(), size_t(Samples() - filled));

  // A reset asked for with "initialise cache" off: emptied, not refilled.
  Set(fg_, "reset cache", KI_TYPE_BOOLEAN, 1);
  ASSERT_EQ(KiShaderReset(fg_), 0u);
  Set(init_, "initialise cache", KI_TYPE_BOOLEAN, 0);
  g_seen.raw.clear();
  ASSERT_EQ(KvICFGObjectInitialiseCache(object_, controller_, CallerPoint, &g_seen), 0u);
  EXPECT_EQ(Samples(), 0u);
  EXPECT_TRUE(g_seen.raw.empty());

  // Wanted by nothing: the empty cache stays empty even with "initialise cache" on.
  Set(init_, "initialise cache", KI_TYPE_BOOLEAN, 1);
  Set(fg_, "reset cache", KI_TYPE_BOOLEAN, 0);
  ASSERT_EQ(KiShaderReset(fg_), 0u);
  ASSERT_EQ(KiLightListSet(nullptr), 0u);  // the sky's appearance asks for it too
  Components(0);
  ASSERT_EQ(KvICFGObjectInitialiseCache(object_, controller_, CallerPoint, &g_seen), 0u);
  EXPECT_EQ(Samples(), 0u);
  ASSERT_EQ(KiLightListSet(lights_), 0u);
  Components(components_.value.n32 | 0x80u);
  ASSERT_EQ(KvICFGObjectInitialiseCache(object_, controller_, CallerPoint, &g_seen), 0u);
  EXPECT_GT(Samples(), 0u);
}

// "final gather specular" writes its settings into the record its owner
// placed, and changes nothing without one.
TEST_F(FGChainTest, SpecularSettingsAreWrittenIntoTheSourcesRecord) {
  KtShader s = KiInterfaceCreate("final gather specular");
  ASSERT_NE(s, nullptr);
  KtICSpecularSettings *settings = kv_ic_specular_settings(object_->specular);
  ASSERT_NE(settings, nullptr);
  const KtICSpecularSettings before = *settings;
  Set(s, "evaluate specular", KI_TYPE_BOOLEAN, 1);
  Set(s, "number of rays", KI_TYPE_NAT32, 7);
  SetF(s, "quality", 0.5f);
  Set(s, "normalise", KI_TYPE_BOOLEAN, 1);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(std::memcmp(&before, settings, sizeof before), 0);
  KtData cell{KI_TYPE_POINTER, 0, {}};
  cell.value.ptr = settings;
  ASSERT_EQ(KiShaderSetArg(s, "interface data", &cell), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(settings->evaluate, 1u);
  EXPECT_EQ(settings->rays, 7u);
  EXPECT_FLOAT_EQ(settings->quality, 0.5f);
  EXPECT_EQ(settings->normalise, 1u);
  EXPECT_FLOAT_EQ(settings->flatness, 0.666f);
  EXPECT_EQ(settings->upper, 1000u);
  EXPECT_EQ(settings->lower, 40u);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

// The module's call-backs answer the object's operations, and bytecode does not see them.
TEST_F(FGObjectTest, CallBacksAnswerTheObject) {
  auto has = reinterpret_cast<KtStatus (*)(void *, KtBoolean *) noexcept>(
      KiCallBackGet(KI_CALL_BACK_FINAL_GATHER_HAS_CACHE));
  ASSERT_NE(has, nullptr);
  KtBoolean flag = 1;
  EXPECT_EQ(has(object_, &flag), 0u);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(has(nullptr, &flag), KI_STATUS_UNKNOWN_ID);
  for (KtNat32 id = KI_CALL_BACK_FINAL_GATHER_FROM_INTERFACE; id <= KI_CALL_BACK_FINAL_GATHER_HAS_CACHE; ++id)
    EXPECT_NE(KiCallBackGet(id), nullptr) << std::hex << id;
  // The session manager's form: its progress function, once per point sampled.
  using Progress = KtStatus (*)(void *) noexcept;
  auto initialise = reinterpret_cast<KtStatus (*)(void *, void *, Progress, void *) noexcept>(
      KiCallBackGet(KI_CALL_BACK_FINAL_GATHER_INITIALISE_CACHE));
  ASSERT_NE(initialise, nullptr);
  static std::atomic<int> calls;
  calls = 0;
  Progress count = [](void *data) noexcept -> KtStatus {
    EXPECT_EQ(data, &g_seen);
    ++calls;
    return 0;
  };
  ShowCache(1);
  ASSERT_EQ(initialise(object_, controller_, count, &g_seen), 0u);
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(KtNat32(calls.load()), KiIrradianceCacheGetNumIrradianceSamples(Cache()));
}

}  // namespace
}  // namespace init_test
