// The simple kinds of the base environment light: random sub-lights
// uniform in solid angle. A uniform sky dome of intensity I lights an
// up-facing Lambert receiver with I/2 and a vertical one with I/4 (pi and
// pi/2 times its radiance, the appearance); a constant environment lights
// a receiver with pi times its appearance; the directions pass a
// chi-square test for uniformity in solid angle; populations repeat.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/cobalt_environment.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading_environment.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace simple_kinds_test {

constexpr double kPi = 3.14159265358979323846;

// Each test builds its records through Make, sets arguments by number, populates the record, then
// reads it back through Irradiance, Directions or the appearance call. Arguments must be set
// before the populate call, which creates the sub-lights from them.
class SimpleKindsTest : public velum_test::WholeEngineTest {
 protected:
  void TearDown() override {
    // Records go first because one may have been given map_ as argument 14; the map then goes
    // before the image it was made from.
    for (KtLightBaseEnvironment *r : records_) EXPECT_EQ(KvLightBaseEnvironmentDestroy(r), 0u);
    if (map_) {
      EXPECT_EQ(KiEnvironmentDestroy(map_), 0u);
    }
    if (image_) KiImageDestroy(image_);
    WholeEngineTest::TearDown();
  }
  KtLightBaseEnvironment *Make(bool sky) {
    KtLightBaseEnvironment *r = KvLightBaseEnvironmentCreate();
    EXPECT_NE(r, nullptr);
    if (!r) return nullptr;
    // Stored before the setup calls are checked, so a record whose setup fails is still destroyed
    // in TearDown.
    records_.push_back(r);
    EXPECT_EQ(sky ? KvLightSimpleSkySetup(r) : KvLightSimpleEnvironmentSetup(r), 0u);
    EXPECT_EQ(KvLightBaseEnvironmentCreateExtension(r), 0u);
    return r;
  }
  // The sky flag must match the one given to Make, since it selects the setter. A failed assertion
  // returns from this helper only, and the calling test carries on.
  void Arg(KtLightBaseEnvironment *r, bool sky, KtNat32 number, KtData cell) {
    const KtStatus s = sky ? KvLightSimpleSkySetArg(&owner_, r, number, &cell)
                           : KvLightSimpleEnvironmentSetArg(&owner_, r, number, &cell);
    ASSERT_EQ(s, 0u) << number;
  }
  // The owning shaders' shadow defaults, the intensity and the count.
  void Base(KtLightBaseEnvironment *r, bool sky, KtFloat intensity, KtNat32 n) {
    Arg(r, sky, 4, kv_cell_enum(2));
    Arg(r, sky, 8, kv_cell_int32(4));
    Arg(r, sky, 9, kv_cell_float(1));
    Arg(r, sky, 7, kv_cell_int32(256));
    Arg(r, sky, 1, kv_cell_float(intensity));
    Arg(r, sky, 12, kv_cell_nat32(n));
  }
  // Fills a 32 by 16 latitude-longitude map with one grey value. Call it at most once per test: a
  // second call would overwrite image_ and map_, and TearDown would destroy only the later pair.
  void ConstantMap(KtFloat v) {
    image_ = KiHDRIImageCreate();
    ASSERT_NE(image_, nullptr);
    image_->Width = 32, image_->Height = 16;
    ASSERT_FALSE(KI_FAILED(KiImageAllocateData(image_)));
    const KtFloat p[3] = {v, v, v};
    for (KtNat32 y = 0; y < 16; ++y)
      for (KtNat32 x = 0; x < 32; ++x) KiImageSetPixelRGBFloatFast(image_, x, y, p);
    map_ = KiEnvironmentCreateLatitudeLongitude(image_);
    ASSERT_NE(map_, nullptr);
  }
  // Sums colour times cosine over the context's samples, green channel only, which suffices for
  // the grey lights used here. There is no division by the sample count, so each colour must
  // already carry its share of the light. A missing context returns 0, and `none` tells that case
  // from a context whose samples are black.
  static double Irradiance(KtLightBaseEnvironment *r, const KtFloat n[3], bool *none = nullptr) {
    KtLightContext context{};
    std::memcpy(context.normal, n, 3 * sizeof(KtFloat));
    KtLightContext *out = nullptr;
    EXPECT_EQ(KvLightBaseEnvironmentCreateContext(&context, &out, r, 0, nullptr), 0u);
    if (none) *none = out == nullptr;
    if (!out) return 0;
    double e = 0;
    // The samples form a ring, so the walk starts at one node and stops on meeting it again;
    // testing at the end lets a ring of one be counted.
    KtLightSample *s = out->sample->next;
    do {
      e += s->colour[1] * s->cosine;
      s = s->next;
    } while (s != out->sample->next);
    return e;
  }
  // Reads the "location" argument of each sub-light's shader, which serves as its direction, in
  // ring order. An unpopulated record gives an empty vector.
  static std::vector<std::array<KtFloat, 3>> Directions(KtLightBaseEnvironment *r) {
    std::vector<std::array<KtFloat, 3>> out;
    if (!r->sub_lights) return out;
    KtShaderRef node = r->sub_lights->next;
    do {
      KtData cell{};
      EXPECT_EQ(KiShaderGetArg(node->shader, "location", &cell), 0u);
      out.push_back({cell.value.f[0], cell.value.f[1], cell.value.f[2]});
      node = node->next;
    } while (node != r->sub_lights->next);
    return out;
  }
  std::vector<KtLightBaseEnvironment *> records_;
  KtGenericLight owner_{};
  KtImage *image_ = nullptr;
  KtEnvironment map_ = nullptr;
};

TEST_F(SimpleKindsTest, AUniformSkyLightsFlatAndUprightReceiversByItsRadiance) {
  KtLightBaseEnvironment *r = Make(true);
  ASSERT_NE(r, nullptr);
  Base(r, true, 6.0f, 4000);
  Arg(r, true, 13, kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1));
  Arg(r, true, 15, kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 1));
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(r, &owner_), 0u);
  const KtFloat up[3] = {0, 0, 1}, side[3] = {0, 1, 0}, down[3] = {0, 0, -1};
  KtFloat radiance[3];
  ASSERT_EQ(KvLightBaseEnvironmentAppearance(r, up, radiance), 0u);
  // Intensity 6 spread over the hemisphere's 2 pi gives 0.955, so the flat receiver below expects
  // pi times that, 3.0, and the upright one 1.5.
  EXPECT_NEAR(radiance[1], 6.0 / (2 * kPi), 1e-4);
  // Monte Carlo over 4000 directions: a few standard errors (1% and 1.6%).
  EXPECT_NEAR(Irradiance(r, up), kPi * radiance[1], 0.04 * 3.0);
  EXPECT_NEAR(Irradiance(r, side), kPi / 2 * radiance[1], 0.07 * 1.5);
  bool none = false;
  // Only the flag matters here, as a returned 0 could also come from black samples.
  Irradiance(r, down, &none);
  EXPECT_TRUE(none);  // straight down: no sky at all
  KtFloat below[3];
  ASSERT_EQ(KvLightBaseEnvironmentAppearance(r, down, below), 0u);
  EXPECT_EQ(below[1], 0.0f);
}

TEST_F(SimpleKindsTest, SkyDirectionsAreUniformInSolidAngleAndRepeat) {
  std::vector<std::array<KtFloat, 3>> first;
  for (int round = 0; round < 2; ++round) {
    KtLightBaseEnvironment *r = Make(true);
    ASSERT_NE(r, nullptr);
    Base(r, true, 1.0f, 2000);
    Arg(r, true, 15, kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 2));  // made unit
    ASSERT_EQ(KvLightBaseEnvironmentPopulate(r, &owner_), 0u);
    const auto d = Directions(r);
    ASSERT_EQ(d.size(), 2000u);
    if (round) {
      // Exact equality, order included, lets the second round skip the statistics already checked
      // on the first.
      EXPECT_EQ(d, first);  // each population reseeds the generator
      continue;
    }
    first = d;
    // cos(theta) uniform on [0, 1] and the azimuth uniform: chi-square at p = 0.001.
    int zb[10] = {}, pb[8] = {};
    for (const auto &v : d) {
      ASSERT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-5);
      ASSERT_GE(v[2], 0.0f);
      // Equal steps of z cover equal solid angle, so ten even bins should hold 200 each: z = 0.37
      // falls in bin 3. The clamp keeps z = 1, which would index bin 10, inside the array; the
      // azimuth bins do the same at a full turn.
      ++zb[std::min(9, int(v[2] * 10))];
      ++pb[std::min(7, int((std::atan2(v[1], v[0]) + kPi) / (2 * kPi) * 8))];
    }
    double chi_z = 0, chi_p = 0;
    // A bin holding 230 adds 30 * 30 / 200 = 4.5. The limits below are for 9 and 7 degrees of
    // freedom, one fewer than the bins.
    for (int b : zb) chi_z += (b - 200.0) * (b - 200.0) / 200.0;
    for (int b : pb) chi_p += (b - 250.0) * (b - 250.0) / 250.0;
    EXPECT_LT(chi_z, 27.88);
    EXPECT_LT(chi_p, 24.32);
  }
}

TEST_F(SimpleKindsTest, AConstantEnvironmentLightsReceiversWithPiTimesItsAppearance) {
  ConstantMap(0.8f);
  KtLightBaseEnvironment *r = Make(false);
  ASSERT_NE(r, nullptr);
  Base(r, false, 2.0f, 4001);
  Arg(r, false, 13, kv_cell_float(1.0f));
  Arg(r, false, 14, kv_cell_pointer(KI_TYPE_GENERIC_PTR, map_));
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(r, &owner_), 0u);
  // Both hemispheres: an odd count splits n/2 above and the rest below.
  int above = 0, below = 0;
  for (const auto &v : Directions(r)) (v[2] > 0 ? above : below)++;
  EXPECT_EQ(above, 2000);
  EXPECT_EQ(below, 2001);
  // The second normal is of unit length and tilts below the horizon, so its light comes mostly
  // from the lower sub-lights; both receivers must still agree.
  const KtFloat up[3] = {0, 0, 1}, slant[3] = {0.6f, 0, -0.8f};
  KtFloat radiance[3];
  ASSERT_EQ(KvLightBaseEnvironmentAppearance(r, up, radiance), 0u);
  // The intensity is spread over the whole sphere here, 4 pi rather than the sky's 2 pi: 0.8 * 2 /
  // (4 pi) = 0.127.
  EXPECT_NEAR(radiance[1], 0.8 * 2.0 / (4 * kPi), 1e-3 * radiance[1]);
  EXPECT_NEAR(Irradiance(r, up), kPi * radiance[1], 0.05 * kPi * radiance[1]);
  EXPECT_NEAR(Irradiance(r, slant), kPi * radiance[1], 0.05 * kPi * radiance[1]);
}

// Placement must not depend on the map's brightness: a black map still yields all six directions,
// each with zero intensity.
TEST_F(SimpleKindsTest, ABlackEnvironmentStillPlacesItsSubLights) {
  ConstantMap(0.0f);
  KtLightBaseEnvironment *r = Make(false);
  ASSERT_NE(r, nullptr);
  Base(r, false, 1.0f, 6);
  Arg(r, false, 14, kv_cell_pointer(KI_TYPE_GENERIC_PTR, map_));
  // Setting this flag confines the directions to the upper hemisphere; the test above leaves it
  // alone and gets both.
  Arg(r, false, 17, kv_cell_boolean(1));
  ASSERT_EQ(KvLightBaseEnvironmentPopulate(r, &owner_), 0u);
  const auto d = Directions(r);
  ASSERT_EQ(d.size(), 6u);
  for (const auto &v : d) EXPECT_GT(v[2], 0.0f);  // the upper hemisphere only
  for (KtNat32 k = 0; k < 6; ++k) EXPECT_EQ(r->sample_intensities[k], 0.0f);
  const KtFloat up[3] = {0, 0, 1};
  EXPECT_EQ(Irradiance(r, up), 0.0);
  const KtData wrong = kv_cell_float(1);
  // A number where the map pointer belongs and an argument number the setter does not take are
  // refused with different statuses.
  EXPECT_EQ(KvLightSimpleEnvironmentSetArg(&owner_, r, 14, &wrong), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KvLightSimpleEnvironmentSetArg(&owner_, r, 18, &wrong), KI_STATUS_ERROR_NOT_SUPPORTED);
}

}  // namespace simple_kinds_test
