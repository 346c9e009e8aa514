// Boxes projected to the image: the result, the rectangle and the plane
// mask against the pinhole's closed form. The camera looks from (0, 0, 10)
// at the origin, 60 degrees across a 400 x 400 image, so a point (x, y, z)
// lands at screen x 0.5 + 0.5 x / ((10 - z) tan 30).
#include <cmath>
#include <limits>

#include "ki/geometry.h"
#include "view_fixture.h"

namespace {

using velum_test::ViewEngineTest;

class ViewBoundsTest : public ViewEngineTest {
 protected:
  void SetUp() override {
    ViewEngineTest::SetUp();
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetResolution(nullptr, 400, 400, 1.0), 0u);
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 60.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 1, 100), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  }
  static KtInt32 Pixel(double x, double z) {
    return static_cast<KtInt32>(400 * (0.5 + 0.5 * x / ((10 - z) * std::tan(M_PI / 6))));
  }
};

TEST_F(ViewBoundsTest, ResultsAndRectangles) {
  const KtInt32 inner = Pixel(-0.5, 0.5), outer = Pixel(0.5, 0.5);
  const struct {
    const char *what;
    KtBounds box;
    KtInt32 ki, kv;
    KtInt32 rect[4];  // Ki's
    KtNat32 mask;
  } cases[] = {
      {"behind the eye", {{-1, 1, -1, 1, 20, 30}}, 0, 0, {0, 0, 0, 0}, 0x110},
      {"around the eye", {{-1, 1, -1, 1, 9, 11}}, 1, 1, {0, 399, 0, 399}, 0x11F},  // near corners beyond every side
      {"inside", {{-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f}}, 2, 2, {inner, outer, inner, outer}, 0},
      {"beyond far", {{-1, 1, -1, 1, -200, -150}}, 0, 0, {0, 0, 0, 0}, 0x20},
      {"left of the image", {{-30, -20, -1, 1, -1, 1}}, 0, 0, {0, 0, 0, 0}, 0x1},
  };
  for (const auto &c : cases) {
    KtInt32 rect[4] = {-7, -7, -7, -7};
    EXPECT_EQ(KiViewProjectBoundsToImage(&c.box, rect), c.ki) << c.what;
    if (c.ki != 0) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(rect[i], c.rect[i]) << c.what << " " << i;
    }
    KtNat32 mask = 0xDEAD;
    EXPECT_EQ(KvViewProjectBoundsToImage(&c.box, rect, &mask), c.kv) << c.what;
    EXPECT_EQ(mask, c.mask) << c.what;
  }
}

TEST_F(ViewBoundsTest, StraddlingTheLeftEdge) {
  const KtBounds box = {{-7, -5, -1, 1, -0.5f, 0.5f}};
  KtInt32 raw[4], clamped[4], ki[4];
  KtNat32 mask = 0;
  EXPECT_EQ(KvViewProjectBoundsToImage(&box, raw, &mask), 1);
  EXPECT_EQ(mask, KI_VIEW_BOUNDS_LEFT);
  EXPECT_EQ(raw[0], Pixel(-7, 0.5)) << "raw, off the image";
  EXPECT_LT(raw[0], 0);
  EXPECT_EQ(raw[1], Pixel(-5, -0.5));
  EXPECT_EQ(KvViewProjectBoundsToImage(&box, clamped, nullptr), 1);
  EXPECT_EQ(clamped[0], 0) << "clamped to the window";
  EXPECT_EQ(clamped[1], raw[1]);
  EXPECT_EQ(KiViewProjectBoundsToImage(&box, ki), 1);
  EXPECT_EQ(ki[0], 0);
  EXPECT_EQ(ki[1], raw[1]);
  EXPECT_EQ(ki[2], clamped[2]);

  // Wholly right of a sub-image: Kv's clamp collapses it onto the right edge.
  const KtNat32 sub[4] = {0, 199, 0, 399};
  ASSERT_EQ(KiViewSetSubImage(nullptr, sub), 0u);
  const KtBounds right = {{1, 2, -1, 1, -0.5f, 0.5f}};
  EXPECT_EQ(KvViewProjectBoundsToImage(&right, clamped, nullptr), 0);
  EXPECT_EQ(clamped[0], 199);
  EXPECT_EQ(clamped[1], 199);
}

TEST_F(ViewBoundsTest, ReachingBehindTheEyeCoversTheWholeWindow) {
  const KtBounds box = {{-1, 1, -1, 1, 5, 15}};
  KtInt32 rect[4];
  KtNat32 mask = 0;
  EXPECT_EQ(KvViewProjectBoundsToImage(&box, rect, &mask), 1);
  EXPECT_EQ(mask, KI_VIEW_BOUNDS_BEHIND | KI_VIEW_BOUNDS_NEAR);
  const KtInt32 whole[4] = {0, 399, 0, 399};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rect[i], whole[i]);
  EXPECT_EQ(KiViewProjectBoundsToImage(&box, rect), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rect[i], whole[i]);
}

// A box that is not finite covers nothing and is never converted to
// pixels; a finite one far off the image is held to 32-bit pixels.
TEST_F(ViewBoundsTest, NonFiniteBoxesCoverNothing) {
  const KtFloat nan = std::numeric_limits<KtFloat>::quiet_NaN(), inf = std::numeric_limits<KtFloat>::infinity();
  const KtBounds boxes[] = {{{nan, 1, -1, 1, -1, 1}}, {{-1, 1, -1, inf, -1, 1}}, {{nan, nan, nan, nan, nan, nan}},
                            {{-inf, inf, -inf, inf, -inf, inf}}};
  for (const KtBounds &box : boxes) {
    KtInt32 rect[4] = {-7, -7, -7, -7};
    EXPECT_EQ(KiViewProjectBoundsToImage(&box, rect), 0);
    KtNat32 mask = 0xDEAD;
    EXPECT_EQ(KvViewProjectBoundsToImage(&box, rect, &mask), 0);
    for (KtInt32 r : rect) EXPECT_EQ(r, -7);
  }
  const KtBounds far = {{-3e38f, -2e38f, -1, 1, -0.5f, 0.5f}};  // corners some 1e38 pixels to the left
  KtInt32 raw[4];
  KtNat32 mask = 0;
  EXPECT_EQ(KvViewProjectBoundsToImage(&far, raw, &mask), 0);
  EXPECT_EQ(mask, KI_VIEW_BOUNDS_LEFT);
  EXPECT_EQ(raw[0], std::numeric_limits<KtInt32>::min());
}

}  // namespace
