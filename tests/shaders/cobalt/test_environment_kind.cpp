// The environment kind: sub-lights from structured importance sampling of
// an environment map. A constant map of radiance L lights a Lambert
// receiver of any orientation with pi times the light's own appearance in
// every direction; with the kind's normalisation that irradiance is
// intensity / sqrt 3 per channel for a grey map (its colours are scaled by
// the Euclidean length of the summed colour), whatever L is. A single
// bright disc lights like a distant source of its solid angle. Later
// populations keep the sub-lights unless the map, its size or the count change.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "ki/cobalt_environment.h"
#include "ki/image.h"
#include "ki/shading_environment.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace environment_kind_test {

constexpr double kPi = 3.14159265358979323846;

class EnvironmentKindTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    record_ = KvLightBaseEnvironmentCreate();
    ASSERT_NE(record_, nullptr);
    ASSERT_EQ(KvLightEnvironmentSetup(record_), 0u);
    ASSERT_EQ(KvLightBaseEnvironmentCreateExtension(record_), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(KvLightBaseEnvironmentDestroy(record_), 0u);
    if (map_) {
      EXPECT_EQ(KiEnvironmentDestroy(map_), 0u);
    }
    if (image_) KiImageDestroy(image_);
    WholeEngineTest::TearDown();
  }
  // A latitude-longitude map of w x w/2 pixels whose pixel (x, y) is f.
  void Map(KtNat32 w, const std::function<KtFloat(KtNat32, KtNat32)> &f) {
    image_ = KiHDRIImageCreate();
    ASSERT_NE(image_, nullptr);
    image_->Width = w, image_->Height = w / 2;
    ASSERT_FALSE(KI_FAILED(KiImageAllocateData(image_)));
    for (KtNat32 y = 0; y < w / 2; ++y)
      for (KtNat32 x = 0; x < w; ++x) {
        const KtFloat v = f(x, y), p[3] = {v, v, v};
        KiImageSetPixelRGBFloatFast(image_, x, y, p);
      }
    map_ = KiEnvironmentCreateLatitudeLongitude(image_);
    ASSERT_NE(map_, nullptr);
  }
  void Arg(KtNat32 number, KtData cell) { ASSERT_EQ(KvLightEnvironmentSetArg(&owner_, record_, number, &cell), 0u) << number; }
  // The owning shader's defaults for the shadow settings, then the light's own.
  void Settings(KtFloat intensity, KtNat32 samples, KtNat32 width) {
    Arg(4, kv_cell_enum(2));
    Arg(8, kv_cell_int32(4));
    Arg(9, kv_cell_float(1));
    Arg(7, kv_cell_int32(256));
    Arg(1, kv_cell_float(intensity));
    Arg(12, kv_cell_nat32(samples));
    Arg(13, kv_cell_pointer(KI_TYPE_GENERIC_PTR, map_));
    Arg(14, kv_cell_nat32(width));
  }
  double Irradiance(const KtFloat n[3]) {
    KtLightContext context{};
    std::memcpy(context.normal, n, 3 * sizeof(KtFloat));
    KtLightContext *out = nullptr;
    EXPECT_EQ(KvLightBaseEnvironmentCreateContext(&context, &out, record_, 0, nullptr), 0u);
    if (!out) return 0;
    double e = 0;
    KtLightSample *s = out->sample->next;
    do {
      e += s->colour[1] * s->cosine;
      s = s->next;
    } while (s != out->sample->next);
    return e;
  }
  KtLightBaseEnvironment *record_ = nullptr;
  KtGenericLight owner_{};
  KtImage *image_ = nullptr;
  KtEnvironment map_ = nullptr;
};

TEST_F(EnvironmentKindTest, AConstantMapLightsEveryReceiverWithPiTimesItsAppearance) {
  Map(64, [](KtNat32, KtNat32) { return 2.5f; });
  std::mt19937 random(5);
  std::normal_distribution<float> gauss;
  for (KtNat32 n : {10u, 100u, 1000u}) {
    SCOPED_TRACE(n);
    Settings(3.0f, n, 64);
    ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, &owner_), 0u);
    KtFloat seen[3];
    const KtFloat ahead[3] = {1, 0, 0};
    ASSERT_EQ(KvLightBaseEnvironmentAppearance(record_, ahead, seen), 0u);
    // The appearance's scale is the spherical pixel measure's: within the map's resolution.
    EXPECT_NEAR(seen[1], 3.0 / std::sqrt(3.0) / kPi, 0.03 * 3.0 / std::sqrt(3.0) / kPi);
    // Farthest-point samples are even in the image, not on the sphere: the
    // error falls slowly with n.
    const double tolerance = n == 10 ? 0.5 : n == 100 ? 0.1 : 0.04;
    for (int k = 0; k < 13; ++k) {
      KtFloat v[3] = {gauss(random), gauss(random), gauss(random)};
      const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      for (float &c : v) c /= l;
      const double e = Irradiance(v);
      EXPECT_NEAR(e, 3.0 / std::sqrt(3.0), tolerance * 3.0 / std::sqrt(3.0)) << v[0] << " " << v[1] << " " << v[2];
      EXPECT_NEAR(e, kPi * seen[1], (tolerance + 0.03) * kPi * seen[1]);
    }
  }
}

TEST_F(EnvironmentKindTest, ABrightDiscLightsLikeADistantSourceOfItsDirection) {
  // A disc around azimuth 0 on the horizon, (1, 0, 0) in the map's frame.
  const KtNat32 w = 128;
  Map(w, [&](KtNat32 x, KtNat32 y) {
    const double az = ((w - 1) - double(x)) / w * 2 * kPi - kPi, el = (w / 4.0 - y) / (w / 4.0) * kPi / 2;
    const double a = std::fabs(std::remainder(az, 2 * kPi)), dz = std::fabs(el);
    return a * a + dz * dz < 0.04 ? 50.0f : 0.0f;
  });
  Settings(1.0f, 100, w);
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, &owner_), 0u);
  const KtFloat facing[3] = {1, 0, 0}, slanted[3] = {0.6f, 0.8f, 0}, away[3] = {-1, 0, 0};
  const double e = Irradiance(facing);
  EXPECT_GT(e, 0.0);
  EXPECT_NEAR(Irradiance(slanted), 0.6 * e, 0.05 * e);  // cos theta of one direction
  EXPECT_EQ(Irradiance(away), 0.0);
}

TEST_F(EnvironmentKindTest, OnlyTheMapItsSizeOrTheCountResample) {
  Map(32, [](KtNat32 x, KtNat32 y) { return 1.0f + (x * 7 + y * 3) % 5; });
  Settings(1.0f, 20, 32);
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, &owner_), 0u);
  KtShader first = record_->sub_lights->next->shader;
  const KtFloat up[3] = {0, 0, 1};
  const double e = Irradiance(up);
  Settings(2.0f, 20, 32);  // intensity only
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, &owner_), 0u);
  EXPECT_EQ(record_->sub_lights->next->shader, first);
  EXPECT_NEAR(Irradiance(up), 2 * e, 1e-4 * e);
  // A saturation change and back recolours in place.
  KtData before{};
  ASSERT_EQ(KiShaderGetArg(first, "colour", &before), 0u);
  Arg(15, kv_cell_float(0.5f));
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, &owner_), 0u);
  Arg(15, kv_cell_float(0.0f));
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, &owner_), 0u);
  EXPECT_EQ(record_->sub_lights->next->shader, first);
  KtData after{};
  ASSERT_EQ(KiShaderGetArg(first, "colour", &after), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(after.value.f[i], before.value.f[i], 1e-4);
  // A mark no population writes in place: a sub-light made afresh has lost
  // it, even one at the freed light's address.
  const KtData mark = kv_cell_triple(KI_TYPE_POINT, 7, 7, 7);
  ASSERT_EQ(KiShaderSetArg(first, "to", &mark), 0u);
  Settings(2.0f, 20, 16);  // a new size
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(record_, &owner_), 0u);
  KtData to{};
  ASSERT_EQ(KiShaderGetArg(record_->sub_lights->next->shader, "to", &to), 0u);
  EXPECT_EQ(to.value.f[0], 0.0f);
}

TEST_F(EnvironmentKindTest, UnusableMapsAndArgumentsAreRefused) {
  Map(32, [](KtNat32, KtNat32) { return 0.0f; });
  Settings(1.0f, 10, 1);  // height 0
  EXPECT_EQ(KvLightBaseEnvironmentPopulate(record_, &owner_), KI_STATUS_ERROR_BAD_ARGUMENT);
  Settings(1.0f, 10, 32);  // all black: no metric to sample by
  EXPECT_EQ(KvLightBaseEnvironmentPopulate(record_, &owner_), KI_STATUS_ERROR_BAD_ARGUMENT);
  const KtData wrong = kv_cell_float(1);
  EXPECT_EQ(KvLightEnvironmentSetArg(&owner_, record_, 14, &wrong), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KvLightEnvironmentSetArg(&owner_, record_, 18, &wrong), KI_STATUS_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(KvLightEnvironmentSetArg(nullptr, record_, 14, &wrong), KI_STATUS_ERROR_BAD_ARGUMENT);
  // A base argument of the wrong type answers 0 here, as the kind's callers expect.
  EXPECT_EQ(KvLightEnvironmentSetArg(&owner_, record_, 12, &wrong), 0u);
}

}  // namespace environment_kind_test
