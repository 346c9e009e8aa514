// An 8 x 8 image whose four corner texels have colours of their own, laid
// on a square through a "layout" texture space (rotated, scaled and
// offset), drawn unlit by the real-time renderer on llvmpipe and by the
// full ray tracer through the same orthographic view: every pixel of a
// corner colour in one picture has one of that colour within a pixel in the
// other (GL samples pixel centres, the tracer pixel corners), each pixel
// taken as the texel colour nearest to its own.
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/view.h"
#include "opengl/gl_square_picture.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace quartz_layout_pictures {
namespace {

constexpr KtNat32 kSize = velum_test::SquarePictureTest::kSize, kTexels = 8;
using Rgb = std::array<int, 3>;
constexpr Rgb kGrey = {60, 60, 60};
// Texels (0, 0), (7, 0), (0, 7) and (7, 7) by (column, row).
constexpr Rgb kCorners[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};

Rgb Texel(KtNat32 column, KtNat32 row) {
  const bool left = column == 0, right = column == kTexels - 1, bottom = row == 0, top = row == kTexels - 1;
  if (bottom && left) return kCorners[0];
  if (bottom && right) return kCorners[1];
  if (top && left) return kCorners[2];
  if (top && right) return kCorners[3];
  return kGrey;
}

// The ray tracer's reading of the image GL is given: the nearest texel,
// repeated, image row r over t in [r / 8, (r + 1) / 8).
KtStatus NearestTexel(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *image = static_cast<const KtImage *>(d->args[2].value.ptr);
  if (!image) return KI_STATUS_OK;
  const auto wrap = [](KtFloat v) {
    const double f = v - std::floor(v);
    return std::min(kTexels - 1, KtNat32(f * kTexels));
  };
  const auto *p = static_cast<const unsigned char *>(image->Data) + size_t(wrap(g->t)) * image->RowOffset + 3 * wrap(g->s);
  for (int k = 0; k < 3; ++k) g->Co[k] = p[k] / 255.0f;
  return KI_STATUS_OK;
}

class LayoutPictureTest : public velum_test::SquarePictureTest {
 protected:
  void SetUp() override {
    SquarePictureTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Enum(KI_CONTROL_OPENGL_LIGHTING, 0);
    Enum(KI_CONTROL_OPENGL_TEXTURE_QUALITY, 1);
    Boolean(KI_CONTROL_OPENGL_MIPMAPPING, false);
    Boolean(KI_CONTROL_OPENGL_TEXTURE_COORDINATES, true);
  }
  void ReleaseScene() override {
    if (texture_) KiImageDestroy(texture_);
    texture_ = nullptr;
  }
  KtImage *texture_ = nullptr;
};

// The texel colour nearest to a pixel's: the tracer's pixel is the mean of
// its corner rays, so a pixel on a texel's edge blends two colours.
bool Near(const Rgb &a, const Rgb &b) {
  const auto distance = [&a](const Rgb &c) {
    int d = 0;
    for (int k = 0; k < 3; ++k) d += (a[size_t(k)] - c[size_t(k)]) * (a[size_t(k)] - c[size_t(k)]);
    return d;
  };
  int best = distance(kGrey);
  for (const Rgb &c : kCorners) best = std::min(best, distance(c));
  return distance(b) == best;
}

// Pixels of colour c in `from` with no pixel of c within one pixel in `to`.
size_t Unmatched(const std::vector<Rgb> &from, const std::vector<Rgb> &to, const Rgb &c, size_t *count) {
  size_t missing = 0;
  for (KtNat32 y = 1; y + 1 < kSize; ++y)  // the frame's edge has no neighbours beyond it
    for (KtNat32 x = 1; x + 1 < kSize; ++x) {
      if (!Near(from[size_t(y) * kSize + x], c)) continue;
      ++*count;
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy)
        for (int dx = -1; dx <= 1 && !found; ++dx)
          found = Near(to[size_t(int(y) + dy) * kSize + size_t(int(x) + dx)], c);
      missing += !found;
    }
  return missing;
}

TEST_F(LayoutPictureTest, TheCornerTexelsLandWhereTheRayTracerPutsThem) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "test image", {0x7000000u},
                                          {{"wrapped x resolution", kv_cell_word(KI_TYPE_NAT32, kTexels)},
                                           {"wrapped y resolution", kv_cell_word(KI_TYPE_NAT32, kTexels)},
                                           {"shader image ptr", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)}},
                                          NearestTexel),
            0u);
  texture_ = KiImageCreate();
  ASSERT_NE(texture_, nullptr);
  texture_->Width = texture_->Height = kTexels, texture_->Depth = 24;
  ASSERT_EQ(KiImageAllocateData(texture_), 0u);
  for (KtNat32 row = 0; row < kTexels; ++row)
    for (KtNat32 column = 0; column < kTexels; ++column) {
      auto *p = static_cast<unsigned char *>(texture_->Data) + size_t(row) * texture_->RowOffset + 3 * column;
      const Rgb c = Texel(column, row);
      for (int k = 0; k < 3; ++k) p[k] = static_cast<unsigned char>(c[size_t(k)]);
    }

  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  KtShader colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "test image");
  ASSERT_NE(colour, nullptr);
  const KtNat32 wrapped = 1;  // GL kind 1: image-like
  ASSERT_EQ(KvShaderSetFlags(colour, 0, &wrapped), 0u);
  KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, texture_);
  ASSERT_EQ(KiShaderSetArg(colour, "shader image ptr", &image), 0u);
  ASSERT_EQ(KiMaterialSetShader(m, colour), 0u);
  KiShaderDestroy(colour);
  KtShader layout = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "layout");
  ASSERT_NE(layout, nullptr);
  for (auto [name, v] : {std::pair{"rotation", 30.0f}, std::pair{"s scale", 0.4f}, std::pair{"t scale", 0.3f},
                         std::pair{"s offset", 0.2f}, std::pair{"t offset", -0.1f}}) {
    const KtData cell = kv_cell_float(v);
    ASSERT_EQ(KiShaderSetArg(layout, name, &cell), 0u) << name;
  }
  ASSERT_EQ(KiMaterialSetShader(m, layout), 0u);
  KiShaderDestroy(layout);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant"), 0u);
  Square(m);
  KiMaterialDestroy(m);
  if (HasFatalFailure()) return;

  const std::vector<Rgb> gl = Drawn(), traced = RayTraced();
  ASSERT_EQ(traced.size(), gl.size());
  Keep("layout", gl, traced);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    size_t in_gl = 0, in_traced = 0;
    const size_t gl_missing = Unmatched(gl, traced, kCorners[k], &in_gl);
    const size_t traced_missing = Unmatched(traced, gl, kCorners[k], &in_traced);
    EXPECT_GT(in_gl, 30u) << "the corner texel shows";
    EXPECT_EQ(gl_missing, 0u) << "of " << in_gl << " GL pixels";
    EXPECT_EQ(traced_missing, 0u) << "of " << in_traced << " ray-traced pixels";
  }
}

}  // namespace
}  // namespace quartz_layout_pictures
