// The checker helpers: the hard, blurred and fixed-fuzz point values at
// the cases that pin their edges, corners and negative coordinates, and
// the footprint mean against areas summed cell by cell by numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ki/slate_shaders.h"

namespace {

TEST(CheckerHelpers, PointValuesOnCellsEdgesAndCorners) {
  struct Case {
    double x, y, frequency, fuzz;  // fuzz < 0: the hard value
    float value;
  } cases[] = {
      {0.25, 0.25, 1, -1, 0},   {0.75, 0.25, 1, -1, 1},  {0.75, 0.75, 1, -1, 0},
      {0.5, 0.25, 1, -1, 0},    // a fractional part of 0.5 is a lower half
      {-0.25, 0.25, 1, -1, 1},  // frac(-0.25) = 0.75
      {-1, 0.25, 1, -1, 1},     // a negative whole number has fractional part 1
      {0.125, 0.375, 2, -1, 1}, // the frequency scales both coordinates
      {0.25, 0.25, 1, 0.1, 0},  {0.75, 0.25, 1, 0.1, 1},  // half a cell from every edge
      {0.5, 0.25, 1, 0.1, 0.5}, {0.5, 0.5, 1, 0.1, 0.5},  // an edge, a corner
      {0.5, 0.25, 1, 0.3, 0.5},
      {0.5, 0.25, 1, 0, 1},     // kept: fuzz 0 on an edge gives the opposite of the hard value
      {0.5, 0.5, 1, 0, 0},      // ... but at a corner the hard value
      {0.3, 0.2, 1, 0, 0},      {0.7, 0.2, 1, 0, 1},
      // Within fuzz of one edge: the smooth step of the distance, 2b² with
      // b = (0.05 + 0.1) / 0.2 on the value-1 side of x = 0.525.
      {0.525, 0.25, 1, 0.1, float(1 - 2 * (1 - 0.75) * (1 - 0.75))},
      // Near a corner both distances blend: o r + (1 - o)(1 - r).
      {0.525, 0.475, 1, 0.1, float(0.875 * 0.875 + 0.125 * 0.125)},
  };
  for (const Case &c : cases) {
    const float got = c.fuzz < 0 ? kv_ba_checker_preview(c.x, c.y, c.frequency)
                                  : kv_ba_checker_blurred(c.x, c.y, c.frequency, c.fuzz);
    EXPECT_FLOAT_EQ(got, c.value) << c.x << ", " << c.y << ", " << c.frequency << ", fuzz " << c.fuzz;
  }
}

TEST(CheckerHelpers, FullIsBlurredWithFuzzOneTwentieth) {
  std::mt19937 rng(74);
  std::uniform_real_distribution<double> u(-4, 4);
  for (int i = 0; i < 2000; ++i) {
    const double x = i < 40 ? (i % 8) * 0.25 : u(rng), y = i < 40 ? (i / 8) * 0.25 : u(rng);
    const double f = i % 3 ? 1 : 2.5;
    EXPECT_EQ(kv_ba_checker_full(x, y, f), kv_ba_checker_blurred(x, y, f, 0.05)) << x << ", " << y;
  }
  // And the hard value far from the edges.
  EXPECT_EQ(kv_ba_checker_full(0.2, 0.7, 1), kv_ba_checker_preview(0.2, 0.7, 1));
}

TEST(CheckerHelpers, FootprintMeanIsTheValueZeroArea) {
  struct Rect {
    float x0, x1, y0, y1;
    double fraction;
  };
  const Rect edge_cases[] = {
      {0, 1, 0, 1, 0.5}, {0, 0.5, 0, 0.5, 1}, {0.5, 1, 0, 0.5, 0},
      {0.2f, 0.2f, 0.7f, 0.7f, 0},    // zero widths: the point sample of (0.2, 0.7)
      {0.2f, 0.1f, 0.2f, 0.1f, 1},    // reversed bounds point-sample too
      {-1, -1, 0.25f, 0.25f, 0},      // frac(-1) = 1: an upper half
  };
  for (const Rect &r : edge_cases)
    EXPECT_FLOAT_EQ(average_checker_board_mix_factor(r.x0, r.x1, r.y0, r.y1), float(r.fraction))
        << r.x0 << ".." << r.x1 << " x " << r.y0 << ".." << r.y1;
  const Rect summed[] = {
#include "checker_area_cases.inc"
  };
  for (const Rect &r : summed)
    EXPECT_NEAR(average_checker_board_mix_factor(r.x0, r.x1, r.y0, r.y1), r.fraction, 1e-6)
        << r.x0 << ".." << r.x1 << " x " << r.y0 << ".." << r.y1;
}

}  // namespace
