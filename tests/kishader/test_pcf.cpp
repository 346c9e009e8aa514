// Percentage-closer filtering over hand-made depth blocks: a footprint
// half over a blocker gives the blocked fraction, the sampling set-up
// sizes its grid as stated, the penumbra behind an edge has the width of
// similar triangles and stays finite for degenerate emitters and blockers
// (zero area, a blocker at the light, a huge size factor); each thread
// reads the jitter table with its own index; cube faces and face cells
// agree with Mesa's llvmpipe sampling a cube map; the sampler gives, bit
// for bit, what a plain walk of its grid gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "kishader/shadows/shadows_private.h"
#include "ki/context.h"
#include "ki/random.h"
#include "ki/shading_shadows.h"
#include "support/engine_fixture.h"
#include "support/threads_support.h"
#if VELUM_TEST_EGL
#include "render/scanline/gl_peer.h"
#endif

namespace {

constexpr KtInt32 kRes = 512;

// A face fully stored: columns below `edge` hold depth 1, the rest 1e20.
struct HalfBlocked {
  std::vector<KtFloat> depths = std::vector<KtFloat>(size_t(kRes) * kRes);
  KtShadowMap map{};
  explicit HalfBlocked(KtInt32 edge, KtInt32 kind = KI_SHADOW_MAP_SPOT) {
    for (KtInt32 y = 0; y < kRes; ++y)
      for (KtInt32 x = 0; x < kRes; ++x) depths[size_t(y) * kRes + size_t(x)] = x < edge ? 1.0f : 1e20f;
    map.kind = kind;
    map.valid = 1;
    map.resolution = map.requested_resolution = kRes;
    for (KiShadowMapRegion &r : map.regions) r = {depths.data(), 0, kRes - 1, 0, kRes - 1};
  }
};

using PcfTest = velum_test::WholeEngineTest;

// Behind a straight edge at distance B from a disk light of radius r, on a
// receiver at distance D, the penumbra is 2(D - B)r/B wide (similar
// triangles); the lit fraction ramps across it, so its 10 % and 90 % points
// lie 0.8 of that width apart.
TEST_F(PcfTest, ThePenumbraBehindAnEdgeHasTheWidthOfSimilarTriangles) {
  const double r = 0.5, B = 2, D = 4;
  HalfBlocked h(0, KI_SHADOW_MAP_AREA);
  // Face 5 (-z) stores the blocker, the half plane x < 0 at z = -B; the
  // receiver at z = -D casts no shadow, and the other faces saw nothing.
  for (KtInt32 y = 0; y < kRes; ++y)
    for (KtInt32 x = 0; x < kRes; ++x) {
      const double u = (y + 0.5) / kRes, w = (x + 0.5) / kRes;  // rows follow w, columns u
      const double dx = -(2 * w - 1), dy = -(2 * u - 1);           // the cell's direction with z = -1
      h.depths[size_t(x) * kRes + size_t(y)] = dx < 0 ? KtFloat(B * B * (dx * dx + dy * dy + 1)) : 1e20f;
    }
  for (int f = 0; f < 6; ++f)
    if (f != 5) h.map.regions[f] = {h.depths.data(), 0, 0, 0, 0};
  h.map.area = KtFloat(M_PI * r * r);
  h.map.single_primitive = 1;
  KiLightShadowMapSetSampling(&h.map, 0.001f, 16, 1, 0);
  const KtFloat n[3] = {0, 0, 1};
  double low = 0, high = 0;
  KtFloat last = 0;
  for (double x = -1.5; x <= 1.5; x += 0.005) {
    const KtFloat p[3] = {KtFloat(x), 0, KtFloat(-D)};
    const double d = std::sqrt(x * x + D * D);
    const KtFloat l[3] = {KtFloat(-x / d), 0, KtFloat(D / d)};
    KtFloat f = -1;
    ASSERT_EQ(KiLightPointToPointSoftShadow(&h.map, p, l, n, KtFloat(d), &f), 0u);
    if (last < 0.1f && f >= 0.1f) low = x;
    if (last < 0.9f && f >= 0.9f) high = x;
    last = f;
  }
  EXPECT_EQ(last, 1.0f) << "lit beyond the penumbra";
  const double width = 2 * (D - B) * r / B;
  EXPECT_NEAR(high - low, 0.8 * width, 0.15 * width) << low << " " << high;
  EXPECT_NEAR(0.5 * (high + low), 0.0, 0.1 * width) << "centred on the edge's projection";
}

// The jitter values are the simple random sequence from its start, read
// cyclically; a thread's context reads on from its own index, leaving the
// first thread's where it was.
TEST_F(PcfTest, EachThreadReadsTheJitterTableWithItsOwnIndex) {
  KiSimpleRandomFloatReset();
  std::vector<KtFloat> sequence(512);
  for (KtFloat &v : sequence) v = KiSimpleRandomFloat();
  std::vector<KtFloat> mine;
  for (int i = 0; i < 3; ++i) mine.push_back(kv_si_next_jitter(static_cast<KtShadingModuleContext *>(nullptr)));
  // Where this thread's index stood: find the three in the sequence.
  size_t at = 0;
  while (at < 512 && !(sequence[at] == mine[0] && sequence[(at + 1) % 512] == mine[1])) ++at;
  ASSERT_LT(at, 512u);
  EXPECT_EQ(sequence[(at + 2) % 512], mine[2]);
  std::vector<KtFloat> theirs;
  velum_test::OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);  // as a render worker starts
    for (int i = 0; i < 600; ++i) theirs.push_back(kv_si_next_jitter(static_cast<KtShadingModuleContext *>(nullptr)));
    KiContextDestroy();
  });
  ASSERT_EQ(theirs.size(), 600u);
  for (size_t i = 1; i < theirs.size(); ++i) {
    size_t k = 0;
    while (k < 512 && sequence[k] != theirs[i - 1]) ++k;
    ASSERT_LT(k, 512u) << i << " " << theirs[i - 1];
    if (std::count(sequence.begin(), sequence.end(), theirs[i - 1]) == 1) {
      EXPECT_EQ(theirs[i], sequence[(k + 1) % 512]) << "cyclic at " << i;
    }
  }
  EXPECT_EQ(kv_si_next_jitter(static_cast<KtShadingModuleContext *>(nullptr)), sequence[(at + 3) % 512]) << "the other thread left this index alone";
}

#if VELUM_TEST_EGL
// The face a direction falls on and its face cell, against llvmpipe
// sampling a cube map whose texels hold their own column, row and face.
// OpenGL's faces (the major axis, s and t from its cube-map table) match
// ours after an axis remap per face, read off the two tables: (s, t) is
// (w, u), (1 - w, 1 - u), (u, 1 - w), (1 - u, w), (1 - w, 1 - u), (w, u)
// on faces +x, -x, +y, -y, +z, -z. Directions near face edges and texel
// boundaries are left aside.
TEST_F(PcfTest, CubeFacesAndCoordinatesAgreeWithMesa) {
  constexpr int kSide = 100, kTexels = 64;
  scanline_test::GlPeer gl(kSide, kSide);
  VELUM_REQUIRE_GL_CONTEXT();
  ASSERT_TRUE(gl.ok());
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
  std::vector<unsigned char> texels(size_t(kTexels) * kTexels * 3);
  for (int f = 0; f < 6; ++f) {
    for (int t = 0; t < kTexels; ++t)
      for (int s = 0; s < kTexels; ++s) {
        unsigned char *p = &texels[(size_t(t) * kTexels + size_t(s)) * 3];
        p[0] = static_cast<unsigned char>(s * 4), p[1] = static_cast<unsigned char>(t * 4);
        p[2] = static_cast<unsigned char>(f * 40 + 20);
      }
    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(f), 0, GL_RGB8, kTexels, kTexels, 0, GL_RGB,
                 GL_UNSIGNED_BYTE, texels.data());
  }
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  std::mt19937 random(83);
  std::normal_distribution<double> normal;
  std::vector<std::array<double, 3>> directions(size_t(kSide) * kSide);
  for (auto &v : directions)
    for (double &c : v) c = normal(random);
  const std::vector<unsigned char> pixels = gl.SampleCube(directions);
  glDeleteTextures(1, &texture);
  int compared = 0, wrong = 0;
  for (size_t i = 0; i < directions.size(); ++i) {
    const double *v = directions[i].data();
    double a[3] = {std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])};
    std::sort(a, a + 3);
    if (a[1] > 0.99 * a[2]) continue;  // near an edge between faces
    KtFloat u = 0, w = 0;
    const KtInt32 face = kv_si_shadow_face_uv(v, &u, &w);
    const double st[6][2] = {{w, u}, {1 - w, 1 - u}, {u, 1 - w}, {1 - u, w}, {1 - w, 1 - u}, {w, u}};
    const double s = st[face][0] * kTexels, t = st[face][1] * kTexels;
    auto near_boundary = [](double x) { return std::fabs(x - std::round(x)) < 0.02; };
    if (near_boundary(s) || near_boundary(t)) continue;
    ++compared;
    const unsigned char *p = &pixels[i * 3];
    if (p[2] != face * 40 + 20 || p[0] != int(s) * 4 || p[1] != int(t) * 4) {
      if (++wrong <= 3)
        ADD_FAILURE() << "(" << v[0] << ", " << v[1] << ", " << v[2] << "): face " << face << " texel " << int(s) << ", "
                      << int(t) << "; GL gave " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    }
  }
  EXPECT_GT(compared, 9000);
  EXPECT_EQ(wrong, 0) << "of " << compared;
}
#endif

// A 512 map with size factor 1: radius 2 cells, a 4 x 4 grid for 2-4
// samples; 4 to 16 samples give that many per axis, more give 16.
TEST_F(PcfTest, SamplingSetUpSizesTheGrid) {
  HalfBlocked h(0);
  const struct {
    KtInt32 samples, columns;
  } cases[] = {{2, 4}, {3, 4}, {4, 4}, {9, 9}, {16, 16}, {40, 16}, {-3, 16}, {1, 1}, {0, 1}};
  for (const auto &c : cases) {
    ASSERT_EQ(KiLightShadowMapSetSampling(&h.map, 0.01f, c.samples, 1, 0), 0u);
    EXPECT_EQ(h.map.sample_columns, c.columns) << c.samples;
    EXPECT_EQ(h.map.sample_rows, c.columns) << c.samples;
    EXPECT_FLOAT_EQ(h.map.filter_radius[0], 2.0f);
  }
  KiLightShadowMapSetSampling(&h.map, 0, 4, 1, 1.5f);
  EXPECT_EQ(h.map.tolerance_factor, 0.0f) << "a tolerance of 1 or more compares depth 0";
}

// The 4 x 4 footprint centred on the edge covers two blocked columns of
// four; moved one cell right, one of four.
TEST_F(PcfTest, AHalfBlockedFootprintGivesTheBlockedFraction) {
  const KtInt32 edge = 200;
  HalfBlocked h(edge);
  KiLightShadowMapSetSampling(&h.map, 0, 4, 1, 0);
  const KtDouble w = 0.5;
  EXPECT_FLOAT_EQ(KiLightSampleShadow(KtDouble(edge) / kRes, w, 5.0, &h.map, &h.map.regions[0]), 0.5f);
  EXPECT_FLOAT_EQ(KiLightSampleShadow(KtDouble(edge + 1) / kRes, w, 5.0, &h.map, &h.map.regions[0]), 0.75f);
  EXPECT_FLOAT_EQ(KiLightSampleShadow(KtDouble(edge - 2) / kRes, w, 5.0, &h.map, &h.map.regions[0]), 0.0f);
  EXPECT_FLOAT_EQ(KiLightSampleShadow(KtDouble(edge) / kRes, w, 0.5, &h.map, &h.map.regions[0]), 1.0f)
      << "nearer than the blocker";
  const KtDouble nan = std::nan("");
  EXPECT_FLOAT_EQ(KiLightSampleShadow(KtDouble(edge) / kRes, w, nan, &h.map, &h.map.regions[0]), 1.0f);
}

// Degenerate area lights: no emitter area, a blocker at the light's
// centre, a size factor beyond any grid: finite factors in [0, 1].
TEST_F(PcfTest, TheAreaPenumbraStaysFiniteForDegenerateCases) {
  const KtFloat n[3] = {0, 0, 1}, l[3] = {0, 0, 1};
  const KtFloat point[3] = {0.01f, 0.02f, -3};  // below the light, seen on face 5
  struct Case {
    KtFloat area, blocker, size_factor;
  } cases[] = {{0, 1, 1}, {-1, 1, 1}, {1, 0, 1}, {1, 1e-9f, 1}, {1, 1, 1e30f}, {1, 1, INFINITY}, {1e30f, 1, 1}};
  for (const Case &c : cases) {
    HalfBlocked h(kRes, KI_SHADOW_MAP_AREA);
    for (KtFloat &d : h.depths) d = c.blocker * c.blocker;
    h.map.area = c.area;
    h.map.single_primitive = 1;
    KiLightShadowMapSetSampling(&h.map, 0.0f, 4, c.size_factor, 0);
    KtFloat factor = -1;
    ASSERT_EQ(KiLightPointToPointSoftShadow(&h.map, point, l, n, 3, &factor), 0u);
    EXPECT_TRUE(std::isfinite(factor)) << c.area << " " << c.blocker << " " << c.size_factor;
    EXPECT_GE(factor, 0.0f);
    EXPECT_LE(factor, 1.0f);
  }
}

// What the region sampling answers, by a plain walk of the stated rules:
// the empty face and the far rectangle from their area, otherwise every
// grid sample with its own jitter value, cell by cell.
struct Sampled {
  KtInt32 occluded, total;
  KtStatus status;
  KtNat32 jitter;  // the index after
};
KvSiShadowRect PlainRect(KtDouble u, KtDouble w, const KtShadowMap &m) {
  const KtDouble X = u * m.resolution, Y = w * m.resolution, rx = m.filter_radius[0], ry = m.filter_radius[1];
  KvSiShadowRect r{KtInt32(X - rx), KtInt32(X + rx), KtInt32(Y - ry), KtInt32(Y + ry), false};
  if (X + rx > r.x1 || r.x1 <= r.x0) ++r.x1;
  if (Y + ry > r.y1 || r.y1 <= r.y0) ++r.y1;
  return r;
}
Sampled PlainGrid(const KvSiShadowRect &rect, KtDouble X, KtDouble Y, KtDouble depth, const KtShadowMap &m,
                  const KiShadowMapRegion &g, const KtFloat *table, KtNat32 next);
Sampled PlainWalk(KtDouble u, KtDouble w, KtDouble depth, const KtShadowMap &m, const KiShadowMapRegion &g,
                  const KtFloat *table, KtNat32 next) {
  const KvSiShadowRect rect = PlainRect(u, w, m);
  const KtInt32 R = m.resolution, nx = m.sample_columns, ny = m.sample_rows;
  const KtDouble rx = m.filter_radius[0], ry = m.filter_radius[1];
  const KtInt32 by_area =
      KtInt32(KtDouble(nx) * ny * (KtDouble(rect.y1 - rect.y0) * (rect.x1 - rect.x0)) / (4.0 * rx * ry));
  if (!g.first_column && !g.last_column && !g.first_row && !g.last_row) return {0, by_area, 2, next};
  const KtInt32 wx = KtInt32(m.half_step[0]), wy = KtInt32(m.half_step[1]);
  if (rect.x1 < g.first_column - wx || rect.x0 > g.last_column + wx || rect.y1 < g.first_row - wy ||
      rect.y0 > g.last_row + wy) {
    if (rect.x0 >= R || rect.x1 <= 0 || rect.y0 >= R || rect.y1 <= 0) return {0, by_area, 2, next};
    if (rect.x0 < 0 || rect.x1 >= R || rect.y0 < 0 || rect.y1 >= R) return {0, by_area, 3, next};
    return {0, by_area, 1, next};
  }
  return PlainGrid(rect, u * R, w * R, depth, m, g, table, next);
}
Sampled PlainGrid(const KvSiShadowRect &rect, KtDouble X, KtDouble Y, KtDouble depth, const KtShadowMap &m,
                  const KiShadowMapRegion &g, const KtFloat *table, KtNat32 next) {
  const KtInt32 R = m.resolution, nx = m.sample_columns, ny = m.sample_rows;
  const KtDouble rx = m.filter_radius[0], ry = m.filter_radius[1], hx = m.half_step[0], hy = m.half_step[1];
  Sampled s{0, 0, 1, next};
  for (KtInt32 i = 0; i < nx; ++i)
    for (KtInt32 k = 0; k < ny; ++k) {
      const KtDouble j = table[s.jitter];
      s.jitter = (s.jitter + 1) % 512;
      const KtDouble x = X - rx + hx + i * KtDouble(m.step[0]), y = Y - ry + hy + k * KtDouble(m.step[1]);
      const KtInt32 cx = KtInt32(std::trunc(j * hx + x)), cy = KtInt32(std::trunc(j * hy + y));
      if (cx < rect.x0 || cx > rect.x1 || cy < rect.y0 || cy > rect.y1) continue;
      if (cx >= g.first_column && cx <= g.last_column && cy >= g.first_row && cy <= g.last_row) {
        ++s.total;
        const size_t width = size_t(g.last_column - g.first_column + 1);
        s.occluded += depth > g.depths[size_t(cy - g.first_row) * width + size_t(cx - g.first_column)];
      } else if (cx < 0 || cy < 0 || cx >= R || cy >= R) {
        s.status = 3;
        if (!(m.sampling_flags & KI_SHADOW_SAMPLE_ON_MAP_ONLY)) ++s.total;
      } else {
        ++s.total;
      }
    }
  if (!(m.sampling_flags & KI_SHADOW_SAMPLE_ON_MAP_ONLY)) s.total = nx * ny;
  return s;
}

// Grids from 1 x 1 to 16 x 16 and wide footprints, over a face stored in
// part (with NaN cells) and one that saw nothing, at points inside,
// across the stored edge and off the map: the lit fraction and the
// thread's jitter index are what the plain walk gives; the region sampler
// over rectangles as the filter makes them and as cube neighbours cut
// them gives its occluded and counted samples and status.
TEST_F(PcfTest, TheSamplerGivesWhatAPlainWalkOfItsGridGives) {
  auto *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->random_table, nullptr);
  constexpr KtInt32 kFirstColumn = 60, kLastColumn = 430, kFirstRow = 40, kLastRow = 470;
  std::vector<KtFloat> stored(size_t(kLastColumn - kFirstColumn + 1) * size_t(kLastRow - kFirstRow + 1));
  std::mt19937 random(1201);
  std::uniform_real_distribution<float> depth(1, 3);
  for (KtFloat &d : stored) d = depth(random);
  for (size_t i = 0; i < stored.size(); i += 97) stored[i] = std::nanf("");
  KtShadowMap map{};
  map.kind = KI_SHADOW_MAP_SPOT;
  map.valid = 1;
  map.resolution = map.requested_resolution = kRes;
  map.regions[0] = {stored.data(), kFirstColumn, kLastColumn, kFirstRow, kLastRow};
  map.regions[1] = {stored.data(), 0, 0, 0, 0};  // saw nothing
  const struct {
    KtInt32 samples;
    KtFloat size_factor;
  } settings[] = {{1, 1}, {1, 3}, {2, 1}, {3, 2}, {4, 1}, {4, 2.5f}, {5, 1}, {8, 1}, {9, 4}, {16, 1}, {16, 7}, {2, 40}};
  std::uniform_real_distribution<double> at(-0.05, 1.05), compared(0.5, 3.5), cut(0, 1);
  int grids = 0;
  for (const auto &setting : settings)
    for (KtNat32 flags : {0u, KtNat32(KI_SHADOW_SAMPLE_ON_MAP_ONLY)}) {
      KiLightShadowMapSetSampling(&map, 0, setting.samples, setting.size_factor, 0);
      map.sampling_flags = flags;
      SCOPED_TRACE(::testing::Message() << map.sample_columns << " x " << map.sample_rows << ", factor "
                                        << setting.size_factor << ", flags " << flags);
      for (int n = 0; n < 400; ++n) {
        const KtDouble u = at(random), w = at(random), d = compared(random);
        const KiShadowMapRegion &region = map.regions[n % 50 == 7 ? 1 : 0];
        KtNat32 before = c->shadow_jitter;
        const Sampled whole = PlainWalk(u, w, d, map, region, c->random_table, before);
        const KtFloat lit = whole.total > 0 ? KtFloat(1.0 - KtDouble(whole.occluded) / whole.total) : 1.0f;
        ASSERT_EQ(KiLightSampleShadow(u, w, d, &map, &region), lit) << u << ", " << w;
        ASSERT_EQ(c->shadow_jitter, whole.jitter) << u << ", " << w;
        KvSiShadowRect rect = PlainRect(u, w, map);
        if (n % 2) {  // a cube neighbour's share: part of the footprint only
          rect.x0 += KtInt32(cut(random) * (rect.x1 - rect.x0));
          rect.y1 -= KtInt32(cut(random) * (rect.y1 - rect.y0));
        }
        before = c->shadow_jitter;
        const KtDouble X = u * kRes, Y = w * kRes;
        const Sampled want = PlainGrid(rect, X, Y, d, map, map.regions[0], c->random_table, before);
        KtInt32 occluded = -1, total = -1;
        const KtStatus status = kv_si_sample_shadow_region(&rect, X, Y, d, &map, &map.regions[0], &occluded, &total);
        ASSERT_EQ(occluded, want.occluded) << u << ", " << w;
        ASSERT_EQ(total, want.total) << u << ", " << w;
        ASSERT_EQ(status, want.status) << u << ", " << w;
        ASSERT_EQ(c->shadow_jitter, want.jitter) << u << ", " << w;
        grids += want.jitter != before;
      }
    }
  EXPECT_GT(grids, 8000) << "most rectangles reach the stored depths";
}

}  // namespace
