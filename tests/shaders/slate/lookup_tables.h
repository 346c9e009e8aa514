// The Slate shaders' look-up tables seen from the tests: glibc's drand48
// from a seed (srand48, then lrand48 times 2^-31 in single precision: what
// the engine's generator gives), and the fields every float look-up
// texture info holds (nearest, clamped, not mip-mapped, float, sized by
// the hardware's maximum).
#ifndef VELUM_TEST_SLATE_LOOKUP_TABLES_H
#define VELUM_TEST_SLATE_LOOKUP_TABLES_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ki/shading_texture.h"

namespace velum_test {

inline std::vector<KtFloat> Drand48Draws(long seed, int n) {
  srand48(seed);
  std::vector<KtFloat> v;
  for (int i = 0; i < n; ++i) v.push_back(KtFloat(lrand48()) * (1.0f / 2147483648.0f));
  return v;
}

inline void ExpectFloatLookup(const KtTextureInfo *info, KtNat32 type, KtNat32 layout, KtNat32 width, KtNat32 height) {
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->texture_type, type);
  EXPECT_EQ(info->pixel_layout, layout);
  EXPECT_EQ(info->width, width);
  EXPECT_EQ(info->height, height);
  EXPECT_EQ(info->channel_type, 1u);
  EXPECT_EQ(info->min_filter, 0u);
  EXPECT_EQ(info->mag_filter, 0u);
  EXPECT_EQ(info->wrap_s, 1u);
  EXPECT_EQ(info->wrap_t, 1u);
  EXPECT_EQ(info->mip_mapped, 0u);
  EXPECT_EQ(info->flags & 1u, 1u);
}

}  // namespace velum_test

#endif
