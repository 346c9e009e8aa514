// Random numbers against the standard library's and numpy's Mersenne
// twisters, and Poisson-disk sets against their minimum-distance rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ki/memory.h"
#include "render/progressive/sampling/progressive_random.h"
#include "support/engine_fixture.h"

namespace {

#include "data/reference_values.inc"

// Checks KcRng word for word against std::mt19937 and stored numpy outputs, then the point sets
// KcPoissonDisk2D draws from it. The Build helper seeds a generator from a rectangle, builds a
// disk and copies out its points, so equal arguments must give equal sets. The disk tests turn the
// polar points back into plane coordinates to measure spacing and coverage, and compare shuffled
// with unshuffled sets.
TEST(RngTest, MatchesTheStandardMersenneTwister) {
  KcRng unseeded;
  std::mt19937 reference;  // default seed 5489
  for (int i = 1; i < 10000; ++i) ASSERT_EQ(unseeded.genrand_int32(), reference()) << i;
  EXPECT_EQ(unseeded.genrand_int32(), 4123659995u);  // the standard's 10000th output
  for (KtNat32 seed : {0u, 1u, 31392383u, 0xFFFFFFFFu}) {
    KcRng rng;
    rng.Seed(seed);
    std::mt19937 ref(seed);
    for (int i = 0; i < 1500; ++i) {  // past two regenerations of the state
      const KtNat32 word = static_cast<KtNat32>(ref());
      // The three kinds of draw are mixed on purpose: each must use up exactly one word, or the
      // generator falls out of step with the reference.
      if (i % 3 == 0) {
        // The top 24 bits fit a float's significand, so the scaling is exact and the result stays
        // below 1: the largest word gives 1 - 2^-24.
        ASSERT_EQ(rng.u24(), static_cast<float>(std::ldexp(word >> 8, -24))) << seed << " " << i;
      } else if (i % 3 == 1) {
        // Dividing by 2^32 - 1 makes both 0 and 1 reachable.
        ASSERT_EQ(rng.genrand_real(), word / 4294967295.0);
      } else {
        ASSERT_EQ(rng.genrand_int32(), word);
      }
    }
  }
}

TEST(RngTest, RectangleSeedsMatchNumpy) {
  const KcRect2d image{0, 0, 639, 479};  // seed (479 << 16) | 639 = 31392383
  // The second argument is the number of outputs dropped after seeding, so skipped begins with the
  // fifth.
  KcRng rng(image, 0), skipped(image, 4), corner({100, 200, 639, 479}, 0);
  for (uint32_t expected : kMtSeed31392383) {
    EXPECT_EQ(rng.genrand_int32(), expected);
    EXPECT_EQ(corner.genrand_int32(), expected);  // only the maximum corner seeds
  }
  for (size_t i = 4; i < std::size(kMtSeed31392383); ++i) EXPECT_EQ(skipped.genrand_int32(), kMtSeed31392383[i]);
  KcRng unseeded;
  for (uint32_t expected : kMtSeed5489) EXPECT_EQ(unseeded.genrand_int32(), expected);
}

using PoissonDiskTest = velum_test::EngineTest;

struct PointSet {
  std::vector<KcSample> polar;
  float r;
};

// GetSamples hands over an array that the caller must free, so the points are copied into the
// vector before KiDeallocate.
PointSet Build(const KcRect2d &seed, float diameter, int centreFirst, unsigned order) {
  KcRng rng(seed, 4);
  KcPoissonDisk2D disk(rng, diameter, centreFirst, order);
  KcSample *samples = nullptr;
  const unsigned n = disk.GetSamples(&samples);
  PointSet set{std::vector<KcSample>(samples, samples + n), disk.GetMinimumDistance()};
  KiDeallocate(samples);
  return set;
}

// Back from (radius in the unit-diameter disk, angle) to the disk's plane.
void Cartesian(const KcSample &s, double &x, double &y) {
  // A stored radius of 1 is the rim of a disk with diameter 1 centred on (0.5, 0.5). Halving it
  // puts distances in the same unit as GetMinimumDistance.
  x = 0.5 + 0.5 * s.v[0] * std::cos(s.v[1]);
  y = 0.5 + 0.5 * s.v[0] * std::sin(s.v[1]);
}

TEST_F(PoissonDiskTest, PointsKeepTheMinimumDistanceAndFillTheDisk) {
  struct Case {
    float diameter;
    int centreFirst;
    unsigned order;
  } cases[] = {{1.0f, 0, 0}, {0.4f, 1, 0}, {0.2f, 0, 1}, {0.1f, 1, 1}, {0.05f, 0, 2}};
  for (const Case &c : cases) {
    const PointSet set = Build({0, 0, 17, 33}, c.diameter, c.centreFirst, c.order);
    ASSERT_FALSE(set.polar.empty());
    EXPECT_EQ(set.r, c.diameter / 2);
    std::vector<std::pair<double, double>> xy;
    for (const KcSample &s : set.polar) {
      EXPECT_GE(s.v[0], 0.0f);
      EXPECT_LE(s.v[0], 1.0f + 1e-6f);
      double x, y;
      Cartesian(s, x, y);
      xy.emplace_back(x, y);
    }
    // Each pair is tested once. The small slack covers the rounding of the trip through float
    // radius and angle.
    for (size_t i = 0; i < xy.size(); ++i)
      for (size_t j = i + 1; j < xy.size(); ++j)
        ASSERT_GE(std::hypot(xy[i].first - xy[j].first, xy[i].second - xy[j].second), set.r * (1 - 1e-5))
            << c.diameter << ": points " << i << " and " << j;
    if (c.centreFirst) {
      EXPECT_EQ(set.polar[0].v[0], 0.0f);
      EXPECT_EQ(set.polar[0].v[1], 0.0f);
    }
    // Dart throwing until every active point failed 256 times leaves no
    // gap of radius 2r: a probe inside the disk lies within 2r of a point.
    std::mt19937 probes(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int far = 0, total = 0;
    while (total < 2000) {
      const double px = unit(probes), py = unit(probes);
      // Probes from the square's corners are thrown away and not counted, which leaves 2000 spread
      // evenly over the disk.
      if (std::hypot(px - 0.5, py - 0.5) > 0.5) continue;
      ++total;
      // Starts above the longest distance possible in the unit square, sqrt(2).
      double nearest = 2;
      for (const auto &p : xy) nearest = std::min(nearest, std::hypot(px - p.first, py - p.second));
      far += nearest > 2 * set.r;
    }
    // One percent, or 20 probes, may still lie farther off.
    EXPECT_LE(far, total / 100) << c.diameter;
  }
}

TEST_F(PoissonDiskTest, TinyOrMissingDiametersTakeTheSmallestGrid) {
  // NaN fails every ordered comparison, so a limit has to be written to catch it; it must end at
  // the same distance as a negative diameter.
  for (float diameter : {-1.0f, std::nanf("")}) {
    KcRng rng({0, 0, 3, 3}, 0);
    KcPoissonDisk2D disk(rng, diameter, 1, 0);
    EXPECT_EQ(disk.GetMinimumDistance(), 0.0075f);
    KcSample *points = nullptr;
    EXPECT_GT(disk.GetSamples(&points), 1000u);
    KiDeallocate(points);
  }
}

TEST_F(PoissonDiskTest, ShuffleKeepsTheSetTheCentreAndTheLastPoint) {
  for (int centreFirst : {0, 1}) {
    const PointSet plain = Build({0, 0, 5, 9}, 0.15f, centreFirst, 0);
    const PointSet shuffled = Build({0, 0, 5, 9}, 0.15f, centreFirst, 1);
    ASSERT_EQ(plain.polar.size(), shuffled.polar.size());
    ASSERT_GT(plain.polar.size(), 10u);
    EXPECT_EQ(plain.polar.back().v[0], shuffled.polar.back().v[0]);
    EXPECT_EQ(plain.polar.back().v[1], shuffled.polar.back().v[1]);
    // The first point stays in place just when it is the centre; otherwise the shuffle is expected
    // to move it for this seed.
    EXPECT_EQ(plain.polar.front().v[0] == shuffled.polar.front().v[0], centreFirst == 1);
    // Orders by radius, then angle, so that two lists holding the same points line up. Exact
    // equality is right below because shuffling moves points without recomputing them.
    auto key = [](const KcSample &a, const KcSample &b) {
      return a.v[0] != b.v[0] ? a.v[0] < b.v[0] : a.v[1] < b.v[1];
    };
    std::vector<KcSample> a = plain.polar, b = shuffled.polar;
    std::sort(a.begin(), a.end(), key);
    std::sort(b.begin(), b.end(), key);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(a[i].v[0] == b[i].v[0] && a[i].v[1] == b[i].v[1]) << i;
    size_t moved = 0;
    for (size_t i = 0; i < a.size(); ++i) moved += plain.polar[i].v[0] != shuffled.polar[i].v[0];
    EXPECT_GT(moved, a.size() / 2);
  }
}

TEST_F(PoissonDiskTest, TheSameRectangleGivesTheSameSet) {
  // The first two rectangles differ only in their minimum corner, which takes no part in the seed.
  const PointSet a = Build({3, 4, 40, 50}, 0.12f, 0, 1), b = Build({0, 0, 40, 50}, 0.12f, 0, 1);
  const PointSet c = Build({0, 0, 41, 50}, 0.12f, 0, 1);
  ASSERT_EQ(a.polar.size(), b.polar.size());
  for (size_t i = 0; i < a.polar.size(); ++i) EXPECT_EQ(a.polar[i].v[1], b.polar[i].v[1]);
  // Different lengths already settle it. The loop below runs only for equal lengths, so its index
  // is valid in both sets.
  bool differs = a.polar.size() != c.polar.size();
  for (size_t i = 0; !differs && i < a.polar.size(); ++i) differs = a.polar[i].v[1] != c.polar[i].v[1];
  EXPECT_TRUE(differs);
}

}  // namespace
