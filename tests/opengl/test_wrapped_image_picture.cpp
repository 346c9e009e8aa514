// "wrapped image" over a 64 x 128 image whose texels all differ from their
// neighbours, repeated twice along s and once along t over a view-filling
// square of 128 x 128 pixels (one texel a pixel), under "constant": drawn
// by the real-time renderer on llvmpipe (fixed-function texturing and the
// programmable text) and by the full ray tracer. Every pixel of both GL
// pictures shows the texel the software preview reads at the pixel's
// centre within 1/255 (a one-texel slip is 2/255 at least): an 8-bit texel
// through an 8-bit frame buffer is rounded once, and GL's linear filter
// reads a texel at its centre. The tracer's pixel is the mean of its four
// corners' area samples, each a pixel's box about the corner: the texels
// about the pixel weighted (1/4, 1/2, 1/4) along each axis, within 1/255.
// The frame's outer ring is left out, where the tracer's outer corner rays
// graze the square's own edge.
#include <cmath>
#include <string>
#include <vector>

#include "ki/image.h"
#include "ki/opengl_device.h"
#include "ki/opengl_ids.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/core/gl_module.h"
#include "opengl/gl_square_picture.h"

namespace wrapped_image_picture {
namespace {

constexpr KtNat32 kSize = velum_test::SquarePictureTest::kSize, kAcross = 2;  // copies along s
constexpr KtNat32 kWide = kSize / kAcross, kTall = kSize;                      // the image's texels

class WrappedImagePictureTest : public velum_test::SquarePictureTest {
 protected:
  void SetUp() override {
    SquarePictureTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Enum(KI_CONTROL_OPENGL_LIGHTING, 0);
    Enum(KI_CONTROL_OPENGL_TEXTURE_QUALITY, 1);  // nearest texel
    Boolean(KI_CONTROL_OPENGL_MIPMAPPING, false);
    Boolean(KI_CONTROL_OPENGL_TEXTURE_COORDINATES, true);
  }
  void ReleaseScene() override {
    if (shader_) KiShaderDestroy(shader_);
    if (image_) KiImageDestroy(image_);
    shader_ = nullptr, image_ = nullptr;
  }
  // The preview entry's colour at (s, t) as bytes.
  Rgb Preview(KtFloat s, KtFloat t) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->s = s, g->t = t;
    EXPECT_EQ(KvShaderPerformExecution(shader_, g, KI_SHADER_ENTRY_PREVIEW), 0u);
    Rgb c;
    for (int k = 0; k < 3; ++k) c[size_t(k)] = int(g->Co[k] * 255 + 0.5f);
    return c;
  }
  // The view-filling square in "wrapped image" over the test image (its
  // texels all differ from their neighbours) under "constant".
  void TexturedSquare() {
    image_ = KiImageCreate();
    ASSERT_NE(image_, nullptr);
    image_->Width = kWide, image_->Height = kTall, image_->Depth = 24;
    ASSERT_EQ(KiImageAllocateData(image_), 0u);
    for (KtNat32 row = 0; row < kTall; ++row)
      for (KtNat32 column = 0; column < kWide; ++column) {
        auto *p = static_cast<unsigned char *>(image_->Data) + size_t(row) * image_->RowOffset + 3 * column;
        p[0] = static_cast<unsigned char>(4 * column), p[1] = static_cast<unsigned char>(2 * row);
        p[2] = static_cast<unsigned char>((column + row) % 2 ? 200 : 40);
      }
    KtMaterial m = KiMaterialCreate();
    ASSERT_NE(m, nullptr);
    shader_ = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image");
    ASSERT_NE(shader_, nullptr);
    // One copy every scale x aspect ratio x width / height along s: half the square.
    const KtData image = kv_cell_pointer(KI_TYPE_POINTER, image_), aspect = kv_cell_float(1.0f);
    const KtData width = kv_cell_float(0.5f);
    ASSERT_EQ(KiShaderSetArg(shader_, "image", &image), 0u);
    ASSERT_EQ(KiShaderSetArg(shader_, "aspect ratio", &aspect), 0u);
    ASSERT_EQ(KiShaderSetArg(shader_, "width", &width), 0u);
    ASSERT_EQ(KiShaderReset(shader_), 0u);
    ASSERT_EQ(KiMaterialSetShader(m, shader_), 0u);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant"), 0u);
    Square(m);
    KiMaterialDestroy(m);
  }
  KtImage *image_ = nullptr;
  KtShader shader_ = nullptr;
};

TEST_F(WrappedImagePictureTest, EveryTexelDrawsAsTheSoftwareReadsIt) {
  TexturedSquare();
  if (HasFatalFailure()) return;

  // Pixel (x, y) of a picture, rows from the top, looks at
  // s = (x + 1/2) / side, t = 1 - (y + 1/2) / side.
  std::vector<Rgb> want(size_t(kSize) * kSize);
  for (KtNat32 y = 0; y < kSize; ++y)
    for (KtNat32 x = 0; x < kSize; ++x)
      want[size_t(y) * kSize + x] = Preview((KtFloat(x) + 0.5f) / kSize, 1 - (KtFloat(y) + 0.5f) / kSize);
  // The texels themselves, as the image holds them: the top-left pixel is
  // the image's last row, the right half repeats the left.
  const auto texel = [&](KtNat32 column, KtNat32 row) {
    const auto *p = static_cast<const unsigned char *>(image_->Data) + size_t(row) * image_->RowOffset + 3 * column;
    return Rgb{p[0], p[1], p[2]};
  };
  EXPECT_EQ(want[0], texel(0, kTall - 1));
  EXPECT_EQ(want[size_t(kSize - 1) * kSize], texel(0, 0));
  EXPECT_EQ(want[size_t(kSize - 1) * kSize + kWide], texel(0, 0));
  EXPECT_EQ(want[size_t(kSize / 2) * kSize + kWide + 5], texel(5, kTall / 2 - 1));

  std::vector<Rgb> drawn[2];
  for (bool programmable : {false, true}) {
    Boolean(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, programmable);
    drawn[programmable] = Drawn();
  }
  const std::vector<Rgb> traced = RayTraced();
  Keep("wrapped_image", drawn[0], traced);
  Keep("wrapped_image_programmable", drawn[1], traced);
  // The tracer shades the four corners of a pixel, each over a footprint
  // of one pixel about it, and takes their mean: the texels about the
  // pixel weighted (1/4, 1/2, 1/4) along each axis.
  std::vector<Rgb> tent(want.size());
  constexpr double kWeight[3] = {0.25, 0.5, 0.25};
  for (KtNat32 y = 1; y + 1 < kSize; ++y)
    for (KtNat32 x = 1; x + 1 < kSize; ++x)
      for (size_t k = 0; k < 3; ++k) {
        double sum = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) sum += kWeight[j + 1] * kWeight[i + 1] * want[size_t(int(y) + j) * kSize + size_t(int(x) + i)][k];
        tent[size_t(y) * kSize + x][k] = int(std::lround(sum));
      }
  const struct {
    const char *name;
    const std::vector<Rgb> &picture, &expected;
  } pictures[] = {{"fixed function", drawn[0], want}, {"programmable", drawn[1], want}, {"ray traced", traced, tent}};
  for (const auto &p : pictures) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(p.picture.size(), want.size());
    int worst = 0;
    for (KtNat32 y = 1; y + 1 < kSize; ++y)
      for (KtNat32 x = 1; x + 1 < kSize; ++x) {
        const size_t i = size_t(y) * kSize + x;
        for (size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(p.picture[i][k] - p.expected[i][k]));
      }
    EXPECT_LE(worst, 1);
  }
}

// Every context the device made released (as an application that lets
// the GL go between renders does): the next frame's context is made anew
// and answers the same identifier, in a share group of its own, and holds
// none of the names the renderer kept for the old one. Each path, and
// each geometry cache, draws the picture it drew before.
TEST_F(WrappedImagePictureTest, AContextRemadeUnderTheSameIdentifierDrawsTheSamePicture) {
  TexturedSquare();
  if (HasFatalFailure()) return;
  for (KtEnum cache : {0u, 1u, 2u})
    for (bool programmable : {false, true}) {
      SCOPED_TRACE(std::string(programmable ? "programmable" : "fixed function") + ", geometry cache " +
                   std::to_string(cache));
      Enum(KI_CONTROL_OPENGL_GEOMETRY_CACHE, cache);
      Boolean(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, programmable);
      const std::vector<Rgb> before = Drawn();
      ASSERT_NE(before[size_t(kSize / 2) * kSize + 5], (Rgb{255, 255, 255}));
      EXPECT_EQ(Drawn(), before) << "drawn again in the same context";
      ASSERT_EQ(KiOGLDrvReleaseState(), 0u);
      velum_test::DiagnosticRecorder seen;
      EXPECT_EQ(Drawn(), before) << "drawn in the context made anew";
      EXPECT_TRUE(seen.With(KV_GL_DIAG_GL_ERROR).empty()) << "no name of the old context reached GL";
    }
}

}  // namespace
}  // namespace wrapped_image_picture
