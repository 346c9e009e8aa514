// "wrapped brick" against closed forms and an outside oracle: the uniforms
// it writes back, the hard and soft point value at places one can work out
// by hand (negative s and t included), and the full entry over 500 pixel
// footprints against numpy's mean of the hard-edged wall over the same
// widened footprint (brick_area_cases.py wrote the table; it is not run
// here). The renderer's s, t range is a box this test hands the shading
// module's range slots.
#include <gtest/gtest.h>

#include "shaders/slate/footprint_test.h"

namespace {

using velum_test::Footprint;

class BrickWall : public velum_test::FootprintTest {
 protected:
  // A wall of white bricks in black mortar: the colour is 1 - the mortar share.
  KtShader Wall(KtFloat scale, KtFloat bw, KtFloat bh, KtFloat ms, KtFloat fuzz) {
    KtShader s = Make(KI_SHADER_CLASS_COLOUR, "wrapped brick");
    SetFloat(s, "scale", scale), SetFloat(s, "brick width", bw), SetFloat(s, "brick height", bh);
    SetFloat(s, "mortar size", ms), SetFloat(s, "fuzz", fuzz);
    SetColour(s, "brick colour", 1, 1, 1), SetColour(s, "mortar colour", 0, 0, 0);
    return s;
  }
  KtFloat Point(KtShader s, KtFloat x, KtFloat y) {
    AtST(x, y);
    return Shade(s, KI_SHADER_ENTRY_PREVIEW).Co[0];
  }
  KtFloat Full(KtShader s, KtDouble s0, KtDouble s1, KtDouble t0, KtDouble t1) {
    Footprint::Set(s0, s1, t0, t1);
    AtST(KtFloat((s0 + s1) / 2), KtFloat((t0 + t1) / 2));
    return Shade(s, KI_SHADER_ENTRY_FULL).Co[0];
  }
};

TEST_F(BrickWall, UniformsClampTheFuzzAndPublishOneRepeat) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "wrapped brick");
  ASSERT_NE(s, nullptr);
  Shade(s, KI_SHADER_ENTRY_PREVIEW);
  // A cell across (1 + 0.1) and a pair of rows up (2 x (0.5 + 0.1)), before "scale".
  EXPECT_NEAR(Arg(s, "texture map max s").value.f32, 1.1f, 1e-6);
  EXPECT_NEAR(Arg(s, "texture map max t").value.f32, 1.2f, 1e-6);
  // Stored data may hold a fuzz out of range: clamped, and the argument then reads the clamp.
  Store(s, 6, 1.5f);
  Shade(s, KI_SHADER_ENTRY_PREVIEW);
  EXPECT_EQ(Arg(s, "fuzz").value.f32, 1.0f);
  Store(s, 6, -2.0f);
  Shade(s, KI_SHADER_ENTRY_PREVIEW);
  EXPECT_EQ(Arg(s, "fuzz").value.f32, 0.0f);
}

TEST_F(BrickWall, PointValueIsARunningBondWithoutSeams) {
  // Defaults' sizes: cells 1.1 across (brick [0.05, 1.05]), rows 0.6 up (brick [0.05, 0.55]).
  KtShader hard = Wall(1, 1, 0.5f, 0.1f, 0);
  struct Case {
    KtFloat s, t, value;
  } cases[] = {
      {0.5f, 0.3f, 1},    {0.02f, 0.3f, 0},   {1.08f, 0.3f, 0},  // even row: head joints about s = 0, 1.1
      {0.5f, 0.02f, 0},   {0.5f, 0.58f, 0},                      // bed joints about t = 0, 0.6
      {0.02f, 0.9f, 1},   {0.55f, 0.9f, 0},                      // odd row: half a cell along
      {-0.5f, 0.3f, 1},   {-0.03f, 0.3f, 0},                     // below s = 0, no seam
      {0.55f, -0.3f, 0},  {0.02f, -0.3f, 1},  {0.5f, -0.62f, 0}, // below t = 0: t = -0.3 is an odd row
  };
  for (const Case &c : cases) EXPECT_EQ(Point(hard, c.s, c.t), c.value) << c.s << ", " << c.t;
  // Fuzz 1: every edge fades over the whole joint, pure mortar only on its centre line, half way at the hard edge.
  KtShader soft = Wall(1, 1, 0.5f, 0.1f, 1);
  EXPECT_EQ(Point(soft, 0.0f, 0.3f), 0.0f);
  EXPECT_NEAR(Point(soft, 0.05f, 0.3f), 0.5f, 1e-5);
  EXPECT_NEAR(Point(soft, 0.5f, 0.3f), 1.0f, 1e-6);
  // A vanishing scale: the periods stop at 0.0001 (no division by zero).
  KtShader tiny = Wall(1e-6f, 1, 0.5f, 0.1f, 0.5f);
  const KtFloat v = Point(tiny, 0.37f, 0.41f);
  EXPECT_TRUE(v >= 0 && v <= 1) << v;
  EXPECT_NEAR(Point(tiny, 0.37f + 0.0001f * 7, 0.41f), v, 2e-3);
}

struct BrickAreaCase {
  int setting;
  double s0, s1, t0, t1, mortar;
};
const BrickAreaCase kBrickAreaCases[] = {
#include "brick_area_cases.inc"
};

TEST_F(BrickWall, FullValueIsTheExactBoxFilterOfTheHardWall) {
  KtShader walls[] = {Wall(1, 1, 0.5f, 0.1f, 0.5f), Wall(0.7f, 0.8f, 0.3f, 0.15f, 0.2f)};
  double worst = 0;
  for (const BrickAreaCase &c : kBrickAreaCases) {
    const double got = Full(walls[c.setting], c.s0, c.s1, c.t0, c.t1);
    worst = std::max(worst, std::fabs(got - (1 - c.mortar)));
    EXPECT_NEAR(got, 1 - c.mortar, 1e-4) << c.setting << ": " << c.s0 << " " << c.s1 << " " << c.t0 << " " << c.t1;
  }
  RecordProperty("worst", std::to_string(worst));
}

TEST_F(BrickWall, FootprintEdgeCases) {
  KtShader hard = Wall(1, 1, 0.5f, 0.1f, 0);
  // No fuzz: any footprint with width takes the box filter; one of no height samples the row's class.
  // 0.15 cells across (not yet grown), the first 0.05 of it in a head joint.
  EXPECT_NEAR(Full(hard, 0, 0.165, 0.3, 0.3), 1 - 0.05 / 0.165, 1e-5);     // an even row
  EXPECT_NEAR(Full(hard, 0.55, 0.715, 0.9, 0.9), 1 - 0.05 / 0.165, 1e-5);  // an odd row, half a cell along
  EXPECT_NEAR(Full(hard, 0, 0.165, 0.02, 0.02), 0, 1e-6);                  // in a bed joint
  // 0.2 cells across grow to 0.35 about their centre: [0, 0.22] covers [-0.0825, 0.3025], 0.1 of it mortar.
  EXPECT_NEAR(Full(hard, 0, 0.22, 0.3, 0.3), 1 - 0.1 / 0.385, 1e-5);
  // A point footprint gives the hard-edged bricks.
  EXPECT_EQ(Full(hard, 0.02, 0.02, 0.3, 0.3), 0.0f);
  EXPECT_EQ(Full(hard, 0.5, 0.5, 0.3, 0.3), 1.0f);
  // No mortar: pure brick, however wide the footprint.
  KtShader solid = Wall(1, 1, 0.5f, 0, 0.5f);
  EXPECT_NEAR(Full(solid, -3, 2, -1, 4), 1, 1e-6);
  // A renderer that gives no footprint: exactly the preview's colour.
  KtShader soft = Wall(1, 1, 0.5f, 0.1f, 0.5f);
  Footprint::none = true;
  EXPECT_EQ(Full(soft, -3, 3, -3, 3), Point(soft, 0, 0));
  EXPECT_EQ(Full(soft, 0.03, 0.03, 0.3, 0.3), Point(soft, 0.03f, 0.3f));
}

}  // namespace
