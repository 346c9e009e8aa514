// The base environment light record with a kind made here: a ring of
// "distant" sub-lights spread uniformly in solid angle (a spherical
// Fibonacci lattice). Its per-point contexts must give a Lambert receiver
// the furnace irradiance pi L of a uniform sky of radiance L, photometric
// units must make "intensity" the illuminance of the most strongly lit
// receiver side, and the arguments, cone, copies and errors follow their rules.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <functional>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "ki/cobalt_environment.h"
#include "ki/memory.h"
#include "ki/photo.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace base_environment_test {

constexpr double kPi = 3.14159265358979323846;

// The kind: n sub-lights toward lattice directions, each of radiance L over
// its share 4 pi / n of the sphere. A global so the call-back (a plain
// function of the kind's type) reads it.
struct TestKind {
  KtFloat radiance = 1.0f;
  KtFloat colour[3] = {1, 1, 1};
  int populations = 0;
} g_kind;

void lattice(KtNat32 i, KtNat32 n, KtFloat d[3]) {
  const double z = 1 - (2.0 * i + 1) / n, r = std::sqrt(1 - z * z), phi = i * kPi * (3 - std::sqrt(5.0));
  d[0] = KtFloat(r * std::cos(phi)), d[1] = KtFloat(r * std::sin(phi)), d[2] = KtFloat(z);
}

KtStatus populate(KtLightBaseEnvironment *r, KtGenericLight *) noexcept {
  ++g_kind.populations;
  KtStatus status = KI_STATUS_OK;
  if (!r->sub_lights)
    for (KtNat32 i = 0; i < r->samples; ++i) {
      KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
      if (!s) return KI_STATUS_NO_MEMORY;
      r->sub_lights = KiShaderReferenceAppend(r->sub_lights, KiShaderReferenceCreate(s));
    }
  if (!r->sub_lights) return status;
  KtShaderRef node = r->sub_lights->next;
  for (KtNat32 i = 0; i < r->samples; ++i, node = node->next) {
    KtFloat d[3];
    lattice(i, r->samples, d);
    const KtData colour = kv_cell_triple(KI_TYPE_COLOUR, g_kind.colour[0], g_kind.colour[1], g_kind.colour[2]);
    const KtData location = kv_cell_triple(KI_TYPE_POINT, d[0], d[1], d[2]);
    const KtData to = kv_cell_triple(KI_TYPE_POINT, 0, 0, 0);
    status |= KiShaderSetArg(node->shader, "colour", &colour) | KiShaderSetArg(node->shader, "location", &location) |
              KiShaderSetArg(node->shader, "to", &to);
    status |= kv_co_benv_set_light_intensity(r, node->shader, KtFloat(g_kind.radiance * 4 * kPi / r->samples), 1.0f,
                                             0x1FFF);
    KiShaderReset(node->shader);
  }
  r->dirty = 0;
  return status;
}

class BaseEnvironmentTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g_kind = TestKind{};
    record_ = KvLightBaseEnvironmentCreate();
    ASSERT_NE(record_, nullptr);
    record_->populate = &populate;
  }
  void TearDown() override {
    EXPECT_EQ(KvLightBaseEnvironmentDestroy(record_), 0u);
    WholeEngineTest::TearDown();
  }
  void Arg(KtNat32 number, KtData cell) { ASSERT_EQ(KvLightBaseEnvironmentSetArg(nullptr, record_, number, &cell), 0u); }
  // The irradiance at the origin on a receiver of normal n: the visible samples' colour times their cosine.
  double Irradiance(const KtFloat n[3], bool *none = nullptr) {
    KtLightContext context{};
    std::memcpy(context.normal, n, 3 * sizeof(KtFloat));
    KtLightContext *out = nullptr;
    KtInt32 inside = 0;
    EXPECT_EQ(KvLightBaseEnvironmentCreateContext(&context, &out, record_, 0, &inside), 0u);
    if (none) *none = out == nullptr;
    if (!out) return 0;
    double e = 0;
    KtLightSample *last = out->sample, *s = last->next;
    do {
      const double c = n[0] * s->direction[0] + n[1] * s->direction[1] + n[2] * s->direction[2];
      EXPECT_GT(c, 0);
      EXPECT_NEAR(s->cosine, c, 1e-5);
      e += s->colour[1] * c;
      s = s->next;
    } while (s != last->next);
    return e;
  }
  KtLightBaseEnvironment *record_ = nullptr;
};

TEST_F(BaseEnvironmentTest, AUniformRingGivesLambertReceiversPiTimesTheRadiance) {
  ASSERT_NE(record_->distant_create_context, nullptr);
  g_kind.radiance = 0.75f;
  std::mt19937 random(11);
  std::normal_distribution<float> gauss;
  // Quadrature error of the lattice on a clamped cosine: about 1/n^0.75.
  for (KtNat32 n : {10u, 100u, 1000u}) {
    SCOPED_TRACE(n);
    Arg(1, kv_cell_float(1.0f));
    Arg(12, kv_cell_nat32(n));
    ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, nullptr), 0u);
    for (int k = 0; k < 13; ++k) {
      KtFloat v[3] = {gauss(random), gauss(random), gauss(random)};
      const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      for (float &c : v) c /= l;
      EXPECT_NEAR(Irradiance(v), kPi * 0.75, kPi * 0.75 * 2.0 / std::pow(n, 0.75)) << v[0] << " " << v[1] << " " << v[2];
    }
  }
}

TEST_F(BaseEnvironmentTest, PhotometricUnitsMakeIntensityTheBrightestReceiversIlluminance) {
  Arg(2, kv_cell_enum(5));  // lux
  Arg(1, kv_cell_float(250.0f));
  Arg(12, kv_cell_nat32(1));  // one sub-light: the lattice of one is (1,0,0)
  g_kind.colour[0] = 1.0f, g_kind.colour[1] = 0.5f, g_kind.colour[2] = 0.25f;
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, nullptr), 0u);
  // Straight onto receiver 1, (1,0,0).
  const KtFloat c[3] = {KtFloat(4 * kPi), KtFloat(2 * kPi), KtFloat(kPi)};
  const double P = KiPhotoConvertToPhoto(c);
  double most = 0;
  for (double t : record_->totals) most = std::fmax(most, t);
  EXPECT_NEAR(most, P, 1e-4 * P);
  EXPECT_NEAR(record_->effective_intensity, 250.0 / P, 1e-4 * 250.0 / P);
  KtData cell{};
  ASSERT_EQ(KiShaderGetArg(record_->sub_lights->shader, "intensity", &cell), 0u);
  EXPECT_NEAR(cell.value.f32, 250.0f, 0.01f);
  // Receiver 0 (0,0,1) sees it edge-on, 3 (1,0,-1)/sqrt2 from the front, 10 (-1,1,1)/sqrt3 from behind.
  EXPECT_NEAR(record_->totals[2], P, 1e-4 * P);
  EXPECT_NEAR(record_->totals[0] + record_->totals[1], 0.0, 1e-3);
  EXPECT_NEAR(record_->totals[6], P / std::sqrt(2.0), 1e-4 * P);
  EXPECT_NEAR(record_->totals[7], 0.0, 1e-6);
  EXPECT_NEAR(record_->totals[21], P / std::sqrt(3.0), 1e-4 * P);
  // A black ring leaves nothing to normalise by.
  g_kind.colour[0] = g_kind.colour[1] = g_kind.colour[2] = 0.0f;
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, nullptr), 0u);
  EXPECT_EQ(record_->effective_intensity, 250.0f);
}

TEST_F(BaseEnvironmentTest, ArgumentsCheckTheirTypesAndMarkOnlyRealChanges) {
  const KtData wrong = kv_cell_int32(1);
  for (KtNat32 number = 1; number <= 12; ++number)
    if (number != 7 && number != 8) {
      EXPECT_EQ(KvLightBaseEnvironmentSetArg(nullptr, record_, number, &wrong), KI_STATUS_ERROR_BAD_ARGUMENT) << number;
    }
  const KtData f = kv_cell_float(1);
  EXPECT_EQ(KvLightBaseEnvironmentSetArg(nullptr, record_, 13, &f) & 0x100u, 0x100u);  // a kind's argument
  EXPECT_EQ(KvLightBaseEnvironmentSetArg(nullptr, record_, 0, &f), KI_STATUS_ERROR_NOT_SUPPORTED);
  // A stored count past the range is taken as its top, not allocated as it stands.
  Arg(12, kv_cell_nat32(0xFFFFFFFFu));
  EXPECT_EQ(record_->samples, KI_BASE_ENVIRONMENT_MOST_SAMPLES);
  Arg(12, kv_cell_nat32(4));
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, nullptr), 0u);
  ASSERT_EQ(record_->dirty, 0u);
  struct Case {
    KtNat32 number;
    KtData same, other;
  } cases[] = {{1, kv_cell_float(0), kv_cell_float(2)},        {2, kv_cell_enum(0), kv_cell_enum(6)},
               {3, kv_cell_boolean(0), kv_cell_boolean(1)},    {4, kv_cell_enum(0), kv_cell_enum(2)},
               {7, kv_cell_int32(0), kv_cell_int32(256)},      {11, kv_cell_float(0), kv_cell_float(0.5f)},
               {11, kv_cell_float(0.5f), kv_cell_float(NAN)},  {11, kv_cell_float(NAN), kv_cell_float(NAN)}};
  for (const Case &c : cases) {
    const KtNat32 bit = 1u << (c.number - 1);
    Arg(c.number, c.same);
    record_->dirty = 0;
    Arg(c.number, c.same);  // unchanged, but for NaN, which never equals itself
    const bool nan = c.same.type == KI_TYPE_FLOAT && std::isnan(c.same.value.f32);
    EXPECT_EQ(record_->dirty, nan ? bit : 0u) << c.number;
    record_->dirty = 0;
    Arg(c.number, c.other);
    EXPECT_EQ(record_->dirty, bit) << c.number;
  }
  // Before any ring the per-sample array still follows the count: one sized
  // for 4 samples must not stand for 50.
  KtLightBaseEnvironment *kept = KvLightBaseEnvironmentCreate();
  ASSERT_NE(kept, nullptr);
  kept->state |= KI_BASE_ENVIRONMENT_PER_SAMPLE;
  const KtData four = kv_cell_nat32(4), fifty = kv_cell_nat32(50);
  ASSERT_EQ(KvLightBaseEnvironmentSetArg(nullptr, kept, 12, &four), 0u);
  const KtFloat *small = kept->sample_intensities;
  ASSERT_NE(small, nullptr);
  ASSERT_EQ(KvLightBaseEnvironmentSetArg(nullptr, kept, 12, &fifty), 0u);
  ASSERT_NE(kept->sample_intensities, nullptr);
  EXPECT_NE(kept->sample_intensities, small);
  for (int i = 0; i < 50; ++i) kept->sample_intensities[i] = 1.0f;
  EXPECT_EQ(KvLightBaseEnvironmentDestroy(kept), 0u);
  // A new count discards the ring.
  record_->dirty = 0;
  Arg(12, kv_cell_nat32(4));
  EXPECT_NE(record_->sub_lights, nullptr);
  Arg(12, kv_cell_nat32(5));
  EXPECT_EQ(record_->sub_lights, nullptr);
  EXPECT_EQ(record_->dirty, KI_BASE_ENVIRONMENT_DIRTY_COUNT);
}

TEST_F(BaseEnvironmentTest, TheJitterConeFollowsTheSampleCountOnlyForJitteredShadowRays) {
  struct Case {
    KtNat32 n;
    KtBoolean shadows;
    KtFloat noise;
    KtNat32 type;
    double sine;
  } cases[] = {{99, 1, 0.5f, 2, 0.14142136},  {100, 1, 0.5f, 2, 0.14142136}, {500, 1, 0.5f, 2, std::sqrt(2.0 / 500)},
               {1000, 1, 0.5f, 2, 0.04472136}, {1001, 1, 0.5f, 2, 0.04472136}, {50, 0, 0.5f, 2, 0},
               {50, 1, 0.0f, 2, 0},            {50, 1, 0.5f, 1, 0}};
  for (const Case &c : cases) {
    KtLightBaseEnvironment *r = KvLightBaseEnvironmentCreate();
    ASSERT_NE(r, nullptr);
    r->populate = [](KtLightBaseEnvironment *, KtGenericLight *) noexcept { return KI_STATUS_OK; };
    const KtData cells[] = {kv_cell_nat32(c.n), kv_cell_boolean(c.shadows), kv_cell_float(c.noise), kv_cell_enum(c.type)};
    const KtNat32 numbers[] = {12, 3, 11, 4};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(KvLightBaseEnvironmentSetArg(nullptr, r, numbers[i], &cells[i]), 0u);
    ASSERT_EQ(KvLightBaseEnvironmentPopulate(r, nullptr), 0u);
    EXPECT_NEAR(r->cone_sine, c.sine, 1e-7) << c.n;
    EXPECT_NEAR(r->cone_cosine, std::sqrt(1 - c.sine * c.sine), 1e-7) << c.n;
    EXPECT_EQ(KvLightBaseEnvironmentDestroy(r), 0u);
  }
}

TEST_F(BaseEnvironmentTest, ACopyOwnsItsSubLightsAndLightsAlike) {
  Arg(1, kv_cell_float(1.0f));
  Arg(12, kv_cell_nat32(50));
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, nullptr), 0u);
  const KtFloat up[3] = {0, 0, 1};
  const double e = Irradiance(up);
  KtLightBaseEnvironment *copy = KvLightBaseEnvironmentCopy(record_);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->sub_lights, record_->sub_lights);
  EXPECT_NE(copy->sub_lights->shader, record_->sub_lights->shader);
  std::swap(copy, record_);
  EXPECT_EQ(Irradiance(up), e);
  std::swap(copy, record_);
  // The render copy's power: every sub-light's, L over the ring's 4 pi.
  KtGenericLight owner{};
  owner.render_data = copy;
  KtFloat power[3] = {};
  ASSERT_EQ(KvLightBaseEnvironmentEvaluatePower(&owner, power), 0u);
  EXPECT_NEAR(power[1], 4 * kPi, 1e-4);
  EXPECT_EQ(KvLightBaseEnvironmentReset(&owner), 0u);
  EXPECT_EQ(KvLightBaseEnvironmentDestroy(copy), 0u);
  EXPECT_EQ(Irradiance(up), e);  // the original's ring is untouched
}

TEST_F(BaseEnvironmentTest, APointNoSubLightReachesGetsNoContextAndErrorsAreReported) {
  Arg(12, kv_cell_nat32(1));  // toward (1,0,0) only
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, nullptr), 0u);
  const KtFloat down[3] = {-1, 0, 0};
  bool none = false;
  EXPECT_EQ(Irradiance(down, &none), 0.0);
  EXPECT_TRUE(none);
  KtFloat colour[3] = {9, 9, 9};
  EXPECT_EQ(KvLightBaseEnvironmentAppearance(record_, down, colour), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(colour[0], 0.0f);
  EXPECT_EQ(KvLightBaseEnvironmentAppearance(record_, down, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KvLightBaseEnvironmentPopulate(nullptr, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KvLightBaseEnvironmentEvaluatePower(nullptr, colour), KI_STATUS_SYSTEM_NOT_INITIALISED);
  EXPECT_EQ(KvLightBaseEnvironmentCreateShadowMap(nullptr, nullptr), KI_STATUS_SYSTEM_NOT_INITIALISED);
  EXPECT_EQ(KvLightBaseEnvironmentDestroy(nullptr), 0u);
  EXPECT_EQ(kv_co_benv_normalise_colour(colour, (const KtFloat[3]){3, 0, 4}), 5.0f);
  EXPECT_FLOAT_EQ(colour[2], 0.8f);
  EXPECT_EQ(kv_co_benv_normalise_colour(colour, (const KtFloat[3]){1e-7f, 0, 0}), 1e-7f);
  EXPECT_EQ(colour[0], 0.0f);
}

// Render copies made and destroyed on eight render threads at once, as
// their prerender and postrender do: one set of sub-light shaders serves
// them all (not a ring per thread), each thread fills only its own
// contexts, and every thread gets the single thread's irradiances bit for
// bit. The last copy frees the shared set (a leak under the sanitizer
// otherwise); the next render shares a new one.
TEST_F(BaseEnvironmentTest, EightThreadsShareOneSetOfSubLightsAndLightAlike) {
  Arg(1, kv_cell_float(1.0f));
  Arg(12, kv_cell_nat32(200));
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, nullptr), 0u);
  constexpr int kThreads = 8, kPoints = 64;
  std::vector<std::array<KtFloat, 3>> normals(kPoints);
  std::mt19937 random(3);
  std::normal_distribution<float> gauss;
  for (auto &n : normals) {
    n = {gauss(random), gauss(random), gauss(random)};
    const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float &c : n) c /= l;
  }
  const auto shade = [&](KtLightBaseEnvironment *r, std::vector<double> &out) {
    for (int p = 0; p < kPoints; ++p) {
      KtLightContext context{};
      std::memcpy(context.normal, normals[p].data(), sizeof normals[p]);
      KtLightContext *made = nullptr;
      double e = 0;
      if (KvLightBaseEnvironmentCreateContext(&context, &made, r, 0, nullptr) == 0 && made) {
        KtLightSample *s = made->sample->next;
        do {
          e += s->colour[0] * s->cosine;
          s = s->next;
        } while (s != made->sample->next);
      }
      out[p] = e;
    }
  };
  std::vector<double> one(kPoints);
  shade(record_, one);
  std::vector<KtLightBaseEnvironment *> copies(kThreads);
  std::vector<std::vector<double>> results(kThreads, std::vector<double>(kPoints));
  // Each step on all threads at once: prerender, shading, postrender.
  const auto on_each_thread = [&](const std::function<void(int)> &step) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(step, t);
    for (auto &t : threads) t.join();
  };
  on_each_thread([&](int t) { copies[t] = KvLightBaseEnvironmentRenderCopy(record_); });
  on_each_thread([&](int t) {
    if (copies[t]) shade(copies[t], results[t]);
  });
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_NE(copies[t], nullptr) << t;
    EXPECT_EQ(results[t], one) << t;
    EXPECT_EQ(copies[t]->sub_lights, copies[0]->sub_lights) << t << ": one ring for every thread";
  }
  EXPECT_NE(copies[0]->sub_lights, record_->sub_lights) << "the render's own copy of the ring";
  EXPECT_NE(copies[0]->contexts, copies[1]->contexts);
  on_each_thread([&](int t) { EXPECT_EQ(KvLightBaseEnvironmentDestroy(copies[t]), 0u); });
  EXPECT_EQ(record_->shared, nullptr);
  KtLightBaseEnvironment *next = KvLightBaseEnvironmentRenderCopy(record_);
  ASSERT_NE(next, nullptr);
  std::vector<double> again(kPoints);
  shade(next, again);
  EXPECT_EQ(again, one);
  EXPECT_EQ(KvLightBaseEnvironmentDestroy(next), 0u);
}

// A render copy is read-only and keeps the population it was made from: a
// new population gives later render copies new sub-lights while one held
// from before lights as before; arguments and populations refuse it.
TEST_F(BaseEnvironmentTest, ARenderCopyKeepsItsPopulationAndRefusesChanges) {
  Arg(1, kv_cell_float(1.0f));
  Arg(12, kv_cell_nat32(50));
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, nullptr), 0u);
  const KtFloat up[3] = {0, 0, 1};
  const double e = Irradiance(up);
  KtLightBaseEnvironment *before = KvLightBaseEnvironmentRenderCopy(record_);
  ASSERT_NE(before, nullptr);
  g_kind.radiance = 2.0f;  // twice as bright from the next population on
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, nullptr), 0u);
  KtLightBaseEnvironment *after = KvLightBaseEnvironmentRenderCopy(record_);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after->shared, before->shared);
  std::swap(before, record_);
  EXPECT_EQ(Irradiance(up), e);
  std::swap(before, record_);
  std::swap(after, record_);
  EXPECT_NEAR(Irradiance(up), 2 * e, 1e-5 * e);
  std::swap(after, record_);
  const KtData count = kv_cell_nat32(10);
  EXPECT_EQ(KvLightBaseEnvironmentSetArg(nullptr, after, 12, &count), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KvLightBaseEnvironmentPopulate(after, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_NE(after->sub_lights, nullptr) << "the shared ring stays";
  EXPECT_EQ(KvLightBaseEnvironmentDestroy(before), 0u);
  EXPECT_EQ(KvLightBaseEnvironmentDestroy(after), 0u);
  // Out of memory anywhere in the first render copy: no copy, nothing kept
  // or leaked, and the next render copy is made whole. The three sub-light
  // copies' resets each ask for a colour handle that the distant light
  // does without, answering success: those points are passed over.
  Arg(12, kv_cell_nat32(3));
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, nullptr), 0u);
  const auto scenario = [&](velum_test::AllocationSweepRun &run) {
    KtLightBaseEnvironment *copy = nullptr;
    run.Armed([&] {
      copy = KvLightBaseEnvironmentRenderCopy(record_);
      return copy ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_NO_MEMORY);
    });
    if (run.refused()) {
      EXPECT_EQ(copy, nullptr);
      EXPECT_EQ(record_->shared, nullptr);
    }
    EXPECT_EQ(KvLightBaseEnvironmentDestroy(copy), 0u);
  };
  constexpr size_t kBeforeResets = 26, kResets = 3, kAfter = 3;  // the records, the copy, its contexts
  velum_test::ForEachAllocationFailureOfTheFirst(kBeforeResets, scenario);
  velum_test::ForEachAllocationFailureBetween(kBeforeResets + kResets + 1, kBeforeResets + kResets + kAfter, scenario);
}

}  // namespace base_environment_test
