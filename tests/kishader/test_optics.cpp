// Optics against closed forms nobody here wrote: the exact complex-index
// Fresnel reflectances of data/fresnel.txt (mpmath, make_fresnel.py), the
// dielectric's 0.04 at normal incidence, Brewster's angle and the critical
// angle of glass, the law of refraction, and agreement of the three
// Fresnel forms where they describe the same interface.
#include <numbers>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ki/shading.h"
#include "ki/shading_optics.h"
#include "kishader/shading_fixture.h"

namespace {

using namespace kishader_test;


// Wraps the array so that a direction can be returned by value.
struct Dir3 {
  KtFloat v[3];
};

// The direction arriving at the surface z = 0 from above at an angle to N = +z.
Dir3 Incident(double degrees) {
  // The ray lies in the xz plane and has unit length: 30 degrees gives (0.5, 0, -0.866).
  const double t = degrees * std::numbers::pi / 180;
  return {{static_cast<KtFloat>(std::sin(t)), 0.0f, static_cast<KtFloat>(-std::cos(t))}};
}

constexpr KtFloat kOpticsUp[3] = {0, 0, 1};

// Widened to double before multiplying, so the tolerances measure the library's float results and
// not rounding in the test.
double Dot(const KtFloat a[3], const KtFloat b[3]) { return double{a[0]} * b[0] + double{a[1]} * b[1] + double{a[2]} * b[2]; }

// One row of the reference table. The angle is in degrees, as Incident expects.
struct OpticsReference {
  std::string name;
  double n, k, angle, R;
};

std::vector<OpticsReference> ReadReferences() {
  // A file that cannot be opened yields no rows and no error here; the caller's check of the row
  // count reports it.
  std::ifstream in(std::string(VELUM_KISHADER_DATA) + "/fresnel.txt");
  std::vector<OpticsReference> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    OpticsReference r;
    // Fields are split at white space in this fixed order, so a material name must be one word.
    fields >> r.name >> r.n >> r.k >> r.angle >> r.R;
    rows.push_back(r);
  }
  return rows;
}

using OpticsTest = ShadingTest;

TEST_F(OpticsTest, ConductorReflectanceMatchesExactComplexFresnel) {
  const std::vector<OpticsReference> rows = ReadReferences();
  // Stops the test when rows are missing; with an empty table the loop below would pass without
  // checking anything.
  ASSERT_EQ(rows.size(), 200u) << "5 materials x 40 angles";
  for (const OpticsReference &r : rows) {
    // All three channels get the same index, so F[0] and F[2] must come out identical.
    const KtFloat n[3] = {static_cast<KtFloat>(r.n), static_cast<KtFloat>(r.n), static_cast<KtFloat>(r.n)};
    const KtFloat k[3] = {static_cast<KtFloat>(r.k), static_cast<KtFloat>(r.k), static_cast<KtFloat>(r.k)};
    const Dir3 I = Incident(r.angle);
    KtFloat F[3] = {}, R[3] = {};
    kv_si_fresnel_conductor_reflect(F, R, n, k, I.v, kOpticsUp);
    EXPECT_NEAR(F[0], r.R, 2e-6) << r.name << " at " << r.angle;
    EXPECT_EQ(F[0], F[2]);
    EXPECT_NEAR(R[2], -I.v[2], 1e-6) << "the mirror direction";
    if (r.k == 0 && r.n > 1) {  // the dielectric form describes the same interface
      KtFloat D = 0;
      EXPECT_EQ(kv_si_fresnel_dielectric_refl(&D, nullptr, nullptr, r.n, I.v, kOpticsUp), 1);
      EXPECT_NEAR(D, r.R, 2e-6) << r.name << " at " << r.angle;
    }
  }
  // At normal incidence the reflectance is ((n-1)^2 + k^2) / ((n+1)^2 + k^2), here 44.758 / 48.598
  // = 0.921.
  const KtFloat al_n[3] = {0.96f, 0.96f, 0.96f}, al_k[3] = {6.69f, 6.69f, 6.69f};
  KtFloat F[3];
  kv_si_fresnel_conductor_reflect(F, nullptr, al_n, al_k, Incident(0).v, kOpticsUp);
  EXPECT_NEAR(F[0], 0.921, 5e-4) << "aluminium at normal incidence";
}

TEST_F(OpticsTest, DielectricGlassAtNormalBrewsterAndCriticalAngles) {
  KtFloat F = 0, T[3] = {};
  // At normal incidence the reflectance is ((1.5 - 1) / (1.5 + 1))^2 = 0.04.
  EXPECT_EQ(kv_si_fresnel_dielectric_refl(&F, nullptr, T, 1.5, Incident(0).v, kOpticsUp), 1);
  EXPECT_NEAR(F, 0.04, 1e-7);
  EXPECT_NEAR(T[2], -1.0, 1e-7) << "straight through";
  // At Brewster's angle Rp vanishes, so F = Rs / 2.
  const double brewster = std::atan(1.5), ci = std::cos(brewster), ct = std::sqrt(1 - std::pow(std::sin(brewster) / 1.5, 2));
  // For index 1.5 the angle is about 56.31 degrees, with ci = 0.5547 and ct = 0.8321. That gives
  // rs = -0.3846, and half its square is the expected 0.0740.
  const double rs = (ci - 1.5 * ct) / (ci + 1.5 * ct);
  EXPECT_EQ(kv_si_fresnel_dielectric_refl(&F, nullptr, nullptr, 1.5, Incident(brewster * 180 / std::numbers::pi).v, kOpticsUp), 1);
  EXPECT_NEAR(F, rs * rs / 2, 1e-6);
  // From inside the glass (I along N): total internal reflection beyond asin(1/1.5).
  const double critical = std::asin(1 / 1.5) * 180 / std::numbers::pi;
  // The critical angle is about 41.81 degrees, so the first two angles lie half a degree on either
  // side of it.
  for (double a : {critical - 0.5, critical + 0.5, 60.0, 89.0}) {
    Dir3 I = Incident(a);
    I.v[2] = -I.v[2];  // travelling along +z, inside
    // A value no reflectance can have, so an F left unwritten cannot pass for total reflection.
    F = -1;
    const KtInt32 crossed = kv_si_fresnel_dielectric_refl(&F, nullptr, nullptr, 1.5, I.v, kOpticsUp);
    EXPECT_EQ(crossed, a < critical ? 1 : 0) << a;
    if (!crossed) {
      EXPECT_EQ(F, 1.0f);
    }
    KtFloat Tr[3] = {7, 7, 7};
    // The refraction call must reach the same verdict as the Fresnel call at every angle.
    EXPECT_EQ(KiRefract(Tr, I.v, kOpticsUp, 1.5), crossed) << a;
    if (!crossed) {
      EXPECT_EQ(Tr[0], 7.0f) << "T is left as it was";
    }
  }
}

TEST_F(OpticsTest, RefractionObeysTheLawOfRefractionBothWays) {
  for (double eta : {1.33, 1.5, 2.42})
    for (double a = 0; a < 89; a += 7.5) {
      const Dir3 I = Incident(a);
      KtFloat T[3];
      ASSERT_EQ(KiRefract(T, I.v, kOpticsUp, eta), 1);
      // The part of T in the surface plane over its length is the sine of the refracted angle. At
      // 30 degrees and eta 1.5 it should be 0.3333, as 0.5 = 1.5 * 0.3333.
      const double sin_t = std::hypot(T[0], T[1]) / std::sqrt(Dot(T, T));
      EXPECT_NEAR(std::sin(a * std::numbers::pi / 180), eta * sin_t, 2e-6) << "n1 sin t1 = n2 sin t2 at " << a;
      EXPECT_NEAR(Dot(T, T), 1.0, 2e-6) << "a unit direction";
      EXPECT_LT(T[2], 0.0f) << "into the medium";
      // The reversed ray leaves through the same surface along the reversed incident one.
      KtFloat reversed[3] = {-T[0], -T[1], -T[2]}, back[3];
      // The same eta is passed for both directions: the sign of the ray against the normal tells
      // which side it comes from, so a caller does not invert eta.
      ASSERT_EQ(KiRefract(back, reversed, kOpticsUp, eta), 1);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], -I.v[i], 2e-6);
    }
  KtFloat R[3];
  const Dir3 I = Incident(30);
  // Mirroring at z = 0 keeps x and flips z: (0.5, 0, -0.866) becomes (0.5, 0, 0.866).
  KiReflect(R, I.v, kOpticsUp);
  EXPECT_FLOAT_EQ(R[0], I.v[0]);
  EXPECT_FLOAT_EQ(R[2], -I.v[2]);
}

TEST_F(OpticsTest, ImpedanceFormEqualsTheDielectricOnBothSides) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  // A non-magnetic medium has the impedance of free space divided by its index. With this Z both
  // forms describe the same interface and can be compared.
  const double eta = 1.5, Z = double{KI_FREE_SPACE_IMPEDANCE} / eta;
  for (double a : {0.0, 20.0, 40.0, 55.0, 70.0, 85.0})
    for (bool inside : {false, true}) {
      Dir3 I = Incident(a);
      if (inside) I.v[2] = -I.v[2];
      // KiFresnelReflectCoeff takes no direction or normal; it works from the shader globals, so
      // both must be set before the call.
      std::memcpy(g->unitI, I.v, sizeof I.v);
      g->N[0] = g->N[1] = 0;
      g->N[2] = 2;  // normalised in place
      KtNat32 word = 0;
      KtFloat cell = 0.75f, F = -1, D = -1;
      const KtInt32 crossed = KiFresnelReflectCoeff(&F, nullptr, nullptr, eta, Z, &word, &cell);
      EXPECT_FLOAT_EQ(g->N[2], 1.0f);
      // From inside, 55, 70 and 85 degrees lie past the critical angle, so the comparison also
      // covers total reflection.
      const KtInt32 expected = kv_si_fresnel_dielectric_refl(&D, nullptr, nullptr, eta, I.v, kOpticsUp);
      EXPECT_EQ(crossed, expected) << a << (inside ? " inside" : " outside");
      EXPECT_NEAR(F, D, 1e-6) << a << (inside ? " inside" : " outside");
      EXPECT_EQ(cell, inside ? 0.0f : 0.75f) << "seen from inside the cell moves into the word";
      KtFloat moved;
      // The word is an integer that carries a float's bits, so they are copied and not converted.
      std::memcpy(&moved, &word, sizeof moved);
      if (inside) {
        EXPECT_EQ(moved, 0.75f);
      }
    }
}

TEST_F(OpticsTest, ClampedNormalKeepsTheReflectionAboveTheSurface) {
  // At 80 degrees the ray runs 10 degrees above the surface plane.
  const Dir3 I = Incident(80);
  KtFloat N[3] = {0, 0, 1};
  KiClampNormal(N, I.v, kOpticsUp);
  EXPECT_EQ(N[2], 1.0f) << "N = Ng stays";
  // A normal tilted 8 degrees along the ray reflects a grazing ray below the surface.
  const double tilt = 8 * std::numbers::pi / 180;
  KtFloat tilted[3] = {static_cast<KtFloat>(std::sin(tilt)), 0, static_cast<KtFloat>(std::cos(tilt))}, R[3];
  KiReflect(R, I.v, tilted);
  // Confirms that the case needs the clamp: tilting the normal by 8 degrees turns the reflection
  // by 16, from 10 degrees above the surface to 6 below, so R[2] is about -0.105.
  ASSERT_LT(R[2], 0.0f);
  // The normal is changed in place, and the last check requires it to be still of unit length.
  KiClampNormal(tilted, I.v, kOpticsUp);
  KiReflect(R, I.v, tilted);
  EXPECT_GT(R[2], 0.0f) << "above the geometric surface after the clamp";
  EXPECT_NEAR(Dot(tilted, tilted), 1.0, 1e-6);
}

}  // namespace
