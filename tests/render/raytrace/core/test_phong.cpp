// Phong-lobe directions against their closed form: a direction drawn
// around axis A with exponent n has density (n + 1) / 2pi cos^n(theta) over
// the hemisphere, so cos(theta)^(n + 1) is uniform on [0, 1] and the
// azimuth is uniform around A. Both pass chi-square on equal-probability
// bins, the answer is the cosine to the axis, and the direction is a unit.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ki/shader.h"
#include "ki/shading.h"
#include "raycore_fixture.h"
#include "support/sanitizers.h"

namespace raycore_test {
namespace {

constexpr int kDraws = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 10000 : 100000;
constexpr int kBins = 20;
// Chi-square with 19 degrees of freedom: exceeded with probability 1e-4.
constexpr double kCritical = 47.0;

// The random draws come from the shading module's generator.
class PhongTest : public RayCoreTest {
 protected:
  void InstallModules() override {
    RayCoreTest::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryShader), 0u);
  }
};

double ChiSquare(const int (&count)[kBins], int draws) {
  const double expected = double(draws) / kBins;
  double x = 0;
  for (int n : count) x += (n - expected) * (n - expected) / expected;
  return x;
}

TEST_F(PhongTest, DirectionsFollowTheCosinePowerLobe) {
  struct Case {
    double exponent;
    V3 axis;
  };
  // Axes whose smallest component is x, y and z, and one off every plane.
  for (const Case &c : {Case{1, {0, 0, 1}}, Case{10, Unit({0.3f, -0.1f, 0.9f})}, Case{100, Unit({1, 0.2f, -0.5f})},
                        Case{10, {0, 1, 0}}, Case{1, Unit({-0.6f, 0.7f, 0.05f})}}) {
    SCOPED_TRACE(testing::Message() << "exponent " << c.exponent << " axis " << c.axis[0] << " " << c.axis[1] << " "
                                    << c.axis[2]);
    const double A[3] = {c.axis[0], c.axis[1], c.axis[2]};
    // A frame of our own around the axis for the azimuth.
    double T[3] = {A[1], -A[0], 0};
    if (std::fabs(A[2]) > 0.9) T[0] = 0, T[1] = A[2], T[2] = -A[1];
    const double tl = std::sqrt(T[0] * T[0] + T[1] * T[1] + T[2] * T[2]);
    for (double &t : T) t /= tl;
    const double B[3] = {A[1] * T[2] - A[2] * T[1], A[2] * T[0] - A[0] * T[2], A[0] * T[1] - A[1] * T[0]};
    int cosines[kBins] = {}, azimuths[kBins] = {};
    double worst_length = 0, worst_answer = 0;
    for (int i = 0; i < kDraws; ++i) {
      KtFloat D[3];
      const double answer = KvRayTracePhongDirection(c.axis.data(), c.exponent, D);
      const double cosine = D[0] * A[0] + D[1] * A[1] + D[2] * A[2];
      worst_length = std::max(worst_length, std::fabs(std::sqrt(double(D[0]) * D[0] + double(D[1]) * D[1] + double(D[2]) * D[2]) - 1));
      worst_answer = std::max(worst_answer, std::fabs(answer - cosine));
      const double u = std::pow(std::clamp(cosine, 0.0, 1.0), c.exponent + 1);  // uniform on [0, 1]
      ++cosines[std::min(kBins - 1, int(u * kBins))];
      const double phi = std::atan2(D[0] * B[0] + D[1] * B[1] + D[2] * B[2], D[0] * T[0] + D[1] * T[1] + D[2] * T[2]);
      ++azimuths[std::min(kBins - 1, int((phi + std::numbers::pi) / (2 * std::numbers::pi) * kBins))];
    }
    EXPECT_LT(worst_length, 1e-6) << "a unit direction";
    // cos^(n+1) of a float direction near the axis is coarse: the answer is
    // the double the direction was made from.
    EXPECT_LT(worst_answer, 1e-6) << "the answer is the cosine to the axis";
    EXPECT_LT(ChiSquare(cosines, kDraws), kCritical) << "cos(theta)^(n+1) is not uniform";
    EXPECT_LT(ChiSquare(azimuths, kDraws), kCritical) << "the azimuth is not uniform";
  }
}

TEST_F(PhongTest, AHugeExponentKeepsDirectionsAtTheAxis) {
  const V3 axis = Unit({0.2f, 0.5f, -0.8f});
  for (int i = 0; i < 1000; ++i) {
    KtFloat D[3];
    const double answer = KvRayTracePhongDirection(axis.data(), 1e7, D);
    ASSERT_GT(answer, 0.99999);
    ASSERT_GT(D[0] * axis[0] + D[1] * axis[1] + D[2] * axis[2], 0.9999f);
  }
}

}  // namespace
}  // namespace raycore_test
