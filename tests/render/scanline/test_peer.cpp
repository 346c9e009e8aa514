// The flat scan converter against Mesa's llvmpipe on the same 1000 random
// screen triangles at 256 x 256: covered pixels agree except where a
// pixel centre lies within a fixed-point step of an edge, where the two
// rules (centres on edges included here, GL's top-left rule there) and the
// two snaps of corners to 1/256 pixel may decide apart.
#include <algorithm>
#include <cmath>
#include <random>

#include "render/scanline/scene_fixture.h"

#if VELUM_TEST_EGL
#include "render/scanline/gl_peer.h"
#endif

namespace {

#if VELUM_TEST_EGL

using scanline_test::Mesh;
using scanline_test::ScreenTriangle;

constexpr int kSize = 256;

std::vector<ScreenTriangle> RandomTriangles(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> centre(0, kSize), offset(-24, 24), depth(-0.9f, 0.9f);
  std::vector<ScreenTriangle> tris(count);
  for (ScreenTriangle &t : tris) {
    const float cx = centre(random), cy = centre(random);
    for (int k = 0; k < 3; ++k) {
      t.x[k] = std::clamp(cx + offset(random), 0.0f, float(kSize));
      t.y[k] = std::clamp(cy + offset(random), 0.0f, float(kSize));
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
  void SetUp() override {
    SceneTest::SetUp();
    Sky({0, 0, 1});
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    Camera(kSize, kSize, from, to, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
    KtMatrix m{};  // the screen is the pixel grid; depth 0.5 + z / 64
    m[0] = 1.0 / kSize, m[5] = 1.0 / kSize, m[10] = 1.0 / 64, m[14] = 0.5, m[15] = 1;
    ASSERT_EQ(KiViewSetMatrices(view_, m, nullptr), 0u);
    ASSERT_EQ(KiViewSet(view_), 0u);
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
  scanline_test::GlPeer gl(kSize, kSize);
  if (!gl.ok()) GTEST_SKIP() << "no headless EGL context here";
  const std::vector<ScreenTriangle> tris = RandomTriangles(1000, 81);
  const float clear[3] = {0, 0, 1};
  gl.Draw(tris, clear);
  const std::vector<unsigned char> theirs = gl.Read();
  Engine(tris);
  ASSERT_EQ(KiExecute(KI_EXECUTE_STANDARD_RENDERER_FLAT), 0u);
  int covered = 0, apart = 0, unexplained = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const bool ours = Pixel(x, y)[2] < 0.5f, gls = theirs[(size_t(y) * kSize + x) * 3 + 2] < 128;
      covered += ours;
      if (ours == gls) continue;
      ++apart;
      double nearest = 1e9;
      for (const ScreenTriangle &t : tris)
        for (int k = 0; k < 3; ++k)
          nearest = std::min(nearest, ToSegment(x + 0.5, y + 0.5, t.x[k], t.y[k], t.x[(k + 1) % 3], t.y[(k + 1) % 3]));
      if (nearest > 2.0 / 256) ++unexplained;
    }
  EXPECT_GT(covered, kSize * kSize / 4) << gl.renderer();
  EXPECT_LT(covered, kSize * kSize) << "some background remains";
  EXPECT_EQ(unexplained, 0) << apart << " pixels apart";
}

#endif

}  // namespace
