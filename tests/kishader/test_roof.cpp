// The roof-tile pattern: defaults, argument rules and the table glibc's
// srand48(23) gives; point colours at places the shapes pin; the gap
// integration's areas against scipy's dblquad (data/roof_areas.txt); the
// area colour of every shape against the mean of point samples over the
// same footprint; degenerate coordinates and footprints; two threads
// creating patterns at once.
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
#include "kishader/patterns/roof.h"
#include "kishader/pattern_support.h"
#include "kishader/shading_fixture.h"
#include "system/kit/cells.h"

namespace roof_test {
namespace {

constexpr const char *kShapeNames[] = {"Flat", "Scalloped", "Diamond", "Hexagonal", "Classic", "Espana", "Spanish", "Roma"};

using RoofTest = kishader_test::ShadingTest;
constexpr KtStatus kRefused = KI_STATUS_PATTERN_REFUSED;

KtData Float(KtFloat v) { return kv_cell_float(v); }
KtData Enum(KtInt32 v) { return kv_cell_enum(KtNat32(v)); }
KtData Colour(KtFloat r, KtFloat g, KtFloat b) { return kv_cell_triple(KI_TYPE_COLOUR, r, g, b); }

// A roof pattern with the given arguments set and reset; destroyed with the test.
class Roof {
 public:
  Roof() {
    p_ = KiPatternCreate();
    KtData kind = Enum(KI_PATTERN_ROOF_TILES);
    EXPECT_EQ(KiPatternSetArg(p_, KI_PATTERN_ARG_KIND, &kind), 0u);
  }
  ~Roof() { KiPatternDestroy(p_); }
  Roof &Set(KtInt32 id, const KtData &v) {
    EXPECT_EQ(KiPatternSetArg(p_, id, &v), 0u) << id;
    return *this;
  }
  const KtRoofTiles *Reset() {
    EXPECT_EQ(KiPatternReset(p_), 0u);
    return kv_si_roof_of(p_);
  }
  KtPattern *pattern() const { return p_; }

 private:
  KtPattern *p_ = nullptr;
};

std::vector<KtFloat> Point(const KtRoofTiles *r, KtFloat s, KtFloat t) {
  std::vector<KtFloat> c(3);
  kv_si_roof_point_colour(r, s, t, c.data());
  return c;
}

TEST_F(RoofTest, DefaultsTableAndArgumentRules) {
  srand48(23);
  std::vector<KtFloat> glibc(kKvSiRoofTable + 1);
  for (KtFloat &v : glibc) v = KtFloat(lrand48()) * (1.0f / 2147483648.0f);
  Roof roof;
  const KtRoofTiles *r = kv_si_roof_of(roof.pattern());
  ASSERT_NE(r, nullptr);
  for (int i = 0; i < kKvSiRoofTable; ++i) ASSERT_EQ(r->random_table[i], glibc[i]) << i;
  EXPECT_EQ(KiRandomFloat(), glibc[kKvSiRoofTable]) << "the shared generator is left past the table";

  KtData d{};
  const struct {
    KtInt32 id;
    KtNat32 type;
    KtFloat first;
  } defaults[] = {{32, KI_TYPE_FLOAT, 1.0f}, {34, KI_TYPE_FLOAT, 1.0f},  {35, KI_TYPE_FLOAT, 0.7f},
                  {36, KI_TYPE_FLOAT, 0.03f}, {37, KI_TYPE_COLOUR, 0.7f}, {38, KI_TYPE_COLOUR, 0.5f},
                  {39, KI_TYPE_COLOUR, 0.0f}, {40, KI_TYPE_FLOAT, 0.5f},  {41, KI_TYPE_FLOAT, 0.0f},
                  {42, KI_TYPE_FLOAT, 1.0f}};
  for (const auto &row : defaults) {
    ASSERT_EQ(KiPatternGetArg(roof.pattern(), row.id, &d), 0u) << row.id;
    EXPECT_EQ(d.type, row.type) << row.id;
    EXPECT_FLOAT_EQ(d.value.f[0], row.first) << row.id;
  }
  ASSERT_EQ(KiPatternGetArg(roof.pattern(), 33, &d), 0u);
  EXPECT_EQ(d.type, KtNat32(KI_TYPE_ENUM));
  EXPECT_EQ(d.value.i32, 0);
  EXPECT_EQ(KiPatternGetArg(roof.pattern(), 43, &d), kRefused);

  const struct {
    KtInt32 id;
    KtData value;
    KtStatus status;
  } sets[] = {{33, Enum(8), kRefused},          {34, Float(0.00005f), kRefused}, {40, Float(1.5f), kRefused},
              {37, Float(0.5f), kRefused},      {33, Float(1.0f), kRefused},     {31, Float(1.0f), kRefused},
              {32, Float(-1.0f), kRefused},     {32, Float(0.0f), KI_STATUS_DEGENERATE},
              {32, Float(5e-7f), KI_STATUS_DEGENERATE}, {36, Float(0.000001f), 0u}, {40, Float(NAN), kRefused}};
  for (const auto &row : sets) {
    SCOPED_TRACE(row.id);
    const KtRoofTiles before = *r;
    EXPECT_EQ(KiPatternSetArg(roof.pattern(), row.id, &row.value), row.status);
    if (row.status != 0) {
      EXPECT_EQ(std::memcmp(&before, r, sizeof before), 0) << "a refused value changes nothing";
    }
  }
  // The shape's functions change at once, its derived values at reset.
  const KtFloat pitch = r->row_pitch;
  Roof roma, diamond;
  const KtRoofTiles *roma_r = roma.Set(33, Enum(KI_ROOF_ROMA)).Reset();
  const KtRoofTiles *diamond_r = diamond.Set(33, Enum(KI_ROOF_DIAMOND)).Reset();
  roof.Set(33, Enum(KI_ROOF_ROMA));
  EXPECT_EQ(r->tile_colour_fn, roma_r->tile_colour_fn);
  EXPECT_EQ(r->mix_factor_fn, roma_r->mix_factor_fn);
  EXPECT_EQ(r->edge_band, r->edge_fraction) << "still the flat shape's band";
  roof.Set(33, Enum(KI_ROOF_DIAMOND)).Reset();
  EXPECT_NE(r->row_pitch, pitch);
  EXPECT_EQ(r->gap_fraction_fn, diamond_r->gap_fraction_fn);
}

// The derived values of the flat shape against the reset's formulas.
TEST_F(RoofTest, ResetOfTheFlatShape) {
  Roof roof;
  const KtRoofTiles *r = roof.Set(32, Float(2.0f)).Set(40, Float(0.0f)).Reset();
  const double rl = (1.0 + 0.03) * 2, rw = (0.03 + 0.7) * 2, ts = 0.06;
  EXPECT_NEAR(r->row_pitch, rl, 1e-6);
  EXPECT_NEAR(r->column_pitch, rw, 1e-6);
  EXPECT_NEAR(r->side_gap_fraction, 0.2 * ts / rw, 1e-7);
  EXPECT_NEAR(r->far_edge_lo, (0.5 * ts + 2.0) / rl, 1e-6);
  EXPECT_EQ(r->far_edge_lo, r->far_edge_hi) << "fuzz 0 collapses every ramp";
  EXPECT_EQ(r->left_gap_lo, r->left_gap_hi);
  EXPECT_EQ(r->mean_fade_end, 7.5f);
  EXPECT_FLOAT_EQ(r->mean_tile_colour[0], 0.6f);
}

TEST_F(RoofTest, PointColoursWhereTheShapesPinThem) {
  Roof roof;
  const KtRoofTiles *r = roof.Set(40, Float(0.0f)).Reset();
  // The middle of a flat tile is its base colour; the row-end edge is the edge colour.
  const KtFloat s = 0.5f * r->column_pitch, t = 0.5f * r->row_pitch;
  const std::vector<KtFloat> middle = Point(r, s, t);
  const KtFloat n0 = r->random_table[0];
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(middle[i], 0.5f + 0.2f * n0);
  EXPECT_EQ(Point(r, s, r->row_pitch * 0.999f), (std::vector<KtFloat>{0, 0, 0}));
  EXPECT_EQ(Point(r, s * 0.6f, t), middle) << "one tile, one colour";
  // The half-row above is 230 tiles on: its colour comes from table entry 230 mod 127.
  const std::vector<KtFloat> above = Point(r, s + 0.5f * r->column_pitch, t + r->row_pitch);
  EXPECT_FLOAT_EQ(above[0], 0.5f + 0.2f * r->random_table[230 % 127]);
  // v = -2 lies in an odd half-row at y = 1: the far edge.
  EXPECT_EQ(Point(r, s, -2.0f * r->row_pitch), (std::vector<KtFloat>{0, 0, 0}));

  // Classic with equal tile colours of 1: the four profile stretches' shades.
  Roof classic;
  const KtRoofTiles *c = classic.Set(33, Enum(KI_ROOF_CLASSIC)).Set(37, Colour(1, 1, 1)).Set(38, Colour(1, 1, 1)).Reset();
  const struct {
    KtFloat e;
    KtFloat shade;
  } stretches[] = {{0.05f, 0.774f}, {0.15f, 0.26f}, {0.25f, 0.86f}, {0.35f, 0.97f}};
  for (const auto &st : stretches) {
    // An even row (fmod(v, 2) < 1) adds half a column: u = e - 0.5 + 1 puts the stretch at e.
    const std::vector<KtFloat> colour = Point(c, (st.e + 0.5f) * c->column_pitch, 0.5f * c->row_pitch);
    EXPECT_NEAR(colour[0], st.shade, 1e-6) << st.e;
  }
}

TEST_F(RoofTest, ClosedFormAreasAgainstDblquad) {
  std::ifstream in(std::string(VELUM_KISHADER_DATA) + "/roof_areas.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    std::vector<double> v;
    for (double x; fields >> x;) v.push_back(x);
    ASSERT_GE(v.size(), 2u) << line;
    const double expected = v[v.size() - 2], step_error = v.back();
    const auto a = [&](size_t i) { return KtFloat(v[i]); };
    double got;
    if (name == "slant_area") got = kv_si_roof::slant_area(a(0), a(1), a(2), a(3), a(4), a(5));
    else if (name == "slant_stripe_area") got = kv_si_roof::slant_stripe_area(a(0), a(1), a(2), a(3), a(4), a(5));
    else if (name == "ellipse_area") got = kv_si_roof::ellipse_area(a(0), a(1), a(2), a(3), a(4));
    else if (name == "circle_area") got = kv_si_roof::circle_area(a(0), a(1), a(2), a(3), a(4), a(5));
    else if (name == "ring_area") got = kv_si_roof::ring_area(a(0), a(1), a(2), a(3), a(4), a(5), a(6), a(7));
    else if (name == "espana_function_integration")
      got = kv_si_roof::espana_function_integration(a(0), a(1), a(2), a(3), a(4));
    else
      FAIL() << name;
    // The areas are single-precision sums: a few float ulps of the inputs' scale.
    EXPECT_NEAR(got, expected, 2e-6 + 2e-5 * std::fabs(expected) + step_error) << line;
    ++rows;
  }
  EXPECT_GT(rows, 60);
  // Closed cases of the areas.
  EXPECT_FLOAT_EQ(kv_si_roof::slant_area(0, 1, 0, 1, 1, 0), 0.5f);
  EXPECT_FLOAT_EQ(kv_si_roof::slant_area(0, 1, 0, 1, 1, -5), 1.0f);
  EXPECT_FLOAT_EQ(kv_si_roof::slant_area(0, 1, 0, 1, 1, 5), 0.0f);
  EXPECT_FLOAT_EQ(kv_si_roof::slant_stripe_area(0, 1, 0, 1, 1, 0.1f), 1.0f - 0.9f * 0.9f);
  EXPECT_NEAR(kv_si_roof::ellipse_area(0, 0.4f, 0, 0.4f, 0.3f), M_PI * 0.4 * 0.3 / 4, 1e-6);
  EXPECT_EQ(kv_si_roof::ellipse_area(0, 0.4f, 0.31f, 0.4f, 0.3f), 0.0f);
  // An extent below one ulp of x ends (ten steps) with a finite area.
  EXPECT_TRUE(std::isfinite(kv_si_roof::espana_function_integration(0.3f, std::nextafter(0.3f, 1.0f), -0.1f, 0.5f, 0.8f)));
}

// The area colour of a footprint, with black tiles and a white edge, is
// its gap fraction; the mean point colour over the footprint (a jittered
// 120 x 120 grid, on the footprint as area sampling enlarges it) is the
// gap's share found by the tile functions themselves.
double MeanPoint(const KtRoofTiles *r, double s0, double s1, double t0, double t1) {
  const auto grow = [](double &lo, double &hi, double pitch) {
    const double e = (hi - lo) / pitch, c = 0.5 * (lo + hi);
    if (e > 0.15) lo = c - 0.5 * (4 * e - 0.45) * pitch, hi = c + 0.5 * (4 * e - 0.45) * pitch;
  };
  grow(s0, s1, r->column_pitch);
  grow(t0, t1, r->row_pitch);
  constexpr int n = 120;
  double sum = 0;
  uint32_t seed = 7;
  const auto jitter = [&] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0; };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      KtFloat c[3];
      kv_si_roof_point_colour(r, KtFloat(s0 + (s1 - s0) * (i + jitter()) / n), KtFloat(t0 + (t1 - t0) * (j + jitter()) / n), c);
      sum += c[0];
    }
  return sum / (double(n) * n);
}

TEST_F(RoofTest, AreaColourOfEveryShapeIsTheMeanOfItsPoints) {
  for (KtInt32 shape = KI_ROOF_FLAT; shape <= KI_ROOF_ROMA; ++shape)
    for (const KtFloat fuzz : {0.0f, 0.5f}) {
    SCOPED_TRACE(std::string(kShapeNames[shape]) + ", fuzz " + std::to_string(fuzz));
    Roof roof;
    const KtRoofTiles *r =
        roof.Set(33, Enum(shape)).Set(40, Float(fuzz)).Set(37, Colour(0, 0, 0)).Set(38, Colour(0, 0, 0)).Set(39, Colour(1, 1, 1)).Reset();
    uint32_t seed = 11u + shape;
    const auto uniform = [&] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0; };
    for (const double tiles : {0.3, 0.7, 1.3, 2.5, 5.0, 9.0, 20.0}) {
      const double cs = 3.0 * uniform() * r->column_pitch, ct = 3.0 * uniform() * r->row_pitch;
      const double hs = 0.5 * tiles * r->column_pitch, ht = 0.5 * tiles * r->row_pitch;
      const KtDouble range[4] = {cs - hs, cs + hs, ct - ht, ct + ht};
      KtFloat area[3];
      kv_si_roof_footprint_colour(r, range, area);
      const double mean = MeanPoint(r, range[0], range[1], range[2], range[3]);
      EXPECT_NEAR(area[0], mean, 0.01 + 0.02 * mean) << tiles << " tiles at " << cs << ", " << ct;
      EXPECT_GE(area[0], 0.0f);
      EXPECT_LE(area[0], 1.0f);
    }
  }
}

// Realistic colours: the footprint's colour changes little from one size
// to the next across the fades, and meets the point sample as it shrinks.
TEST_F(RoofTest, AreaColourIsContinuousAndMeetsThePointSample) {
  for (KtInt32 shape = KI_ROOF_FLAT; shape <= KI_ROOF_ROMA; ++shape) {
    SCOPED_TRACE(kShapeNames[shape]);
    Roof roof;
    const KtRoofTiles *r = roof.Set(33, Enum(shape)).Set(39, Colour(0.1f, 0.05f, 0.0f)).Reset();
    const double cs = 0.37 * r->column_pitch, ct = 0.41 * r->row_pitch;
    KtFloat previous[3] = {-1, -1, -1};
    double worst = 0;
    for (double tiles = 0.002; tiles < 20; tiles *= 1.02) {
      const double hs = 0.5 * tiles * r->column_pitch, ht = 0.5 * tiles * r->row_pitch;
      const KtDouble range[4] = {cs - hs, cs + hs, ct - ht, ct + ht};
      KtFloat c[3];
      kv_si_roof_footprint_colour(r, range, c);
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(std::isfinite(c[i]));
      if (previous[0] >= 0) worst = std::max(worst, double(std::fabs(c[0] - previous[0])));
      std::copy(c, c + 3, previous);
    }
    EXPECT_LT(worst, 0.05) << "a jump between footprints 2% apart";
    const KtDouble tiny[4] = {cs, cs, ct, ct};
    KtFloat c[3];
    kv_si_roof_footprint_colour(r, tiny, c);
    const std::vector<KtFloat> point = Point(r, KtFloat(cs), KtFloat(ct));
    EXPECT_NEAR(c[0], point[0], 0.02) << "a footprint of no size";
  }
}

// Arguments that are no number or infinite are refused and change nothing,
// so a NaN tile thickness cannot shade NaN colours.
TEST_F(RoofTest, NonFiniteArgumentsAreRefused) {
  const KtFloat inf = std::numeric_limits<KtFloat>::infinity(), nan = std::numeric_limits<KtFloat>::quiet_NaN();
  Roof roof;
  const KtRoofTiles *r = roof.Reset();
  for (const KtFloat x : {nan, inf, -inf}) {
    SCOPED_TRACE(x);
    for (KtInt32 id : {32, 34, 35, 36, 40, 41, 42}) {
      const KtRoofTiles before = *r;
      const KtData v = Float(x);
      EXPECT_EQ(KiPatternSetArg(roof.pattern(), id, &v), kRefused) << id;
      EXPECT_EQ(std::memcmp(&before, r, sizeof before), 0) << id;
    }
    for (KtInt32 id : {37, 38, 39}) {
      const KtData v = Colour(0.5f, x, 0.5f);
      EXPECT_EQ(KiPatternSetArg(roof.pattern(), id, &v), kRefused) << id;
    }
  }
  roof.Reset();
  for (KtFloat v : Point(r, 0.3f, 0.7f)) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(RoofTest, DegenerateCoordinatesAndFootprints) {
  const KtFloat inf = std::numeric_limits<KtFloat>::infinity(), nan = std::numeric_limits<KtFloat>::quiet_NaN();
  for (KtInt32 shape = KI_ROOF_FLAT; shape <= KI_ROOF_ROMA; ++shape) {
    SCOPED_TRACE(shape);
    Roof roof;
    const KtRoofTiles *r = roof.Set(33, Enum(shape)).Set(40, Float(0.0f)).Set(41, Float(0.5f)).Reset();
    for (const KtFloat x : {nan, inf, -inf, 1e9f, -1e9f}) {
      for (const std::vector<KtFloat> &c : {Point(r, x, 0.3f), Point(r, 0.3f, x)})
        for (KtFloat v : c) EXPECT_TRUE(std::isfinite(v)) << x;
      const KtDouble range[4] = {x, double(x) + 0.5, 0.2, 0.9};
      KtFloat c[3];
      kv_si_roof_footprint_colour(r, range, c);
      for (KtFloat v : c) EXPECT_TRUE(std::isfinite(v)) << "footprint at " << x;
    }
    // Zero extents: the point's own classification, never NaN.
    for (const KtDouble s : {0.1, 0.37}) {
      const KtDouble line[4] = {s, s, 0.0, 3.0}, column[4] = {0.0, 3.0, s, s};
      for (const KtDouble *range : {line, column}) {
        KtFloat c[3];
        kv_si_roof_footprint_colour(r, range, c);
        for (KtFloat v : c) EXPECT_TRUE(std::isfinite(v));
      }
    }
  }
}

TEST_F(RoofTest, AreaSamplingWithoutAFootprintIsThePointSample) {
  Roof roof;
  roof.Set(33, Enum(KI_ROOF_SPANISH)).Reset();
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  g->s = 0.3f, g->t = 1.7f;
  KtFloat point[3], area[3];
  ASSERT_EQ(KiPatternSamplePoint(roof.pattern(), point), 0u);
  ASSERT_EQ(KiPatternSampleArea(roof.pattern(), area), 0u);
  EXPECT_EQ(std::vector<KtFloat>(point, point + 3), std::vector<KtFloat>(area, area + 3));
}

using RoofThreadsTest = kishader_test::ShadingTest;

TEST_F(RoofThreadsTest, ThreadsCreatingPatternsGetEqualTables) {
  kishader_test::ExpectEqualTablesFromTwoThreads(KI_PATTERN_ROOF_TILES, [](const KtPattern *p, size_t *count) {
    const auto *r = kv_si_roof_of(p);
    *count = kKvSiRoofTable;
    return r ? r->random_table : nullptr;
  });
}

}  // namespace
}  // namespace roof_test
