// The preview modes: the nearest polygon at pixel centres against the
// standard z-buffer on the same scene, the modes that share it, and shadow
// maps of a plane at a known distance against the closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ki/advanced_renderer.h"
#include "ki/view.h"
#include "render/advanced/advanced_private.h"
#include "render/advanced/unlit_probe.h"
#include "render/scanline/scene_fixture.h"
#include "support/shader_prototypes.h"

namespace {

constexpr int kSize = 64;

struct Triangle {
  float x[3], y[3], z;
};

double ToSegment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, l = dx * dx + dy * dy;
  const double t = l > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / l, 0.0, 1.0) : 0.0;
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

class PreviewTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "unlit", {0x8030300u}, {},
                                            advanced_test::Unlit),
              0u);
    PixelGrid(kSize);
  }
  void AddTriangle(const Triangle &t, std::array<float, 3> colour) {
    scanline_test::Mesh m;
    for (int i = 0; i < 3; ++i) m.points.push_back({t.x[i], t.y[i], t.z});
    m.Face({0, 1, 2});
    ASSERT_NE(advanced_test::AddUnlit(list_, m, Material("unlit", colour), colour), nullptr);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  std::vector<Triangle> RandomScene(int count) {
    std::mt19937 random(12);
    std::uniform_real_distribution<float> at(0, kSize), depth(-20, 20), level(0.1f, 1);
    std::vector<Triangle> tris;
    for (int k = 0; k < count; ++k) {
      Triangle t{};
      t.z = depth(random);
      for (int i = 0; i < 3; ++i) t.x[i] = at(random), t.y[i] = at(random);
      AddTriangle(t, {level(random), level(random), level(random)});
      tris.push_back(t);
    }
    return tris;
  }
};

TEST_F(PreviewTest, NearestWinnersAgreeWithTheStandardZBuffer) {
  const std::vector<Triangle> tris = RandomScene(40);
  ASSERT_EQ(KiExecute(KI_EXECUTE_STANDARD_RENDERER_FLAT), 0u);
  const std::vector<scanline_test::Rgb> theirs = Picture();
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_PREVIEW), 0u);
  const std::vector<scanline_test::Rgb> ours = Picture();
  int compared = 0, apart = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      double nearest = 1e9;
      for (const Triangle &t : tris)
        for (int k = 0; k < 3; ++k)
          nearest = std::min(nearest, ToSegment(x + 0.5, y + 0.5, t.x[k], t.y[k], t.x[(k + 1) % 3], t.y[(k + 1) % 3]));
      if (nearest <= 2.0 / 256) continue;  // the two snaps of corners may decide apart
      ++compared;
      const size_t at = size_t(y) * kSize + size_t(x);
      for (int c = 0; c < 3; ++c)
        if (std::fabs(ours[at][size_t(c)] - theirs[at][size_t(c)]) > 1.5f / 255) {
          ++apart;
          break;
        }
    }
  EXPECT_GT(compared, kSize * kSize * 9 / 10);
  EXPECT_EQ(apart, 0);
}

// Two quads passing through each other along x = 32 (depth grows to the
// right on one and falls on the other) and a small square opening in
// front inside that run: at every pixel centre the nearest of the three,
// from their planes.
TEST_F(PreviewTest, PolygonsPassingThroughEachOtherSplitAtTheCrossing) {
  struct Quad {
    float x0, x1, y0, y1, z_left, z_right;
    std::array<float, 3> colour;
  } quads[] = {{4, 60, 8, 40, -10, 10, {1, 0, 0}}, {4, 60, 8, 40, 10, -10, {0, 1, 0}}, {40.25f, 48.75f, 16, 30, -20, -20, {0, 0, 1}}};
  for (const Quad &q : quads) {
    scanline_test::Mesh m;
    m.points = {{q.x0, q.y0, q.z_left}, {q.x1, q.y0, q.z_right}, {q.x1, q.y1, q.z_right}, {q.x0, q.y1, q.z_left}};
    m.Face({0, 1, 2, 3});
    ASSERT_NE(advanced_test::AddUnlit(list_, m, Material("unlit", q.colour), q.colour), nullptr);
  }
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_PREVIEW), 0u);
  int apart = 0, checked = 0;
  for (int y = 9; y < 40; y += 3)
    for (int x = 5; x < 59; ++x) {
      const float cx = x + 0.5f, cy = y + 0.5f;
      const Quad *best = nullptr;
      float nearest = 1e9f;
      for (const Quad &q : quads) {
        if (cx <= q.x0 || cx >= q.x1 || cy <= q.y0 || cy >= q.y1) continue;
        const float z = q.z_left + (q.z_right - q.z_left) * (cx - q.x0) / (q.x1 - q.x0);
        if (std::fabs(z - nearest) < 0.05f) best = nullptr, nearest = std::min(z, nearest);  // too close to call
        else if (z < nearest) best = &q, nearest = z;
      }
      if (!best) continue;
      ++checked;
      for (int c = 0; c < 3; ++c)
        if (std::fabs(Pixel(x, y)[size_t(c)] - best->colour[size_t(c)]) > 1.5f / 255) {
          ++apart;
          ADD_FAILURE() << "at " << x << "," << y << ": " << Pixel(x, y)[0] << " " << Pixel(x, y)[1] << " " << Pixel(x, y)[2];
          break;
        }
    }
  EXPECT_GT(checked, 500);
  EXPECT_EQ(apart, 0);
}

TEST_F(PreviewTest, IntermediateRendersAsPreviewAndSimpleRestoresTheMethod) {
  RandomScene(10);
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_PREVIEW), 0u);
  const std::vector<scanline_test::Rgb> preview = Picture();
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_INTERMEDIATE), 0u);
  EXPECT_EQ(Picture(), preview);
  KtData answer{};
  KiEntryAdvancedRenderer(KI_QUERY_PROCESS_NAME, &answer);
  EXPECT_STREQ(reinterpret_cast<KtProcessNameFunc>(answer.value.ptr)(1), "Intermediate");
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_SIMPLE), 0u);
  KtData method{};
  ASSERT_EQ(KiScanLineGetControl(kv_ar_vars()->classes[0], KI_SCAN_LINE_CONTROL_SHADING_METHOD, &method), 0u);
  EXPECT_EQ(method.value.n32, 2u);
}

std::vector<std::vector<KtFloat>> g_rows;
KtStatus Collect(KtNat32 row, void *pixels) noexcept {
  const auto *depths = static_cast<const KtFloat *>(pixels);
  if (g_rows.size() <= row) g_rows.resize(row + 1);
  g_rows[row].assign(depths, depths + kSize);
  return 0;
}

TEST_F(PreviewTest, ShadowMapHoldsDistancesAlongTheViewAndEmptyPixels) {
  // A square at z = 2 over x 8-40, y 8-40, seen along -z from z = 10.
  Triangle a{{8, 40, 40}, {8, 8, 40}, 2}, b{{8, 40, 8}, {8, 40, 40}, 2};
  AddTriangle(a, {1, 1, 1});
  AddTriangle(b, {1, 1, 1});
  g_rows.clear();
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, reinterpret_cast<void *>(&Collect)), 0u);
  const KtStatus status = KiExecute(KI_EXECUTE_ADVANCED_SHADOW_MAP);
  KtData near{};
  const bool have_near = KiViewParamGet(20, &near) == 0 && near.value.ptr;
  KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, nullptr);
  ASSERT_EQ(status, 0u);
  ASSERT_TRUE(have_near);
  const KtFloat offset = *static_cast<const KtFloat *>(near.value.ptr);
  ASSERT_EQ(g_rows.size(), size_t(kSize));
  // The eye and the unit view direction the render used.
  const KtShaderGlobals *g = KiShaderGetGlobals();
  auto along = [&](KtFloat x, KtFloat y) {
    const KtFloat p[3] = {x, y, 2};
    KtFloat d = 0;
    for (int i = 0; i < 3; ++i) d += (p[i] - g->E[i]) * g->unitI[i];
    return d - offset;
  };
  KtNat32 empty = 0;
  std::memcpy(&empty, &g_rows[2][2], sizeof empty);
  EXPECT_EQ(empty, 0x60AD78ECu);
  EXPECT_NEAR(g_rows[20][20], along(20.5f, 20.5f), 1e-3f);
  EXPECT_NEAR(g_rows[38][9], along(9.5f, 38.5f), 1e-3f);
  std::memcpy(&empty, &g_rows[20][45], sizeof empty);
  EXPECT_EQ(empty, 0x60AD78ECu);
}

}  // namespace

namespace {

// Coplanar overlaps are settled by the order the polygons were made in,
// not by where their records lie in memory, and by the same rule in
// partial pixels and in whole runs: the overlap shows one square's colour
// throughout, at half strength along its half-covered lower row, and the
// same in every render.
TEST_F(PreviewTest, CoplanarSquaresSettleTheirOverlapOneWay) {
  const std::array<float, 3> red = {1, 0, 0}, green = {0, 1, 0};
  auto square = [&](float x0, float x1, std::array<float, 3> colour) {
    AddTriangle(Triangle{{x0, x1, x1}, {8, 8, 24.5f}, 1}, colour);
    AddTriangle(Triangle{{x0, x1, x0}, {8, 24.5f, 24.5f}, 1}, colour);
  };
  square(8, 24.5f, red);
  square(16, 30.5f, green);
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  const std::vector<scanline_test::Rgb> first = Picture();
  const scanline_test::Rgb winner = Pixel(20, 16);
  ASSERT_TRUE((winner[0] > 0.99f && winner[1] < 0.01f) || (winner[1] > 0.99f && winner[0] < 0.01f))
      << winner[0] << " " << winner[1];
  for (int y : {9, 16, 23})
    for (int x = 17; x <= 23; ++x) {
      EXPECT_NEAR(Pixel(x, y)[0], winner[0], 1.5f / 255) << x << "," << y;
      EXPECT_NEAR(Pixel(x, y)[1], winner[1], 1.5f / 255) << x << "," << y;
    }
  for (int x = 17; x <= 23; ++x) {  // partial pixels: the same polygon, half covered
    EXPECT_NEAR(Pixel(x, 24)[0], 0.5f * winner[0], 1.5f / 255) << x;
    EXPECT_NEAR(Pixel(x, 24)[1], 0.5f * winner[1], 1.5f / 255) << x;
  }
  EXPECT_NEAR(Pixel(12, 16)[0], 1.0f, 1.5f / 255);
  EXPECT_NEAR(Pixel(28, 16)[1], 1.0f, 1.5f / 255);
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  EXPECT_EQ(Picture(), first);
}

}  // namespace
