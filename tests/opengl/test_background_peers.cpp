// The gradient backgrounds drawn by the real-time renderer on llvmpipe and
// by the full ray tracer over the same empty view: every pixel within
// 2/255 (GL reads its ramp texture at row centres, the tracer shades the
// gradient at pixel corners and averages them).
#include <string>
#include <utility>
#include <vector>

#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "opengl/gl_square_picture.h"

namespace background_peers {
namespace {

class BackgroundPeerTest : public velum_test::SquarePictureTest {
 protected:
  void TearDown() override {
    KiBackgroundSet(nullptr);
    if (background_) KiShaderDestroy(background_);
    SquarePictureTest::TearDown();
  }
  KtShader background_ = nullptr;
};

TEST_F(BackgroundPeerTest, GradientsDrawAsTheRayTracerShadesThem) {
  const struct {
    const char *name;
    std::vector<std::pair<const char *, KtData>> colours;
  } cases[] = {
      {"graduated",
       {{"top colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 0.5f, 0.1f)},
        {"bottom colour", kv_cell_triple(KI_TYPE_COLOUR, 0.05f, 0.3f, 0.9f)}}},
      {"graduated three colour",
       {{"top colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0.2f)},
        {"middle colour", kv_cell_triple(KI_TYPE_COLOUR, 0.1f, 1, 0.3f)},
        {"bottom colour", kv_cell_triple(KI_TYPE_COLOUR, 0, 0.4f, 1)}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KiBackgroundSet(nullptr);
    if (background_) KiShaderDestroy(background_);
    background_ = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, c.name);
    ASSERT_NE(background_, nullptr);
    for (const auto &[arg, value] : c.colours) EXPECT_EQ(KiShaderSetArg(background_, arg, &value), 0u) << arg;
    ASSERT_EQ(KiBackgroundSet(background_), 0u);
    const std::vector<Rgb> gl = Drawn(), traced = RayTraced();
    ASSERT_EQ(gl.size(), traced.size());
    std::string stem = c.name;
    for (char &ch : stem) ch = ch == ' ' ? '_' : ch;
    Keep(stem, gl, traced);
    int worst = 0;
    for (size_t i = 0; i < gl.size(); ++i)
      for (size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(gl[i][k] - traced[i][k]));
    EXPECT_LE(worst, 2);
    EXPECT_GT(std::abs(traced.front()[2] - traced.back()[2]), 100) << "the gradient shows";
  }
}

// "scaled image" in the modes the real-time background draws: a smooth
// image of a texel a pixel stretched and turned, and one of half the
// height fitted on a border; the two pictures alike within 2/255 away
// from the image's edges.
TEST_F(BackgroundPeerTest, AScaledImageDrawsAsTheRayTracerShadesIt) {
  auto ramp = [](KtNat32 w, KtNat32 h) {
    KtImage *im = KiImageCreate();
    im->Width = w, im->Height = h;
    KiImageSetDepth(im, 24);
    KiImageAllocateData(im);
    for (KtNat32 y = 0; y < h; ++y)
      for (KtNat32 x = 0; x < w; ++x) {
        KtNat8 *p = static_cast<KtNat8 *>(im->Data) + y * im->RowOffset + 3 * x;
        p[0] = KtNat8(255 * x / (w - 1)), p[1] = KtNat8(2 * y), p[2] = 96;  // two levels a texel
      }
    return im;
  };
  KtImage *square = ramp(kSize, kSize), *wide = ramp(kSize, kSize / 2);
  ASSERT_TRUE(square && wide);
  const struct {
    KtImage *image;
    KtNat32 mode, rotation;
    const char *stem;
  } cases[] = {{square, 0, 0, "scaled_image"},     {square, 0, 90, "scaled_image_90"},
               {square, 0, 180, "scaled_image_180"}, {wide, 2, 0, "scaled_image_fitted"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stem);
    KiBackgroundSet(nullptr);
    if (background_) KiShaderDestroy(background_);
    background_ = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "scaled image");
    ASSERT_NE(background_, nullptr);
    const KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c.image), mode = kv_cell_enum(c.mode),
                 rotation = kv_cell_enum(c.rotation), border = kv_cell_triple(KI_TYPE_COLOUR, 0.2f, 0.6f, 0.4f),
                 point = kv_cell_float(0);
    for (auto [arg, value] : {std::pair{"image", &image}, std::pair{"aspect mode", &mode},
                              std::pair{"rotation", &rotation}, std::pair{"border colour", &border},
                              std::pair{"softness", &point}})
      EXPECT_EQ(KiShaderSetArg(background_, arg, value), 0u) << arg;
    ASSERT_EQ(KiBackgroundSet(background_), 0u);
    const std::vector<Rgb> gl = Drawn(), traced = RayTraced();
    ASSERT_EQ(gl.size(), traced.size());
    Keep(c.stem, gl, traced);
    int worst = 0;
    for (size_t i = 0; i < gl.size(); ++i) {
      // The tracer's corner samples at s or t of exactly 1 wrap to the image's
      // other side (the samplers repeat it; GL clamps): the view's outer ring
      // of pixels, and the rows either side of the fitted image's edges.
      const size_t x = i % kSize, y = i / kSize;
      const bool fitted_edge = c.mode == 2 && (y == kSize / 4 - 1 || y == kSize / 4 || y == 3 * kSize / 4 - 1 || y == 3 * kSize / 4);
      if (x == 0 || y == 0 || x == kSize - 1 || y == kSize - 1 || fitted_edge) continue;
      for (size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(gl[i][k] - traced[i][k]));
    }
    EXPECT_LE(worst, 2);
    int lo = 255, hi = 0;
    for (const Rgb &p : traced) lo = std::min(lo, p[0]), hi = std::max(hi, p[0]);
    EXPECT_GT(hi - lo, 200) << "the image shows";
  }
  KiBackgroundSet(nullptr);
  KiShaderDestroy(background_);
  background_ = nullptr;
  KiImageDestroy(square);
  KiImageDestroy(wide);
}

}  // namespace
}  // namespace background_peers
