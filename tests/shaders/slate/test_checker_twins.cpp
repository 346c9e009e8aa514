// The "wrapped checker" twins, colour and transparency: the slots their
// uniforms derive (clamped softness against the unclamped least width),
// the board's squares and soft edges, the full entry's box average, its
// blend into the point value and its pull towards the board's mean along
// a diagonal, all against closed forms; the box average over 500
// footprints against numpy's mean of the hard board; and the coverage twin
// equal to the colour twin with black and white. The renderer's footprint
// (box and diagonal extents) is one this test hands the shading module's
// slots.
#include <gtest/gtest.h>

#include "shaders/slate/footprint_test.h"

namespace {

using velum_test::Footprint;

class CheckerTwins : public velum_test::FootprintTest {
 protected:
  // White odd squares, black even ones: the colour's red is the coverage.
  struct Twin {
    KtShader s;
    bool coverage;
  };
  Twin Board(bool coverage, KtFloat scale, KtFloat fuzz) {
    KtShader s = Make(coverage ? KI_SHADER_CLASS_TRANSPARENCY : KI_SHADER_CLASS_COLOUR, "wrapped checker");
    SetFloat(s, "scale", scale), SetFloat(s, "fuzz", fuzz);
    return {s, coverage};
  }
  KtFloat Value(Twin b, const KtShaderGlobals &g) { return b.coverage ? g.alpha : g.Co[0]; }
  KtFloat Point(Twin s, KtFloat x, KtFloat y) {
    AtST(x, y);
    return Value(s, Shade(s.s, KI_SHADER_ENTRY_PREVIEW));
  }
  // A box with the diagonal extents it has as an axis-aligned rectangle,
  // or the given ones.
  KtFloat Full(Twin s, KtDouble s0, KtDouble s1, KtDouble t0, KtDouble t1, const KtDouble *diag = nullptr) {
    const KtDouble box[4] = {s0, s1, t0, t1}, own[4] = {t0 - s1, t1 - s0, s0 + t0, s1 + t1};
    for (int i = 0; i < 4; ++i) Footprint::box[i] = box[i], Footprint::diagonal[i] = diag ? diag[i] : own[i];
    AtST(KtFloat((s0 + s1) / 2), KtFloat((t0 + t1) / 2));
    return Value(s, Shade(s.s, KI_SHADER_ENTRY_FULL));
  }
  KtFloat Slot(Twin b, int i) { return KvShaderGetData(b.s)->uniforms[i].value.f32; }
};

constexpr KtDouble kNoDiagonal[4] = {0, 0.01, 0, 0.01};  // too short along both diagonals to count

TEST_F(CheckerTwins, UniformsClampTheSoftnessButNotTheLeastWidth) {
  struct Case {
    KtFloat fuzz, softness, lo, hi, blend, least;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},
      {0.5f, 0.25f, 0.125f, 0.2f, 13.3333f, 0.1875f},
      {2, 0.5f, 0.25f, 0.4f, 6.66667f, 0.75f},  // as stored data may hold it
  };
  for (bool coverage : {false, true}) {
    const int first = coverage ? 2 : 1;  // the coverage twin keeps its step in slot 1
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << (coverage ? "coverage" : "colour") << " fuzz " << c.fuzz);
      Twin b = Board(coverage, 1, 0);
      Store(b.s, 3, c.fuzz);
      Point(b, 0, 0);
      const KtFloat want[] = {c.softness, c.lo, c.hi, c.blend, c.least};
      for (int i = 0; i < 5; ++i) EXPECT_NEAR(Slot(b, first + i), want[i], 1e-4) << "slot " << first + i;
    }
    Twin tiny = Board(coverage, 1, 0);
    Store(tiny.s, 0, 1e-7f);
    Point(tiny, 0, 0);
    EXPECT_EQ(Slot(tiny, 0), 1000000.0f) << "no division by a vanishing scale";
    if (coverage) {
      EXPECT_EQ(Slot(tiny, 1), -1.0f) << "even less odd coverage";
    }
  }
}

TEST_F(CheckerTwins, PointValueSquaresAndSoftEdges) {
  for (bool coverage : {false, true}) {
    SCOPED_TRACE(coverage ? "coverage" : "colour");
    Twin hard = Board(coverage, 2, 0);  // squares of side 1
    struct Case {
      KtFloat s, t, value;
    } cases[] = {
        {0.5f, 0.5f, 1},   {1.5f, 0.5f, 0},   {0.5f, 1.5f, 0},  {1.5f, 1.5f, 1},  // the origin's square is odd
        {-0.5f, 0.5f, 0},  {-0.5f, -0.5f, 1}, {2.5f, -3.5f, 1},                   // no seam below 0
    };
    for (const Case &c : cases) EXPECT_EQ(Point(hard, c.s, c.t), c.value) << c.s << ", " << c.t;
    // On an edge away from a corner a positive fuzz gives the mean of the two values.
    Twin soft = Board(coverage, 2, 0.4f);
    EXPECT_NEAR(Point(soft, 1.0f, 0.5f), 0.5f, 1e-6);
    EXPECT_NEAR(Point(soft, -1.0f, 1.5f), 0.5f, 1e-6);
    EXPECT_NEAR(Point(soft, 0.5f, 0.5f), 1.0f, 1e-6);
  }
}

TEST_F(CheckerTwins, FullValueBoxAverageAndItsBlendIntoThePoint) {
  for (bool coverage : {false, true}) {
    SCOPED_TRACE(coverage ? "coverage" : "colour");
    Twin hard = Board(coverage, 1, 0);
    // Inside one odd square, and a box of no size: the hard point value.
    EXPECT_NEAR(Full(hard, 0.05, 0.2, 0.05, 0.2, kNoDiagonal), 1, 1e-6);
    EXPECT_EQ(Full(hard, 0.75, 0.75, 0.25, 0.25, kNoDiagonal), 0);
    // 0.5 periods tall: enlarged by 1 + SS(0.3, 1, 0.5) about its centre; numpy's mean of that box.
    EXPECT_NEAR(Full(hard, 0, 0.25, 0, 0.5, kNoDiagonal), 0.8091721f, 1e-5);
    // A period or more each way: about half of each.
    EXPECT_NEAR(Full(hard, 0.3, 1.5, 0.2, 1.4, kNoDiagonal), 0.5f, 0.03);
    // Fuzz 0.5 (Lo 0.125, Hi 0.2, least width 0.1875) about (0.45, 0.25): the point value
    // there is 1 - SS(-0.25, 0.25, 0.1) = 0.18 of the way to even, and the box, widened
    // to the least width, is 0.14375 / 0.1875 odd; widths 0.25 are 0.175 / 0.25 odd.
    Twin soft = Board(coverage, 1, 0.5f);
    const KtFloat point = 0.82f, box = 0.14375f / 0.1875f;
    EXPECT_NEAR(Full(soft, 0.4, 0.5, 0.2, 0.3, kNoDiagonal), point, 1e-5);
    EXPECT_NEAR(Full(soft, 0.37, 0.53, 0.17, 0.33, kNoDiagonal), point + (box - point) * 0.035f / 0.075f, 1e-4);
    EXPECT_NEAR(Full(soft, 0.325, 0.575, 0.125, 0.375, kNoDiagonal), 0.7f, 1e-5);
    // A renderer that gives no footprint: exactly the preview's value.
    Footprint::none = true;
    EXPECT_EQ(Full(soft, -3, 3, -3, 3), Point(soft, 0, 0));
    EXPECT_EQ(Full(soft, 0.45, 0.45, 0.25, 0.25), Point(soft, 0.45f, 0.25f));
    Footprint::none = false;
  }
}

struct CheckerFullCase {
  double s0, s1, t0, t1, odd;
};
const CheckerFullCase kCheckerFullCases[] = {
#include "checker_full_cases.inc"
};

// Footprints past the blend, the diagonal term off: numpy's mean of the hard
// board over the enlarged or widened box (checker_full_cases.py wrote the table).
TEST_F(CheckerTwins, FullValueIsTheExactBoxAverageOfTheHardBoard) {
  for (bool coverage : {false, true}) {
    SCOPED_TRACE(coverage ? "coverage" : "colour");
    Twin b = Board(coverage, 1.3f, 0.5f);
    for (const CheckerFullCase &c : kCheckerFullCases)
      EXPECT_NEAR(Full(b, c.s0, c.s1, c.t0, c.t1, kNoDiagonal), c.odd, 1e-4)
          << c.s0 << " " << c.s1 << " " << c.t0 << " " << c.t1;
  }
}

TEST_F(CheckerTwins, FootprintsAlongADiagonalTakeTheBoardsMeanAlongIt) {
  for (bool coverage : {false, true}) {
    SCOPED_TRACE(coverage ? "coverage" : "colour");
    Twin b = Board(coverage, 2, 0);  // period 2
    // Two periods along s + t, none across: all the line's weight. Along t = s the board is
    // odd throughout, along t = s + 1 (half a period away) even, and half way between half of each.
    struct Case {
      KtDouble d;  // t - s of the line
      KtFloat mean;
    } cases[] = {{0, 1}, {2, 1}, {-4, 1}, {1, 0}, {-1, 0}, {0.5, 0.5}};
    for (const Case &c : cases) {
      const KtDouble diag[4] = {c.d, c.d, -2, 2};
      EXPECT_NEAR(Full(b, c.d * -0.5 - 1, c.d * -0.5 + 1, c.d * 0.5 - 1, c.d * 0.5 + 1, diag), c.mean, 1e-5) << c.d;
    }
    // And along s + t = e: even on s + t = 0, odd a half period away.
    const KtDouble across[4] = {-2, 2, 0, 0}, half[4] = {-2, 2, 1, 1};
    EXPECT_NEAR(Full(b, -1, 1, -1, 1, across), 0, 1e-5);
    EXPECT_NEAR(Full(b, -0.5, 1.5, -0.5, 1.5, half), 1, 1e-5);
  }
}

TEST_F(CheckerTwins, CoverageIsTheColourInBlackAndWhite) {
  Twin colour = Board(false, 0.7f, 0.3f), coverage = Board(true, 0.7f, 0.3f);
  unsigned seed = 197;
  const auto next = [&] { return (seed = seed * 1103515245u + 12345u) / 4294967296.0; };
  for (int i = 0; i < 300; ++i) {
    const KtDouble s = next() * 8 - 4, t = next() * 8 - 4, ws = 2 * next() * next(), wt = 2 * next() * next();
    const KtDouble d = t - s, e = t + s, wd = next(), we = next();
    const KtDouble diag[4] = {d - wd, d + wd, e - we, e + we};
    EXPECT_NEAR(Full(colour, s, s + ws, t, t + wt, diag), Full(coverage, s, s + ws, t, t + wt, diag), 1e-6) << i;
  }
}

}  // namespace
