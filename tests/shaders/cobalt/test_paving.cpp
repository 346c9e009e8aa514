// The paving pattern and its two shaders: the jitter table against glibc's
// drand48, the cell search against scipy's k-d tree over the same centres,
// the derived values' pins, far-off points, the classification's edges,
// the joint's colour gradient and flat stones in closed form, the joint and
// stone area fractions on a plane against numpy and scipy, and the relief's
// joints.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cobalt_fixture.h"
#include "ki/shading_texture.h"
#include "shaders/cobalt/pattern/paving.h"

namespace {

using cobalt_test::CobaltShadersTest;

// The table as the pattern's rule makes it, from glibc's own generator: the
// top 31 of drand48's 48 bits times 2^-31 in single precision.
std::vector<float> GlibcJitter(float shape_variation) {
  srand48(1000);
  std::vector<float> t(paving::kJitterCount);
  for (float &v : t) {
    const auto bits = static_cast<long long>(std::ldexp(drand48(), 48));
    const float r = static_cast<float>(bits >> 17) * (1.0f / 2147483648.0f);
    v = (r - 0.5f) * shape_variation;
  }
  return t;
}

// The centre of lattice point (i, j, k) by the pattern's hash, written out here.
std::array<float, 3> Centre(const std::vector<float> &t, int i, int j, int k) {
  const float s = (21.23f * static_cast<float>(j) + 7.65f * static_cast<float>(i)) + 5.13f * static_cast<float>(k);
  const int h = static_cast<int>(std::trunc(std::fabs(s))) & 255;
  return {i + t[h], j + t[h + 1], k + t[h + 2]};
}

class PavingTest : public CobaltShadersTest {
 protected:
  static const KtShaderData &Data(KtShader s) { return *KvShaderGetData(s); }
  // The calling thread's globals (the relief reads its normal there) at p.
  static KtShaderGlobals &Point(const float p[3]) {
    KtShaderGlobals &g = *KiShaderGetGlobals();
    g.P = g.P_storage, g.N = g.N_storage, g.Pw = g.Pw_storage;
    for (int i = 0; i < 3; ++i) g.P_storage[i] = g.Pw_storage[i] = p[i], g.N_storage[i] = i == 2;
    return g;
  }
};

TEST_F(PavingTest, JitterTableIsGlibcDrand48AndFollowsShapeVariation) {
  for (KtNat32 cls : {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_DISPLACEMENT}) {
    KtShader s = Make(cls, "paving");
    const KtShaderData &d = Data(s);
    EXPECT_FLOAT_EQ(d.uniforms[cls == KI_SHADER_CLASS_COLOUR ? 9 : 3].value.f32, -1.0f) << "built for no variation";
    for (float sv : {0.6f, 1.7f, 0.0f}) {
      SetFloat(s, "shape variation", sv);
      ASSERT_EQ(KiShaderReset(s), 0u);
      const float *table = cls == KI_SHADER_CLASS_COLOUR
                               ? static_cast<const float *>(d.uniforms[2].value.ptr)
                               : *reinterpret_cast<float *const *>(static_cast<const char *>(d.uniforms[0].value.ptr) +
                                                                    14 * sizeof(float));
      ASSERT_NE(table, nullptr);
      const std::vector<float> want = GlibcJitter(sv);
      for (int i = 0; i < paving::kJitterCount; ++i) ASSERT_EQ(table[i], want[i]) << sv << " at " << i;
      // The texture: 256 RGB float texels, texel k = (t[k], t[k+1], t[k+2]), nearest.
      const auto *info = static_cast<const KtTextureInfo *>(d.uniforms[cls == KI_SHADER_CLASS_COLOUR ? 28 : 13].value.ptr);
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->width, 256u);
      EXPECT_EQ(info->height, 1u);
      EXPECT_EQ(info->channel_type, 1u);
      EXPECT_EQ(info->min_filter, 0u);
      EXPECT_EQ(info->flags & 1u, 1u);
      const auto *texels = static_cast<const float *>(info->data);
      for (int k : {0, 100, 255}) EXPECT_EQ(texels[3 * k + 2], want[k + 2]);
    }
  }
  // A draw from the shared generator after the build is the 260th after seeding with 1000.
  srand48(1000);
  for (int i = 0; i < paving::kJitterCount; ++i) drand48();
  const auto bits = static_cast<long long>(std::ldexp(drand48(), 48));
  EXPECT_EQ(KiRandomInt32(), static_cast<KtInt32>(bits >> 17));
}

// 10^4 points, some with negative coordinates, against every centre of a
// block large enough to hold any nearest three. The search looks at the
// (2R+1)^3 lattice points about the truncated point, so a true neighbour
// can lie outside it (a point at 0.9 is searched up to lattice point 1,
// though 2, jittered, may be second nearest): each of the k-d tree's three
// nearest whose lattice point the search visits (and the nearer ones too)
// must be found exactly, the rest never nearer than the tree's.
TEST_F(PavingTest, CellSearchAgreesWithScipyKdTree) {
  constexpr int kHalf = 7, kSide = 2 * kHalf + 1;
  for (float sv : {0.6f, 1.0f}) {
    SCOPED_TRACE(sv);
    const std::vector<float> t = GlibcJitter(sv);
    const std::string path = testing::TempDir() + "paving_centres.txt";
    std::vector<std::array<float, 3>> centres, points;
    {
      std::ofstream f(path);
      f.precision(9);
      for (int i = -kHalf; i <= kHalf; ++i)
        for (int j = -kHalf; j <= kHalf; ++j)
          for (int k = -kHalf; k <= kHalf; ++k) {
            centres.push_back(Centre(t, i, j, k));
            f << "c " << centres.back()[0] << ' ' << centres.back()[1] << ' ' << centres.back()[2] << '\n';
          }
      std::mt19937 random(7);
      std::uniform_real_distribution<float> u(-3.5f, 3.5f);
      for (int n = 0; n < 10000; ++n) {
        points.push_back({u(random), u(random), u(random)});
        f << "q " << points.back()[0] << ' ' << points.back()[1] << ' ' << points.back()[2] << '\n';
      }
    }
    FILE *p = popen(("/usr/bin/python3 '" VELUM_COBALT_TEST_DIR "/nearest_centres.py' '" + path + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::array<double, 6>> rows;
    std::array<double, 6> r{};
    while (std::fscanf(p, "%lf %lf %lf %lf %lf %lf", &r[0], &r[1], &r[2], &r[3], &r[4], &r[5]) == 6) rows.push_back(r);
    const int rc = pclose(p);
    std::remove(path.c_str());
    if (rows.empty() && rc != 0) GTEST_SKIP() << "numpy and scipy are not installed";
    ASSERT_EQ(rows.size(), points.size());
    const KtInt32 R = paving::SearchRange(sv);
    int bad = 0, outside = 0;
    for (std::size_t n = 0; n < points.size() && bad < 5; ++n) {
      paving::Cells c{};
      ASSERT_TRUE(paving::FindNearestCells(points[n].data(), R, t.data(), c));
      const float found[3] = {c.d1, c.d2, c.d3};
      const float *nearest[2] = {c.nearest1, c.nearest2};
      bool visited = true, same = true;
      for (int m = 0; m < 3; ++m) {
        const int index = static_cast<int>(rows[n][3 + m]);
        const int lattice[3] = {index / (kSide * kSide) - kHalf, index / kSide % kSide - kHalf, index % kSide - kHalf};
        for (int a = 0; a < 3; ++a) {
          const auto base = static_cast<int>(std::trunc(points[n][a]));
          visited = visited && std::abs(lattice[a] - base) <= R;
        }
        if (visited) {
          same = same && std::fabs(found[m] - rows[n][m]) < 2e-6;
          if (m < 2)
            for (int a = 0; a < 3; ++a) same = same && nearest[m][a] == centres[static_cast<std::size_t>(index)][a];
        } else {
          same = same && found[m] > rows[n][m] - 2e-6;
        }
      }
      outside += !visited;
      if (!same) {
        ++bad;
        ADD_FAILURE() << "point " << points[n][0] << ' ' << points[n][1] << ' ' << points[n][2] << ": " << c.d1 << ' '
                      << c.d2 << ' ' << c.d3 << " against " << rows[n][0] << ' ' << rows[n][1] << ' ' << rows[n][2];
      }
    }
    EXPECT_LT(outside, 2000) << "most points have their three nearest in the block";
    std::printf("shape variation %g: %d of %zu points have one of their three nearest outside the search\n", sv,
                outside, points.size());
  }
}

TEST_F(PavingTest, DerivedValuesAndClassificationPins) {
  // Search range: 27 candidates below 1, 125 up to 3, held at 343 beyond.
  const std::pair<float, KtInt32> ranges[] = {{0, 1}, {0.6f, 1}, {0.99f, 1}, {1.0f, 2}, {2.9f, 2}, {3.0f, 3}, {100, 3},
                                              {1e30f, 3}, {NAN, 1}};
  for (auto [sv, r] : ranges) EXPECT_EQ(paving::SearchRange(sv), r) << sv;
  EXPECT_FLOAT_EQ(paving::Frequency(0, 1), 1000000.0f) << "a cell size of 0";
  EXPECT_FLOAT_EQ(paving::Frequency(0.3f, 2), 1 / 0.6f);
  EXPECT_FLOAT_EQ(paving::MortarFraction(0, 0.03f), 0.03f * 1000000.0f);
  EXPECT_FLOAT_EQ(paving::MortarFraction(0.3f, 0.03f), 0.1f);
  EXPECT_FLOAT_EQ(paving::VariationFrequency(0.3f, 0.5f), 0.6f * 3.3333333f);
  EXPECT_FLOAT_EQ(paving::VariationFrequency(0.3f, 0), 0.3f / 0.000001f * 3.3333333f);
  // D exactly M is stone, exactly 0.8 M pure joint, between a smooth step.
  EXPECT_EQ(paving::Classify(0.1f, 0.1f).part, paving::Part::kStone);
  const paving::Classified joint = paving::Classify(0.08f, 0.1f);
  EXPECT_EQ(joint.part, paving::Part::kMortar);
  EXPECT_FLOAT_EQ(joint.rel_pos, 0.8f);
  const paving::Classified mid = paving::Classify(0.09f, 0.1f);
  EXPECT_EQ(mid.part, paving::Part::kTransition);
  EXPECT_NEAR(mid.weight, 0.5, 1e-5);
  // The defaults through the shader: frequency 1 / 0.3, fraction 0.1, half irregularity 0.05.
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "paving");
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtShaderData &d = Data(s);
  EXPECT_FLOAT_EQ(d.uniforms[0].value.f32, 1 / 0.3f);
  EXPECT_EQ(d.uniforms[1].value.i32, 1);
  EXPECT_FLOAT_EQ(d.uniforms[3].value.f32, 0.05f);
  EXPECT_FLOAT_EQ(d.uniforms[13].value.f32, 0.1f);
  EXPECT_EQ(d.flags[7] & 0x10026u, 0x10026u);
  SetFloat(s, "shape variation", 100);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(d.uniforms[1].value.i32, 3);
  EXPECT_FLOAT_EQ(d.uniforms[27].value.f32, 2.0f) << "the GPU's range stays at 2";
}

// Far-off points (a cell size of 0 makes the frequency 10^6) and points
// that are no numbers: defined results, no conversion out of range.
TEST_F(PavingTest, FarOffPointsStayDefined) {
  const std::vector<float> t = GlibcJitter(0.6f);
  for (float x : {3e9f, -3e9f, 1e19f, -1e30f, 3.4e38f}) {
    const float p[3] = {x, 0.5f * x, 0.25f};
    paving::Cells c{};
    ASSERT_TRUE(paving::FindNearestCells(p, 1, t.data(), c)) << x;
    EXPECT_TRUE(std::isfinite(c.d1) && c.d1 <= c.d2 && c.d2 <= c.d3) << x;
  }
  const float inf[3] = {INFINITY, 0, 0}, nan[3] = {0, NAN, 0};
  paving::Cells c{};
  EXPECT_FALSE(paving::FindNearestCells(inf, 1, t.data(), c));
  EXPECT_FALSE(paving::FindNearestCells(nan, 1, t.data(), c));
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "paving");
  SetFloat(s, "slab size", 0);
  SetFloat(s, "mortar size", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_FLOAT_EQ(Data(s).uniforms[0].value.f32, 1000000.0f);
  const float p[3] = {12345.6f, -7777.7f, 0.1f};
  KtShaderGlobals &g = Point(p);
  g.Co[0] = -1;
  Shade(s, g);
  EXPECT_TRUE(std::isfinite(g.Co[0]) && g.Co[0] >= 0);
}

// With no jitter the cells are unit cubes about the lattice points; on the
// plane z = 0 with a face-on normal the wall scale is 1 and D is the
// difference of the distances to the two nearest lattice points. With no
// colour variation, no irregularity and no grain the joint runs linearly
// from the centre colour (on the wall) to the edge colour (at D = M) and
// the stone is paving colour 2 mixed toward colour 1 by turbulence.
TEST_F(PavingTest, JointGradientAndFlatStonesInClosedForm) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "paving");
  SetFloat(s, "shape variation", 0);
  SetFloat(s, "mortar irregularity", 0);
  SetFloat(s, "mortar colour variation", 0);
  SetFloat(s, "paving grain variation", 0);
  SetFloat(s, "slab size", 0.8f);
  SetFloat(s, "mortar size", 0.2f);  // pattern = object space; M = 0.2
  Set(s, "paving colour 1", kv_cell_triple(KI_TYPE_COLOUR, 0.5f, 0.25f, 0.125f));
  Set(s, "paving colour 2", kv_cell_triple(KI_TYPE_COLOUR, 0.5f, 0.25f, 0.125f));
  Set(s, "mortar centre colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0));
  Set(s, "mortar edge colour", kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (double x : {0.5, 0.47, 0.45, 0.42, 0.3, 0.1}) {
    const double y = 0.2, d1 = std::hypot(x, y), d2 = std::hypot(1 - x, y), D = d2 - d1, M = 0.2;
    const float p[3] = {static_cast<float>(x), static_cast<float>(y), 0};
    KtShaderGlobals &g = Point(p);
    Shade(s, g);
    SCOPED_TRACE(testing::Message() << "x " << x << " D " << D);
    if (D >= M) {
      EXPECT_NEAR(g.Co[0], 0.5, 1e-6);
      EXPECT_NEAR(g.Co[1], 0.25, 1e-6);
      EXPECT_NEAR(g.Co[2], 0.125, 1e-6);
    } else if (D <= 0.8 * M) {
      EXPECT_NEAR(g.Co[0], 1 - D / M, 1e-5);
      EXPECT_NEAR(g.Co[1], 0, 1e-6);
      EXPECT_NEAR(g.Co[2], D / M, 1e-5);
    }
  }
}

// The share of a plane through the jittered cells that the colour paints
// as joint (D <= 0.8 M) and as stone (D >= M), over a 512 x 512 grid of 16
// x 16 cells, within 1 % of numpy's and scipy's over the same centres
// (the search's 27 lattice points miss a true nearest now and then).
TEST_F(PavingTest, JointAndStoneAreaFractionsAgreeWithNumpy) {
  constexpr int kSide = 512;
  constexpr double kStep = 1.0 / 32, kX0 = 0.013, kY0 = -0.021, kZ = 0.37, kM = 0.2;
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "paving");
  for (auto [arg, v] : {std::pair{"shape variation", 0.6f}, {"mortar irregularity", 0.0f}, {"paving smoothness", 0.0f},
                        {"mortar colour variation", 0.0f}, {"paving grain variation", 0.0f}, {"slab size", 0.8f},
                        {"mortar size", 0.2f}})  // a cell of 1: pattern space is object space, M = 0.2
    SetFloat(s, arg, v);
  for (auto [arg, r, gr] : {std::tuple{"paving colour 1", 0.0f, 1.0f}, {"paving colour 2", 0.0f, 1.0f},
                            {"mortar centre colour", 1.0f, 0.0f}, {"mortar edge colour", 1.0f, 0.0f}})
    Set(s, arg, kv_cell_triple(KI_TYPE_COLOUR, r, gr, 0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  long joint = 0, stone = 0;
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      const float p[3] = {float(kX0 + i * kStep), float(kY0 + j * kStep), float(kZ)};
      KtShaderGlobals &g = Point(p);
      Shade(s, g);
      joint += g.Co[1] == 0, stone += g.Co[0] == 0;
    }
  const std::vector<float> t = GlibcJitter(0.6f);
  const std::string path = testing::TempDir() + "paving_fractions.txt";
  {
    std::ofstream f(path);
    f.precision(9);
    for (int i = -2; i <= 18; ++i)
      for (int j = -2; j <= 18; ++j)
        for (int k = -2; k <= 3; ++k) {
          const std::array<float, 3> c = Centre(t, i, j, k);
          f << "c " << c[0] << ' ' << c[1] << ' ' << c[2] << '\n';
        }
    f << "g " << kX0 << ' ' << kY0 << ' ' << kStep << ' ' << kSide << ' ' << kZ << ' ' << kM << '\n';
  }
  FILE *p = popen(("/usr/bin/python3 '" VELUM_COBALT_TEST_DIR "/paving_area_fractions.py' '" + path + "' 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  double numpy_joint = -1, numpy_stone = -1;
  const int read = std::fscanf(p, "%lf %lf", &numpy_joint, &numpy_stone);
  const int rc = pclose(p);
  std::remove(path.c_str());
  if (read != 2 && rc != 0) GTEST_SKIP() << "numpy and scipy are not installed";
  ASSERT_EQ(read, 2);
  const double n = double(kSide) * kSide, ours_joint = joint / n, ours_stone = stone / n;
  EXPECT_NEAR(ours_joint, numpy_joint, 0.01 * numpy_joint);
  EXPECT_NEAR(ours_stone, numpy_stone, 0.01 * numpy_stone);
  EXPECT_GT(numpy_joint, 0.1);
  EXPECT_GT(numpy_stone, 0.3);
  std::printf("joint %.4f (numpy %.4f), stone %.4f (numpy %.4f)\n", ours_joint, numpy_joint, ours_stone, numpy_stone);
}

// The relief: flat stones (equal heights, no grain) keep the normal at a
// cell's centre; the joint tilts it, one way for grooves and the other way
// for raised joints; an instance whose record is missing leaves it alone.
TEST_F(PavingTest, ReliefTiltsOnlyInJoints) {
  KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, "paving");
  SetFloat(s, "shape variation", 0);
  SetFloat(s, "mortar irregularity", 0);
  SetFloat(s, "mortar height variation", 0);
  SetFloat(s, "paving grain variation", 0);
  SetFloat(s, "paving height 1", 1);
  SetFloat(s, "paving height 2", 1);
  SetFloat(s, "slab size", 0.8f);
  SetFloat(s, "mortar size", 0.2f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const float centre[3] = {0.05f, 0.1f, 0}, joint[3] = {0.45f, 0.1f, 0};
  KtShaderGlobals &g = Point(centre);
  Shade(s, g);
  EXPECT_NEAR(g.N[0], 0, 1e-5);
  EXPECT_NEAR(g.N[1], 0, 1e-5);
  EXPECT_NEAR(g.N[2], 1, 1e-5);
  float tilt[2];
  for (int raised = 0; raised < 2; ++raised) {
    SetFloat(s, "mortar centre height", raised ? 1.1f : 0.87f);
    SetFloat(s, "mortar edge height", raised ? 1.05f : 0.9f);
    ASSERT_EQ(KiShaderReset(s), 0u);
    Point(joint);
    Shade(s, g);
    tilt[raised] = g.N[0];
    EXPECT_NEAR(g.N[0] * g.N[0] + g.N[1] * g.N[1] + g.N[2] * g.N[2], 1, 1e-4);
  }
  EXPECT_GT(tilt[0] * -tilt[1], 0) << tilt[0] << " " << tilt[1] << ": grooves and ridges lean apart";
  EXPECT_NE(tilt[0], 0);
}

}  // namespace
