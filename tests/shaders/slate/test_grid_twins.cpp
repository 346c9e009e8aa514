// The "wrapped grid" twins, colour and transparency: the arguments their
// uniforms write back, the lines and tiles at places worked out by hand,
// the full entry over 500 pixel footprints against numpy's mean of the
// hard-edged lines over the same widened footprint (grid_area_cases.py
// wrote the table; it is not run here), the blend regimes, and a grid
// without lines, which must not divide 0 by 0. The coverage twin is the
// colour twin in black and white and writes "To" everywhere. The renderer's
// s, t range is a box this test hands the shading module's range slots.
#include <gtest/gtest.h>

#include <cmath>

#include "shaders/slate/footprint_test.h"

namespace {

using velum_test::Footprint;

class GridTwins : public velum_test::FootprintTest {
 protected:
  // White lines on black: the colour's red is the line share, as the coverage is.
  struct Twin {
    KtShader s;
    bool coverage;
  };
  Twin Grid(bool coverage, KtFloat scale, KtFloat w, KtFloat h, KtFloat g, KtFloat fuzz) {
    KtShader s = Make(coverage ? KI_SHADER_CLASS_TRANSPARENCY : KI_SHADER_CLASS_COLOUR, "wrapped grid");
    SetFloat(s, "scale", scale), SetFloat(s, "width", w), SetFloat(s, "height", h);
    SetFloat(s, "grid size", g), SetFloat(s, "fuzz", fuzz);
    if (!coverage) SetColour(s, "grid colour", 1, 1, 1), SetColour(s, "background colour", 0, 0, 0);
    return {s, coverage};
  }
  Twin Defaults(bool coverage) { return Grid(coverage, 1, 0.8f, 0.8f, 0.2f, coverage ? 0.5f : 0); }
  KtFloat Value(Twin b, const KtShaderGlobals &g) { return b.coverage ? g.alpha : g.Co[0]; }
  KtFloat Point(Twin b, KtFloat x, KtFloat y) {
    AtST(x, y);
    return Value(b, Shade(b.s, KI_SHADER_ENTRY_PREVIEW));
  }
  KtFloat Full(Twin b, KtDouble s0, KtDouble s1, KtDouble t0, KtDouble t1) {
    Footprint::Set(s0, s1, t0, t1);
    AtST(KtFloat((s0 + s1) / 2), KtFloat((t0 + t1) / 2));
    return Value(b, Shade(b.s, KI_SHADER_ENTRY_FULL));
  }
};

TEST_F(GridTwins, UniformsClampTheFuzzAndPublishOneRepeat) {
  struct Case {
    bool coverage;
    KtFloat stored, reads;
  } cases[] = {{false, 1.5f, 1}, {false, -0.2f, 0}, {true, 1.2f, 1}, {true, 0, 0.001f}, {true, 0.0005f, 0.001f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.coverage ? "coverage" : "colour") << " fuzz " << c.stored);
    Twin b = Grid(c.coverage, 3, 0.8f, 0.8f, 0.2f, 0.5f);
    Store(b.s, c.coverage ? 5 : 6, c.stored);
    Point(b, 0, 0);
    EXPECT_EQ(Arg(b.s, "fuzz").value.f32, c.reads);
    // Width + grid size, without the scale.
    EXPECT_NEAR(Arg(b.s, "texture map max s").value.f32, 1.0f, 1e-6);
    EXPECT_NEAR(Arg(b.s, "texture map max t").value.f32, 1.0f, 1e-6);
  }
}

TEST_F(GridTwins, LinesCentredOnWholePeriodsWithoutSeams) {
  for (bool coverage : {false, true}) {
    SCOPED_TRACE(coverage ? "coverage" : "colour");
    Twin hard = Grid(coverage, 1, 0.8f, 0.8f, 0.2f, 0);
    struct Case {
      KtFloat s, t, line;
    } cases[] = {{0.5f, 0.5f, 0}, {0.05f, 0.5f, 1}, {0.95f, 0.5f, 1}, {0.5f, 0.05f, 1},
                 {-0.05f, 0.5f, 1}, {-0.5f, -0.5f, 0}, {3.5f, -2.02f, 1}};
    for (const Case &c : cases) EXPECT_EQ(Point(hard, c.s, c.t), c.line) << c.s << ", " << c.t;
    if (!coverage) {  // hard edges: the transparency's fuzz stops at 0.001
      EXPECT_EQ(Point(hard, 0.1f, 0.5f), 1) << "the edge is on the line";
      EXPECT_EQ(Point(hard, 0.1001f, 0.5f), 0);
    }
    // The transparency's defaults: fuzz 0.5, covered on the line's middle, open in the tile.
    Twin d = Defaults(coverage);
    EXPECT_EQ(Point(d, 0, 0.5f), 1);
    EXPECT_EQ(Point(d, 0.5f, 0.5f), 0);
    EXPECT_EQ(Point(d, -0.05f, 0.5f), Point(d, 0.95f, 0.5f));
  }
}

struct GridAreaCase {
  int setting;
  double s0, s1, t0, t1, share;
};
const GridAreaCase kGridAreaCases[] = {
#include "grid_area_cases.inc"
};

TEST_F(GridTwins, FullValueIsTheExactBoxFilterOfTheHardLines) {
  for (bool coverage : {false, true}) {
    SCOPED_TRACE(coverage ? "coverage" : "colour");
    Twin grids[] = {Grid(coverage, 1, 0.8f, 0.8f, 0.2f, 0.4f), Grid(coverage, 0.6f, 1.2f, 0.5f, 0.1f, 0.15f)};
    for (const GridAreaCase &c : kGridAreaCases)
      EXPECT_NEAR(Full(grids[c.setting], c.s0, c.s1, c.t0, c.t1), c.share, 1e-4)
          << c.setting << ": " << c.s0 << " " << c.s1 << " " << c.t0 << " " << c.t1;
  }
}

TEST_F(GridTwins, FootprintRegimesAndDegenerateGrids) {
  for (bool coverage : {false, true}) {
    SCOPED_TRACE(coverage ? "coverage" : "colour");
    // Fuzz 0.4, periods 1, lines 0.2: band F = 0.08, so Lo 0.04, Hi 0.064, least width 0.03.
    Twin g = Grid(coverage, 1, 0.8f, 0.8f, 0.2f, 0.4f);
    const KtFloat point = Point(g, 0.11f, 0.5f);  // on the soft edge [0.06, 0.14]
    EXPECT_GT(point, 0.1f);
    EXPECT_LT(point, 0.9f);
    EXPECT_NEAR(Full(g, 0.095, 0.125, 0.49, 0.51), point, 1e-6);  // 0.03 wide: the point value
    // 0.06 wide: the box's share is 0.015 / 0.06 on the line, blended from the point value at the
    // centre by (0.06 - 0.04) / 0.024.
    const KtFloat box = 0.015f / 0.06f, centre = Point(g, 0.115f, 0.5f);
    EXPECT_NEAR(Full(g, 0.085, 0.145, 0.49, 0.51), centre + (box - centre) * (0.02f / 0.024f), 1e-4);
    EXPECT_NEAR(Full(g, 0.075, 0.155, 0.49, 0.51), 0.025f / 0.08f, 1e-5);  // 0.08 wide: the box
    // Fuzz 0 (the transparency's floor of 0.001 aside): any width takes the box, none the point value;
    // a footprint of no height tests its row's line while s is still integrated.
    Twin hard = Grid(coverage, 1, 0.8f, 0.8f, 0.2f, 0);
    EXPECT_NEAR(Full(hard, 0.05, 0.15, 0.5, 0.5), 0.5f, 1e-4);
    EXPECT_NEAR(Full(hard, 0.3, 0.4, 0.05, 0.05), 1, 1e-4);
    EXPECT_EQ(Full(hard, 0.12, 0.12, 0.5, 0.5), 0);
    // No lines at all (grid size 0): no line anywhere and no NaN, whatever the footprint.
    Twin none = Grid(coverage, 1, 0.8f, 0.8f, 0, 0.5f);
    for (KtDouble w : {0.0, 1e-7, 0.3, 5.0}) {
      const KtFloat v = Full(none, 0.2, 0.2 + w, 0.7, 0.7 + w);
      EXPECT_EQ(v, 0) << w;
      EXPECT_EQ(Full(none, 0.2, 0.2 + w, 0.7, 0.7), 0) << w;
    }
    // Width and grid size 0: a period of 1 instead of a division by zero.
    Twin flat = Grid(coverage, 1, 0, 0.8f, 0, 0.5f);
    EXPECT_FALSE(std::isnan(Point(flat, 0.3f, 0.3f)));
    // Without a footprint: exactly the preview.
    Footprint::none = true;
    EXPECT_EQ(Full(g, -3, 3, -3, 3), Point(g, 0, 0));
    EXPECT_EQ(Full(g, 0.11, 0.11, 0.5, 0.5), Point(g, 0.11f, 0.5f));
    Footprint::none = false;
  }
}

TEST_F(GridTwins, TransparencyWritesToEverywhereInBothEntries) {
  Twin b = Grid(true, 1, 0.8f, 0.8f, 0.2f, 0.5f);
  SetFloat(b.s, "transparency", 0.3f);
  for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
    for (KtFloat s : {0.0f, 0.5f}) {
      Footprint::Set(s - 0.2, s + 0.2, 0.3, 0.7);
      AtST(s, 0.5f);
      const KtShaderGlobals &g = Shade(b.s, entry);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(g.To[i], 0.3f) << "entry " << entry << " s " << s;
    }
  }
}

}  // namespace
