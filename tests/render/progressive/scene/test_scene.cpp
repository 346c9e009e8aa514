// The ray-tracing renderers over the real engine and ray core, with no
// fakes: the main job's scene (a red matte sphere and a mirror icosphere on
// a grey ground under a point light with ray-traced shadows), rendered into
// an image in memory by the full ray tracer and then by the progressive ray
// tracer and the ray core's preview. Each picture is the full one wherever
// the full picture is smooth, apart only at edges and shadow borders; the
// ray core's shadows pass hands on the depth of each pixel's ray.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "ki/driver_ids.h"
#include "ki/ray_core_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/progressive_ids.h"
#include "example_start.h"
#include "first_image_scene.h"

namespace {

using first_image_scene::Cell;
constexpr KtNat32 kWidth = 96, kHeight = 72;

void Control(KtNat32 id, KtNat32 type, KtNat32 value) {
  KtData c = Cell(type);
  c.value.n32 = value;
  ASSERT_EQ(KiControlSet(id, &c), 0u) << std::hex << id;
}

// Every pixel where the full picture is smooth (each neighbour within 2 of
// it) equal to it within 2, with enough smooth and edge pixels, and the
// mean difference small: a shift of one pixel gives about 1.75.
void ExpectTheFullPictureAwayFromEdges(const std::vector<KtNat8> &other, const std::vector<KtNat8> &full) {
  ASSERT_EQ(full.size(), size_t(3) * kWidth * kHeight);
  ASSERT_EQ(other.size(), full.size());
  const int w = int(kWidth), h = int(kHeight);
  const auto at = [&](const std::vector<KtNat8> &p, int x, int y, int c) { return int(p[3 * (size_t(y) * w + x) + c]); };
  int smooth_pixels = 0, edge_pixels = 0, worst = 0;
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) sum += std::abs(at(other, x, y, c) - at(full, x, y, c));
      bool smooth = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          for (int c = 0; c < 3; ++c) {
            const int u = std::clamp(x + dx, 0, w - 1), v = std::clamp(y + dy, 0, h - 1);
            smooth = smooth && std::abs(at(full, u, v, c) - at(full, x, y, c)) <= 2;
          }
      if (!smooth) {
        ++edge_pixels;
        continue;
      }
      ++smooth_pixels;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(at(other, x, y, c) - at(full, x, y, c)));
    }
  EXPECT_LE(worst, 2) << "on the pixels where the full picture is smooth";
  EXPECT_GT(smooth_pixels, w * h / 2);
  EXPECT_GT(edge_pixels, 100) << "the spheres, the shadow and the horizon have edges";
  EXPECT_LT(sum / (3.0 * w * h), 1.0) << "a shift of one pixel gives about 1.75";
  // The scene is really there: red sphere in the middle, sky at the top.
  EXPECT_GT(at(full, w / 2, h / 2, 0), 2 * at(full, w / 2, h / 2, 1));
  EXPECT_GT(at(full, w / 2, 1, 2), at(full, w / 2, 1, 0));
}

class SceneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(velum_example::Start("progressive scene test"), 0);
    const char *step = "";
    ASSERT_EQ(first_image_scene::Build(kWidth, kHeight, scene_, &step), 0u) << step;
  }
  static void TearDownTestSuite() {
    first_image_scene::Release(scene_);
    EXPECT_EQ(KiSystemTerminate(), 0u);
  }
  static inline first_image_scene::Scene scene_;

  // The picture of one render into an image in memory, RGB bytes row by row.
  static std::vector<KtNat8> Render(KtNat32 execute) {
    KtImage *image = KiImageCreate();
    EXPECT_NE(image, nullptr);
    if (!image) return {};
    image->Width = kWidth, image->Height = kHeight;
    EXPECT_EQ(KiImageSetDepth(image, 24), 0u);
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    const KtDriver before = KiDriverGet();  // put back after, so later tests start as the first did
    KtDriver memory = KiDriverFindFromName("kidrvimg");
    EXPECT_NE(memory, nullptr);
    KtData c = Cell(KI_TYPE_GENERIC_PTR);
    c.value.ptr = image;
    EXPECT_EQ(KiDriverSet(memory), 0u);
    EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &c), 0u);
    EXPECT_EQ(KiExecute(execute), 0u) << std::hex << execute;
    std::vector<KtNat8> rgb;
    for (KtNat32 y = 0; y < kHeight; ++y) {
      const KtNat8 *row = static_cast<const KtNat8 *>(image->Data) + size_t(y) * image->RowOffset;
      rgb.insert(rgb.end(), row, row + 3 * kWidth);
    }
    EXPECT_EQ(KiDriverSet(before), 0u);
    KiImageDestroy(image);
    return rgb;
  }
};

TEST_F(SceneTest, TheProgressivePictureIsTheFullRayTracersAwayFromEdges) {
  const std::vector<KtNat8> full = Render(KI_EXECUTE_FULL_TRACER);
  ASSERT_EQ(full.size(), size_t(3) * kWidth * kHeight);
  // Four to sixteen samples a pixel through a box filter of one pixel: the
  // full ray tracer's pixel is the colour at its centre, so away from edges
  // every sample gives the same colour and the pictures agree.
  Control(KI_CONTROL_PROGRESSIVE_ADVANCED_CONTROLS, KI_TYPE_BOOLEAN, 1);
  Control(KI_CONTROL_PROGRESSIVE_ADV_MIN_SAMPLES, KI_TYPE_NAT32, 4);
  Control(KI_CONTROL_PROGRESSIVE_ADV_MAX_SAMPLES, KI_TYPE_NAT32, 16);
  Control(KI_CONTROL_PROGRESSIVE_ADV_PASS_SAMPLES, KI_TYPE_NAT32, 4);
  Control(KI_CONTROL_PROGRESSIVE_ADV_FILTER_KIND, KI_TYPE_ENUM, 0);
  KtData width = Cell(KI_TYPE_FLOAT);
  width.value.f32 = 1;
  ASSERT_EQ(KiControlSet(KI_CONTROL_PROGRESSIVE_ADV_FILTER_WIDTH, &width), 0u);
  const std::vector<KtNat8> progressive = Render(KI_EXECUTE_PROGRESSIVE_RAY_TRACED);
  ASSERT_EQ(progressive.size(), full.size());

  ExpectTheFullPictureAwayFromEdges(progressive, full);
}

TEST_F(SceneTest, TheRayCorePreviewIsTheFullRayTracersAwayFromEdges) {
  const std::vector<KtNat8> full = Render(KI_EXECUTE_FULL_TRACER);
  const std::vector<KtNat8> preview = Render(KI_EXECUTE_RAY_CORE_PREVIEW);  // one ray through each pixel centre
  ASSERT_EQ(preview.size(), full.size());
  ExpectTheFullPictureAwayFromEdges(preview, full);
  EXPECT_EQ(KiExecute(KI_EXECUTE_RAY_CORE_PREVIEW + 1), KI_STATUS_BAD_ARGUMENT);
}

// Rows of the shadows pass: each pixel's ray depth, squared. Workers hand
// rows on at once, each its own, so the rows are sized before the render.
std::vector<std::vector<KtFloat>> g_depth_rows;
std::atomic<int> g_stray_rows{0};
KtStatus DepthRow(KtNat32 row, void *pixels) {  // the scan-out hook's type
  const auto *depths = static_cast<const KtFloat *>(pixels);
  if (row >= g_depth_rows.size()) {
    ++g_stray_rows;
    return 0;
  }
  g_depth_rows[row].assign(depths, depths + kWidth);
  return 0;
}

TEST_F(SceneTest, TheShadowsPassHandsOnEachRowsSquaredDepths) {
  g_depth_rows.assign(kHeight, {});
  g_stray_rows = 0;
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, reinterpret_cast<void *>(&DepthRow)), 0u);
  const KtStatus status = KiExecute(KI_EXECUTE_RAY_CORE_SHADOWS_PASS);
  KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, nullptr);
  ASSERT_FALSE(KI_FAILED(status)) << std::hex << status;
  EXPECT_EQ(g_stray_rows, 0);
  for (const auto &row : g_depth_rows) ASSERT_EQ(row.size(), size_t(kWidth));
  // The sky is never hit; the red sphere's nearest point is sqrt(50) - 1 from the eye at (0, 2, 7).
  EXPECT_GE(g_depth_rows[0][kWidth / 2], 1e20f);
  const double nearest = std::sqrt(50.0) - 1, centre = g_depth_rows[kHeight / 2][kWidth / 2];
  EXPECT_GT(centre, nearest * nearest);
  EXPECT_LT(centre, (nearest + 0.5) * (nearest + 0.5));
}

}  // namespace
