// The closed-form patterns at the points that pin them: stripes, wrapped
// and solid polka, the wrapped square's point sampler and its footprint
// filter, each as one table of cases on the shading-globals fixture; and
// the symmetries that tie the family together (the t stripe is the s
// stripe with s and t exchanged, solid polka through the ball centres is
// wrapped polka).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/shading_point.h"

namespace {

struct Setting {
  const char *name;
  KtFloat value;
  int stored = -1;  // >= 0: written to this cell directly, past checks and histories
};

class Point : public velum_test::ShadingPointTest {
 protected:
  void Apply(KtShader s, const std::vector<Setting> &args) {
    for (const Setting &a : args)
      if (a.stored >= 0) Store(s, KtNat32(a.stored), a.value);
      else SetFloat(s, a.name, a.value);
  }
};

// The blend factor m of a pattern that shades from (1, 1, 1) to (1, 0, 0).
KtFloat RedWeight(const KtShaderGlobals &g) { return 1 - g.Co[1]; }

TEST_F(Point, StripesRiseHoldFallAndRepeat) {
  struct Case {
    std::vector<Setting> args;
    KtFloat s, m;  // m: the stripe's weight
  } cases[] = {
      {{}, 0.15f, 1},      {{}, 0.5f, 0},      {{}, 0.05f, 0.5f},  // mid rise
      {{}, 0.25f, 0.5f},   // mid fall
      {{}, 0.0f, 0},       // the rise is 0 at its lower edge
      {{}, -0.85f, 1},     // negative s continues the pattern
      {{}, -1.0f, 0},      // a negative whole number: f = 1, past the fall
      {{{"fuzz", 0}}, 0.2f, 1},   {{{"fuzz", 0}}, 0.2001f, 0}, {{{"fuzz", 0}}, 0.0f, 0}, {{{"fuzz", 0}}, 0.001f, 1},
      // The fall cut at the period's end, the next period background.
      {{{"width", 0.95f}}, 0.99f, 1 - 2 * 0.4f * 0.4f}, {{{"width", 0.95f}}, 1.0f, 0},
      // Out of the range a caller may set, as stored data may hold it.
      {{{"scale", 0, 0}}, 0.000015f, 1}, {{{"scale", 0, 0}}, 0.00005f, 0},  // 1e-4 periods
      {{{"scale", -1, 0}}, -0.15f, 1},   {{{"scale", -1, 0}}, 0.15f, 0},    // mirrored about 0
      {{{"scale", 2}}, 0.3f, 1},      {{{"scale", 2}}, 0.1f, 0.5f},
      {{{"size", 0.3f, 5}}, 0.15f, 1},   {{{"size", 0.3f, 5}}, 0.5f, 0},  // "size" is not read
  };
  for (const Case &c : cases) {
    KtShader s = Make(KI_SHADER_CLASS_COLOUR, "wrapped s stripe");
    ASSERT_NE(s, nullptr);
    Apply(s, c.args);
    AtST(c.s, 0.37f);
    const KtShaderGlobals &g = Shade(s);
    EXPECT_NEAR(RedWeight(g), c.m, 2e-6) << "s " << c.s << (c.args.empty() ? "" : ", " + std::string(c.args[0].name));
    EXPECT_EQ(g.Co[0], 1.0f);
    EXPECT_EQ(g.Co[1], g.Co[2]);
  }
}

TEST_F(Point, StripeColoursAreGammaCorrectedCopies) {
  Gamma(true, 2.0f);
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "wrapped t stripe");
  ASSERT_NE(s, nullptr);
  SetColour(s, "stripe colour", 0.5f, 0.25f, 1);
  SetColour(s, "background colour", 0.1f, 0.2f, 0.3f);
  AtST(0.9f, 0.15f);
  const auto stripe = Triple(Shade(s).Co);
  EXPECT_FLOAT_EQ(stripe[0], 0.25f);
  EXPECT_FLOAT_EQ(stripe[1], 0.0625f);
  EXPECT_FLOAT_EQ(stripe[2], 1.0f);
  AtST(0.15f, 0.6f);
  const auto back = Triple(Shade(s).Co);
  EXPECT_FLOAT_EQ(back[0], 0.01f);
  EXPECT_FLOAT_EQ(back[2], 0.09f);
  EXPECT_EQ(Arg(s, "stripe colour").value.f[0], 0.5f) << "the argument keeps the user's value";
}

TEST_F(Point, TheTStripeIsTheSStripeWithSAndTExchanged) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "wrapped s stripe"), t = Make(KI_SHADER_CLASS_COLOUR, "wrapped t stripe");
  ASSERT_TRUE(s && t);
  for (KtShader x : {s, t}) {
    SetFloat(x, "scale", 0.7f), SetFloat(x, "width", 0.35f), SetFloat(x, "fuzz", 0.2f);
    SetColour(x, "stripe colour", 0.2f, 0.9f, 0.4f);
  }
  std::mt19937 rng(191);
  std::uniform_real_distribution<float> u(-3, 3);
  for (int i = 0; i < 500; ++i) {
    const KtFloat a = u(rng), b = u(rng);
    AtST(a, b);
    const auto by_s = Triple(Shade(s).Co);
    AtST(b, a);
    EXPECT_EQ(by_s, Triple(Shade(t).Co)) << a << ", " << b;
  }
}

TEST_F(Point, PolkaSpotsSitAtTheirCellCentres) {
  constexpr KtFloat kRim = 2 * (0.0425f / 0.09f) * (0.0425f / 0.09f);  // q = 0.2025 between 0.16 and 0.25
  struct Case {
    std::vector<Setting> args;
    KtFloat x, y, m;  // m: the background's weight
  } cases[] = {
      {{}, 0.5f, 0.5f, 0},     {{}, 0, 0, 1},  {{}, 0.95f, 0.5f, kRim},
      {{}, -0.5f, -0.5f, 0},   {{}, -0.95f, 0.5f, kRim},  // the lattice continues below 0
      {{{"radius", 0}, {"edge softness", 0}}, 0.5f, 0.5f, 0},  // the exact centre only
      {{{"radius", 0}, {"edge softness", 0}}, 0.5f, 0.51f, 1},
      {{{"radius", 0.6f}}, 0.5f, 0.0f, 0},  // clipped to its cell: the border is inside
      {{{"radius", 0.6f}}, 0, 0, 1},        // but not the corners
      {{{"scale", 2}}, 1, 1, 0},  {{{"scale", 2}}, 1.9f, 1, kRim},  {{{"scale", 2}}, 0, 0, 1},
      {{{"separation", 0}}, 0.123f, 0.77f, 0},  // no period: spot colour everywhere
  };
  for (bool solid : {false, true}) {
    for (const Case &c : cases) {
      KtShader s = Make(KI_SHADER_CLASS_COLOUR, solid ? "solid polka" : "wrapped polka");
      ASSERT_NE(s, nullptr);
      Apply(s, c.args);
      // The solid lattice cut through the ball centres.
      const KtFloat half = 0.5f * (c.args.size() == 1 && c.args[0].name == std::string("scale") ? 2.0f : 1.0f);
      if (solid) AtP(c.x, c.y, half);
      else AtST(c.x, c.y);
      const KtShaderGlobals &g = Shade(s);
      EXPECT_NEAR(g.Co[1], c.m, 2e-6) << (solid ? "solid " : "wrapped ") << c.x << ", " << c.y;
      EXPECT_EQ(g.Co[0], 1.0f);
    }
  }
}

TEST_F(Point, SolidPolkaOffTheCentrePlaneAndTheBakeRegion) {
  KtShader solid = Make(KI_SHADER_CLASS_COLOUR, "solid polka");
  ASSERT_NE(solid, nullptr);
  AtP(0.5f, 0.5f, 0);  // q = 0.25: exactly the outer bound
  EXPECT_EQ(Shade(solid).Co[1], 1.0f);
  AtP(0.5f, 0.5f, 0.05f);
  EXPECT_NEAR(Shade(solid).Co[1], 2 * (0.0425 / 0.09) * (0.0425 / 0.09), 2e-6);
  // The wrapped bake region is one cell of "separation", not scaled.
  KtShader wrapped = Make(KI_SHADER_CLASS_COLOUR, "wrapped polka");
  ASSERT_NE(wrapped, nullptr);
  SetFloat(wrapped, "scale", 2), SetFloat(wrapped, "separation", 1.5f);
  Shade(wrapped);
  EXPECT_EQ(Arg(wrapped, "texture map max s").value.f32, 1.5f);
  EXPECT_EQ(Arg(wrapped, "texture map max t").value.f32, 1.5f);
}

TEST_F(Point, SolidPolkaThroughTheCentresIsWrappedPolka) {
  KtShader solid = Make(KI_SHADER_CLASS_COLOUR, "solid polka"), wrapped = Make(KI_SHADER_CLASS_COLOUR, "wrapped polka");
  ASSERT_TRUE(solid && wrapped);
  for (KtShader x : {solid, wrapped}) {
    SetFloat(x, "scale", 1.3f), SetFloat(x, "separation", 0.7f), SetFloat(x, "radius", 0.25f);
    SetFloat(x, "edge softness", 0.05f), SetColour(x, "spot colour", 0.1f, 0.5f, 0.9f);
  }
  const KtFloat centre = 1.3f * 0.7f * 0.5f;
  for (int i = 0; i <= 40; ++i)
    for (int j = 0; j <= 40; ++j) {
      const KtFloat x = -2 + 0.1f * i, y = -2 + 0.1f * j;
      AtP(x, y, centre);
      const auto by_p = Triple(Shade(solid).Co);
      AtST(x, y);
      EXPECT_EQ(by_p, Triple(Shade(wrapped).Co)) << x << ", " << y;
    }
}

// ---- the wrapped square ----

struct SquareCase {
  std::vector<Setting> args;
  KtFloat s, t, alpha;
};

const SquareCase kSquarePoints[] = {
    {{}, 0.5f, 0.5f, 1},  {{}, 0.05f, 0.5f, 1}, {{}, 0.95f, 0.5f, 1},
    {{}, 0.0f, 0.5f, 0.5f},  // on the bound: mid band
    {{}, 1.0f, 0.5f, 0.5f},  {{}, 0.5f, 0.0f, 0.5f}, {{}, 0, 0, 0.5f},  // the lower of the two weights
    {{}, 0.975f, 0.5f, 1 - 2 * 0.25f * 0.25f},
    {{}, -0.06f, 0.5f, 0}, {{}, 0.5f, 1.06f, 0}, {{}, 3, 3, 0},
    {{{"s min", 1}, {"s max", 0}}, 0.0f, 0.5f, 0.5f},  // bounds swapped: the same square
    {{{"s min", 1}, {"s max", 0}}, 0.5f, 0.5f, 1},
    {{{"inside coverage", 0}, {"outside coverage", 1}}, 0.5f, 0.5f, 0},  // a hole
    {{{"inside coverage", 0}, {"outside coverage", 1}}, -1, -1, 1},
    {{{"inside coverage", 0}, {"outside coverage", 1}}, 0, 0.5f, 0.5f},
    {{{"scale", 2}}, 1.5f, 1.5f, 1},  {{{"scale", 2}}, 2.2f, 1, 0},
    // No fuzz: hard edges, 0 on the lower bound, 1 up to the upper one.
    {{{"s fuzz", 0}}, 0.0f, 0.5f, 0}, {{{"s fuzz", 0}}, 0.0001f, 0.5f, 1}, {{{"s fuzz", 0}}, 1.0f, 0.5f, 1},
    {{{"s fuzz", 0}}, 1.0001f, 0.5f, 0},
};

TEST_F(Point, SquarePointSamplesRampAcrossEachBand) {
  // The full entry point-samples too where the renderer offers no footprint.
  for (KtNat32 slot : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL})
    for (const SquareCase &c : kSquarePoints) {
      KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square");
      ASSERT_NE(s, nullptr);
      Apply(s, c.args);
      AtST(c.s, c.t);
      EXPECT_NEAR(Shade(s, slot).alpha, c.alpha, 2e-6) << "slot " << slot << " at " << c.s << ", " << c.t;
    }
}

}  // namespace
