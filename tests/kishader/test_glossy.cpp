// Glossy terms: the derived state of the glossy data (exponent, budgets,
// thresholds, an unchanged update), the sampling loop with a constant
// sampler (converges at the 20th sample: the first test after 10 compares
// against a zero mean), nested terms taking one evaluation, the single
// evaluation when the spread is 0, the shadow catcher's hit fraction, and
// the thread state the terms put back.
#include <gtest/gtest.h>

#include <cmath>

#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_reflectance.h"
#include "ki/status.h"
#include "kishader/shading_fixture.h"

namespace {

using namespace kishader_test;

struct Counting {
  KtGlossySampler sampler;
  int samples = 0, evaluations = 0;
  KtFloat colour = 0.5f;
  bool alternate_hits = false;
  KtGlossyHandle *nested = nullptr;  // a glossy term inside every sample
};

Counting &Of(void *sampler) { return *static_cast<Counting *>(sampler); }

KtInt32 Sample(void *sampler, KtFloat *, KtFloat *, KtFloat *, KtFloat, KtFloat, KtFloat out[3]) {
  Counting &c = Of(sampler);
  ++c.samples;
  out[0] = out[1] = out[2] = c.colour;
  if (c.nested) {
    KtFloat inner[3];
    KvGlossyTerm(inner, &c.sampler, c.nested, 1);
  }
  return c.alternate_hits ? c.samples % 2 : 1;
}

KtInt32 Evaluate(void *sampler, KtFloat *, KtFloat *, KtFloat *, KtFloat, KtFloat, KtFloat out[3]) {
  Counting &c = Of(sampler);
  ++c.evaluations;
  out[0] = out[1] = out[2] = c.colour;
  return 1;
}

class GlossyTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    data = KvGlossyDataCreate();
    ASSERT_NE(data, nullptr);
    data->roughness = 0.3f;
    data->quality = 0.3f;  // a positive convergence threshold
    ASSERT_EQ(KvGlossyDataUpdate(data), 0u);
    handle.data = data;
    counting.sampler = KtGlossySampler{&counting, Sample, Evaluate};
    counting.sampler.data = &counting;
  }
  void TearDown() override {
    EXPECT_EQ(KvGlossyDataDestroy(data), nullptr);
    ShadingTest::TearDown();
  }
  KtGlossyData *data = nullptr;
  KtGlossyHandle handle{};
  Counting counting;
};

TEST_F(GlossyTest, DerivedStateFromRoughnessAndQuality) {
  const kt_si_glossy_data *s = data->state;
  EXPECT_EQ(data->low_count, 80u);
  EXPECT_EQ(data->high_count, 2000u);
  EXPECT_GT(s->spread, 0.0f);
  EXPECT_GT(s->threshold, 0.0f);
  EXPECT_EQ(s->half_samples, s->samples / 2);
  for (KtFloat r : {0.0f, 1.0f}) {
    data->roughness = r;
    KvGlossyDataUpdate(data);
    EXPECT_FLOAT_EQ(s->exponent, static_cast<KtFloat>(std::exp(11.5 - 13.0 * r))) << r;
  }
  for (KtFloat r = 0; r <= 1.0f; r += 0.125f)
    for (KtFloat q : {0.0f, 0.5f, 1.0f, 3.0f, 10.0f}) {
      data->roughness = r, data->quality = q;
      KvGlossyDataUpdate(data);
      EXPECT_GE(s->samples, s->low + 1) << r << " " << q;
      EXPECT_LE(s->samples, s->high + 1) << r << " " << q;
    }
  // Counts set the common way round: high below low is raised to low.
  data->low_count = 2000, data->high_count = 40, data->roughness = 0.5f;
  KvGlossyDataUpdate(data);
  EXPECT_EQ(s->high, 2000u);
  EXPECT_EQ(s->samples, 2001u);
  // An unchanged update leaves every derived value as it is.
  kt_si_glossy_data before = *s;
  data->state->samples = 12345;
  EXPECT_EQ(KvGlossyDataUpdate(data), 0u);
  EXPECT_EQ(s->samples, 12345u);
  EXPECT_EQ(s->exponent, before.exponent);
  EXPECT_EQ(KvGlossyDataUpdate(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(GlossyTest, ConstantSamplerConvergesAtTheTwentiethSample) {
  ASSERT_GT(data->state->samples, 20u);
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->transmission = 0.8f;
  KtFloat out[3];
  ASSERT_EQ(KvGlossyTerm(out, &counting.sampler, &handle, 1), 0u);
  EXPECT_EQ(counting.samples, 20);
  EXPECT_EQ(counting.evaluations, 0);
  EXPECT_FLOAT_EQ(out[1], 0.5f) << "the mean";
  EXPECT_EQ(g->transmission, 0.8f) << "put back";
  EXPECT_EQ(g->global55, 0u) << "no glossy term in progress";
  EXPECT_EQ(KvLightSourceActivateFG(1), 1) << "final gather switched back on";
  // At quality 1 the threshold is below 0: the whole budget, or half of it.
  data->quality = 1, data->low_count = 30, data->high_count = 40;
  KvGlossyDataUpdate(data);
  ASSERT_LT(data->state->threshold, 0.0f);
  for (KtNat32 half : {0u, 1u}) {
    counting.samples = 0;
    handle.half_budget = half;
    KvGlossyTerm(out, &counting.sampler, &handle, 1);
    EXPECT_EQ(counting.samples, static_cast<int>(half ? data->state->half_samples : data->state->samples));
  }
}

TEST_F(GlossyTest, NestedTermsAndZeroSpreadTakeOneEvaluation) {
  KtGlossyHandle inner{};
  inner.data = data;
  counting.nested = &inner;
  KtFloat out[3];
  ASSERT_EQ(KvGlossyTerm(out, &counting.sampler, &handle, 1), 0u);
  EXPECT_EQ(counting.samples, 20);
  EXPECT_EQ(counting.evaluations, 20) << "one evaluation per nested term";
  counting = Counting{counting.sampler};
  counting.sampler.data = &counting;
  data->quality = 0;  // maps to spread 0
  KvGlossyDataUpdate(data);
  EXPECT_EQ(data->state->spread, 0.0f);
  ASSERT_EQ(KvGlossyTerm(out, &counting.sampler, &handle, 1), 0u);
  EXPECT_EQ(counting.samples, 0);
  EXPECT_EQ(counting.evaluations, 1);
  EXPECT_EQ(KvGlossyTerm(out, nullptr, &handle, 1), KI_STATUS_ERROR_BAD_ARGUMENT);
  KtGlossySampler half{&counting, Sample, nullptr};
  EXPECT_EQ(KvGlossyTerm(out, &half, &handle, 1), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KvGlossyTerm(out, &counting.sampler, nullptr, 1), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(GlossyTest, ShadowCatcherCountsHits) {
  counting.alternate_hits = true;
  KtFloat out[3], hits = -1;
  ASSERT_EQ(KvGlossyShadowCatcherTerm(out, &counting.sampler, &handle, 1, &hits), 0u);
  ASSERT_GE(counting.samples, 20);
  EXPECT_FLOAT_EQ(hits, 0.5f);
  EXPECT_FLOAT_EQ(out[0], 0.25f) << "only the hitting half adds its colour";
  handle.half_budget = 1;
  data->quality = 0;
  KvGlossyDataUpdate(data);
  ASSERT_EQ(KvGlossyShadowCatcherTerm(out, &counting.sampler, &handle, -3, &hits), 0u);
  EXPECT_EQ(hits, 1.0f) << "the single evaluation hit";
}

}  // namespace
