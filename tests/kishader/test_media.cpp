// Participating media: the light a medium scatters toward the eye along a
// ray, against closed forms (a point light in a non-absorbing medium:
// (I/h)(atan((b - x0)/h) - atan((a - x0)/h)); a distant light's
// exponential) and against scipy.integrate.quad with extinction
// (data/media_extinction.py prints the table); the early-outs and the
// sample budgets; the clipping of rays by boxes, spheres and cones
// against closed-form ends; the jitter table against glibc's drand48
// stream seeded with 1411; ray data and illumination out of memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "kishader/media/media_private.h"
#include "kishader/shading_fixture.h"
#include "kishader/shading_private.h"
#include "ki/context.h"
#include "ki/memory.h"
#include "ki/random.h"
#include "ki/shader.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/status.h"
#include "support/allocation_failure.h"

namespace {

// The lamp: a point light of intensity g_intensity x (1, 0.5, 0.25) at
// g_lamp with 1/d^2 fall-off, or, with g_distant, a light at infinity
// along +y of colour g_intensity; its samples are never shadowed here.
KtFloat g_lamp[3] = {2, 1, 0};
KtFloat g_intensity = 0.05f;
bool g_distant = false;
int g_lamp_calls = 0;
std::vector<KtInt32> g_shadows_asked;
thread_local KtLightSample t_sample;
constexpr KtFloat kChannel[3] = {1, 0.5f, 0.25f};

KtStatus Lamp(KtGenericLight *, KtInt32 shadows, void *, void *, const KtFloat *p, const KtFloat *, KtFloat, KtFloat,
              KtFloat, KtLightSample **out, void *) {
  ++g_lamp_calls;
  g_shadows_asked.push_back(shadows);
  KtLightSample &s = t_sample;
  s = {};
  s.next = &s;
  if (g_distant) {
    s.direction[1] = 1;
    s.distance = 1e20f;
    s.inverse_distance = 0;
    for (int i = 0; i < 3; ++i) s.colour[i] = g_intensity * kChannel[i];
  } else {
    double d2 = 0;
    for (int i = 0; i < 3; ++i) d2 += double(g_lamp[i] - p[i]) * (g_lamp[i] - p[i]);
    const double d = std::sqrt(d2);
    for (int i = 0; i < 3; ++i) {
      s.direction[i] = KtFloat((g_lamp[i] - p[i]) / d);
      s.colour[i] = KtFloat(g_intensity * kChannel[i] / d2);
    }
    s.distance = KtFloat(d);
    s.inverse_distance = KtFloat(1 / d);
  }
  *out = &s;
  return 0;
}

// What a density function gives: g_density in x < g_step, 0 beyond.
KtFloat g_density = 0.5f, g_step = 1e30f;
KtStatus Density(void *, const KtFloat *p, KtFloat *colour) {
  for (int i = 0; i < 3; ++i) colour[i] = p[0] < g_step ? g_density : 0.0f;
  return 0;
}

const KtFloat kMediaOrigin[3] = {0, 0, 0}, kAlongX[3] = {1, 0, 0};

class MediaTest : public kishader_test::ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    module_ = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
    ASSERT_NE(module_, nullptr);
    module_->auto_saturation = 0;  // far above anything a segment adds
    module_->saturation[0] = module_->saturation[1] = module_->saturation[2] = 1e4f;
    light_ = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
    ASSERT_NE(light_, nullptr);
    record_ = KiLightAliasGetLight(light_);
    ASSERT_NE(record_, nullptr);
    record_->shader = light_;  // as the light groups set it up
    record_->flags |= KI_LIGHT_FLAG_MEDIA;
    record_->shadows_on = 0;
    record_->fall_off_type = 1;
    record_->colour[0] = record_->colour[1] = record_->colour[2] = 1;
    ASSERT_EQ(KiLightSetMethod(record_, KI_LIGHT_METHOD_ILLUMINATE_POINT, reinterpret_cast<KtFunc>(&Lamp)), 0u);
    ASSERT_EQ(KiLightGenericLightInitialise(record_), 0u);
    medium_ = KiLightMediumCreate();
    ASSERT_NE(medium_, nullptr);
    medium_->density = 1;
    g_lamp[0] = 2, g_lamp[1] = 1, g_lamp[2] = 0;
    g_intensity = 0.05f;
    g_distant = false;
    g_lamp_calls = 0;
    g_shadows_asked.clear();
    g_density = 0.5f, g_step = 1e30f;
  }
  void TearDown() override {
    KiLightRayDataDestroy(light_);
    KiLightMediumDestroy(medium_);
    KiShaderDestroy(light_);
    ShadingTest::TearDown();
  }
  KtLightRayData *Data() {
    KiLightRayDataDestroy(light_);
    EXPECT_EQ(KiLightRayDataCreate(light_, medium_), 0u);
    return static_cast<KtLightRayData *>(record_->ray_data);
  }
  // The light added to black over [a, b] of the x axis.
  std::vector<double> Scattered(KtFloat a, KtFloat b, KtFloat tolerance = 1e-4f, KtFloat ds = 0.2f, KtFloat dx = 10) {
    KtFloat colour[3] = {0, 0, 0};
    EXPECT_EQ(KiLightIlluminateRay(light_, kMediaOrigin, kAlongX, a, b, medium_, ds, dx, tolerance, colour), 0u);
    return {colour[0], colour[1], colour[2]};
  }
  KtShadingModuleContext *module_ = nullptr;
  KtShader light_ = nullptr;
  KtGenericLight *record_ = nullptr;
  KtLightMedium *medium_ = nullptr;
};

double Arctangents(double x0, double h, double a, double b) { return (std::atan((b - x0) / h) - std::atan((a - x0) / h)) / h; }

// A light with the media flag gets the default methods 20-22 where its
// slots are empty, and lights rays through method 20 in effect; a second
// ray data replaces the first.
TEST_F(MediaTest, MediaLightsTakeTheDefaultRayMethods) {
  EXPECT_EQ(KiLightGetMethod(record_, KI_LIGHT_METHOD_ILLUMINATE_RAY),
            reinterpret_cast<KtFunc>(&KiLightGenericIlluminateRay));
  EXPECT_EQ(record_->illuminate_ray, reinterpret_cast<KtFunc>(&KiLightGenericIlluminateRay));
  EXPECT_EQ(KiLightGetMethod(record_, KI_LIGHT_METHOD_RAY_DATA_CREATE),
            reinterpret_cast<KtFunc>(&KiLightGenericRayDataCreate));
  EXPECT_EQ(KiLightGetMethod(record_, KI_LIGHT_METHOD_RAY_DATA_DESTROY),
            reinterpret_cast<KtFunc>(&KiLightGenericRayDataDestroy));
  EXPECT_EQ(KiLightRayDataCreate(light_, nullptr), 0u);  // the defaults, as an alias gets them
  EXPECT_NE(record_->ray_data, nullptr);
  // A second create replaces the first data (the sanitizer build sees the first freed).
  medium_->attenuation = 0.25f;
  EXPECT_EQ(KiLightRayDataCreate(light_, medium_), 0u);
  ASSERT_NE(record_->ray_data, nullptr);
  EXPECT_DOUBLE_EQ(static_cast<KtLightRayData *>(record_->ray_data)->extinction, 0.25);
  EXPECT_EQ(KiLightRayDataDestroy(light_), nullptr);
  EXPECT_EQ(record_->ray_data, nullptr);
  EXPECT_EQ(KiLightRayDataCreate(nullptr, medium_), 0u) << "no light, no method";
}

TEST_F(MediaTest, APointLightInAClearMediumScattersTheArctangentIntegral) {
  const struct {
    KtFloat x0, h, a, b;
  } cases[] = {{2, 1, 0, 5}, {2, 0.25f, 0, 5}, {-1, 2, 0, 3}, {10, 0.5f, 1, 4}, {0.5f, 3, 0, 40}};
  Data();
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "x0 " << c.x0 << " h " << c.h << " over " << c.a << ", " << c.b);
    g_lamp[0] = c.x0, g_lamp[1] = c.h;
    const std::vector<double> got = Scattered(c.a, c.b);
    const double want = g_intensity * Arctangents(c.x0, c.h, c.a, c.b);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want * kChannel[i], 1e-3 * want * kChannel[i]) << i;
  }
}

// The omni light's method bounds the segment by its sphere and starts at
// the point nearest the light; the answer is the same integral.
TEST_F(MediaTest, AnOmniLightGivesTheSameIntegral) {
  Data();
  g_lamp[0] = 2, g_lamp[1] = 0.25f;
  KtFloat colour[3] = {0, 0, 0};
  ASSERT_EQ(KiLightOmniIlluminateRay(record_, g_lamp, kMediaOrigin, kAlongX, 0, 5, medium_, 0.2f, 10, 1e-4f, colour), 0u);
  const double want = g_intensity * Arctangents(2, 0.25, 0, 5);
  EXPECT_NEAR(colour[0], want, 2e-3 * want);
  auto *r = static_cast<KtLightRayData *>(record_->ray_data);
  EXPECT_EQ(r->bounded, 1);
  EXPECT_EQ(r->radius, 1e20) << "no extinction, no fall-off";
}

// Values from data/media_extinction.py (scipy.integrate.quad): the light
// attenuated over its way to the point and from the point to the origin.
TEST_F(MediaTest, ExtinctionAttenuatesAsQuadratureSays) {
  const struct {
    double x0, h, a, b, k, value;
  } cases[] = {
      {2.0, 1.0, 0.0, 5.0, 0.1, 8.341431296255e-02},
      {2.0, 1.0, 0.0, 5.0, 0.5, 2.355204124595e-02},
      {1.0, 0.5, 0.5, 4.0, 0.3, 1.217795337555e-01},
      {3.0, 2.0, 0.0, 10.0, 1.0, 4.419461271393e-04},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "k " << c.k << " x0 " << c.x0);
    medium_->attenuation = KtFloat(c.k);
    Data();
    g_lamp[0] = KtFloat(c.x0), g_lamp[1] = KtFloat(c.h);
    const std::vector<double> got = Scattered(KtFloat(c.a), KtFloat(c.b));
    EXPECT_NEAR(got[0], c.value, 1e-3 * c.value);
    EXPECT_NEAR(got[2], 0.25 * c.value, 1e-3 * 0.25 * c.value);
  }
}

// A distant light: attenuated toward the origin only, or also over the
// part of its path inside the medium's bounds when a reach is set.
TEST_F(MediaTest, ADistantLightIsAttenuatedInsideTheBoundsOnly) {
  g_distant = true;
  medium_->attenuation = 0.5f;
  const double k = 0.5, a = 0, b = 4, along = g_intensity * (std::exp(-k * a) - std::exp(-k * b)) / k;
  Data();
  EXPECT_NEAR(Scattered(KtFloat(a), KtFloat(b))[0], along, 2e-3 * along) << "reach 0: not attenuated on its way";
  const KtFloat box[6] = {-100, 100, -1, 0.75f, -100, 100};
  for (int i = 0; i < 6; ++i) medium_->box[i] = box[i];
  medium_->box_diagonal = 10;
  Data();
  const double inside = along * std::exp(-k * 0.75);
  EXPECT_NEAR(Scattered(KtFloat(a), KtFloat(b))[0], inside, 2e-3 * inside) << "0.75 of its path in the box";
}

// With a density function the light is weighted by the density's colour.
TEST_F(MediaTest, TheDensityWeightsTheLight) {
  medium_->density_function = reinterpret_cast<KtFunc>(&Density);
  Data();
  const double want = g_intensity * Arctangents(2, 1, 0, 5);
  EXPECT_NEAR(Scattered(0, 5)[0], 0.5 * want, 3e-3 * want);
  g_density = 1, g_step = 2;  // only x < 2 scatters
  const double half = g_intensity * Arctangents(2, 1, 0, 2);
  EXPECT_NEAR(Scattered(0, 5, 1e-4f, 0.2f, 5)[0], half, 1e-2 * half);
}

TEST_F(MediaTest, BudgetsAndEarlyOutsBoundTheWork) {
  Data();
  // Densities 0: five samples (ends, middle, two jittered), error 0, no
  // refinement; the first samples are unshadowed.
  g_lamp_calls = 0;
  Scattered(0, 5, 1e-6f, 0, 0);
  EXPECT_EQ(g_lamp_calls, 5);
  EXPECT_EQ(g_shadows_asked, std::vector<KtInt32>(5, 0));
  // Negative and NaN densities count as 0.
  g_lamp_calls = 0;
  Scattered(0, 5, 1e-6f, -1, std::nanf(""));
  EXPECT_EQ(g_lamp_calls, 5);
  // Start density 1: 150 samples at once, at most 200 x 2 in all.
  g_lamp_calls = 0;
  Scattered(0, 5, 1e-9f, 1, 2);
  EXPECT_GE(g_lamp_calls, 145);
  EXPECT_LE(g_lamp_calls, 400);
  // A saturated pixel, a segment shorter than 2e-7 and a segment the
  // sphere of an omni light misses add nothing and trace nothing.
  g_lamp_calls = 0;
  KtFloat colour[3] = {2e4f, 2e4f, 2e4f};
  EXPECT_EQ(KiLightIlluminateRay(light_, kMediaOrigin, kAlongX, 0, 5, medium_, 1, 1, 1e-3f, colour), 0u);
  EXPECT_EQ(colour[0], 2e4f);
  KtFloat black[3] = {0, 0, 0};
  EXPECT_EQ(KiLightIlluminateRay(light_, kMediaOrigin, kAlongX, 1, 1 + 1e-7f, medium_, 1, 1, 1e-3f, black), 0u);
  EXPECT_EQ(black[0], 0.0f);
  EXPECT_EQ(g_lamp_calls, 0);
  // A light without the method adds nothing; without ray data the methods refuse.
  KtFloat none[3] = {0, 0, 0};
  EXPECT_EQ(KiLightIlluminateRay(nullptr, kMediaOrigin, kAlongX, 0, 5, medium_, 1, 1, 1e-3f, none), 0u);
  KiLightRayDataDestroy(light_);
  EXPECT_EQ(record_->ray_data, nullptr);
  EXPECT_EQ(KiLightOmniIlluminateRay(record_, g_lamp, kMediaOrigin, kAlongX, 0, 5, medium_, 1, 1, 1e-3f, none),
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiLightGenericIlluminateRay(record_, kMediaOrigin, kAlongX, 0, 5, medium_, 1, 1, 1e-3f, none),
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(none[0], 0.0f);
}

// A distant light confined to a cylinder of radius 1 about the y axis: a
// ray along x through it gets the light over [-1, 1] only; a ray that
// passes beside it nothing; a ray along the axis inside keeps its segment.
TEST_F(MediaTest, AConfinedDistantLightLightsTheCylinderOnly) {
  g_distant = true;
  Data();
  const KtFloat point[3] = {0, 0, 0}, axis[3] = {0, 1, 0}, from[3] = {-5, 0, 0}, beside[3] = {-5, 0, 2};
  KtFloat colour[3] = {0, 0, 0};
  ASSERT_EQ(KiLightConfinedDistantIlluminateRay(record_, point, axis, 1, from, kAlongX, 0, 100, medium_, 0.2f, 10,
                                                1e-4f, colour),
            0u);
  EXPECT_NEAR(colour[0], g_intensity * 2, 1e-4);
  KtFloat missed[3] = {0, 0, 0};
  ASSERT_EQ(KiLightConfinedDistantIlluminateRay(record_, point, axis, 1, beside, kAlongX, 0, 100, medium_, 0.2f, 10,
                                                1e-4f, missed),
            0u);
  EXPECT_EQ(missed[0], 0.0f);
  const KtFloat inside[3] = {0.5f, -3, 0};
  KtFloat along[3] = {0, 0, 0};
  ASSERT_EQ(KiLightConfinedDistantIlluminateRay(record_, point, axis, 1, inside, axis, 0, 3, medium_, 0.2f, 10, 1e-4f,
                                                along),
            0u);
  EXPECT_NEAR(along[0], g_intensity * 3, 1e-4);
}

// Clipping against closed-form segment ends.
TEST(RayClipping, BoxesSpheresAndConesNarrowToTheirInsides) {
  const KtFloat box[6] = {-1, 1, -2, 2, -3, 3};
  const struct {
    KtFloat o[3], d[3], t0, t1;
    bool inside;
    KtFloat e0, e1;
  } boxes[] = {
      {{-5, 0, 0}, {1, 0, 0}, 0, 100, true, 4, 6},
      {{0, 0, 0}, {0, 1, 0}, 0, 100, true, 0, 2},
      {{0, 0, 0}, {0, 0, -1}, 1, 2, true, 1, 2},           // wholly inside
      {{-5, 3, 0}, {1, 0, 0}, 0, 100, false, 0, 100},      // beside the box, parallel
      {{-5, 0, 0}, {1, 0, 0}, 0, 3, false, 0, 3},          // ends before it
      {{-5, -5, 0}, {0.6f, 0.8f, 0}, 0, 100, true, 20.0f / 3, 8.75f},
  };
  for (const auto &c : boxes) {
    KtFloat t0 = c.t0, t1 = c.t1;
    KtInt32 in = -1;
    ASSERT_EQ(KiRayClipToBounds(box, c.o, c.d, &t0, &t1, &in), 0u);
    EXPECT_EQ(in, c.inside ? 1 : 0) << c.o[0] << " " << c.o[1];
    EXPECT_NEAR(t0, c.e0, 1e-5);
    EXPECT_NEAR(t1, c.e1, 1e-5);
  }
  const KtFloat centre[3] = {5, 0, 0};
  const struct {
    KtFloat o[3], d[3], t0, t1;
    bool inside;
    double e0, e1;
  } spheres[] = {
      {{0, 0, 0}, {1, 0, 0}, 0, 100, true, 3, 7},
      {{0, 1, 0}, {1, 0, 0}, 0, 100, true, 5 - std::sqrt(3.0), 5 + std::sqrt(3.0)},
      {{5, 0, 0}, {1, 0, 0}, 0, 100, true, 0, 2},          // from the centre
      {{0, 2.5f, 0}, {1, 0, 0}, 0, 100, false, 0, 100},    // passes beside
      {{10, 0, 0}, {1, 0, 0}, 0, 100, false, 0, 100},      // behind
      {{0, 0, 0}, {1, 0, 0}, 6, 100, true, 6, 7},          // starts past the closest approach
      {{0, 0, 0}, {1, 0, 0}, 0, 4, true, 3, 4},
  };
  for (const auto &c : spheres) {
    KtFloat t0 = c.t0, t1 = c.t1;
    KtInt32 in = -1;
    ASSERT_EQ(KiRayClipToSphere(centre, 2, c.o, c.d, &t0, &t1, &in), 0u);
    EXPECT_EQ(in, c.inside ? 1 : 0) << c.o[0] << " " << c.o[1] << " from " << c.t0;
    EXPECT_NEAR(t0, c.e0, 1e-5);
    EXPECT_NEAR(t1, c.e1, 1e-5);
  }
  // A cone of half angle 45 degrees from the origin along +y.
  const KtFloat apex[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  const KtFloat k = KtFloat(std::sqrt(0.5));
  const struct {
    KtFloat o[3], d[3], t0, t1;
    bool inside;
    double e0, e1;
  } cones[] = {
      {{-5, 2, 0}, {1, 0, 0}, 0, 100, true, 3, 7},         // across at height 2
      {{0, 2, 0}, {1, 0, 0}, 0, 100, true, 0, 2},          // from the axis
      {{0, 1, 0}, {0, 1, 0}, 0, 10, true, 0, 10},          // up the axis
      {{0, 0, 0}, {0, 1, 0}, 0, 10, true, 0, 10},          // from the apex
      {{0, -1, 0}, {0, -1, 0}, 0, 10, false, 0, 10},       // behind, going away
      {{-5, -2, 0}, {1, 0, 0}, 0, 100, false, 0, 100},     // through the backward cone only
      {{-5, 2, 0}, {1, 0, 0}, 0, 2, false, 0, 2},          // ends before it
  };
  for (const auto &c : cones) {
    KtFloat t0 = c.t0, t1 = c.t1;
    KtInt32 in = -1;
    ASSERT_EQ(KiRayClipToCone(apex, up, k, c.o, c.d, &t0, &t1, &in), 0u);
    EXPECT_EQ(in, c.inside ? 1 : 0) << c.o[0] << " " << c.o[1];
    EXPECT_NEAR(t0, c.e0, 1e-5);
    EXPECT_NEAR(t1, c.e1, 1e-5);
  }
}

// The table is 512 values (0.5 - lrand48()/2^31) x 0.7 after glibc's
// srand48(1411), and the shared generator goes on as if it had drawn them.
TEST_F(MediaTest, TheJitterTableIsTheSeededDrand48Stream) {
  KiRandomInitialise(99);
  KtLightRayData *r = Data();
  ASSERT_NE(r, nullptr);
  srand48(1411);
  for (KtNat32 i = 0; i < KV_SI_JITTER_ENTRIES; ++i) {
    const KtFloat x = KtFloat(lrand48()) * (1.0f / 2147483648.0f);
    ASSERT_EQ(r->jitter[i], (0.5f - x) * 0.7f) << i;
  }
  EXPECT_EQ(KiRandomInt32(), KtInt32(lrand48())) << "the shared stream continues after the table";
  EXPECT_EQ(r->jitter_index, 0);
  EXPECT_EQ(r->jitter_row, -1);
  EXPECT_EQ(r->shadowed_samples, 1);
  EXPECT_DOUBLE_EQ(r->normaliser, 1.0) << "colour x density: (1, 1, 1)";
  EXPECT_DOUBLE_EQ(r->saturation_reference, 3e4);
}

TEST_F(MediaTest, OutOfMemoryMakesNoRayDataAndAddsNothing) {
  KiLightRayDataDestroy(light_);
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    const KtStatus s = run.Armed([&] { return KiLightGenericRayDataCreate(record_, medium_); });
    if (run.refused()) {
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
      EXPECT_EQ(record_->ray_data, nullptr);
    } else {
      EXPECT_EQ(s, 0u);
      EXPECT_NE(record_->ray_data, nullptr);
    }
    KiLightGenericRayDataDestroy(record_);
  });
  EXPECT_GE(points, 3u) << "the record, the table and the generator";

  // A segment that runs out of memory adds nothing and says so.
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    ASSERT_EQ(KiLightGenericRayDataCreate(record_, medium_), 0u);
    KtFloat colour[3] = {0, 0, 0};
    const KtStatus s = run.Armed([&] {
      return KiLightGenericIlluminateRay(record_, kMediaOrigin, kAlongX, 0, 5, medium_, 0.2f, 2, 1e-3f, colour);
    });
    if (run.refused()) {
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
      EXPECT_EQ(colour[0], 0.0f);
    } else {
      EXPECT_EQ(s, 0u);
      EXPECT_GT(colour[0], 0.0f);
    }
    KiLightGenericRayDataDestroy(record_);
  });
}

}  // namespace
