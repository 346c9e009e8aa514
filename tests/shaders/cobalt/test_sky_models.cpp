// The sky luminance models against the published closed forms they are:
// "CIE overcast" is Moon and Spencer's (1 + 2 sin e) / 3; "CIE clear" is
// the CIE standard general sky (ISO 15469:2004 / CIE S 011/E:2003) of type
// 12 (gradation a = -1, b = -0.32; indicatrix c = 10, d = -3, e = 0.45),
// normalised at the zenith. Every model is 1 at the zenith within 0.2 %
// (their normalisers are zenith values). The horizontal illuminance of an
// overcast sky is (7 pi / 9) Lz, and RP-21's overcast illuminance
// 0.3 + 21 sin s (klux) comes back from its zenith luminance through that
// factor. The zenith functions are checked at the table's own entries and
// at the 89.9-degree clamp.
#include <gtest/gtest.h>

#include <cmath>

#include "shaders/cobalt/support/sky/sky_private.h"

namespace sky_models_test {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180;

using Model = double (*)(double, double, double);

// The CIE standard general sky: relative luminance of a point at zenith
// angle Z and angle chi from the sun at zenith angle Zs.
double GeneralSky(double a, double b, double c, double d, double e, double Z, double chi, double Zs) {
  const auto gradation = [&](double z) { return 1 + a * std::exp(b / std::cos(z)); };
  const auto indicatrix = [&](double x) {
    return 1 + c * (std::exp(d * x) - std::exp(d * kPi / 2)) + e * std::cos(x) * std::cos(x);
  };
  return indicatrix(chi) * gradation(Z) / (indicatrix(Zs) * gradation(0));
}

// The angle between two directions given by elevation and azimuth.
double Between(double e1, double a1, double e2, double a2) {
  const double c = std::sin(e1) * std::sin(e2) + std::cos(e1) * std::cos(e2) * std::cos(a1 - a2);
  return std::acos(std::fmin(1.0, std::fmax(-1.0, c)));
}

TEST(SkyModels, CieOvercastIsMoonAndSpencersSky) {
  for (double e = 0; e <= 90; e += 7.5)
    for (double s : {5.0, 45.0, 85.0}) {
      const double moon_spencer = (1 + 2 * std::sin(e * kDeg)) / 3;
      EXPECT_NEAR(co_sky_CIE_overcast(e * kDeg, s * kDeg, 1.0), moon_spencer, 1e-9 * moon_spencer) << e;
    }
  EXPECT_EQ(co_sky_CIE_overcast(kPi / 2, 0.3, 0), 3 * 0.3333333333);
}

TEST(SkyModels, CieClearIsTheGeneralSkyOfType12) {
  double worst = 0;
  for (double s = 5; s <= 85; s += 10)
    for (double e = 1; e <= 90; e += 8)
      for (double da = 0; da <= 180; da += 30) {
        const double g = Between(e * kDeg, da * kDeg, s * kDeg, 0);
        const double ours = co_sky_CIE_clear(e * kDeg, s * kDeg, g);
        const double iso = GeneralSky(-1, -0.32, 10, -3, 0.45, (90 - e) * kDeg, g, (90 - s) * kDeg);
        worst = std::fmax(worst, std::fabs(ours / iso - 1));
        EXPECT_NEAR(ours, iso, 2e-4 * iso) << "sun " << s << " elevation " << e << " azimuth " << da;
      }
  EXPECT_GT(worst, 0);  // 0.91 is the rounded 1 - 10 exp(-3 pi / 2): not bit-equal
  // The IESNA clear sky is the same distribution.
  EXPECT_EQ(co_sky_IESNA_clear(0.4, 0.7, 1.1), co_sky_CIE_clear(0.4, 0.7, 1.1));
}

TEST(SkyModels, EveryModelIsOneAtTheZenith) {
  const struct {
    const char *name;
    Model f;
  } models[] = {{"CIE overcast", co_sky_CIE_overcast},          {"CIE intermediate", co_sky_CIE_intermediate},
                {"CIE clear", co_sky_CIE_clear},                {"IESNA overcast", co_sky_IESNA_overcast},
                {"IESNA intermediate", co_sky_IESNA_intermediate}, {"IESNA clear", co_sky_IESNA_clear}};
  for (const auto &m : models)
    for (double s = 5; s <= 85; s += 10)
      EXPECT_NEAR(m.f(kPi / 2, s * kDeg, kPi / 2 - s * kDeg), 1.0, 0.002) << m.name << " sun " << s;
}

TEST(SkyModels, HorizonCases) {
  // The clear skies at the sun itself and on the horizon take gradation 1.
  const double s = 30 * kDeg, z = kPi / 2 - s;
  const double at_sun_on_horizon = (0.91 + 10 + 0.45) / (0.27385 * (0.91 + 10 * std::exp(-3 * z) + 0.45 * std::cos(z) * std::cos(z)));
  EXPECT_DOUBLE_EQ(co_sky_CIE_clear(0.00005, s, 0), at_sun_on_horizon);
  EXPECT_EQ(co_sky_IESNA_overcast(5e-7, s, 1), 0.3354);
  EXPECT_EQ(co_sky_IESNA_overcast(0, s, 1), 0.3354);
}

// The horizontal illuminance over the luminance at the zenith:
// the integral of f cos(zenith) over the hemisphere, by Gauss-Legendre.
double HorizontalIlluminance(Model f, double s) {
  static const double x[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290, -0.1834346424956498,
                              0.1834346424956498,  0.5255324099163290,  0.7966664774136267,  0.9602898564975363};
  static const double w[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873, 0.3626837833783620,
                              0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};
  constexpr int kPanels = 64;
  double sum = 0;
  for (int pe = 0; pe < kPanels; ++pe)
    for (int i = 0; i < 8; ++i) {
      const double e = (pe + (x[i] + 1) / 2) * (kPi / 2) / kPanels;
      const double we = w[i] / 2 * (kPi / 2) / kPanels;
      for (int pa = 0; pa < kPanels; ++pa)
        for (int j = 0; j < 8; ++j) {
          const double a = (pa + (x[j] + 1) / 2) * 2 * kPi / kPanels;
          const double wa = w[j] / 2 * 2 * kPi / kPanels;
          sum += we * wa * f(e, s, Between(e, a, s, 0)) * std::sin(e) * std::cos(e);
        }
    }
  return sum;
}

TEST(SkyModels, OvercastIlluminanceIsSevenNinthsOfPiTimesTheZenith) {
  EXPECT_NEAR(HorizontalIlluminance(co_sky_CIE_overcast, 0.5), 7 * kPi / 9, 1e-5);
  // RP-21's overcast sky: E = 0.3 + 21 sin s klux, and Lz = E / (7 pi / 9) under the same distribution.
  for (double s = 10; s <= 90; s += 20) {
    const double E = 1000 * (0.3 + 21 * std::sin(s * kDeg));
    EXPECT_NEAR(co_sky_IESNA_overcastZenithLum(s * kDeg) * 7 * kPi / 9, E, 1e-3 * E) << s;
  }
}

TEST(SkyModels, ZenithLuminanceTable) {
  // Entries of the model's factor tables at their own altitudes (5-degree steps).
  const struct {
    double degrees, clear, intermediate;
  } nodes[] = {{0, 0.144, 0.201}, {45, 0.206, 0.272}, {60, 0.314, 0.343}, {85, 0.825, 0.567}, {90, 1.034, 0.637}};
  for (const auto &n : nodes) {
    const double s = n.degrees * kDeg;
    EXPECT_NEAR(co_sky_IESNA_clearZenithLum(s), 1000.0 * double(float(n.clear)) * (0.8 + 15.5 * std::sqrt(std::sin(s))), 1e-6)
        << n.degrees;
    EXPECT_NEAR(co_sky_IESNA_intermediateZenithLum(s), 1000.0 * double(float(n.intermediate)) * (0.3 + 45 * std::sin(s)), 1e-6)
        << n.degrees;
  }
  // Between entries the factor is interpolated linearly: 47.5 degrees is halfway from 45 to 50.
  const double s = 47.5 * kDeg;
  EXPECT_NEAR(co_sky_IESNA_clearZenithLum(s), 1000.0 * (0.5 * double(0.206f) + 0.5 * double(0.234f)) * (0.8 + 15.5 * std::sqrt(std::sin(s))), 1e-3);

  for (double deg = 0; deg <= 90; deg += 15) {
    const double a = deg * kDeg, t = std::tan(std::fmin(a, 89.9 * kDeg));
    const double overcast = 1000 * (0.07 + 15 * std::pow(std::sin(a), 1.68));
    const double clear = 1000 * (0.14 + 4.47 * std::pow(t, 1.13));
    EXPECT_NEAR(co_sky_CIE_overcastZenithLum(a), overcast, 1e-9 * overcast) << deg;
    EXPECT_NEAR(co_sky_CIE_clearZenithLum(a), clear, 1e-9 * clear) << deg;
    EXPECT_NEAR(co_sky_CIE_intermediateZenithLum(a),
                0.47 * clear + 1000 * 0.66 * (0.07 + 15 * std::pow(std::sin(std::fmin(a, 89.9 * kDeg)), 1.68)),
                1e-9 * clear) << deg;
  }
  // The tangent is held at 89.9 degrees: 90 gives the same finite value.
  EXPECT_TRUE(std::isfinite(co_sky_CIE_clearZenithLum(kPi / 2)));
  EXPECT_EQ(co_sky_CIE_clearZenithLum(kPi / 2), co_sky_CIE_clearZenithLum(1.5690509975429023));
  EXPECT_EQ(co_sky_CIE_intermediateZenithLum(kPi / 2), co_sky_CIE_intermediateZenithLum(1.5690509975429023));
}

TEST(SkyModels, LevelsOfDetailMapToDepths) {
  const struct {
    double lod;
    KtNat32 depth;
  } cases[] = {{0, 0}, {0.2, 1}, {0.4, 2}, {0.6, 3}, {1, 6}, {-1, 0}, {3, 26}};
  for (const auto &c : cases) EXPECT_EQ(kv_co_sky_depth(c.lod), c.depth) << c.lod;
}

}  // namespace sky_models_test
