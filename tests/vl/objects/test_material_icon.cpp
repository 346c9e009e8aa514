// The material studio's thumbnail in the whole engine: a material's 48 by
// 48 picture, rendered by the studio's sphere view, shows the sphere
// standing on the studio's checker floor ("wrapped checker" on the ground
// quad, dark and light squares in turn across the rows below the sphere).
#include <gtest/gtest.h>

#include "ki/entity.h"
#include "ki/image.h"
#include "sesman/types/material/material.h"
#include "support/vl_fixture.h"

namespace velum_test {
namespace {

class MaterialIconTest : public SessionLayerTest {};

TEST_F(MaterialIconTest, TheSphereStandsOnTheCheckerFloor) {
  KtEntity e = KiEntityCreateMaterial("pictured", nullptr);
  ASSERT_NE(e, nullptr);
  KtImage *image = nullptr;
  ASSERT_EQ(kv_sn_material_create_image(e, &image), 0u);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->Width, 48u);
  ASSERT_EQ(image->Height, 48u);
  ASSERT_EQ(image->Depth, 24u);
  const auto luminance = [&](KtNat32 x, KtNat32 y) {
    const unsigned char *p = static_cast<const unsigned char *>(image->Data) + size_t(y) * image->RowOffset + 3 * x;
    return (p[0] + p[1] + p[2]) / 3;
  };
  // The floor fills the bottom rows: squares in deep shadow-dark and lit grey.
  int dark = 0, light = 0, turns = 0;
  for (KtNat32 y = 40; y < 48; ++y) {
    int last = -1;  // 0 dark, 1 light
    for (KtNat32 x = 0; x < 48; ++x) {
      const int l = luminance(x, y), kind = l < 12 ? 0 : l > 80 ? 1 : -1;
      dark += kind == 0, light += kind == 1;
      if (kind >= 0 && last >= 0 && kind != last) ++turns;
      if (kind >= 0) last = kind;
    }
  }
  EXPECT_GT(dark, 60);
  EXPECT_GT(light, 60);
  EXPECT_GE(turns, 24) << "squares in turn, about three a row";
  // The lit sphere above it is neither.
  EXPECT_GT(luminance(24, 20), 80);
  KiImageDestroy(image);
  KiEntityDestroy(e);
}

}  // namespace
}  // namespace velum_test
