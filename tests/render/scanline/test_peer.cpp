// The flat scan converter against Mesa's llvmpipe on the same 1000 random
// screen triangles at 256 x 256: covered pixels agree except where a
// pixel centre lies within a fixed-point step of an edge, where the two
// rules (centres on edges included here, GL's top-left rule there) and the
// two snaps of corners to 1/256 pixel may decide apart; and away from
// edges, the nearest triangle wins in both, the one the depths say.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <cstdlib>

#include "render/scanline/scene_fixture.h"

#if VELUM_TEST_EGL
#include "render/scanline/gl_peer.h"
#endif

namespace {

#if VELUM_TEST_EGL

using scanline_test::Mesh;
using scanline_test::ScreenTriangle;

constexpr int kPeerSize = 256;

std::vector<ScreenTriangle> RandomTriangles(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> centre(0, kPeerSize), offset(-24, 24), depth(-0.9f, 0.9f);
  std::vector<ScreenTriangle> tris(count);
  for (ScreenTriangle &t : tris) {
    const float cx = centre(random), cy = centre(random);
    for (int k = 0; k < 3; ++k) {
      t.x[k] = std::clamp(cx + offset(random), 0.0f, float(kPeerSize));
      t.y[k] = std::clamp(cy + offset(random), 0.0f, float(kPeerSize));
      t.colour[k] = {0, 0, 0};
    }
    t.z = depth(random);
  }
  return tris;
}

// Distance from (px, py) to the segment a-b.
double ToSegment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, l = dx * dx + dy * dy;
  const double t = l > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / l, 0.0, 1.0) : 0.0;
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

class PeerTest : public scanline_test::SceneTest {
 protected:
  // Far lights on both sides along z: whichever way a triangle turns, one
  // of them lights a normal n with cos = |n.z| and the other not at all.
  static void FarLights() {
    KtShader lights[2];
    for (int side = 0; side < 2; ++side) {
      lights[side] = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
      ASSERT_NE(lights[side], nullptr);
      KtData at{};
      at.type = KI_TYPE_POINT;
      at.value.f[0] = at.value.f[1] = kPeerSize / 2.0f, at.value.f[2] = side ? 1e6f : -1e6f;
      ASSERT_EQ(KiShaderSetArg(lights[side], "location", &at), 0u);
    }
    ASSERT_EQ(KiLightListSet(KiShaderListCreate(2, lights)), 0u);
  }
  void SetUp() override {
    SceneTest::SetUp();
    Sky({0, 0, 1});
    PixelGrid(kPeerSize);
  }
  // The triangles as one two-sided mesh of the engine.
  void Engine(const std::vector<ScreenTriangle> &tris) {
    Mesh mesh;
    for (const ScreenTriangle &t : tris) {
      const KtNat32 at = KtNat32(mesh.points.size());
      for (int k = 0; k < 3; ++k) mesh.points.push_back({t.x[k], t.y[k], t.z}), mesh.normals.push_back({0, 0, -1});
      mesh.Face({at, at + 1, at + 2});
    }
    KtPrim prim = mesh.Make();
    ASSERT_NE(prim, nullptr);
    ASSERT_EQ(KiPrimitiveSetSidedness(prim, 1), 0u);
    KtMaterial m = Material("matte", {0, 0, 0});
    ASSERT_EQ(KiPrimitiveSetMaterial(prim, m), 0u);
    KiMaterialDestroy(m);
    list_ = KiPrimitiveReferenceCreate(prim);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
};

TEST_F(PeerTest, FlatCoverageAgreesWithLlvmpipeAwayFromEdges) {
  scanline_test::GlPeer gl(kPeerSize, kPeerSize);
  VELUM_REQUIRE_GL_CONTEXT();
  ASSERT_TRUE(gl.ok());
  const std::vector<ScreenTriangle> tris = RandomTriangles(1000, 81);
  const float clear[3] = {0, 0, 1};
  gl.Draw(tris, clear);
  const std::vector<unsigned char> theirs = gl.Read();
  Engine(tris);
  ASSERT_EQ(KiExecute(KI_EXECUTE_STANDARD_RENDERER_FLAT), 0u);
  int covered = 0, apart = 0, unexplained = 0;
  for (int y = 0; y < kPeerSize; ++y)
    for (int x = 0; x < kPeerSize; ++x) {
      const bool ours = Pixel(x, y)[2] < 0.5f, gls = theirs[(size_t(y) * kPeerSize + x) * 3 + 2] < 128;
      covered += ours;
      if (ours == gls) continue;
      ++apart;
      double nearest = 1e9;
      for (const ScreenTriangle &t : tris)
        for (int k = 0; k < 3; ++k)
          nearest = std::min(nearest, ToSegment(x + 0.5, y + 0.5, t.x[k], t.y[k], t.x[(k + 1) % 3], t.y[(k + 1) % 3]));
      if (nearest > 2.0 / 256) ++unexplained;
    }
  EXPECT_GT(covered, kPeerSize * kPeerSize / 4) << gl.renderer();
  EXPECT_LT(covered, kPeerSize * kPeerSize) << "some background remains";
  EXPECT_EQ(unexplained, 0) << apart << " pixels apart";
}

// Each triangle its own colour, an index in 16 levels of red and green and
// 4 of blue (never the sky's blue), lit head-on from far away so that flat
// shading gives the colour itself.
std::array<float, 3> Code(int i) { return {(i % 16) / 15.0f, (i / 16 % 16) / 15.0f, (i / 256) / 15.0f}; }
int Decode(const unsigned char *rgb) {
  const auto level = [](unsigned char c) { return int(std::lround(c * 15 / 255.0)); };
  return level(rgb[0]) + 16 * level(rgb[1]) + 256 * level(rgb[2]);
}

bool Inside(const ScreenTriangle &t, double px, double py) {
  double sign = 0;
  for (int k = 0; k < 3; ++k) {
    const int j = (k + 1) % 3;
    const double e = (t.x[j] - t.x[k]) * (py - t.y[k]) - (t.y[j] - t.y[k]) * (px - t.x[k]);
    if (e != 0 && sign != 0 && (e > 0) != (sign > 0)) return false;
    if (e != 0) sign = e;
  }
  return sign != 0;
}

TEST_F(PeerTest, NearestWinnersAgreeWithLlvmpipeWhereDepthsDiffer) {
  scanline_test::GlPeer gl(kPeerSize, kPeerSize);
  VELUM_REQUIRE_GL_CONTEXT();
  ASSERT_TRUE(gl.ok());
  std::vector<ScreenTriangle> tris = RandomTriangles(1000, 83);
  for (size_t i = 0; i < tris.size(); ++i)
    for (auto &c : tris[i].colour) c = Code(int(i));
  const float clear[3] = {0, 0, 1};
  gl.Draw(tris, clear);
  const std::vector<unsigned char> theirs = gl.Read();
  for (size_t i = 0; i < tris.size(); ++i) {
    Mesh mesh;
    for (int k = 0; k < 3; ++k) mesh.points.push_back({tris[i].x[k], tris[i].y[k], tris[i].z}), mesh.normals.push_back({0, 0, 1});
    mesh.Face({0, 1, 2});
    KtPrim prim = mesh.Make();
    if (!prim) {  // its corners in a line (clamped to the picture): no area, nothing drawn by either
      ASSERT_EQ(std::fabs((tris[i].x[1] - tris[i].x[0]) * (tris[i].y[2] - tris[i].y[0]) -
                          (tris[i].y[1] - tris[i].y[0]) * (tris[i].x[2] - tris[i].x[0])), 0.0f) << i;
      continue;
    }
    ASSERT_EQ(KiPrimitiveSetSidedness(prim, 1), 0u);
    const auto c = Code(int(i));
    KtMaterial m = Material("matte", {c[0], c[1], c[2]});
    ASSERT_EQ(KiPrimitiveSetMaterial(prim, m), 0u);
    KiMaterialDestroy(m);
    list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(prim));
  }
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  FarLights();
  ASSERT_EQ(KiExecute(KI_EXECUTE_STANDARD_RENDERER_FLAT), 0u);
  // The covering triangles of each pixel centre by their depths, and
  // whether the centre lies near any triangle's edge.
  std::vector<double> nearest(kPeerSize * kPeerSize, 1e9), second(kPeerSize * kPeerSize, 1e9);
  std::vector<int> winner(kPeerSize * kPeerSize, -1);
  std::vector<bool> near_edge(kPeerSize * kPeerSize, false);
  for (size_t i = 0; i < tris.size(); ++i) {
    const ScreenTriangle &t = tris[i];
    const int x0 = std::max(0, int(std::min({t.x[0], t.x[1], t.x[2]})) - 1);
    const int x1 = std::min(kPeerSize - 1, int(std::max({t.x[0], t.x[1], t.x[2]})) + 1);
    const int y0 = std::max(0, int(std::min({t.y[0], t.y[1], t.y[2]})) - 1);
    const int y1 = std::min(kPeerSize - 1, int(std::max({t.y[0], t.y[1], t.y[2]})) + 1);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        const size_t at = size_t(y) * kPeerSize + x;
        for (int k = 0; k < 3; ++k)
          if (ToSegment(px, py, t.x[k], t.y[k], t.x[(k + 1) % 3], t.y[(k + 1) % 3]) < 2.0 / 256) near_edge[at] = true;
        if (!Inside(t, px, py)) continue;
        if (t.z < nearest[at]) second[at] = nearest[at], nearest[at] = t.z, winner[at] = int(i);
        else second[at] = std::min(second[at], double(t.z));
      }
  }
  int compared = 0, ours_wrong = 0, theirs_wrong = 0;
  for (int y = 0; y < kPeerSize; ++y)
    for (int x = 0; x < kPeerSize; ++x) {
      const size_t at = size_t(y) * kPeerSize + x;
      if (winner[at] < 0 || near_edge[at] || second[at] - nearest[at] < 1e-4) continue;
      ++compared;
      const KtNat8 *row = static_cast<const KtNat8 *>(image_->Data) + size_t(y) * image_->RowOffset;
      ours_wrong += Decode(row + 3 * x) != winner[at];
      theirs_wrong += Decode(&theirs[at * 3]) != winner[at];
    }
  EXPECT_GT(compared, kPeerSize * kPeerSize / 4) << gl.renderer();
  EXPECT_EQ(theirs_wrong, 0) << "the peer's winners against the depths";
  EXPECT_EQ(ours_wrong, 0) << "of " << compared << " pixels";
}

// Gouraud spans against GL's smooth shading, linear in the screen as GLSL's
// noperspective: each corner of 300 triangles gets its own normal, the
// engine lights the corners (|n.z| of the colour under the far lights) and
// interpolates; GL interpolates the same corner colours. Inside every
// triangle, clear of the others and of its edges, the two agree within
// 1/255.
TEST_F(PeerTest, GouraudAgreesWithLlvmpipesSmoothShadingWithinOneLevel) {
  scanline_test::GlPeer gl(kPeerSize, kPeerSize);
  VELUM_REQUIRE_GL_CONTEXT();
  ASSERT_TRUE(gl.ok());
  std::vector<ScreenTriangle> tris = RandomTriangles(300, 85);
  const std::array<float, 3> colour = {0.9f, 0.7f, 0.5f};
  std::mt19937 random(87);
  std::uniform_real_distribution<float> tilt(-1.2f, 1.2f);
  std::vector<std::array<std::array<float, 3>, 3>> normals(tris.size());
  for (size_t i = 0; i < tris.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      std::array<float, 3> n = {tilt(random), tilt(random), 1};
      const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (float &v : n) v /= l;
      normals[i][k] = n;
      for (int c = 0; c < 3; ++c) tris[i].colour[k][c] = colour[c] * n[2];
    }
  const float clear[3] = {0, 0, 1};
  gl.Draw(tris, clear);
  const std::vector<unsigned char> theirs = gl.Read();
  Mesh mesh;
  for (size_t i = 0; i < tris.size(); ++i) {
    const KtNat32 at = KtNat32(mesh.points.size());
    for (int k = 0; k < 3; ++k)
      mesh.points.push_back({tris[i].x[k], tris[i].y[k], tris[i].z}),
          mesh.normals.push_back({normals[i][k][0], normals[i][k][1], normals[i][k][2]});
    mesh.Face({at, at + 1, at + 2});
  }
  KtPrim prim = mesh.Make();
  ASSERT_NE(prim, nullptr);
  ASSERT_EQ(KiPrimitiveSetSidedness(prim, 1), 0u);
  KtMaterial m = Material("matte", {colour[0], colour[1], colour[2]});
  ASSERT_EQ(KiPrimitiveSetMaterial(prim, m), 0u);
  KiMaterialDestroy(m);
  list_ = KiPrimitiveReferenceCreate(prim);
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  FarLights();
  ASSERT_EQ(KiExecute(KI_EXECUTE_STANDARD_RENDERER_GOURAUD), 0u);
  // Pixel centres inside exactly one triangle and clear of every edge.
  std::vector<int> cover(kPeerSize * kPeerSize, 0);
  std::vector<bool> near_edge(kPeerSize * kPeerSize, false);
  for (const ScreenTriangle &t : tris) {
    const int x0 = std::max(0, int(std::min({t.x[0], t.x[1], t.x[2]})) - 1);
    const int x1 = std::min(kPeerSize - 1, int(std::max({t.x[0], t.x[1], t.x[2]})) + 1);
    const int y0 = std::max(0, int(std::min({t.y[0], t.y[1], t.y[2]})) - 1);
    const int y1 = std::min(kPeerSize - 1, int(std::max({t.y[0], t.y[1], t.y[2]})) + 1);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const size_t at = size_t(y) * kPeerSize + x;
        for (int k = 0; k < 3; ++k)
          if (ToSegment(x + 0.5, y + 0.5, t.x[k], t.y[k], t.x[(k + 1) % 3], t.y[(k + 1) % 3]) < 2.0 / 256)
            near_edge[at] = true;
        cover[at] += Inside(t, x + 0.5, y + 0.5);
      }
  }
  int compared = 0, apart = 0, worst = 0;
  for (int y = 0; y < kPeerSize; ++y)
    for (int x = 0; x < kPeerSize; ++x) {
      const size_t at = size_t(y) * kPeerSize + x;
      if (cover[at] != 1 || near_edge[at]) continue;
      ++compared;
      const KtNat8 *row = static_cast<const KtNat8 *>(image_->Data) + size_t(y) * image_->RowOffset;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int(row[3 * x + c]) - int(theirs[at * 3 + c]));
        worst = std::max(worst, d);
        apart += d > 1;
      }
    }
  EXPECT_GT(compared, kPeerSize * kPeerSize / 8) << gl.renderer();
  EXPECT_EQ(apart, 0) << "channels more than one level apart, the worst " << worst << ", of " << compared << " pixels";
}

#endif

}  // namespace
