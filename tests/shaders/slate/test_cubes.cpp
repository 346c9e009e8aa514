// "cubes" at points worked out by hand: which half of its period each
// component lies in decides the colour, the period is scale x 1.00017, a
// remainder of exactly 0.5 or 0 is the lower half and a negative whole
// number of periods the upper half; a vanishing scale gives the frequency
// 1000000, and the load marks the GPU globals.
#include <gtest/gtest.h>

#include "support/shading_point.h"

namespace {

class Cubes : public velum_test::ShadingPointTest {
 protected:
  // Odd white, even black: the colour's red says which.
  KtFloat Red(KtShader s, KtFloat x, KtFloat y, KtFloat z) {
    AtP(x, y, z);
    return Shade(s, KI_SHADER_ENTRY_PREVIEW).Co[0];
  }
};

TEST_F(Cubes, HalvesOfThePeriodDecideTheColour) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "cubes");
  ASSERT_NE(s, nullptr);
  constexpr KtFloat p = 1.00017f;  // one period at scale 1
  struct Case {
    KtFloat x, y, z, odd;
  } cases[] = {
      {0.25f, 0.25f, 0.25f, 0}, {0.75f, 0.75f, 0.75f, 1}, {0.75f, 0.25f, 0.25f, 1}, {0.75f, 0.75f, 0.25f, 0},
      {0.5f * p, 0.75f, 0.25f, 1},   // exactly half a period: the lower half, as 0.25
      {0, 0.75f, 0.25f, 1},          // exactly 0: the lower half
      {-p, 0.25f, 0.25f, 1},         // a negative whole number of periods: the upper half
      {-0.25f, 0.25f, 0.25f, 1},     // below 0 the cubes continue
      {1.0f, 0.25f, 0.25f, 1},       // 1 is just short of a period: the upper half
      {p + 0.25f, 0.25f, 0.25f, 0},  // a period on: as 0.25
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Red(s, c.x, c.y, c.z), c.odd) << c.x << ", " << c.y << ", " << c.z;
    AtP(c.x, c.y, c.z);
    EXPECT_EQ(Shade(s, KI_SHADER_ENTRY_FULL).Co[0], c.odd) << "one entry for both";
  }
  SetFloat(s, "scale", 2);
  EXPECT_EQ(Red(s, 1.5f, 0.5f, 0.5f), 1);
  EXPECT_EQ(Red(s, 0.5f, 0.5f, 0.5f), 0);
  // A vanishing scale (stored data may hold one): frequency 1000000.
  Store(s, 0, 0);
  Red(s, 0, 0, 0);
  EXPECT_EQ(KvShaderGetData(s)->uniforms[0].value.f32, 1000000.0f);
  EXPECT_EQ(Red(s, 0.75e-6f, 0.75e-6f, 0.75e-6f), 1);
  KtNat32 word = 0;
  ASSERT_EQ(KiShaderGetFlags(s, 7, &word), 0u);
  EXPECT_EQ(word, 0x24u);
}

}  // namespace
