// A fixture for pictures of one view-filling square, drawn by the
// real-time renderer on llvmpipe and by the full ray tracer through the
// same orthographic view: the engine facing -z onto black, a square with
// texture coordinates 0..1 in a given material, and both pictures as RGB
// bytes row by row. GL samples pixel centres, the tracer pixel corners.
#pragma once

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "ki/shader.h"
#include "ki/shading_lights.h"
#include "ki/shading_material.h"
#include "opengl/gl_image_engine.h"
#include "support/diagnostics_support.h"
#include "support/gl_support.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace velum_test {

class SquarePictureTest : public ::testing::Test {
 public:
  using Rgb = std::array<int, 3>;
  static constexpr KtNat32 kSize = 128;  // unless the test asks for another side

 protected:
  explicit SquarePictureTest(KtNat32 side = kSize) : side_(side) {}
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    KtDouble volume[6] = {};
    engine_.StartFacingZ(side_, 5, 4.0, volume);
    if (HasFatalFailure()) return;
    l_ = volume[0], r_ = volume[1], b_ = volume[2], t_ = volume[3];
  }
  void TearDown() override {
    if (!engine_.up) return;
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    if (prim_) KiPrimitiveDestroy(prim_);
    if (lights_) {
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(lights_, 1);
    }
    if (white_) KiMaterialDestroy(white_);
    ReleaseScene();
    engine_.Stop();
  }
  // What a test made for its scene, given back after the square and
  // before the engine stops.
  virtual void ReleaseScene() {}
  static void Enum(KtNat32 id, KtEnum value) {
    KtData cell = kv_cell_enum(value);
    ASSERT_EQ(KiControlSet(id, &cell), 0u) << std::hex << id;
  }
  static void Boolean(KtNat32 id, bool on) {
    KtData cell = kv_cell_boolean(on);
    ASSERT_EQ(KiControlSet(id, &cell), 0u) << std::hex << id;
  }
  // The view-filling square with texture coordinates 0..1 (and the
  // corners' colours, when given), in m; a square set before is taken
  // down first.
  void Square(KtMaterial m, const KtFloat *colours = nullptr) {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    if (prim_) KiPrimitiveDestroy(prim_);
    list_ = nullptr;
    prim_ = FacingQuad(m, l_, b_, r_, t_, 0, true, colours);
    ASSERT_NE(prim_, nullptr);
    list_ = KiPrimitiveReferenceAppend(nullptr, KiPrimitiveReferenceCreate(prim_));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    const KtFloat bounds[6] = {KtFloat(l_), KtFloat(r_), KtFloat(b_), KtFloat(t_), -1, 1};
    ASSERT_EQ(KiBoundsSet(bounds), 0u);
  }
  // The square in white "matte" (diffuse factor 1, no ambient) under
  // `light` alone, lit per pixel by the GPU programs; the light is the
  // fixture's to destroy from here on.
  void UnderOneLight(KtShader light) {
    Enum(KI_CONTROL_OPENGL_LIGHTING, 2);
    Enum(KI_CONTROL_OPENGL_LIGHTING_ACCURACY, 0);
    Boolean(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, true);
    lights_ = KiShaderReferenceAppend(nullptr, KiShaderReferenceCreate(light));
    ASSERT_EQ(KiLightListSet(lights_), 0u);
    white_ = KiMaterialCreate();
    ASSERT_NE(white_, nullptr);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(white_, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(white_, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    const KtFloat white[3] = {1, 1, 1};
    ASSERT_EQ(KiMaterialSetColour(white_, white), 0u);
    KtShader matte = KiMaterialGetShader(white_, KI_SHADER_CLASS_REFLECTANCE);
    const KtData none = kv_cell_float(0), whole = kv_cell_float(1);
    ASSERT_EQ(KiShaderSetArg(matte, "ambient factor", &none), 0u);
    ASSERT_EQ(KiShaderSetArg(matte, "diffuse factor", &whole), 0u);
    Square(white_);
  }
  // The real-time renderer's picture of the scene.
  std::vector<Rgb> Drawn() {
    {
      DiagnosticRecorder seen;
      EXPECT_EQ(KiOpenGLRender(), 0u);
    }
    std::vector<Rgb> out;
    const KtImage *image = engine_.image;
    for (KtNat32 y = 0; y < side_; ++y)
      for (KtNat32 x = 0; x < side_; ++x) {
        const auto *p = static_cast<const unsigned char *>(image->Data) + size_t(y) * image->RowOffset + 3 * x;
        out.push_back({p[0], p[1], p[2]});
      }
    return out;
  }
  // The full tracer's picture of the same view, corner rays only, on this thread.
  std::vector<Rgb> RayTraced() {
    povray::Picture p;
    EXPECT_EQ(povray::RenderFullTracer(side_, side_, -2, &p), 0u);
    KtData back = kv_cell_pointer(KI_TYPE_GENERIC_PTR, engine_.image);
    EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &back), 0u);
    std::vector<Rgb> out;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) out.push_back({p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]});
    return out;
  }
  // Both pictures as PPM files under $VELUM_KEEP_PICTURES, for a person to look at.
  void Keep(const std::string &stem, const std::vector<Rgb> &gl, const std::vector<Rgb> &traced) const {
    const char *keep = std::getenv("VELUM_KEEP_PICTURES");
    if (!keep) return;
    for (auto [suffix, rgb] : {std::pair{"_gl.ppm", &gl}, std::pair{"_traced.ppm", &traced}}) {
      povray::Picture p{side_, side_, {}};
      for (const Rgb &c : *rgb)
        for (int v : c) p.rgb.push_back(static_cast<unsigned char>(v));
      povray::WritePpm(std::string(keep) + "/" + stem + suffix, p);
    }
  }

  const KtNat32 side_;
  GLImageEngine engine_;
  KtPrimRef list_ = nullptr;
  KtPrim prim_ = nullptr;
  KtShaderRef lights_ = nullptr;  // of UnderOneLight
  KtMaterial white_ = nullptr;
  KtDouble l_ = 0, r_ = 0, b_ = 0, t_ = 0;
};

}  // namespace velum_test
