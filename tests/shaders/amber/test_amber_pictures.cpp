// The Amber reflectances in the main job's picture, by the full ray tracer
// over the real engine: the small ball as a blurred conductor draws the
// same picture on 1 and 8 workers; the blurred mirror at blur 0 is the
// plain "mirror" shader's picture within 1/255; sampled blur leaves the
// picture's mean where the single ray put it. The PNG of the blurred
// conductor is written beside the tests' temporary files, and so is a
// cherry ball on an oak ground, whose rings show on the ground, and on an
// oak plank floor, whose planks and grooves show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "example_start.h"
#include "first_image_scene.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/multi_thread_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "support/sanitizers.h"
#include "system/kit/cells.h"

namespace {

using first_image_scene::Cell;

class AmberPictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(velum_example::Start("amber picture test"), 0); }
  static void TearDownTestSuite() { EXPECT_EQ(KiSystemTerminate(), 0u); }

  static std::vector<int> Render(KtNat32 width, KtNat32 height) {
    std::vector<int> rgb;
    KtImage *image = KiImageCreate();
    EXPECT_NE(image, nullptr);
    if (!image) return rgb;
    image->Width = width, image->Height = height;
    EXPECT_EQ(KiImageSetDepth(image, 24), 0u);
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    KtData c = Cell(KI_TYPE_GENERIC_PTR);
    c.value.ptr = image;
    EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
    EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &c), 0u);
    EXPECT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    for (KtNat32 y = 0; y < height; ++y) {
      const KtNat8 *row = static_cast<const KtNat8 *>(image->Data) + size_t(y) * image->RowOffset;
      rgb.insert(rgb.end(), row, row + 3 * width);
    }
    EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
    KiImageDestroy(image);
    return rgb;
  }
  static void Workers(KtInt32 n) {
    KtData threads = Cell(KI_TYPE_INT32);
    threads.value.i32 = n;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
  }
  static void Set(KtShader s, const char *arg, float v) {
    KtData cell = kv_cell_float(v);
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
  }
  static void SetQuality(float q) {
    KtData cell = kv_cell_float(q);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GLOSSY_QUALITY, &cell), 0u);
  }
  // Through the PNG driver, as a person opens it.
  static void WritePng(const std::vector<int> &rgb, KtNat32 width, KtNat32 height, const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    KtDriver png = KiDriverFindFromName("kidrvpng");
    ASSERT_NE(png, nullptr);
    KtData f = Cell(KI_TYPE_GENERIC_PTR);
    f.value.ptr = file;
    ASSERT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f), 0u);
    ASSERT_EQ(KiDriverSet(png), 0u);
    EXPECT_EQ(KiDriverImageBegin(nullptr, 0, KtInt32(width) - 1, 0, KtInt32(height) - 1), 0u);
    std::vector<KtNat8> row(3 * width);
    for (KtNat32 y = 0; y < height; ++y) {
      for (KtNat32 i = 0; i < 3 * width; ++i) row[i] = KtNat8(rgb[3 * width * y + i]);
      EXPECT_EQ(KiDriverScanRGBNat8(nullptr, y, row.data()), 0u);
    }
    EXPECT_EQ(KiDriverImageEnd(nullptr), 0u);
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
    f.value.ptr = nullptr;
    KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f);
    std::fclose(file);
    std::printf("picture: %s\n", path.c_str());
  }
  static double Mean(const std::vector<int> &rgb) {
    double sum = 0;
    for (int v : rgb) sum += v;
    return rgb.empty() ? 0 : sum / double(rgb.size());
  }
  // Puts `species` as the colour of the primitive whose plain colour's red is `red`.
  static void Wood(const first_image_scene::Scene &scene, float red, const char *species, float scale) {
    KtPrimRef r = scene.list;
    do {
      KtMaterial m = KiPrimitiveGetMaterial(r->primitive);
      KtShader plain = m ? KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR) : nullptr;
      KtData colour{};
      if (plain && KiShaderGetArg(plain, "colour", &colour) == 0 && colour.value.f[0] == red) {
        ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, species), 0u) << species;
        KtShader wood = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
        ASSERT_NE(wood, nullptr);
        KtData s = kv_cell_float(scale);
        ASSERT_EQ(KiShaderSetArg(wood, "scale", &s), 0u);
        return;
      }
      r = r->next;
    } while (r != scene.list);
    FAIL() << "no primitive of red " << red;
  }
  static int Worst(const std::vector<int> &a, const std::vector<int> &b) {
    int worst = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
  }
};

// Smaller under the sanitizers, where a ray costs ten times as much.
constexpr KtNat32 kW = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 48 : 96, kH = kW * 3 / 4;

TEST_F(AmberPictureTest, ABlurredConductorBallDrawsTheSamePictureOnAnyWorkers) {
  first_image_scene::Scene scene;
  const char *step = "";
  ASSERT_EQ(first_image_scene::Build(kW, kH, scene, &step, "blurred conductor"), 0u) << step;
  ASSERT_NE(scene.ball, nullptr);
  Set(scene.ball, "blur factor", 0.2f);  // the default quality 0: one perfect ray
  Workers(1);
  const std::vector<int> one = Render(kW, kH);
  Workers(8);
  const std::vector<int> eight = Render(kW, kH);
  EXPECT_EQ(one, eight);
  WritePng(one, kW, kH, testing::TempDir() + "amber_blurred_conductor.png");
  // Sampled blur (own quality 0.5): the lobe's rays average about the mirror
  // ray, so the picture's mean stays within 2/255 of the single ray's,
  // however the workers draw their random numbers.
  KtData own = Cell(KI_TYPE_ENUM);
  own.value.n32 = 1;
  ASSERT_EQ(KiShaderSetArg(scene.ball, "blur quality settings", &own), 0u);
  Set(scene.ball, "quality", 0.5f);
  Set(scene.ball, "blur factor", 0.5f);
  const std::vector<int> blurred = Render(kW, kH);
  WritePng(blurred, kW, kH, testing::TempDir() + "amber_blurred_conductor_sampled.png");
  EXPECT_NEAR(Mean(blurred), Mean(one), 2.0);
  EXPECT_GT(Worst(blurred, one), 0) << "the blur changed some pixel";
  Workers(-1);
  first_image_scene::Release(scene);
}

// With the same factors the blurred mirror at blur 0 traces the mirror's one ray.
TEST_F(AmberPictureTest, ABlurredMirrorAtBlurZeroIsTheMirror) {
  std::vector<int> pictures[2];
  const char *names[2] = {"mirror", "blurred mirror"};
  Workers(0);
  for (int i = 0; i < 2; ++i) {
    first_image_scene::Scene scene;
    const char *step = "";
    ASSERT_EQ(first_image_scene::Build(kW, kH, scene, &step, names[i]), 0u) << step;
    ASSERT_NE(scene.ball, nullptr);
    for (auto [arg, v] : {std::pair{"ambient factor", 0.1f}, {"diffuse factor", 0.1f}, {"specular factor", 0.5f},
                          {"mirror factor", 0.8f}, {"roughness", 0.05f}})
      Set(scene.ball, arg, v);
    pictures[i] = Render(kW, kH);
    first_image_scene::Release(scene);
  }
  EXPECT_LE(Worst(pictures[0], pictures[1]), 1);
  Workers(-1);
}

// The wood colours: the large ball in "cherry" and the ground in "oak" (its
// rings about the x axis cross the ground as stripes along x), the same
// picture on 1 and 8 workers.
TEST_F(AmberPictureTest, ACherryBallOnAnOakGroundDrawsTheWoodOnAnyWorkers) {
  first_image_scene::Scene scene;
  const char *step = "";
  ASSERT_EQ(first_image_scene::Build(kW, kH, scene, &step), 0u) << step;
  Workers(1);
  const std::vector<int> plain = Render(kW, kH);
  Wood(scene, 0.8f, "cherry", 0.15f);
  Wood(scene, 0.7f, "oak", 0.6f);
  const std::vector<int> one = Render(kW, kH);
  Workers(8);
  const std::vector<int> eight = Render(kW, kH);
  WritePng(one, kW, kH, testing::TempDir() + "amber_cherry_on_oak.png");
  ASSERT_EQ(one.size(), size_t(3) * kW * kH);
  ASSERT_EQ(eight.size(), one.size());
  // The full entry's area sample takes the footprint of its own ray, so
  // stripes cut at other rows (16 rows on one worker, 9 on eight) change
  // no value.
  EXPECT_EQ(one, eight);
  // Down a column of ground the plain grey only darkens with distance; the
  // oak's rings, crossing it, make its brightness rise and fall many times.
  const auto turns = [](const std::vector<int> &rgb) {
    int turns = 0, last = 0, before = -1;
    for (KtNat32 y = kH * 5 / 8; y < kH; ++y) {
      const size_t i = 3 * (size_t(y) * kW + kW / 8);
      const int v = rgb[i] + rgb[i + 1] + rgb[i + 2];
      if (before >= 0 && v != before) {
        const int sign = v > before ? 1 : -1;
        if (last && sign != last) ++turns;
        last = sign;
      }
      before = v;
    }
    return turns;
  };
  EXPECT_LE(turns(plain), 1);
  EXPECT_GE(turns(one), 4);
  Workers(-1);
  first_image_scene::Release(scene);
}

// The ground as a plank floor through the "y plane" texture space: planks
// in their own shades with dark grooves between them, where the plain
// ground only darkens smoothly along a row.
TEST_F(AmberPictureTest, ACherryBallOnAnOakPlankFloorShowsItsPlanks) {
  first_image_scene::Scene scene;
  const char *step = "";
  ASSERT_EQ(first_image_scene::Build(kW, kH, scene, &step), 0u) << step;
  Workers(1);
  const std::vector<int> plain = Render(kW, kH);
  Wood(scene, 0.8f, "cherry", 0.15f);
  Wood(scene, 0.7f, "wrapped oak floor", 1.0f);
  KtPrimRef r = scene.list;
  do {
    KtMaterial m = KiPrimitiveGetMaterial(r->primitive);
    KtShader colour = m ? KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR) : nullptr;
    KtData length{};
    if (colour && KiShaderGetArg(colour, "plank length", &length) == 0) {
      ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TEXTURE_SPACE, "y plane"), 0u);
    }
    r = r->next;
  } while (r != scene.list);
  const std::vector<int> floor = Render(kW, kH);
  WritePng(floor, kW, kH, testing::TempDir() + "amber_cherry_on_oak_floor.png");
  ASSERT_EQ(floor.size(), size_t(3) * kW * kH);
  ASSERT_EQ(plain.size(), floor.size());
  // Along each of the lowest rows (ground only), the steps between neighbours.
  const auto roughness = [](const std::vector<int> &rgb) {
    double sum = 0;
    for (KtNat32 y = kH * 7 / 8; y < kH; ++y)
      for (KtNat32 x = 1; x < kW; ++x) sum += std::abs(rgb[3 * (size_t(y) * kW + x)] - rgb[3 * (size_t(y) * kW + x - 1)]);
    return sum / double((kH - kH * 7 / 8) * (kW - 1));
  };
  EXPECT_LT(roughness(plain), 1.0);
  EXPECT_GT(roughness(floor), 2.5);
  Workers(-1);
  first_image_scene::Release(scene);
}

}  // namespace
