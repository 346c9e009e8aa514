// Emission sets resampled onto equal type C intervals, their look-up and
// spherical integral against closed forms, and their image form.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/emission_set.h"
#include "ki/image.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace emission_resample_test {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

std::vector<KtFloat> range(double from, double to, double step) {
  std::vector<KtFloat> out;
  for (double a = from; a <= to + 1e-9; a += step) out.push_back(KtFloat(a));
  return out;
}

class EmissionResampleTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryCobaltShaders), 0u);
  }
  void TearDown() override {
    for (KtEmissionSet s : made_) KiEmissionSetDestroy(s);
    velum_test::EngineTest::TearDown();
  }
  // A set of values f(h, v) (degrees) over the lists, resampled.
  template <class F>
  KtEmissionSet Make(const std::vector<KtFloat> &h, const std::vector<KtFloat> &v, KtBitfield flags, F f,
                     bool resample = true) {
    std::vector<KtFloat> values;
    for (size_t p = 0; p < std::max<size_t>(h.size(), 1); ++p)
      for (KtFloat g : v) values.push_back(KtFloat(f(h.empty() ? 0.0 : h[p], g)));
    KtEmissionSet s = KiEmissionSetCreate(KtNat32(h.size()), h.empty() ? nullptr : h.data(), KtNat32(v.size()),
                                          v.data(), values.data(), flags);
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    made_.push_back(s);
    if (resample) {
      EXPECT_EQ(KiEmissionSetPreProcess(s), 0u);
    }
    return s;
  }
  std::vector<KtEmissionSet> made_;
};

TEST_F(EmissionResampleTest, StepsAndCountsOfTheEqualGrid) {
  struct Case {
    std::vector<KtFloat> v;
    double step;
    KtNat32 count;
    double last;
  };
  std::vector<KtFloat> tail = range(0, 170, 10);
  tail.push_back(175);
  const Case cases[] = {
      {range(0, 180, 5), 5, 37, 180},
      {range(0, 140, 7), 7, 27, 182},  // the last sample passes 180
      {tail, 5, 37, 180},              // the gap from 175 to 180 is the step
      {{10, 50, 90}, 10, 19, 180},     // so is the gap from 0 to the first angle
  };
  for (const Case &c : cases) {
    EXPECT_FLOAT_EQ(kv_co_conv_get_step(c.v.data(), KtNat32(c.v.size()), 180.0f), KtFloat(c.step));
    KtEmissionSet s = Make({}, c.v, KI_EMISSION_TYPE_C, [](double, double) { return 1.0; });
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->v_count, c.count);
    EXPECT_EQ(s->h_count, 1u);
    EXPECT_FLOAT_EQ(s->v_angles[c.count - 1], KtFloat(c.last));
    EXPECT_FLOAT_EQ(s->v_step, KtFloat(c.step * kDeg));
    EXPECT_TRUE(s->flags & KI_EMISSION_RESAMPLED);
  }
  EXPECT_EQ(kv_co_conv_get_step(nullptr, 3, 180.0f), -1.0f);
}

TEST_F(EmissionResampleTest, QuarterSymmetryFillsTheWholeTurn) {
  const auto h = range(0, 90, 22.5), v = range(0, 180, 10);
  auto f = [](double p, double g) { return 100.0 + p + 0.5 * g; };
  KtEmissionSet s = Make(h, v, KI_EMISSION_TYPE_C, f);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->h_count, 17u);  // 0 .. 360 in 22.5
  auto at = [&](KtNat32 plane, KtNat32 j) { return s->values[plane * s->v_count + j]; };
  for (KtNat32 j = 0; j < s->v_count; ++j) {
    EXPECT_FLOAT_EQ(at(12, j), at(4, j)) << "270 mirrors 90";
    EXPECT_FLOAT_EQ(at(6, j), at(2, j)) << "135 mirrors 45";
    EXPECT_FLOAT_EQ(at(4, j), KtFloat(f(90, j * 10.0)));
  }
  // Between samples the look-up is bilinear: halfway between two planes and
  // two vertical angles gives the mean of the four corners.
  const double got = kv_co_conv_get_light_intensity(s, KtFloat(11.25 * kDeg), KtFloat(15 * kDeg));
  EXPECT_NEAR(got, f(11.25, 15), 1e-3);
}

// A cosine lobe about the nadir, given in each photometry type's own
// coordinates, resamples to the same type C grid within interpolation error.
TEST_F(EmissionResampleTest, TypesAAndBResampleToTheTypeCGrid) {
  auto lobe_c = [](double, double g) { return std::max(0.0, std::cos(g * kDeg)); };
  // In types A and B the axis of the lobe is (0, 0) and cos of the angle
  // from it is cos H cos V.
  auto lobe_ab = [](double h, double v) { return std::max(0.0, std::cos(h * kDeg) * std::cos(v * kDeg)); };
  KtEmissionSet c = Make(range(0, 360, 5), range(0, 180, 5), KI_EMISSION_TYPE_C, lobe_c);
  KtEmissionSet a = Make(range(-90, 90, 5), range(-90, 90, 5), KI_EMISSION_TYPE_A, lobe_ab);
  KtEmissionSet b = Make(range(-90, 90, 5), range(-90, 90, 5), KI_EMISSION_TYPE_B, lobe_ab);
  ASSERT_TRUE(a && b && c);
  for (KtEmissionSet s : {a, b}) {
    ASSERT_EQ(s->h_count, c->h_count);
    ASSERT_EQ(s->v_count, c->v_count);
    double worst = 0;
    for (KtNat32 k = 0; k < s->count; ++k) worst = std::max(worst, std::fabs(double(s->values[k]) - c->values[k]));
    EXPECT_LT(worst, 0.01) << "flags " << s->flags;  // a 5-degree grid of a cosine: at most 1 - cos 5 apart
  }
  // The upper hemisphere is behind types A and B.
  EXPECT_EQ(kv_co_conv_get_light_intensity(a, KtFloat(30 * kDeg), KtFloat(150 * kDeg)), 0.0f);
}

TEST_F(EmissionResampleTest, IntegralsMatchClosedForms) {
  KtFloat peak = -1;
  KtEmissionSet iso = Make({}, range(0, 180, 2.5), KI_EMISSION_TYPE_C, [](double, double) { return 1000.0; });
  EXPECT_NEAR(kv_co_maths_spherical_integrate(iso, &peak), 4 * kPi * 1000, 4 * kPi * 1000 * 1e-6);
  EXPECT_EQ(peak, 1000.0f);
  // A cosine lobe of peak I over the lower hemisphere holds pi I; with
  // planes the integral must agree (every plane the same).
  auto lobe = [](double, double g) { return 500.0 * std::max(0.0, std::cos(g * kDeg)); };
  KtEmissionSet one = Make({}, range(0, 180, 1), KI_EMISSION_TYPE_C, lobe);
  KtEmissionSet many = Make(range(0, 360, 15), range(0, 180, 1), KI_EMISSION_TYPE_C, lobe);
  EXPECT_NEAR(kv_co_maths_spherical_integrate(one, nullptr), kPi * 500, kPi * 500 * 1e-4);
  EXPECT_NEAR(kv_co_maths_spherical_integrate(many, nullptr), kPi * 500, kPi * 500 * 1e-4);
  EXPECT_EQ(kv_co_maths_spherical_integrate(nullptr, &peak), 0.0f);
}

TEST_F(EmissionResampleTest, LookUpEdges) {
  KtEmissionSet s = Make({}, range(0, 180, 10), KI_EMISSION_TYPE_C, [](double, double g) { return g; });
  ASSERT_NE(s, nullptr);
  // At exactly the last angle the last cell is used with fraction 1.
  EXPECT_NEAR(kv_co_conv_get_light_intensity(s, 0, KtFloat(kPi)), 180.0, 1e-3);
  EXPECT_NEAR(kv_co_conv_get_light_intensity(s, 0, KtFloat(25 * kDeg)), 25.0, 1e-3);
  EXPECT_EQ(kv_co_conv_get_light_intensity(s, 0, -1.0f), 0.0f);
  EXPECT_EQ(kv_co_conv_get_light_intensity(s, 0, std::nanf("")), 0.0f);
  EXPECT_EQ(kv_co_conv_get_light_intensity(nullptr, 0, 0), 0.0f);
  // Resampling twice changes nothing.
  const std::vector<KtFloat> before(s->values, s->values + s->count);
  EXPECT_EQ(KiEmissionSetPreProcess(s), 0u);
  EXPECT_EQ(std::vector<KtFloat>(s->values, s->values + s->count), before);
}

// Of every type: a resampled type A or B set lies on the type C grid.
TEST_F(EmissionResampleTest, CopiesOfResampledSetsStillLookUp) {
  for (const KtBitfield type : {KI_EMISSION_TYPE_C, KI_EMISSION_TYPE_A, KI_EMISSION_TYPE_B}) {
    KtEmissionSet s = Make(range(0, 90, 30), range(0, 90, 15), type, [](double, double) { return 7.0; });
    ASSERT_NE(s, nullptr) << type;
    s->power = 42.0f;
    KtEmissionSet copy = KiEmissionSetCopy(s);
    ASSERT_NE(copy, nullptr) << type;
    made_.push_back(copy);
    EXPECT_EQ(copy->v_step, s->v_step);
    EXPECT_EQ(copy->h_step, s->h_step);
    EXPECT_EQ(copy->power, 42.0f);
    if (type == KI_EMISSION_TYPE_C) {
      EXPECT_NEAR(kv_co_conv_get_light_intensity(copy, 1.0f, 0.5f), 7.0, 1e-5);
    }
  }
}

TEST_F(EmissionResampleTest, FailedResamplingWarnsAndKeepsTheSet) {
  // Two vertical angles 0.0001 degrees apart would need 1.8 million steps.
  const KtFloat v[3] = {0.0f, 0.0001f, 90.0f};
  const KtFloat values[3] = {1, 2, 3};
  KtEmissionSet s = KiEmissionSetCreate(1, nullptr, 3, v, values, KI_EMISSION_TYPE_C);
  ASSERT_NE(s, nullptr);
  made_.push_back(s);
  velum_test::DiagnosticRecorder recorder;
  EXPECT_EQ(KiEmissionSetPreProcess(s), KI_STATUS_FATAL_NO_MEMORY);
  EXPECT_EQ(s->v_count, 3u);
  EXPECT_EQ(s->values[2], 3.0f);
  EXPECT_FALSE(s->flags & KI_EMISSION_RESAMPLED);
  EXPECT_EQ(KiEmissionSetPreProcess(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  const auto found = velum_test::DiagnosticLog::Numbered(1017);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].status, KI_SEVERITY_WARNING);
}

TEST_F(EmissionResampleTest, ImageFormCarriesTheWholeSet) {
  KtEmissionSet s = Make(range(0, 180, 45), range(0, 90, 30), KI_EMISSION_TYPE_C,
                         [](double h, double v) { return h * 10 + v; }, false);
  ASSERT_NE(s, nullptr);
  s->power = 1234.5f;
  KtImage *image = nullptr;
  ASSERT_EQ(KiEmissionSetToImage(s, &image), 0u);
  EXPECT_EQ(KiImageGetWidth(image), 4u);
  EXPECT_EQ(KiImageGetHeight(image), 5u);
  EXPECT_EQ(KiImageGetSampling(image), KI_IMAGE_SAMPLING_SAMPLED);
  KtFloat *extra = nullptr;
  KtNat32 count = 0;
  ASSERT_EQ(KiImageGetSamples(image, &extra, &count), 0u);
  ASSERT_EQ(count, 4u + 4 + 5);
  EXPECT_EQ(std::vector<KtFloat>(extra, extra + 13),
            (std::vector<KtFloat>{0, 360, 0, 180, 0, 30, 60, 90, 0, 45, 90, 135, 180}));
  // Pixel (x, y) holds (plane y at vertical x, 0, 0).
  const auto *row = static_cast<const unsigned char *>(KiImageGetData(image)) + 2 * KiImageGetRowOffset(image);
  const auto *pixel = reinterpret_cast<const KtFloat *>(row) + 3 * 3;
  EXPECT_EQ(pixel[0], 900.0f + 90.0f);
  EXPECT_EQ(pixel[1], 0.0f);

  KtEmissionSet back = nullptr;
  ASSERT_EQ(KiEmissionSetFromImage(image, &back), 0u);
  ASSERT_NE(back, nullptr);
  made_.push_back(back);
  EXPECT_EQ(back->h_count, s->h_count);
  EXPECT_EQ(back->v_count, s->v_count);
  EXPECT_EQ(back->flags, s->flags);
  EXPECT_EQ(back->power, 1234.5f);
  EXPECT_EQ(std::vector<KtFloat>(back->values, back->values + back->count),
            std::vector<KtFloat>(s->values, s->values + s->count));
  EXPECT_EQ(std::vector<KtFloat>(back->h_angles, back->h_angles + 5),
            std::vector<KtFloat>(s->h_angles, s->h_angles + 5));
  EXPECT_FLOAT_EQ(back->v_step, KtFloat(30 * kDeg));
  EXPECT_FLOAT_EQ(back->h_step, KtFloat(45 * kDeg));

  // Extra data shorter than the size asks for is refused, not read past.
  auto *few = static_cast<KtFloat *>(KiAllocate(6 * sizeof(KtFloat)));
  std::fill(few, few + 6, 0.0f);
  KiImageSetSamples(image, few, 6);
  back = reinterpret_cast<KtEmissionSet>(1);
  EXPECT_EQ(KiEmissionSetFromImage(image, &back), KI_STATUS_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(back, nullptr);
  KiImageSetSampling(image, 3);
  EXPECT_EQ(KiEmissionSetFromImage(image, &back), KI_STATUS_ERROR_NOT_SUPPORTED);
  KiImageDestroy(image);

  // One intensity that is no number: no set, and a refusal, not success.
  ASSERT_EQ(KiEmissionSetToImage(s, &image), 0u);
  auto *nan_row = static_cast<unsigned char *>(KiImageGetData(image)) + 3 * KiImageGetRowOffset(image);
  reinterpret_cast<KtFloat *>(nan_row)[3 * 1] = std::nanf("");
  back = reinterpret_cast<KtEmissionSet>(1);
  EXPECT_TRUE(KI_FAILED(KiEmissionSetFromImage(image, &back)));
  EXPECT_EQ(back, nullptr);
  KiImageDestroy(image);
  EXPECT_EQ(KiEmissionSetToImage(nullptr, &image), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(EmissionResampleTest, RegularImagesGiveTheirOwnGrid) {
  KtImage *image = KiKirtImageCreate();  // one byte per pixel
  ASSERT_NE(image, nullptr);
  KiImageSetWidth(image, 4);
  KiImageSetHeight(image, 2);
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  auto *bytes = static_cast<unsigned char *>(KiImageGetData(image));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) bytes[y * KiImageGetRowOffset(image) + x] = static_cast<unsigned char>(10 * y + x);
  KtEmissionSet set = nullptr;
  ASSERT_EQ(KiEmissionSetFromImage(image, &set), 0u);
  ASSERT_NE(set, nullptr);
  made_.push_back(set);
  EXPECT_EQ(set->flags, KI_EMISSION_TYPE_C | KI_EMISSION_RESAMPLED);
  EXPECT_EQ(std::vector<KtFloat>(set->v_angles, set->v_angles + 4), (std::vector<KtFloat>{0, 45, 90, 135}));
  EXPECT_EQ(std::vector<KtFloat>(set->h_angles, set->h_angles + 2), (std::vector<KtFloat>{0, 180}));
  EXPECT_EQ(set->values[5], 11.0f);
  EXPECT_FLOAT_EQ(set->v_step, KtFloat(45 * kDeg));
  KiImageDestroy(image);
}

}  // namespace emission_resample_test
