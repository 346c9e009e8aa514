// Shader evaluation outside a render: a colour shader of the coordinates
// run at a shade context, the 25 x 25 averages against the mean of the
// same 625 evaluations done here, a constant shader's average, the flag
// word 0 rule, texture coordinates with their directions (and the
// globals' own pointers back afterwards), wrapped resolutions and the
// image behind an image shader.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "kishader/environment/environment_map.h"
#include "kishader/shading_fixture.h"
#include "support/files_support.h"
#include "support/shell_support.h"
#include "support/shader_support.h"
#include "ki/engine_modules.h"
#include "ki/image.h"
#include "ki/png_driver.h"
#include "ki/shader.h"
#include "ki/shading_context.h"
#include "ki/shading_material.h"
#include "ki/status.h"

namespace {

using kishader_test::ShadingTest;

KtStatus CoordinateColour(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] = g->s, g->Co[1] = g->t, g->Co[2] = g->s * g->t;
  return 0;
}
KtStatus ConstantColour(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] = 0.25f, g->Co[1] = 0.5f, g->Co[2] = 0.75f;
  return 0;
}
KtStatus CoordinateTransparency(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->To[0] = g->To[1] = g->To[2] = g->s;
  g->alpha = g->t;
  return 0;
}
KtStatus DoublingSpace(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->s *= 2, g->t += 1, g->ds = 0.5f, g->dt = 0.25f;
  for (KtFloat &v : std::span<KtFloat>(g->dPds, 3)) v *= 3;
  g->dPdt[2] = 7;
  return 0;
}

// A colour shader of "scale" that records where it was evaluated and the
// scale it saw.
std::vector<std::pair<KtFloat, KtFloat>> g_scaled_seen;
KtStatus ScaledColour(KtShaderPrototype, void *globals, KtShaderData *data, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g_scaled_seen.emplace_back(g->s, fake_session::ArgOf(data, "scale").value.f32);
  g->Co[0] = g->Co[1] = g->Co[2] = 0.5f;
  return 0;
}
KtStatus StrongTransparency(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->To[0] = 1.2f, g->To[1] = -0.1f, g->To[2] = 0.5f;
  g->alpha = 1.5f;
  return 0;
}

// A background of the screen: red the normalised x, green y, blue the
// pixel's column plus twice its row, in hundredths.
KtStatus ScreenBackground(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  std::memcpy(&g->Cb[0], &g->xi, sizeof(KtFloat));
  std::memcpy(&g->Cb[1], &g->yi, sizeof(KtFloat));
  g->Cb[2] = KtFloat(g->xp + 2 * g->yp) / 100.0f;
  return 0;
}

class ShaderEvaluateTest : public ShadingTest {
 protected:
  void InstallBeforeShading() override {  // the bakes' images, and PNG files of them
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryDriverPNG), 0u);
  }
  void SetUp() override {
    ShadingTest::SetUp();
    ASSERT_EQ(Register(kColour, "coordinates", {}, CoordinateColour), 0u);
    ASSERT_EQ(Register(kColour, "constant", {}, ConstantColour), 0u);
    ASSERT_EQ(Register(KI_SHADER_CLASS_TRANSPARENCY, "see through", {}, CoordinateTransparency), 0u);
    ASSERT_EQ(Register(kColour, "scaled", {{"scale", velum_test::Float(2.0f)}}, ScaledColour), 0u);
    ASSERT_EQ(Register(KI_SHADER_CLASS_TRANSPARENCY, "strong", {}, StrongTransparency), 0u);
    ASSERT_EQ(Register(KI_SHADER_CLASS_BACKGROUND, "screen", {}, ScreenBackground), 0u);
    ASSERT_EQ(Register(kColour, "wrapped", {{"wrapped x resolution", velum_test::Word(KI_TYPE_NAT32, 64)},
                                            {"wrapped y resolution", velum_test::Word(KI_TYPE_NAT32, 32)}}),
              0u);
  }
  void TearDown() override {
    for (KtMaterial m : materials_) KiMaterialDestroy(m);
    ShadingTest::TearDown();
  }
  // A material holding an instance of the prototype, its flag word 0 as given.
  KtMaterial Material(KtNat32 class_id, const char *name, KtNat32 word0 = 1, KtNat32 word1 = 0) {
    KtMaterial m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    materials_.push_back(m);
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(KvShaderSetFlags(s, 0, &word0), 0u);
    EXPECT_EQ(KvShaderSetFlags(s, 1, &word1), 0u);
    EXPECT_EQ(KiMaterialSetShader(m, s), 0u);
    KiShaderDestroy(s);
    return m;
  }
  std::vector<KtMaterial> materials_;
};

TEST_F(ShaderEvaluateTest, AveragesAreTheMeansOfTheGridsEvaluations) {
  KtMaterial m = Material(kColour, "coordinates");
  KtShadeContext c = KiShadeContextCreate();
  ASSERT_NE(c, nullptr);
  KiShadeContextClear(c);
  // The grid as the averages lay it: each coordinate from 0.02 by adding 0.04.
  double sum[3] = {0, 0, 0};
  KtFloat s = 0.02f;
  for (int i = 0; i < 25; ++i, s += 0.04f) {
    KtFloat t = 0.02f;
    for (int j = 0; j < 25; ++j, t += 0.04f) {
      c->s = s, c->t = t, c->st_present = 1;
      KtFloat v[3] = {-1, -1, -1};
      ASSERT_EQ(KiShaderEvaluateColour(c, m, v), 0u);
      EXPECT_EQ(v[0], s);
      EXPECT_EQ(c->Co[1], t) << "left in the context";
      for (int k = 0; k < 3; ++k) sum[k] += v[k];
    }
  }
  KiShadeContextDestroy(c);
  KtFloat average[3];
  ASSERT_EQ(KiShaderGetAverageColour(m, average), 0u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(average[k], sum[k] / 625, 2e-6) << k;
  EXPECT_NEAR(average[0], 0.5, 1e-5);
  EXPECT_NEAR(average[2], 0.25, 1e-5);  // the grid is a product: E[st] = E[s] E[t]
  ASSERT_EQ(KiShaderGetAverageColour(Material(kColour, "constant"), average), 0u);
  EXPECT_NEAR(average[0], 0.25f, 1e-6);
  EXPECT_NEAR(average[2], 0.75f, 1e-6);
  // Transparency: colour and opacity.
  KtFloat opacity = -1;
  KtMaterial clear = Material(KI_SHADER_CLASS_TRANSPARENCY, "see through");
  ASSERT_EQ(KiShaderGetAverageTransparency(clear, average, &opacity), 0u);
  EXPECT_NEAR(average[0], 0.5, 1e-5);
  EXPECT_NEAR(opacity, 0.5, 1e-5);
  // Flag word 0 other than 1, or no shader: refused, outputs zeroed.
  ASSERT_EQ(KiShaderGetAverageColour(Material(kColour, "constant", 2), average), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(average[0], 0.0f);
  EXPECT_EQ(KiShaderGetAverageTransparency(m, average, &opacity), KI_STATUS_BAD_ARGUMENT) << "no transparency shader";
  EXPECT_EQ(opacity, 0.0f);
}

TEST_F(ShaderEvaluateTest, TextureCoordinatesComeWithTheirDirections) {
  ASSERT_EQ(Register(KI_SHADER_CLASS_TEXTURE_SPACE, "doubling", {}, DoublingSpace), 0u);
  KtShader space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "doubling");
  ASSERT_NE(space, nullptr);
  KtShadeContext c = KiShadeContextCreate();
  ASSERT_NE(c, nullptr);
  KiShadeContextClear(c);
  c->s = 0.25f, c->t = 0.5f, c->st_present = 1;
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  KtFloat *own[2] = {g->dPds, g->dPdt};
  KtFloat s = 0, t = 0, ds = 0, dt = 0, a[3] = {9, 9, 9}, b[3] = {9, 9, 9};
  ASSERT_EQ(KvShaderEvaluateTextureCoordsWithDerivs(c, space, &s, &t, &ds, &dt, a, b), 0u);
  EXPECT_EQ(s, 0.5f);
  EXPECT_EQ(t, 1.5f);
  EXPECT_EQ(ds, 0.5f);
  EXPECT_EQ(a[0], 3.0f) << "from (1, 0, 0)";
  EXPECT_EQ(b[1], -1.0f) << "from (0, -1, 0)";
  EXPECT_EQ(b[2], 7.0f);
  EXPECT_EQ(c->s, 0.5f);
  EXPECT_EQ(g->dPds, own[0]) << "the globals' own vectors again";
  EXPECT_EQ(g->dPdt, own[1]);
  c->s = 0.25f, c->t = 0.5f;
  ASSERT_EQ(KiShaderEvaluateTextureCoordinates(c, space, &s, &t), 0u);
  EXPECT_EQ(s, 0.5f);
  EXPECT_EQ(g->dPds, own[0]);
  EXPECT_EQ(KiShaderEvaluateTextureCoordinates(nullptr, space, &s, &t), KI_STATUS_BAD_ARGUMENT);
  KiShadeContextDestroy(c);
  KiShaderDestroy(space);
  EXPECT_EQ(KiShaderEvaluateAll(), 0u);
  KtFloat colour[3] = {0.25f, 4.0f, 0.0f};
  KvShaderApplyGamma(colour, 0.5f);
  EXPECT_EQ(colour[0], 0.5f);
  EXPECT_EQ(colour[1], 2.0f);
}

TEST_F(ShaderEvaluateTest, WrappedResolutionsAndImages) {
  KtShader wrapped = KiShaderCreate(kColour, "wrapped"), plain = KiShaderCreate(kColour, "constant");
  ASSERT_NE(wrapped, nullptr);
  KtNat32 x = 0, y = 0;
  KtBoolean found = 0;
  ASSERT_EQ(KiShaderGetWrappedResolution(wrapped, &x, &y, &found), 0u);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(x, 64u);
  EXPECT_EQ(y, 32u);
  ASSERT_EQ(KiShaderGetWrappedResolution(plain, &x, &y, &found), 0u);
  EXPECT_EQ(found, 0);
  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  materials_.push_back(m);
  ASSERT_EQ(KiMaterialSetShader(m, wrapped), 0u);
  KtBoolean both = 7;
  ASSERT_EQ(KiMaterialGetWrappedResolution(m, &x, &y, &both), 0u);
  EXPECT_EQ(x, 64u);
  EXPECT_EQ(both, 0) << "its transparency shader has none";
  EXPECT_EQ(KiShaderGetImage(plain), nullptr);
  EXPECT_EQ(KiShaderGetImage(nullptr), nullptr);
  KiShaderDestroy(wrapped);
  KiShaderDestroy(plain);
}

std::vector<KtNat8> Bytes(const KtImage *im) {
  const auto *p = static_cast<const KtNat8 *>(im->Data);
  return std::vector<KtNat8>(p, p + size_t(im->RowOffset) * im->Height);
}

// A constant shader bakes exactly its bytes at every pixel for n = 1 and
// 2; no sample gives black; "scale" 2 widens the coordinates to [0, 2]
// while the shader sees 1, and comes back; a transparency bake makes the
// images its flag word 1 asks for, with the conversions' clamps.
TEST_F(ShaderEvaluateTest, MaterialBakes) {
  KtMaterial constant = Material(kColour, "constant");
  for (KtNat32 samples : {1u, 4u, 0u}) {
    KtImage *im = nullptr;
    ASSERT_EQ(KiShaderCreateColourTextureMap(constant, 3, 2, samples, &im), 0u);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->Depth, 24u);
    for (KtNat32 y = 0; y < 2; ++y)
      for (KtNat32 x = 0; x < 3; ++x) {
        const KtNat8 *p = static_cast<const KtNat8 *>(im->Data) + y * im->RowOffset + 3 * x;
        const std::array<KtNat8, 3> want = samples ? std::array<KtNat8, 3>{63, 127, 191} : std::array<KtNat8, 3>{};
        EXPECT_EQ((std::array<KtNat8, 3>{p[0], p[1], p[2]}), want) << samples << " " << x << " " << y;
      }
    KiImageDestroy(im);
  }
  g_scaled_seen.clear();
  KtMaterial scaled = Material(kColour, "scaled");
  KtImage *im = nullptr;
  ASSERT_EQ(KiShaderCreateColourTextureMap(scaled, 4, 1, 1, &im), 0u);
  KiImageDestroy(im);
  ASSERT_EQ(g_scaled_seen.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(g_scaled_seen[i].first, 0.25f + 0.5f * i);
    EXPECT_EQ(g_scaled_seen[i].second, 1.0f) << "scale 1 during the bake";
  }
  EXPECT_EQ(velum_test::Arg(KiMaterialGetShader(scaled, kColour), "scale").value.f32, 2.0f) << "and 2 again after";
  // Flag word 1: 0 makes nothing, 3 both images.
  KtImage *colour = reinterpret_cast<KtImage *>(1), *mask = colour;
  ASSERT_EQ(KiShaderCreateTransparencyTextureMap(Material(KI_SHADER_CLASS_TRANSPARENCY, "strong", 1, 0), 2, 2, 1,
                                                 &colour, &mask),
            0u);
  EXPECT_EQ(colour, nullptr);
  EXPECT_EQ(mask, nullptr);
  ASSERT_EQ(KiShaderCreateTransparencyTextureMap(Material(KI_SHADER_CLASS_TRANSPARENCY, "strong", 1, 3), 2, 2, 1,
                                                 &colour, &mask),
            0u);
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->Depth, 8u);
  const KtNat8 *p = static_cast<const KtNat8 *>(colour->Data);
  EXPECT_EQ(p[0], 255);  // 1.2
  EXPECT_EQ(p[1], 0);    // -0.1
  EXPECT_EQ(p[2], 127);
  EXPECT_EQ(static_cast<const KtNat8 *>(mask->Data)[0], 255);  // opacity 1.5
  KiImageDestroy(colour);
  KiImageDestroy(mask);
  EXPECT_EQ(KiShaderCreateColourTextureMap(Material(kColour, "constant", 0), 2, 2, 1, &im), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(im, nullptr);
}

// The OpenGL colour bake: a mirrored bake of width 5 leaves column 2 as
// allocated (zeros), one of width 1 writes nothing; the corner lattice
// of a constant is the constant.
TEST_F(ShaderEvaluateTest, OpenGLBakes) {
  KtShader constant = KiShaderCreate(kColour, "constant");
  ASSERT_NE(constant, nullptr);
  const KtNat32 one = 1;
  ASSERT_EQ(KvShaderSetFlags(constant, 0, &one), 0u);
  KtImage *im = nullptr;
  ASSERT_EQ(KvShaderCreateGLColourTextureMap(constant, 0, 1, 0, 1, 1, 5, 4, 0, 1, &im), 0u);
  ASSERT_NE(im, nullptr);
  for (KtNat32 y = 0; y < 4; ++y)
    for (KtNat32 x = 0; x < 5; ++x)
      EXPECT_EQ(static_cast<const KtNat8 *>(im->Data)[y * im->RowOffset + 3 * x], x == 2 ? 0 : 63) << x << " " << y;
  KiImageDestroy(im);
  ASSERT_EQ(KvShaderCreateGLColourTextureMap(constant, 0, 1, 0, 1, 1, 1, 4, 0, 1, &im), 0u);
  for (KtNat8 b : Bytes(im)) EXPECT_EQ(b, 0);
  KiImageDestroy(im);
  ASSERT_EQ(KvShaderCreateGLColourTextureMap(constant, 0, 1, 0, 1, 0, 3, 3, 1, 0.5f, &im), 0u);
  EXPECT_EQ(static_cast<const KtNat8 *>(im->Data)[0], KtNat8(std::trunc(std::pow(0.25, 0.5) * 255.0)))
      << "gamma applied to each evaluation";
  KiImageDestroy(im);
  KiShaderDestroy(constant);
}

}  // namespace

namespace {

// A background at a context's pixel and screen position, its average over
// the 25 x 25 screen grid against the mean of those evaluations done here
// and its closed form, and its bake: pixel corners for one sample, the
// sub-grid's mean for four, zeros for none; the PNG of it read by PIL.
TEST_F(ShaderEvaluateTest, BackgroundsAtScreenPositions) {
  KtShader screen = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "screen");
  ASSERT_NE(screen, nullptr);
  const KtNat32 one = 1, two = 2;
  ASSERT_EQ(KvShaderSetFlags(screen, 0, &one), 0u);
  KtShadeContext c = KiShadeContextCreate();
  ASSERT_NE(c, nullptr);
  KiShadeContextClear(c);
  c->xp = 3, c->yp = 4, c->xi = 0.25f, c->yi = 0.75f;
  KtFloat v[3] = {-1, -1, -1};
  ASSERT_EQ(KiShaderEvaluateBackground(c, screen, v), 0u);
  EXPECT_EQ(v[0], 0.25f);
  EXPECT_EQ(v[1], 0.75f);
  EXPECT_FLOAT_EQ(v[2], 0.11f);
  KtInt32 column = -1;
  ASSERT_EQ(KiShadeContextGetXp(c, &column), 0u);
  EXPECT_EQ(column, 3) << "the globals hold the context's pixel";
  double sum[3] = {0, 0, 0};
  for (int x = 0; x < 25; ++x)
    for (int y = 0; y < 25; ++y) {
      c->xp = x, c->yp = y, c->xi = KtFloat(x) / 25, c->yi = KtFloat(y) / 25;
      ASSERT_EQ(KiShaderEvaluateBackground(c, screen, v), 0u);
      for (int k = 0; k < 3; ++k) sum[k] += v[k];
    }
  KiShadeContextDestroy(c);
  KtFloat average[3];
  ASSERT_EQ(KiShaderGetAverageBackground(screen, average), 0u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(average[k], sum[k] / 625, 2e-6) << k;
  EXPECT_NEAR(average[0], 0.48, 1e-5);  // the mean of x / 25 for x from 0 to 24
  EXPECT_NEAR(average[2], 0.36, 1e-5);  // (12 + 2 * 12) / 100

  // Bakes of 5 x 3: one sample at each pixel's corner, four as the mean
  // of its 2 x 2 sub-grid (a quarter pixel on), none black.
  const auto byte = [](double c) { return int(std::trunc(c * 255)); };
  for (KtNat32 samples : {1u, 4u, 0u}) {
    SCOPED_TRACE(samples);
    KtImage *im = nullptr;
    ASSERT_EQ(KiShaderCreateBackgroundTextureMap(screen, 5, 3, samples, &im), 0u);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->Depth, 24u);
    const double shift = samples == 4 ? 0.25 : 0;
    for (KtNat32 y = 0; y < 3; ++y)
      for (KtNat32 x = 0; x < 5; ++x) {
        const KtNat8 *p = static_cast<const KtNat8 *>(im->Data) + y * im->RowOffset + 3 * x;
        const int want[3] = {samples ? byte((x + shift) / 5) : 0, samples ? byte((y + shift) / 3) : 0,
                             samples ? byte((x + 2.0 * y) / 100) : 0};
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], want[k], 1) << x << ' ' << y << ' ' << k;
      }
    if (samples == 4) {
      velum_test::ScratchFolder folder;
      const std::string file = folder / "background.png";
      ASSERT_EQ(kv_si_image_save(file.c_str(), im), 0u);
      const velum_test::PilDecoded d = velum_test::PilDecode(file);
      EXPECT_EQ(d.mode, "RGB") << d.hex;
      EXPECT_EQ(d.width, 5u);
      EXPECT_EQ(d.height, 3u);
      std::string ours;
      char two_digits[3];
      for (KtNat32 y = 0; y < 3; ++y)
        for (KtNat32 i = 0; i < 15; ++i) {
          std::snprintf(two_digits, sizeof two_digits, "%02x", static_cast<const KtNat8 *>(im->Data)[y * im->RowOffset + i]);
          ours += two_digits;
        }
      EXPECT_EQ(d.hex, ours);
    }
    KiImageDestroy(im);
  }
  // Flag word 0 other than 1, or no shader: refused, nothing made.
  ASSERT_EQ(KvShaderSetFlags(screen, 0, &two), 0u);
  KtImage *im = reinterpret_cast<KtImage *>(1);
  EXPECT_EQ(KiShaderCreateBackgroundTextureMap(screen, 2, 2, 1, &im), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(im, nullptr);
  EXPECT_EQ(KiShaderGetAverageBackground(screen, average), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(average[0], 0.0f);
  EXPECT_EQ(KiShaderGetAverageBackground(nullptr, average), KI_STATUS_BAD_ARGUMENT);
  KiShaderDestroy(screen);
}

}  // namespace
