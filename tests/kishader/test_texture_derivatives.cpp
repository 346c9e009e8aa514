// Texture-coordinate derivatives against the linear map of each triangle
// solved another way (Gaussian elimination in long double, then the point
// one texture unit on in the normal's plane; the results are floats, so
// within a few float roundings): random triangles through the vertex
// wrapper, the nudge of a triangle through the origin and the plane that
// also holds (1, 1, 1); polygons by their base triangle: the quad, t
// reversed (flip), collinear first corners, constant coordinates and
// coinciding corners; strips walking their ring.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kishader/rays_fixture.h"
#include "kishader/texture/texture_derivatives.h"
#include "ki/geometry.h"
#include "ki/shading_bump.h"
#include "ki/status.h"

namespace {

using LD = long double;
using V = std::array<LD, 3>;

V Sub(const V &a, const V &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V Cross(const V &a, const V &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
LD Length(const V &a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// m x = r by Gaussian elimination with partial pivoting.
V Solve(LD m[3][3], V r) {
  for (int c = 0; c < 3; ++c) {
    int pivot = c;
    for (int i = c + 1; i < 3; ++i)
      if (std::fabs(m[i][c]) > std::fabs(m[pivot][c])) pivot = i;
    std::swap(m[c], m[pivot]);
    std::swap(r[c], r[pivot]);
    for (int i = c + 1; i < 3; ++i) {
      const LD f = m[i][c] / m[c][c];
      for (int k = c; k < 3; ++k) m[i][k] -= f * m[c][k];
      r[i] -= f * r[c];
    }
  }
  V x{};
  for (int i = 2; i >= 0; --i) {
    LD v = r[i];
    for (int k = i + 1; k < 3; ++k) v -= m[i][k] * x[k];
    x[i] = v / m[i][i];
  }
  return x;
}

// dX/ds and dX/dt from the first corner, in the plane of the normal n
// through it: the linear map s = a . X, t = b . X of the three corners,
// then the point one unit of s (or t) on.
void Oracle(const V p[3], const LD st[3][2], const V &n, V *u, V *v) {
  LD m[3][3];
  const auto rows = [&] {
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) m[i][k] = p[i][k];
  };
  rows();
  const V a = Solve(m, {st[0][0], st[1][0], st[2][0]});
  rows();
  const V b = Solve(m, {st[0][1], st[1][1], st[2][1]});
  const LD d = n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2];
  for (int i = 0; i < 2; ++i) {
    LD q[3][3];
    for (int k = 0; k < 3; ++k) q[0][k] = a[k], q[1][k] = b[k], q[2][k] = n[k];
    const V x = Solve(q, i == 0 ? V{st[0][0] + 1, st[0][1], d} : V{st[0][0], st[0][1] + 1, d});
    (i == 0 ? *u : *v) = Sub(x, p[0]);
  }
}

struct Rng {
  uint64_t x = 99;
  double Next() { return double((x = (0x5DEECE66Dull * x + 0xB) & ((1ull << 48) - 1)) >> 16) / 4294967296.0; }
};

void ExpectFrame(const KtFloat *got, const V &want, LD length, KtFloat got_length, const char *what) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], double(want[k] / length), 3e-7) << what << " " << k;
  EXPECT_NEAR(got_length, double(length), 3e-7 * double(length)) << what;
}

using TextureDerivativeTest = kishader_test::RaysTest;

TEST_F(TextureDerivativeTest, RandomTrianglesFollowTheirAffineMap) {
  Rng r;
  int checked = 0;
  for (int i = 0; i < 1000; ++i) {
    KtFloat corners[9], st[6], normal[3], footprint[2] = {-1, -1}, derivatives[6];
    V p[3];
    LD tc[3][2];
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) corners[3 * j + k] = KtFloat(20 * r.Next() - 10), p[j][k] = corners[3 * j + k];
      for (int k = 0; k < 2; ++k) st[2 * j + k] = KtFloat(4 * r.Next() - 2), tc[j][k] = st[2 * j + k];
    }
    const V n = Cross(Sub(p[1], p[0]), Sub(p[2], p[0]));
    const LD nl = Length(n), det = (tc[1][0] - tc[0][0]) * (tc[2][1] - tc[0][1]) - (tc[1][1] - tc[0][1]) * (tc[2][0] - tc[0][0]);
    if (nl < 1e-2 || std::fabs(double(det)) < 1e-2) continue;  // ill-conditioned: the floats decide
    V nf;
    for (int k = 0; k < 3; ++k) normal[k] = KtFloat(n[k] / nl), nf[k] = normal[k];
    ASSERT_EQ(KvShadingVerticesEvaluateTextureDerivatives(corners, normal, st, footprint, derivatives), 0u) << i;
    V u, v;
    Oracle(p, tc, nf, &u, &v);
    const LD lu = Length(u), lv = Length(v);
    ExpectFrame(derivatives, u, lu, footprint[0], "dPds");
    ExpectFrame(derivatives + 3, v, lv, footprint[1], "dPdt");
    ++checked;
  }
  EXPECT_GT(checked, 800);
}

// A triangle in a plane through the origin is moved by (1, 1, 1), in the
// caller's points too; one whose plane also holds (1, 1, 1) (x = y) is
// solved relative to its first corner and still gives the right frame.
TEST_F(TextureDerivativeTest, PlanesThroughTheOriginAreMovedOffIt) {
  const KtDouble texture[3][3] = {{0, 0, 1}, {2, 0, 1}, {0, 4, 1}};
  KtDouble points[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, m[3][3];
  ASSERT_EQ(kv_si_find_world_to_texture_transform(points, texture, m), 0u);
  EXPECT_EQ(points[0][0], 1.0);
  EXPECT_EQ(points[2][2], 1.0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(m[0][0] * points[i][0] + m[0][1] * points[i][1] + m[0][2] * points[i][2], texture[i][0], 1e-12);
    EXPECT_NEAR(m[1][0] * points[i][0] + m[1][1] * points[i][1] + m[1][2] * points[i][2], texture[i][1], 1e-12);
  }
  // x = y: corners (0,0,0), (1,1,0), (0,0,1); s along the first edge, t up.
  const KtFloat corners[9] = {0, 0, 0, 1, 1, 0, 0, 0, 1}, st[6] = {0, 0, 1, 0, 0, 2};
  const KtFloat normal[3] = {KtFloat(1 / std::sqrt(2.0)), KtFloat(-1 / std::sqrt(2.0)), 0};
  KtFloat footprint[2] = {-1, -1}, d[6] = {};
  ASSERT_EQ(KvShadingVerticesEvaluateTextureDerivatives(corners, normal, st, footprint, d), 0u);
  EXPECT_NEAR(d[0], 1 / std::sqrt(2.0), 1e-6);
  EXPECT_NEAR(d[1], 1 / std::sqrt(2.0), 1e-6);
  EXPECT_NEAR(d[5], 1.0, 1e-6);
  EXPECT_NEAR(footprint[0], std::sqrt(2.0), 1e-6);
  EXPECT_NEAR(footprint[1], 0.5, 1e-6);
  // Coinciding corners: degenerate, nothing written.
  const KtFloat same[9] = {1, 2, 3, 1, 2, 3, 1, 2, 3};
  KtFloat untouched[6] = {-5, -5, -5, -5, -5, -5};
  EXPECT_EQ(KvShadingVerticesEvaluateTextureDerivatives(same, normal, st, footprint, untouched),
            KI_STATUS_DEGENERATE);
  EXPECT_EQ(untouched[0], -5.0f);
}

struct PolygonCase {
  const char *what;
  std::vector<std::vector<float>> world;
  std::vector<float> st;
  KtStatus status;
  std::array<float, 3> dPds, dPdt;
  float ds, dt;
  KtNat32 flip;
};

const float kR13 = std::sqrt(13.0f);

// Quads in z = 0 with the normal along +z.
TEST_F(TextureDerivativeTest, PolygonsTakeTheirBaseTriangle) {
  const std::vector<std::vector<float>> quad = {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}};
  const PolygonCase cases[] = {
      {"s along x, t along y", quad, {0, 0, 1, 0, 1, 1, 0, 1}, 0, {1, 0, 0}, {0, 1, 0}, 2, 3, 0},
      {"t reversed", quad, {0, 1, 1, 1, 1, 0, 0, 0}, 0, {1, 0, 0}, {0, -1, 0}, 2, 3, 1},
      {"collinear first corners: the fourth replaces the third",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 3, 0}},
       {0, 0, 0.5f, 0, 1, 0, 1, 1},
       0, {1, 0, 0}, {0, 1, 0}, 2, 3, 0},
      // One coordinate constant: the other from the shorter edge out of
      // corner 0 along which it changes (here the diagonal to corner 2, or
      // the first side), the constant one across it in the surface.
      {"s constant", quad, {0.5f, 0, 0.5f, 0, 0.5f, 1, 0.5f, 1}, 0, {3 / kR13, -2 / kR13, 0}, {2 / kR13, 3 / kR13, 0},
       1e6f, kR13, 0},
      {"t constant", quad, {0, 0.5f, 1, 0.5f, 1, 0.5f, 0, 0.5f}, 0, {1, 0, 0}, {0, -1, 0}, 2, 1e6f, 0},
      {"both constant", quad, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 0, {1, 0, 0}, {0, -1, 0}, 1e6f, 1e6f, 0},
      // Corners 0 and 1 share (0, 0): the perpendicular from corner 2 onto
      // their side, 3 long for one unit of t (|ds| = |dt| picks t).
      {"two corners share (s, t): the pair's perpendicular", quad, {0, 0, 0, 0, 1, 1, 0, 1}, 0, {-1, 0, 0}, {0, 1, 0},
       1e6f, 3, 1},
  };
  for (const PolygonCase &c : cases) {
    SCOPED_TRACE(c.what);
    KtPrim p = Polygon(c.world, {{KI_PROP_VERT_TEXTURE, c.st}});
    const KtFloat normal[3] = {0, 0, 1};
    KtFloat dPds[3] = {}, dPdt[3] = {}, ds = -1, dt = -1;
    KtNat32 flip = 7;
    ASSERT_EQ(kv_si_polygon_calculate_texture_derivatives(p, FirstPolygon(p), normal, dPds, dPdt, &ds, &dt, &flip),
              c.status);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(dPds[k], c.dPds[k], 1e-6) << k;
      EXPECT_NEAR(dPdt[k], c.dPdt[k], 1e-6) << k;
    }
    EXPECT_NEAR(ds, c.ds, 1e-5);
    EXPECT_NEAR(dt, c.dt, 1e-5);
    if (c.ds < 1e6f && c.dt < 1e6f) {
      EXPECT_EQ(flip, c.flip);
    }
  }
  // No texture coordinates in the layout, or no polygon: degenerate.
  KtPrim bare = Polygon(quad);
  const KtFloat normal[3] = {0, 0, 1};
  KtFloat a[3], b[3], ds, dt;
  KtNat32 flip;
  EXPECT_EQ(kv_si_polygon_calculate_texture_derivatives(bare, FirstPolygon(bare), normal, a, b, &ds, &dt, &flip),
            KI_STATUS_DEGENERATE);
  EXPECT_EQ(kv_si_polygon_calculate_texture_derivatives(bare, nullptr, normal, a, b, &ds, &dt, &flip),
            KI_STATUS_DEGENERATE);
  KtDouble m[3][3];
  KtPrim flat = Polygon(quad, {{KI_PROP_VERT_TEXTURE, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}}});
  EXPECT_EQ(kv_si_polygon_world_to_texture_transform(flat, FirstPolygon(flat), nullptr, m), KI_STATUS_DEGENERATE);
}

// A vertex record: a word before the world point, another between it and
// (s, t), so the offsets matter.
struct Vertex {
  KtFloat pad;
  KtFloat world[3];
  KtFloat gap;
  KtFloat st[2];
};
constexpr KtInt32 kWorld = offsetof(Vertex, world), kTexture = offsetof(Vertex, st);

TEST_F(TextureDerivativeTest, StripsWalkTheirRingForThreeCorners) {
  std::array<Vertex, 4> vertices{};
  std::array<_KtVref, 4> ring{};
  // s = x / 2 and t = y / 4 over every corner.
  const float xy[4][2] = {{0, 0}, {2, 0}, {0, 4}, {2, 4}};
  for (int i = 0; i < 4; ++i) {
    vertices[i] = {-1, {xy[i][0], xy[i][1], 0}, -1, {xy[i][0] / 2, xy[i][1] / 4}};
    ring[i].vertex = reinterpret_cast<KtVert>(&vertices[i]);
    ring[i].next = &ring[(i + 1) % 4];
  }
  const KtFloat normal[3] = {0, 0, 1};
  for (int from : {0, 1}) {
    KtFloat footprint[2] = {-5, -5}, d[6] = {};
    KtNat32 complete = 7;
    ASSERT_EQ(KvShadingTriStripEvaluateTextureDerivatives(&ring[0], normal, kWorld, kTexture, &ring[from], footprint,
                                                          d, &complete),
              0u);
    EXPECT_EQ(complete, 1u);
    EXPECT_NEAR(d[0], 1, 1e-6);
    EXPECT_NEAR(d[4], 1, 1e-6);
    EXPECT_NEAR(footprint[0], 2, 1e-6);
    EXPECT_NEAR(footprint[1], 4, 1e-6);
  }
  KtFloat footprint[2] = {-5, -5}, d[6] = {-5, -5, -5, -5, -5, -5};
  KtNat32 complete = 7;
  EXPECT_EQ(KvShadingTriStripEvaluateTextureDerivatives(&ring[0], normal, kWorld, kTexture, &ring[2], footprint, d,
                                                        &complete),
            0u);
  EXPECT_EQ(complete, 0u) << "the start met after two corners";
  EXPECT_EQ(d[0], -5.0f);
  EXPECT_EQ(KvShadingTriStripEvaluateTextureDerivatives(&ring[0], normal, -1, kTexture, &ring[0], footprint, d,
                                                        &complete),
            KI_STATUS_BAD_ARGUMENT);
  ring[2].vertex = nullptr;
  EXPECT_EQ(KvShadingTriStripEvaluateTextureDerivatives(&ring[0], normal, kWorld, kTexture, &ring[0], footprint, d,
                                                        &complete),
            KI_STATUS_BAD_ARGUMENT);
}

}  // namespace
