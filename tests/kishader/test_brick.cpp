// The brick-bond pattern: defaults, argument rules, the derived values
// shaders read back, and the table glibc's srand48(23) gives; every bond's
// layout against a transcription of the layout rules made apart from the
// engine (data/make_brick_layout.py); the mortar share of footprints of
// every bond against the mean of point samples; continuity of the area
// colour across its fades with and without the layout wobble; degenerate
// coordinates; two threads creating patterns at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ki/random.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_patterns.h"
#include "ki/status.h"
#include "kishader/patterns/brick.h"
#include "kishader/pattern_support.h"
#include "kishader/shading_fixture.h"
#include "system/kit/cells.h"

namespace brick_test {
namespace {

using BrickTest = kishader_test::ShadingTest;
// Setting an argument and reading one back both refuse with this same status.
constexpr KtStatus kRefused = KI_STATUS_BAD_ARGUMENT;

// Owns one pattern from construction to destruction. Pass it by reference, since a copied object
// would destroy the same pattern a second time.
class Brick {
 public:
  Brick() {
    p_ = KiPatternCreate();
    const KtData kind = kv_cell_enum(KI_PATTERN_BRICK_BONDS);
    // Choosing the kind is enough to create the brick data with its defaults and random table: the
    // first test reads them without any Reset().
    EXPECT_EQ(KiPatternSetArg(p_, KI_PATTERN_ARG_KIND, &kind), 0u);
  }
  ~Brick() { KiPatternDestroy(p_); }
  // Expects the value to be accepted, and returns the object so that calls chain. Values meant to
  // be refused go straight to KiPatternSetArg instead.
  Brick &Set(KtInt32 id, const KtData &v) {
    EXPECT_EQ(KiPatternSetArg(p_, id, &v), 0u) << id;
    return *this;
  }
  Brick &Bond(KtNat32 bond) { return Set(55, kv_cell_enum(bond)); }
  Brick &Colours(KtFloat brick, KtFloat mortar) {
    // Arguments 48 to 51 are the brick colours and 52 is the mortar. All get greys, so that one
    // channel is enough to tell brick from mortar.
    for (KtInt32 id = 48; id <= 51; ++id) Set(id, kv_cell_triple(KI_TYPE_COLOUR, brick, brick, brick));
    return Set(52, kv_cell_triple(KI_TYPE_COLOUR, mortar, mortar, mortar));
  }
  // Ends a chain, because it returns the brick data and not the object. Keep the Brick alive for
  // as long as that pointer is used.
  const KtBrickBond *Reset() {
    EXPECT_EQ(KiPatternReset(p_), 0u);
    return kv_si_brick_of(p_);
  }
  KtFloat Derived(KtInt32 id) const {
    KtData d{};
    EXPECT_EQ(KiPatternGetArg(p_, id, &d), 0u) << id;
    EXPECT_EQ(d.type, KtNat32(KI_TYPE_FLOAT)) << id;
    return d.value.f32;
  }
  KtPattern *pattern() const { return p_; }

 private:
  KtPattern *p_ = nullptr;
};

// Starts from -1, a value no test uses as a colour, so getting -1 back means that nothing was
// written.
KtFloat BrickRed(const KtBrickBond *b, double s, double t) {
  KtFloat c[3] = {-1, -1, -1};
  kv_si_brick_point_colour(b, KtFloat(s), KtFloat(t), c);
  return c[0];
}

std::vector<KtFloat> BrickColour(const KtBrickBond *b, double s, double t) {
  std::vector<KtFloat> c(3, -1.0f);
  kv_si_brick_point_colour(b, KtFloat(s), KtFloat(t), c.data());
  return c;
}

TEST_F(BrickTest, DefaultsTableAndArgumentRules) {
  srand48(23);
  // One value more than the table holds: the extra one is the draw that must come next from the
  // shared generator.
  std::vector<KtFloat> glibc(kKvSiBrickTable + 1);
  // lrand48 gives 31 bits and the factor is exactly 2^-31, so only the conversion to float rounds.
  // The table is compared for exact equality, so this arithmetic has to match bit for bit.
  for (KtFloat &v : glibc) v = KtFloat(lrand48()) * (1.0f / 2147483648.0f);
  Brick brick;
  const KtBrickBond *b = kv_si_brick_of(brick.pattern());
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < kKvSiBrickTable; ++i) ASSERT_EQ(b->random_table[i], glibc[i]) << i;
  // This has to be the first draw after the pattern is created; an earlier one would shift the
  // sequence.
  EXPECT_EQ(KiRandomFloat(), glibc[kKvSiBrickTable]) << "the shared generator is left past the table";
  EXPECT_EQ(b->bond, KtNat32(KI_BRICK_STRETCHER));
  EXPECT_FLOAT_EQ(brick.Derived(65), 1.1f) << "the stretcher period";
  // Argument 60 is 0.5 / period, so 1 / value / 2 gives the period back: height 0.5 plus mortar
  // 0.1 is 0.6.
  EXPECT_FLOAT_EQ(1.0f / brick.Derived(60) / 2.0f, 0.6f) << "the course period";

  // Refused are a bond past 6, a negative width and mortar, a float given for a colour, a
  // roughness of 1e-7, a fuzz above 1, the unknown argument 80, and 57, which is derived and can
  // only be read. The last two rows are zeros that must be accepted.
  const struct {
    KtInt32 id;
    KtData value;
    KtStatus status;
  } sets[] = {{55, kv_cell_enum(7), kRefused},       {44, kv_cell_float(-0.5f), kRefused},
              {47, kv_cell_float(-0.1f), kRefused},  {48, kv_cell_float(0.5f), kRefused},
              {53, kv_cell_float(1e-7f), kRefused},  {56, kv_cell_float(1.5f), kRefused},
              {80, kv_cell_float(1.0f), kRefused},   {57, kv_cell_float(1.0f), kRefused},
              {44, kv_cell_float(0.0f), 0u},         {47, kv_cell_float(0.0f), 0u}};
  for (const auto &row : sets) {
    SCOPED_TRACE(row.id);
    // Taken afresh for each row, as all rows act on the same pattern and the accepted ones do
    // change it.
    const KtBrickBond before = *b;
    EXPECT_EQ(KiPatternSetArg(brick.pattern(), row.id, &row.value), row.status);
    if (row.status != 0) {
      EXPECT_EQ(std::memcmp(&before, b, sizeof before), 0) << "a refused value changes nothing";
    }
  }
  // With the mortar now 0 as well, a stored width of 0 would make the stretcher period 0, and its
  // reciprocal, argument 57, a division by zero.
  EXPECT_EQ(b->width, 1e-6f) << "a width of 0 is stored as 1e-6";
  KtData d{};
  EXPECT_EQ(KiPatternGetArg(brick.pattern(), 80, &d), kRefused);
}

// The values shaders read back (57-79) against their formulas.
TEST_F(BrickTest, DerivedValuesFollowTheirFormulas) {
  const struct {
    KtNat32 bond;
    KtFloat scale, width, height, depth, mortar, fuzz, rough;
  } cases[] = {{1, 1, 1, 0.5f, 0.7f, 0.1f, 0.5f, 1}, {6, 2, 0.9f, 0.4f, 0.6f, 0.05f, 0.2f, 3},
               {5, 0.5f, 1.2f, 0.3f, 0.5f, 0.2f, 1, 0.5f}, {3, 1, 1, 0.5f, 0.7f, 0, 0, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bond);
    Brick brick;
    brick.Bond(c.bond).Set(43, kv_cell_float(c.scale)).Set(44, kv_cell_float(c.width));
    brick.Set(45, kv_cell_float(c.height)).Set(46, kv_cell_float(c.depth)).Set(47, kv_cell_float(c.mortar));
    brick.Set(56, kv_cell_float(c.fuzz)).Set(53, kv_cell_float(c.rough)).Reset();
    // Bond 6 swaps the roles of height and depth. Its case has height 0.4, depth 0.6, mortar 0.05
    // and scale 2, so the course period sb is (0.6 + 0.05) * 2 = 1.3 and the header period sa is
    // (0.4 + 0.05) * 2 = 0.9.
    const double b = c.bond == 6 ? c.depth : c.height, a = c.bond == 6 ? c.height : c.depth;
    const double sl = (c.width + c.mortar) * c.scale, sb = (b + c.mortar) * c.scale, sa = (a + c.mortar) * c.scale;
    // m0 and m1 bound the soft edge between mortar and brick, measured from the middle of a joint.
    // In the first case mm is 0.1 and fuzz 0.5, giving 0.025 and 0.075; with fuzz 0 both are mm /
    // 2 and the edge is hard.
    const double mm = c.scale * c.mortar, m0 = (1 - c.fuzz) / 2 * mm, m1 = (1 + c.fuzz) / 2 * mm;
    // Each row is an argument and its value. Edges are fractions of a period: in the first case 68
    // to 71 are about 0.023, 0.068, 0.932 and 0.977. Note the order: 68 to 75 list the near edge
    // before the far one, but for headers 76 and 77 are the far edge and 78 and 79 the near one.
    const double expected[][2] = {{57, 1 / sl},
                                  {58, 1 / sa},
                                  {59, 1 / (sa + sl)},
                                  {60, 0.5 / sb},
                                  {61, 0.05},
                                  {62, 10 / c.rough},
                                  {63, c.bond == 5 ? 0.0 : 0.5},
                                  {64, 0.5},
                                  {65, sl},
                                  {66, sl / (sa + sl)},
                                  {67, sa + sl},
                                  {68, m0 / sl},
                                  {69, m1 / sl},
                                  {70, (c.width * c.scale + m0) / sl},
                                  {71, (c.width * c.scale + m1) / sl},
                                  {72, m0 / sb},
                                  {73, m1 / sb},
                                  {74, (b * c.scale + m0) / sb},
                                  {75, (b * c.scale + m1) / sb},
                                  {76, (a * c.scale + m0) / sa},
                                  {77, (a * c.scale + m1) / sa},
                                  {78, m0 / sa},
                                  {79, m1 / sa}};
    // The tolerance is absolute up to 1 and relative above it: an expected 20 may be off by 2e-4.
    for (const auto &e : expected) EXPECT_NEAR(brick.Derived(KtInt32(e[0])), e[1], 1e-5 * std::max(1.0, std::fabs(e[1]))) << e[0];
  }
}

TEST_F(BrickTest, EveryBondsLayoutMatchesItsTranscription) {
  std::ifstream in(std::string(VELUM_KISHADER_DATA) + "/brick_layout.txt");
  ASSERT_TRUE(in.good());
  // Element 0 is never looked up, so that a bond's number is its index. The array also keeps the
  // patterns behind by_bond alive.
  Brick bricks[7];
  const KtBrickBond *by_bond[7] = {};
  for (KtNat32 bond = 1; bond <= 6; ++bond) by_bond[bond] = bricks[bond].Bond(bond).Reset();
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    KtNat32 bond;
    double s, t, x, y;
    long long index;
    int header;
    f >> bond >> s >> t >> index >> header >> x >> y;
    // Fatal on purpose: a bond outside 1 to 6 must not reach the by_bond lookup below.
    ASSERT_TRUE(f && bond >= 1 && bond <= 6) << line;
    KvSiBrickPlace place{};
    KtFloat colour[3];
    ASSERT_TRUE(kv_si_brick_locate(by_bond[bond], KtFloat(s), KtFloat(t), &place, colour));
    // Both sides are narrowed to 32 bits, so an index written as 4294967295 and one written as -1
    // compare equal.
    EXPECT_EQ(KtInt32(place.index), KtInt32(index)) << line;
    EXPECT_EQ(place.header, header != 0) << line;
    EXPECT_NEAR(place.x, x, 2e-6) << line;
    EXPECT_NEAR(place.y, y, 2e-6) << line;
    ++rows;
  }
  // An empty or shortened data file would pass the loop without a single failure; the count of
  // 1536 rows catches that.
  EXPECT_EQ(rows, 6 * 16 * 16);
}

TEST_F(BrickTest, PointColoursWhereTheLayoutPinsThem) {
  Brick brick;
  // Argument 54 at 0 turns the wobble off and 56 at 0 makes the edges hard, so a point is either
  // pure brick or pure mortar. The periods are 1.1 by 0.6, with 0.05 of mortar on each side of a
  // joint's middle.
  const KtBrickBond *b = brick.Set(54, kv_cell_float(0.0f)).Colours(0.8f, 0.3f).Set(56, kv_cell_float(0.0f)).Reset();
  EXPECT_FLOAT_EQ(BrickRed(b, 0.55, 0.3), 0.8f) << "the middle of a first-course brick";
  EXPECT_FLOAT_EQ(BrickRed(b, 0.0, 0.3), 0.3f) << "a vertical joint";
  EXPECT_FLOAT_EQ(BrickRed(b, 0.0, 0.9), 0.8f) << "the second course is shifted by half a brick";
  EXPECT_FLOAT_EQ(BrickRed(b, 0.55, 0.02), 0.3f) << "a bed joint";
  Brick stack;
  const KtBrickBond *s = stack.Bond(KI_BRICK_STACK).Set(54, kv_cell_float(0.0f)).Colours(0.8f, 0.3f).Reset();
  // The three heights are the middles of the first three courses, and s = 1.1 is one whole period.
  // The fuzz keeps its default here, which does not matter in the middle of a joint.
  for (const double t : {0.3, 0.9, 1.5}) EXPECT_FLOAT_EQ(BrickRed(s, 1.1, t), 0.3f) << "joints in line, t " << t;
  Brick none;
  const KtBrickBond *n = none.Bond(KI_BRICK_NONE).Reset();
  EXPECT_EQ(BrickRed(n, 0.5, 0.5), -1.0f) << "bond 0 leaves the colour as it was";
  KtFloat untouched[3] = {-1, -1, -1};
  const KtDouble range[4] = {0, 1, 0, 1};
  kv_si_brick_footprint_colour(n, range, untouched);
  EXPECT_EQ(untouched[0], -1.0f);
}

// With bricks of colour 0 and mortar of colour 1, the area colour is the
// footprint's mortar share and the mean point colour (a jittered 120 x 120
// grid over the footprint as area sampling enlarges it) is the share the
// layout itself gives.
double MeanPoint(const KtBrickBond *b, double s0, double s1, double t0, double t1) {
  const double ps = kv_si_brick_flemish(b->bond) ? b->flemish : b->stretcher, pt = b->course;
  // Widens a footprint about its centre, as the area colour does. An extent of e pitches above
  // 0.15 becomes 4e - 0.45, so 0.3 becomes 0.75; at 0.15 the formula gives 0.15 again, so there is
  // no jump.
  const auto grow = [](double &lo, double &hi, double pitch) {
    const double e = (hi - lo) / pitch, c = 0.5 * (lo + hi);
    if (e > 0.15) lo = c - 0.5 * (4 * e - 0.45) * pitch, hi = c + 0.5 * (4 * e - 0.45) * pitch;
  };
  grow(s0, s1, ps);
  grow(t0, t1, pt);
  constexpr int n = 120;
  double sum = 0;
  uint32_t seed = 5;
  // The product wraps at 32 bits and the division brings it into [0, 1). The seed is fixed, so
  // every run samples the same points.
  const auto jitter = [&] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0; };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) sum += BrickRed(b, s0 + (s1 - s0) * (i + jitter()) / n, t0 + (t1 - t0) * (j + jitter()) / n);
  return sum / (double(n) * n);
}

TEST_F(BrickTest, MortarShareOfEveryBondIsTheMeanOfItsPoints) {
  for (KtNat32 bond = 1; bond <= 6; ++bond)
    for (const KtFloat fuzz : {0.0f, 0.5f}) {
      SCOPED_TRACE("bond " + std::to_string(bond) + ", fuzz " + std::to_string(fuzz));
      Brick brick;
      const KtBrickBond *b =
          brick.Bond(bond).Set(54, kv_cell_float(0.0f)).Set(56, kv_cell_float(fuzz)).Colours(0.0f, 1.0f).Reset();
      // Seeded inside both loops, so the two fuzz values of a bond are tested on the same
      // footprints.
      uint32_t seed = 3u + bond;
      const auto uniform = [&] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0; };
      const double ps = kv_si_brick_flemish(bond) ? b->flemish : b->stretcher;
      // Once enlarged, 0.3, 0.8 and 1.7 become 0.75, 2.75 and 6.35, below the 7.5 where the colour
      // settles on the average; the other sizes lie beyond it.
      for (const double bricks : {0.3, 0.8, 1.7, 3.0, 6.0, 9.0, 20.0}) {
        const double cs = 4 * uniform() * ps, ct = 4 * uniform() * b->course;
        const double hs = 0.5 * bricks * ps, ht = 0.5 * bricks * b->course;
        const KtDouble range[4] = {cs - hs, cs + hs, ct - ht, ct + ht};
        KtFloat area[3];
        kv_si_brick_footprint_colour(b, range, area);
        const double mean = MeanPoint(b, range[0], range[1], range[2], range[3]);
        EXPECT_NEAR(area[0], mean, 0.01 + 0.02 * mean) << bricks << " bricks at " << cs << ", " << ct;
      }
    }
  // A footprint of many bricks tends to the joints' share of the area.
  Brick wall;
  const KtBrickBond *b = wall.Set(54, kv_cell_float(0.0f)).Set(56, kv_cell_float(0.0f)).Colours(0.0f, 1.0f).Reset();
  // 110 by 60 is 100 stretcher periods by 100 courses. The expected mortar share is 1 - 0.5 /
  // 0.66, about 0.242.
  const KtDouble huge[4] = {0.013, 110.013, 0.007, 60.007};
  KtFloat area[3];
  kv_si_brick_footprint_colour(b, huge, area);
  EXPECT_NEAR(area[0], 1.0 - (1.0 * 0.5) / (1.1 * 0.6), 0.01);
}

// Realistic colours, with and without the wobble: the area colour is
// continuous where the point sample hands over to it (E, 0.8 D) and where
// it settles on the average (7.5), and while the blend hands over, a
// footprint inside one brick keeps that brick's point colour.
TEST_F(BrickTest, AreaColourAgreesWithThePointSampleAcrossTheFades) {
  for (KtNat32 bond = 1; bond <= 6; ++bond)
    for (const KtFloat amplitude : {0.0f, 1.0f, 4.0f}) {
      SCOPED_TRACE("bond " + std::to_string(bond) + ", amplitude " + std::to_string(amplitude));
      Brick brick;
      const KtBrickBond *b = brick.Bond(bond).Set(54, kv_cell_float(amplitude)).Reset();
      const double ps = kv_si_brick_flemish(bond) ? b->flemish : b->stretcher;
      int inside = 0;
      // Centres are counted in pitches and courses, and include negative ones.
      for (const auto &centre : {std::pair{0.37, 0.29}, {2.41, 1.31}, {5.63, 3.27}, {-3.3, -2.71}, {7.18, -5.22}, {-1.77, 4.64}}) {
        const double cs = centre.first * ps, ct = centre.second * b->course;
        const auto colour = [&](double bricks) {
          const double hs = 0.5 * bricks * ps, ht = 0.5 * bricks * b->course;
          const KtDouble range[4] = {cs - hs, cs + hs, ct - ht, ct + ht};
          std::vector<KtFloat> c(3, -1.0f);
          kv_si_brick_footprint_colour(b, range, c.data());
          return c;
        };
        // The footprint's extent where W meets E, 0.8 D and 7.5 (enlarged above 0.15).
        for (const double at : {double(b->blend_start), double(b->blend_end), (7.5 + 0.45) / 4}) {
          // The third extent undoes the enlargement: (7.5 + 0.45) / 4 = 1.9875. The two footprints
          // differ by only 0.02 %, so a difference above 0.01 means a jump in the colour.
          const std::vector<KtFloat> below = colour(at * 0.9999), above = colour(at * 1.0001);
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(below[i], above[i], 0.01) << "across " << at << " at " << cs << ", " << ct;
        }
        // Centres well inside a brick: there the footprint's brick is the point's.
        const double w = (KiNoise2(b->noise_frequency * centre.first, b->noise_frequency * 0.5 * centre.second) - 0.5) *
                         b->noise_amplitude;
        KvSiBrickPlace place{};
        KtFloat ignored[3];
        // Repeats the wobble by hand, because kv_si_brick_locate takes coordinates that already
        // include it. They are in pitches along s and in pairs of courses along t, hence the 0.5;
        // in the Flemish bonds s takes only the stretcher's share of the wobble.
        const double s_wobbled = centre.first + (kv_si_brick_flemish(bond) ? w * b->stretcher_share : w);
        ASSERT_TRUE(kv_si_brick_locate(b, KtFloat(s_wobbled), KtFloat(0.5 * centre.second + w), &place, ignored));
        if (!(place.x > 0.2f && place.x < 0.8f && place.y > 0.2f && place.y < 0.8f)) continue;
        ++inside;
        const std::vector<KtFloat> point = BrickColour(b, cs, ct);
        // About 80 widths in steps of 5 %, all below 0.15, so none of them is enlarged.
        for (double bricks = 0.002; bricks < 0.1; bricks *= 1.05) {
          const std::vector<KtFloat> c = colour(bricks);
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], point[i], 0.005) << bricks << " bricks at " << cs << ", " << ct;
        }
      }
      // Guards against the skip above leaving nothing compared: at least two of the six centres
      // must have been used.
      EXPECT_GE(inside, 2) << "too few centres inside a brick to compare";
    }
}

TEST_F(BrickTest, DegenerateCoordinatesGiveFiniteColours) {
  const KtFloat inf = std::numeric_limits<KtFloat>::infinity(), nan = std::numeric_limits<KtFloat>::quiet_NaN();
  for (KtNat32 bond = 1; bond <= 6; ++bond) {
    Brick brick;
    const KtBrickBond *b = brick.Bond(bond).Reset();
    // At 1e9 neighbouring floats are 64 apart, so the position within a brick is lost; only a
    // finite colour can be asked for.
    for (const KtFloat x : {nan, inf, -inf, 1e9f, -1e9f}) {
      EXPECT_TRUE(std::isfinite(BrickRed(b, x, 0.3)) && std::isfinite(BrickRed(b, 0.3, x))) << bond << " at " << x;
      // The 0.5 is added in double, since a float of 1e9 would swallow it. The second footprint
      // has no extent in either direction.
      const KtDouble range[4] = {x, double(x) + 0.5, 0.2, 0.9}, line[4] = {0.3, 0.3, x, x};
      for (const KtDouble *r : {range, line}) {
        KtFloat c[3];
        kv_si_brick_footprint_colour(b, r, c);
        EXPECT_TRUE(std::isfinite(c[0])) << bond << " footprint at " << x;
      }
    }
  }
}

TEST_F(BrickTest, AreaSamplingWithoutAFootprintIsThePointSampleInCo) {
  Brick brick;
  brick.Bond(KI_BRICK_FLEMISH).Reset();
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  // Only the coordinates are set, and both calls read them from these globals, so the two colours
  // must be equal exactly.
  g->s = 0.3f, g->t = 1.7f;
  KtFloat point[3], unused[3] = {-1, -1, -1};
  ASSERT_EQ(KiPatternSamplePoint(brick.pattern(), point), 0u);
  ASSERT_EQ(KiPatternSampleArea(brick.pattern(), unused), 0u);
  EXPECT_EQ(std::vector<KtFloat>(point, point + 3), std::vector<KtFloat>(g->Co, g->Co + 3));
  EXPECT_EQ(unused[0], -1.0f) << "the area colour goes to Co";
}

using BrickThreadsTest = kishader_test::ShadingTest;

TEST_F(BrickThreadsTest, ThreadsCreatingPatternsGetEqualTables) {
  // The lambda tells the helper where a pattern's table is and how long it is, with null for a
  // pattern that has no brick data.
  kishader_test::ExpectEqualTablesFromTwoThreads(KI_PATTERN_BRICK_BONDS, [](const KtPattern *p, size_t *count) {
    const auto *r = kv_si_brick_of(p);
    *count = kKvSiBrickTable;
    return r ? r->random_table : nullptr;
  });
}

}  // namespace
}  // namespace brick_test
