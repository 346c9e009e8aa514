// Decal materials drawn layer by layer on a headless GL context and read
// back, one texel a pixel, unlit, blended: a stack of image layers under
// transparency masks composes as the closed-form alpha-over of the images
// (with the masks as the shading module bakes them), a bordered "wrapped
// square" layer shows inside its square only, a decal reflectance draws
// as the decal colour it stands for, and colour quality 1 draws the base
// only. Both "decal" shaders are the Amber library's. Frames are 64 x 64.
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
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
#include "opengl/core/materials/gl_material.h"
#include "opengl/gl_image_engine.h"
#include "support/diagnostics_support.h"
#include "support/gl_support.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace gl_decals {

constexpr KtNat32 kSize = 64;

// Mask k's opacity at (s, t): a different slanted ramp for each layer.
KtFloat MaskAlpha(KtInt32 k, KtFloat s, KtFloat t) { return std::fmod(s * KtFloat(k + 1) + t * KtFloat(2 * k + 1), 1.0f); }

class GLDecalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    KtDouble volume[6] = {};
    engine_.StartFacingZ(kSize, 5, 4.0, volume);
    if (HasFatalFailure()) return;
    l_ = volume[0], r_ = volume[1], b_ = volume[2], t_ = volume[3], n_ = volume[4], f_ = volume[5];
    Enum(KI_CONTROL_OPENGL_LIGHTING, 0);
    Enum(KI_CONTROL_OPENGL_TEXTURE_QUALITY, 1);
    Enum(KI_CONTROL_OPENGL_TEXTURE_QUALITY_LEVEL, 1);
    Boolean(KI_CONTROL_OPENGL_MIPMAPPING, false);
    Boolean(KI_CONTROL_OPENGL_TEXTURE_COORDINATES, true);
    Boolean(KI_CONTROL_OPENGL_TEXTURES, true);
    const KtData wrapped[] = {kv_cell_word(KI_TYPE_NAT32, kSize), kv_cell_word(KI_TYPE_NAT32, kSize)};
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "test image", {0x7000000u},
                                            {{"wrapped x resolution", wrapped[0]},
                                             {"wrapped y resolution", wrapped[1]},
                                             {"shader image ptr", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)}}),
              0u);
    // The library's "decal" shaders hold their parts to their classes; the
    // Slate library's "wrapped square" carries its class's.
    ASSERT_TRUE(KvShaderExists(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square"));
    ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "test image"), 0), 0u);
  }
  void TearDown() override {
    if (!engine_.up) return;
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    for (KtPrim p : made_) KiPrimitiveDestroy(p);
    for (KtMaterial m : materials_) KiMaterialDestroy(m);
    for (KtShader s : shaders_) KiShaderDestroy(s);
    for (KtImage *i : images_) KiImageDestroy(i);
    engine_.Stop();
  }
  static void Enum(KtNat32 id, KtEnum value) {
    KtData cell = kv_cell_enum(value);
    ASSERT_EQ(KiControlSet(id, &cell), 0u) << std::hex << id;
  }
  static void Boolean(KtNat32 id, bool on) {
    KtData cell = kv_cell_boolean(on);
    ASSERT_EQ(KiControlSet(id, &cell), 0u) << std::hex << id;
  }
  static void SetShader(KtShader s, const char *name, KtShader value) {
    KtData d = kv_cell_pointer(KI_TYPE_SHADER, value);
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  // A shader kept until the end of the test (arguments borrow the shaders they hold).
  KtShader Kept(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) shaders_.push_back(s);
    return s;
  }
  // Layer k's colour at texel (column, row).
  static std::array<int, 3> Texel(KtInt32 k, KtNat32 column, KtNat32 row) {
    return {int((column * 4 + 37 * KtNat32(k)) % 256), int((row * 4 + 1 + 91 * KtNat32(k)) % 256),
            int((column * 7 + row * 13 + 53 * KtNat32(k)) % 256)};
  }
  // An image colour shader of layer k's texels (or one plain colour).
  KtShader ImageColour(KtInt32 k, const std::array<int, 3> *plain = nullptr) {
    KtImage *texture = KiImageCreate();
    EXPECT_NE(texture, nullptr);
    images_.push_back(texture);
    texture->Width = texture->Height = kSize, texture->Depth = 24;
    EXPECT_EQ(KiImageAllocateData(texture), 0u);
    for (KtNat32 row = 0; row < kSize; ++row)
      for (KtNat32 column = 0; column < kSize; ++column) {
        auto *p = static_cast<unsigned char *>(texture->Data) + size_t(row) * texture->RowOffset + 3 * column;
        const auto c = plain ? *plain : Texel(k, column, row);
        for (int i = 0; i < 3; ++i) p[i] = static_cast<unsigned char>(c[size_t(i)]);
      }
    KtShader colour = Kept(KI_SHADER_CLASS_COLOUR, "test image");
    const KtNat32 wrapped = 1;
    EXPECT_EQ(KvShaderSetFlags(colour, 0, &wrapped), 0u);
    KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, texture);
    EXPECT_EQ(KiShaderSetArg(colour, "shader image ptr", &image), 0u);
    return colour;
  }
  // A varying transparency whose mask is layer k's ramp; its bytes as the shading module bakes them.
  KtShader Mask(KtInt32 k, std::vector<int> &bytes) {
    const std::string name = "test mask " + std::to_string(k);
    static KtStatus (*const kFunctions[5])(KtShaderPrototype, void *, KtShaderData *, void *) = {
        Ramp<0>, Ramp<1>, Ramp<2>, Ramp<3>, Ramp<4>};
    const std::vector<velum_test::PrototypeArgument> arguments = {
        {"wrapped x resolution", kv_cell_word(KI_TYPE_NAT32, kSize)},
        {"wrapped y resolution", kv_cell_word(KI_TYPE_NAT32, kSize)}};
    EXPECT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_TRANSPARENCY, name.c_str(), {0x7000000u}, arguments,
                                            kFunctions[k], {.uniforms = VaryingMask}),
              0u);
    EXPECT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TRANSPARENCY, name.c_str()), 2),
              0u);
    KtShader t = Kept(KI_SHADER_CLASS_TRANSPARENCY, name.c_str());
    EXPECT_EQ(KiShaderReset(t), 0u);  // its flag words, as a library's shader has them
    // The oracle's mask: the shading module's own bake of the same shader.
    KtMaterial m = KiMaterialCreate();
    KtShader copy = KiShaderCopy(t);
    EXPECT_EQ(KiMaterialSetShader(m, copy), 0u);
    KiShaderDestroy(copy);
    KtImage *colour = nullptr, *alpha = nullptr;
    EXPECT_EQ(KiShaderCreateTransparencyTextureMap(m, kSize, kSize, 1, &colour, &alpha), 0u);
    bytes.assign(size_t(kSize) * kSize, 0);
    if (alpha)
      for (KtNat32 row = 0; row < kSize; ++row)
        for (KtNat32 column = 0; column < kSize; ++column)
          bytes[row * kSize + column] = static_cast<const unsigned char *>(alpha->Data)[size_t(row) * alpha->RowOffset + column];
    EXPECT_NE(alpha, nullptr);
    if (colour) KiImageDestroy(colour);
    if (alpha) KiImageDestroy(alpha);
    KiMaterialDestroy(m);
    return t;
  }
  // Flag words 0 and 1 of a varying transparency that has a mask, kept through every reset.
  static KtStatus VaryingMask(KtShaderData *data) {
    data->flags[0] = 1, data->flags[1] = 1;
    return 0;
  }
  template <int K>
  static KtStatus Ramp(KtShaderPrototype, void *globals, KtShaderData *, void *) {
    auto *g = static_cast<KtShaderGlobals *>(globals);
    g->alpha = MaskAlpha(K, g->s, g->t);
    g->To[0] = g->To[1] = g->To[2] = 1 - g->alpha;
    return 0;
  }
  KtMaterial MaterialOf(KtShader colour, KtShader reflectance = nullptr) {
    KtMaterial m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    materials_.push_back(m);
    if (colour) {
      EXPECT_EQ(KiMaterialSetShader(m, colour), 0u);
    }
    if (reflectance) {
      EXPECT_EQ(KiMaterialSetShader(m, reflectance), 0u);
    }
    return m;
  }
  // A quad over the whole view with texture coordinates 0..1.
  void Screen(KtMaterial m) {
    KtPrim p = velum_test::FacingQuad(m, l_, b_, r_, t_, 0, true);
    ASSERT_NE(p, nullptr);
    made_.push_back(p);
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    list_ = KiPrimitiveReferenceCreate(p);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  std::array<int, 3> Pixel(KtNat32 x, KtNat32 y) const {
    const auto *p = static_cast<const unsigned char *>(image_->Data) + size_t(y) * image_->RowOffset + 3 * x;
    return {p[0], p[1], p[2]};
  }
  void Render() {
    velum_test::DiagnosticRecorder seen;
    ASSERT_EQ(KiOpenGLRender(), 0u);
    EXPECT_TRUE(velum_test::DiagnosticLog::Numbered(939).empty()) << "no GL error at image end";
  }
  // Every pixel against want(column, row) of the texture (row 0 at t = 0).
  template <class Want>
  void ExpectPicture(Want want, int tolerance) const {
    int wrong = 0, most = 0;
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x) {
        const auto got = Pixel(x, y);
        const std::array<double, 3> w = want(x, kSize - 1 - y);
        for (size_t k = 0; k < 3; ++k) {
          const int d = std::abs(got[k] - int(std::lround(w[k])));
          most = std::max(most, d);
          if (d > tolerance && wrong++ < 4)
            ADD_FAILURE() << x << "," << y << "[" << k << "]: " << got[k] << " not " << w[k];
        }
      }
    EXPECT_EQ(wrong, 0) << "largest difference " << most;
  }
  // The GL record the renderer makes of the material, for its layer
  // records; converted and inspected inside an image, in its context.
  struct Record {
    KtOpenGLMaterial *r = nullptr;
    explicit Record(KtMaterial m) {
      EXPECT_EQ(KiOpenGLImageBegin(), 0u);
      r = KiOpenGLMaterialCreate(m);
    }
    ~Record() {
      if (r) KiOpenGLMaterialDestroy(r);
      EXPECT_EQ(KiOpenGLImageEnd(), 0u);
    }
    std::vector<const KtGLMatProps *> Layers() const {
      std::vector<const KtGLMatProps *> out;
      for (const KtGLMatProps *t = r ? r->textures : nullptr; t; t = t->next) out.push_back(t);
      return out;
    }
  };

  velum_test::GLImageEngine engine_;
  KtImage *&image_ = engine_.image;
  KtPrimRef list_ = nullptr;
  std::vector<KtPrim> made_;
  std::vector<KtMaterial> materials_;
  std::vector<KtShader> shaders_;
  std::vector<KtImage *> images_;
  KtDouble l_ = 0, r_ = 0, b_ = 0, t_ = 0, n_ = 0, f_ = 0;
};

// A base image under n - 1 masked image layers, nested through "base
// colour": every pixel is the alpha-over of the layers bottom first,
// c = m/255 d + (1 - m/255) c, within 2/255; colour quality 1 draws the base.
TEST_F(GLDecalTest, LayersComposeAsTheAlphaOverOfTheirImages) {
  for (KtInt32 n : {2, 5}) {
    SCOPED_TRACE(n);
    std::vector<std::vector<int>> bytes(static_cast<size_t>(n));
    KtShader top = ImageColour(0);
    for (KtInt32 k = 1; k < n; ++k) {
      KtShader d = Kept(KI_SHADER_CLASS_COLOUR, "decal");
      SetShader(d, "base colour", top);
      SetShader(d, "decal colour", ImageColour(k));
      SetShader(d, "decal transparency", Mask(k, bytes[size_t(k)]));
      top = d;
    }
    KtMaterial m = MaterialOf(top);
    Screen(m);
    Render();
    {
      Record record(m);
      ASSERT_NE(record.r, nullptr);
      EXPECT_EQ(record.r->path, 2);
      EXPECT_EQ(record.r->flags, KV_GL_MAT_DECAL);
      EXPECT_EQ(record.r->pass_count, n) << "one record a layer";
      ASSERT_EQ(record.Layers().size(), size_t(n));
      for (const KtGLMatProps *t : record.Layers()) EXPECT_NE(t->texture, 0u);
    }
    ExpectPicture(
        [&](KtNat32 column, KtNat32 row) {
          std::array<double, 3> c{};
          for (size_t i = 0; i < 3; ++i) c[i] = Texel(0, column, row)[i];
          for (KtInt32 k = 1; k < n; ++k) {
            const double a = bytes[size_t(k)][row * kSize + column] / 255.0;
            for (size_t i = 0; i < 3; ++i) c[i] = a * Texel(k, column, row)[i] + (1 - a) * c[i];
          }
          return c;
        },
        2);
    Enum(KI_CONTROL_OPENGL_COLOUR_QUALITY, 1);
    Render();
    // The flat colour of the base: one colour over the quad.
    const auto flat = Pixel(0, 0);
    ExpectPicture([&](KtNat32, KtNat32) { return std::array<double, 3>{double(flat[0]), double(flat[1]), double(flat[2])}; }, 0);
    Enum(KI_CONTROL_OPENGL_COLOUR_QUALITY, 2);
  }
}

// A decal reflectance draws as the decal colour made from it: its base and
// decal colours under its selector, the light terms from its base reflectance.
TEST_F(GLDecalTest, ADecalReflectanceDrawsAsItsDecalColour) {
  std::vector<int> bytes;
  KtShader selector = Mask(1, bytes);
  KtShader base = Kept(KI_SHADER_CLASS_REFLECTANCE, "matte");
  KtData factor = kv_cell_float(0.75f);
  ASSERT_EQ(KiShaderSetArg(base, "diffuse factor", &factor), 0u);
  KtShader r = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "decal");
  ASSERT_NE(r, nullptr);
  SetShader(r, "base reflectance", base);
  SetShader(r, "decal reflectance", base);
  SetShader(r, "selector", selector);
  SetShader(r, "base colour", ImageColour(0));
  SetShader(r, "decal colour", ImageColour(1));
  KtMaterial m = MaterialOf(nullptr, r);
  KiShaderDestroy(r);
  Screen(m);
  Render();
  {
    Record record(m);
    ASSERT_NE(record.r, nullptr);
    EXPECT_EQ(record.r->path, 2);
    ASSERT_NE(record.r->decals, nullptr) << "the decal colour made, owned by the record";
    KtData made{};
    ASSERT_EQ(KiShaderGetArg(record.r->decals->next->shader, "decal transparency", &made), 0u);
    EXPECT_EQ(made.value.ptr, selector) << "the selector is the decal's transparency";
    EXPECT_EQ(record.Layers().size(), 2u);
    EXPECT_FLOAT_EQ(record.r->diffuse_factor, 0.75f) << "from the base reflectance";
    EXPECT_FLOAT_EQ(record.r->diffuse[3], 1.0f);
  }
  ExpectPicture(
      [&](KtNat32 column, KtNat32 row) {
        const double a = bytes[row * kSize + column] / 255.0;
        std::array<double, 3> c{};
        for (size_t i = 0; i < 3; ++i) c[i] = a * Texel(1, column, row)[i] + (1 - a) * Texel(0, column, row)[i];
        return c;
      },
      2);
}

// A bounded layer: a plain red image inside a "wrapped square" from
// (0.25, 0.25): a 64 x 64 texture of the image scaled to 62 x 62 inside a
// transparent ring, clamped and nearest, s scale 62/64 and offset
// 1/64 - 0.25 x 62/64. Red shows where s and t are at least 0.25, the base
// image elsewhere.
TEST_F(GLDecalTest, ABorderedLayerShowsInsideItsSquareOnly) {
  const std::array<int, 3> red = {255, 0, 0};
  KtShader inner = Kept(KI_SHADER_CLASS_COLOUR, "decal");
  SetShader(inner, "base colour", ImageColour(0));
  SetShader(inner, "decal colour", ImageColour(1, &red));
  KtShader square = Kept(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square");
  KtData quarter = kv_cell_float(0.25f);
  ASSERT_EQ(KiShaderSetArg(square, "s min", &quarter), 0u);
  ASSERT_EQ(KiShaderSetArg(square, "t min", &quarter), 0u);
  KtShader outer = Kept(KI_SHADER_CLASS_COLOUR, "decal");
  SetShader(outer, "base colour", ImageColour(2));  // not used by a bounded decal
  SetShader(outer, "decal colour", inner);
  SetShader(outer, "decal transparency", square);
  KtMaterial m = MaterialOf(outer);
  Screen(m);
  Render();
  {
    Record record(m);
    ASSERT_NE(record.r, nullptr);
    const auto layers = record.Layers();
    ASSERT_EQ(layers.size(), 2u);
    const KtGLMatProps *t = layers[1];
    EXPECT_FLOAT_EQ(t->s_scale, 62.0f / 64);
    EXPECT_FLOAT_EQ(t->t_scale, 62.0f / 64);
    EXPECT_FLOAT_EQ(t->s_offset, KtFloat(1.0 / 64 - 0.25 * 62 / 64));
    EXPECT_FLOAT_EQ(t->t_offset, KtFloat(1.0 / 64 - 0.25 * 62 / 64));
    ASSERT_NE(t->texture, 0u);
    glBindTexture(GL_TEXTURE_2D, t->texture);
    GLint wrap = 0, filter = 0, width = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(wrap, GL_CLAMP);
    EXPECT_EQ(filter, GL_NEAREST);
    EXPECT_EQ(width, 64);
    // The ring is transparent black, the inside opaque.
    std::vector<unsigned char> texels(64 * 64 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    int ring = 0, inside = 0;
    for (int row = 0; row < 64; ++row)
      for (int column = 0; column < 64; ++column) {
        const unsigned char *p = &texels[size_t(row * 64 + column) * 4];
        const bool edge = row == 0 || column == 0 || row == 63 || column == 63;
        if (edge) {
          ring += p[0] || p[1] || p[2] || p[3];
        } else {
          inside += !(p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255);
        }
      }
    EXPECT_EQ(ring, 0);
    EXPECT_EQ(inside, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  ExpectPicture(
      [&](KtNat32 column, KtNat32 row) {
        // Pixel centres: s = (column + 0.5) / 64 >= 0.25 from column 16 on.
        const bool in = column >= 16 && row >= 16;
        const auto c = in ? red : Texel(0, column, row);
        return std::array<double, 3>{double(c[0]), double(c[1]), double(c[2])};
      },
      0);
}

}  // namespace gl_decals
