// Lit, textured and blended surfaces drawn by the renderer on a headless
// GL context and read back: a matte quad under a distant and an ambient
// light has the colour of the fixed-function lighting equation worked out
// here, whether GL or the CPU lights it; twelve point lights (eight in GL,
// four on the CPU) give the all-CPU frame; a light's GL parameters follow
// the fall-off table and stay within GL's limits; an image colour lands
// texel by texel where the texture coordinates put it; half-transparent
// quads composite back to front in any list order; the screen-door
// patterns are the 4 x 4 Bayer thresholds. Frames are 64 x 64.
#include <GL/gl.h>

#include <algorithm>
#include <utility>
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
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/gl_image_engine.h"
#include "support/diagnostics_support.h"
#include "support/engine_install.h"
#include "support/gl_support.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kSize = 64;

// What a list-render hook saw of GL's state while the list was drawn.
struct SurfaceState {
  GLfloat attenuation[3] = {0, 0, 0}, cutoff = 0, exponent = 0;
  GLubyte stipple[128] = {};
  GLboolean stippled = 0, blended = 0;
  GLint lights = 0;
  GLfloat s_plane[4] = {}, t_plane[4] = {};
  GLboolean generated = 0;
} g_surface_state;
KtStatus (*g_surface_list_render)(KtPrimRef) noexcept = nullptr;
KtStatus ReadSurfaceState(KtPrimRef list) noexcept {
  const KtStatus s = g_surface_list_render(list);
  glGetLightfv(GL_LIGHT0, GL_CONSTANT_ATTENUATION, &g_surface_state.attenuation[0]);
  glGetLightfv(GL_LIGHT0, GL_LINEAR_ATTENUATION, &g_surface_state.attenuation[1]);
  glGetLightfv(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, &g_surface_state.attenuation[2]);
  glGetLightfv(GL_LIGHT0, GL_SPOT_CUTOFF, &g_surface_state.cutoff);
  glGetLightfv(GL_LIGHT0, GL_SPOT_EXPONENT, &g_surface_state.exponent);
  glGetPolygonStipple(g_surface_state.stipple);
  glGetIntegerv(GL_MAX_LIGHTS, &g_surface_state.lights);
  glGetTexGenfv(GL_S, GL_OBJECT_PLANE, g_surface_state.s_plane);
  glGetTexGenfv(GL_T, GL_OBJECT_PLANE, g_surface_state.t_plane);
  g_surface_state.generated = glIsEnabled(GL_TEXTURE_GEN_S) && glIsEnabled(GL_TEXTURE_GEN_T);
  g_surface_state.stippled = glIsEnabled(GL_POLYGON_STIPPLE), g_surface_state.blended = glIsEnabled(GL_BLEND);
  return s;
}

class GLSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    KtDouble volume[6] = {};
    engine_.StartFacingZ(kSize, 5, 4.0, volume);
    if (HasFatalFailure()) return;
    l_ = volume[0], r_ = volume[1], b_ = volume[2], t_ = volume[3], n_ = volume[4], f_ = volume[5];
    Enum(KI_CONTROL_OPENGL_LIGHTING, 2);
    Enum(KI_CONTROL_OPENGL_LIGHTING_ACCURACY, 0);
  }
  void TearDown() override {
    if (!engine_.up) return;
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    for (KtPrim p : made_) KiPrimitiveDestroy(p);
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    for (KtMaterial m : materials_) KiMaterialDestroy(m);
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
  static void Float(KtShader s, const char *name, KtFloat v) {
    KtData d = kv_cell_float(v);
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  static void Triple(KtShader s, const char *name, KtNat32 type, KtFloat x, KtFloat y, KtFloat z) {
    KtData d = kv_cell_triple(type, x, y, z);
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  // A material of a plain colour, with a matte reflectance of the factors when asked.
  KtMaterial Material(std::array<KtFloat, 3> colour, KtFloat ka = -1, KtFloat kd = -1) {
    KtMaterial m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    materials_.push_back(m);
    EXPECT_EQ(KiMaterialSetColour(m, colour.data()), 0u);
    if (ka >= 0) {
      EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
      KtShader r = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
      Float(r, "ambient factor", ka), Float(r, "diffuse factor", kd);
    }
    return m;
  }
  // A quad facing the eye at height z over [x0, x1] x [y0, y1], with texture coordinates 0..1 when asked.
  KtPrim Quad(KtMaterial m, double x0, double y0, double x1, double y1, double z = 0, bool uv = false) {
    KtPrim p = velum_test::FacingQuad(m, x0, y0, x1, y1, z, uv);
    if (p) made_.push_back(p);
    return p;
  }
  // The whole view.
  KtPrim Screen(KtMaterial m, bool uv = false) { return Quad(m, l_, b_, r_, t_, 0, uv); }
  void Scene(std::vector<KtPrim> prims) {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    list_ = nullptr;
    for (KtPrim p : prims) list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(p));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  KtShader Light(const char *name) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    EXPECT_NE(s, nullptr) << name;
    if (!s) return nullptr;
    lights_ = KiShaderReferenceAppend(lights_, KiShaderReferenceCreate(s));
    EXPECT_EQ(KiLightListSet(lights_), 0u);
    return s;
  }
  std::array<int, 3> Pixel(KtNat32 x, KtNat32 y) const {
    const auto *p = static_cast<const unsigned char *>(image_->Data) + size_t(y) * image_->RowOffset + 3 * x;
    return {p[0], p[1], p[2]};
  }
  std::vector<unsigned char> Frame() const {
    const auto *d = static_cast<const unsigned char *>(image_->Data);
    return {d, d + size_t(image_->RowOffset) * kSize};
  }
  void Render() {
    velum_test::DiagnosticRecorder seen;
    ASSERT_EQ(KiOpenGLRender(), 0u);
    EXPECT_TRUE(velum_test::DiagnosticLog::Numbered(939).empty()) << "no GL error at image end";
  }
  static int Byte(double c) { return int(std::clamp(c, 0.0, 1.0) * 255.0 + 0.5); }
  void ExpectEveryPixel(std::array<double, 3> want, int tolerance) const {
    int wrong = 0;
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x) {
        const auto got = Pixel(x, y);
        for (int k = 0; k < 3; ++k)
          if (std::abs(got[k] - Byte(want[k])) > tolerance && wrong++ < 4)
            ADD_FAILURE() << x << "," << y << "[" << k << "]: " << got[k] << " not " << Byte(want[k]);
      }
    EXPECT_EQ(wrong, 0);
  }
  static void ExpectFramesNear(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b, int tolerance) {
    ASSERT_EQ(a.size(), b.size());
    int wrong = 0, most = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      const int d = std::abs(int(a[i]) - int(b[i]));
      most = std::max(most, d), wrong += d > tolerance;
    }
    EXPECT_EQ(wrong, 0) << "largest difference " << most;
  }
  void HookListRender() {
    g_surface_list_render = reinterpret_cast<KtStatus (*)(KtPrimRef) noexcept>(KiCallBackGet(KI_CALL_BACK_OPENGL_LIST_RENDER));
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(&ReadSurfaceState)), 0u);
  }

  velum_test::GLImageEngine engine_;
  KtImage *&image_ = engine_.image;
  KtPrimRef list_ = nullptr;
  KtShaderRef lights_ = nullptr;
  std::vector<KtPrim> made_;
  std::vector<KtMaterial> materials_;
  KtDouble l_ = 0, r_ = 0, b_ = 0, t_ = 0, n_ = 0, f_ = 0;
};

// Ambient + diffuse of one distant light on a matte quad, by the lighting
// equation: c = A ka m + L kd m (N . L), for GL's lighting and the CPU's.
TEST_F(GLSurfaceTest, AMatteQuadUnderADistantLightHasTheLightingEquationsColour) {
  const std::array<KtFloat, 3> base = {0.8f, 0.6f, 0.4f}, light = {0.9f, 0.8f, 0.7f}, ambient = {0.25f, 0.2f, 0.15f};
  const KtFloat ka = 0.5f, kd = 0.75f;
  Scene({Screen(Material(base, ka, kd))});
  KtShader a = Light("ambient");
  Triple(a, "colour", KI_TYPE_COLOUR, ambient[0], ambient[1], ambient[2]), Float(a, "intensity", 1);
  KtShader d = Light("distant");
  Triple(d, "colour", KI_TYPE_COLOUR, light[0], light[1], light[2]), Float(d, "intensity", 1);
  Triple(d, "location", KI_TYPE_POINT, 1, 1, 2), Triple(d, "to", KI_TYPE_POINT, 0, 0, 0);
  const double ndl = 2 / std::sqrt(6.0);
  std::array<double, 3> want;
  for (int k = 0; k < 3; ++k) want[k] = ambient[k] * ka * base[k] + light[k] * kd * base[k] * ndl;
  for (KtEnum accuracy : {0u, 2u}) {  // GL's lights, then the CPU's
    SCOPED_TRACE(accuracy);
    Enum(KI_CONTROL_OPENGL_LIGHTING_ACCURACY, accuracy);
    Render();
    ExpectEveryPixel(want, 2);
  }
}

// Beyond GL's eight lights the rest are lit on the CPU and added: the same
// frame as every light on the CPU.
TEST_F(GLSurfaceTest, TwelvePointLightsEightInGLAndFourOnTheCPUMatchAllOnTheCPU) {
  HookListRender();
  Scene({Quad(Material({0.9f, 0.7f, 0.5f}, 0.2f, 1.0f), l_ * 0.8, b_ * 0.8, r_ * 0.8, t_ * 0.8)});
  for (int i = 0; i < 12; ++i) {
    KtShader p = Light("point");
    const double angle = i * 0.5235987755982988;
    Triple(p, "location", KI_TYPE_POINT, KtFloat(1.5 * std::cos(angle)), KtFloat(1.5 * std::sin(angle)), 1.0f + 0.1f * KtFloat(i));
    Triple(p, "colour", KI_TYPE_COLOUR, 0.1f + 0.01f * KtFloat(i), 0.08f, 0.12f - 0.005f * KtFloat(i));
    Float(p, "intensity", 1);
  }
  std::vector<unsigned char> split, cpu;
  for (KtEnum accuracy : {1u, 2u}) {
    Enum(KI_CONTROL_OPENGL_LIGHTING_ACCURACY, accuracy);
    Render();
    (accuracy == 1 ? split : cpu) = Frame();
  }
  EXPECT_EQ(g_surface_state.lights, 8) << "llvmpipe's light limit, so that four go to the CPU";
  ExpectFramesNear(split, cpu, 2);
  int lit = 0;
  for (KtNat32 y = 0; y < kSize; ++y)
    for (KtNat32 x = 0; x < kSize; ++x) lit += Pixel(x, y)[0] > 40;
  EXPECT_GT(lit, 1000) << "the lights reach the quad";
  // With accuracy 0 the four past the limit are dropped: a darker frame.
  Enum(KI_CONTROL_OPENGL_LIGHTING_ACCURACY, 0);
  Render();
  const std::vector<unsigned char> dropped = Frame();
  long sum_cpu = 0, sum_dropped = 0;
  for (size_t i = 0; i < cpu.size(); ++i) sum_cpu += cpu[i], sum_dropped += dropped[i];
  EXPECT_LT(sum_dropped, sum_cpu);
}

// GL's attenuation by the fall-off kinds, and a beam exponent past GL's
// limit sent clamped (GL would refuse it and keep the old one).
TEST_F(GLSurfaceTest, LightParametersFollowTheFallOffTableAndGLsLimits) {
  Scene({Screen(Material({0.5f, 0.5f, 0.5f}, 0.5f, 0.5f))});
  HookListRender();
  // Kinds 1 to 5 (the lights take no 0): none, 1/(1+d), 1/(1+d^2), 1/d, 1/d^2.
  constexpr GLfloat kTable[6][3] = {{1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 0}, {0, 0, 1}};
  // Every light lives to the end: a new shader at a freed one's address would find its cached description.
  std::vector<KtShader> points;
  for (KtInt32 fall = 1; fall < 6; ++fall) {
    KtShader p = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(p, nullptr);
    points.push_back(p);
    Triple(p, "location", KI_TYPE_POINT, 0, 0, 2);
    KtData e = kv_cell_enum(KtEnum(fall));
    ASSERT_EQ(KiShaderSetArg(p, "fall off", &e), 0u);
  }
  for (KtInt32 fall = 1; fall < 6; ++fall) {
    SCOPED_TRACE(fall);
    KtShader p = points[size_t(fall - 1)];
    KtShaderRef one = KiShaderReferenceCreate(p);
    ASSERT_EQ(KiLightListSet(one), 0u);
    Render();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g_surface_state.attenuation[k], kTable[fall][k]) << k;
    EXPECT_EQ(g_surface_state.cutoff, 180.0f) << "a point light is no spot";
    // Changed behind the renderer's back, the cached light is not extracted again.
    KtData other = kv_cell_enum(KtEnum(6 - fall));
    ASSERT_EQ(KiShaderSetArg(p, "fall off", &other), 0u);
    Render();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g_surface_state.attenuation[k], kTable[fall][k]) << k;
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(one, 0);
  }
  // A spot made where a freed point light was is no cached point light.
  for (KtShader p : points) KiShaderDestroy(p);
  KtShader s = Light("spot");
  Triple(s, "location", KI_TYPE_POINT, 0, 0, 2), Triple(s, "to", KI_TYPE_POINT, 0, 0, 0);
  Float(s, "cone angle", 60), Float(s, "beam distribution", 200);
  Render();
  EXPECT_FLOAT_EQ(g_surface_state.cutoff, 30.0f) << "half the cone";
  EXPECT_FLOAT_EQ(g_surface_state.exponent, 128.0f) << "GL's largest exponent";
}

// The list the GPU-program passes light with is assigned only between images.
TEST_F(GLSurfaceTest, ALightListIsAssignedOutsideAnImageOnly) {
  KtShader l = Light("distant");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(KiOpenGLLightListAssign(lights_), 0u);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  EXPECT_EQ(KiOpenGLLightListAssign(lights_), KI_STATUS_FAIL) << "an image is open";
  EXPECT_EQ(KiOpenGLLightListAssign(nullptr), KI_STATUS_FAIL);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  EXPECT_EQ(KiOpenGLLightListAssign(nullptr), 0u);
}

// A 64 x 64 image colour on a quad over the whole view, one texel a pixel,
// nearest filtering: each pixel shows the texel at its texture coordinates.
TEST_F(GLSurfaceTest, AnImagesTexelsLandWhereTheTextureCoordinatesSay) {
  ASSERT_EQ(velum_test::RegisterPrototype(
                KI_SHADER_CLASS_COLOUR, "test image", {0x7000000u},
                {{"wrapped x resolution", kv_cell_word(KI_TYPE_NAT32, kSize)},
                 {"wrapped y resolution", kv_cell_word(KI_TYPE_NAT32, kSize)},
                 {"shader image ptr", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)}}),
            0u);
  Enum(KI_CONTROL_OPENGL_LIGHTING, 0);
  Enum(KI_CONTROL_OPENGL_TEXTURE_QUALITY, 1);
  Boolean(KI_CONTROL_OPENGL_MIPMAPPING, false);
  Boolean(KI_CONTROL_OPENGL_TEXTURE_COORDINATES, true);
  // 24-bit RGB, then 8-bit grey (expanded to RGB before GL reads three bytes a texel).
  for (KtNat32 depth : {24u, 8u}) {
    SCOPED_TRACE(depth);
    KtImage *texture = KiImageCreate();
    ASSERT_NE(texture, nullptr);
    texture->Width = texture->Height = kSize, texture->Depth = depth;
    ASSERT_EQ(KiImageAllocateData(texture), 0u);
    auto texel = [depth](KtNat32 column, KtNat32 row) {
      const int grey = int((column * 3 + row * 5) % 256);
      return depth == 8 ? std::array<int, 3>{grey, grey, grey}
                        : std::array<int, 3>{int(column * 4 + 2), int(row * 4 + 1), int((column * 7 + row * 13) % 256)};
    };
    for (KtNat32 row = 0; row < kSize; ++row)
      for (KtNat32 column = 0; column < kSize; ++column) {
        auto *p = static_cast<unsigned char *>(texture->Data) + size_t(row) * texture->RowOffset + depth / 8 * column;
        const auto c = texel(column, row);
        for (KtNat32 k = 0; k < depth / 8; ++k) p[k] = static_cast<unsigned char>(c[k]);
      }
    KtMaterial m = Material({1, 1, 1});
    KtShader colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "test image");
    ASSERT_NE(colour, nullptr);
    const KtNat32 wrapped = 1;  // GL kind 1: image-like
    ASSERT_EQ(KvShaderSetFlags(colour, 0, &wrapped), 0u);
    KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, texture);
    ASSERT_EQ(KiShaderSetArg(colour, "shader image ptr", &image), 0u);
    ASSERT_EQ(KiMaterialSetShader(m, colour), 0u);
    KiShaderDestroy(colour);
    Scene({Screen(m, true)});
    Render();
    int wrong = 0;
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x) {
        // The pixel centre's texture coordinates over the quad, then the texel (row 0 at t = 0).
        const double s = (x + 0.5) / kSize, t = 1 - (y + 0.5) / kSize;
        const auto want = texel(KtNat32(s * kSize), KtNat32(t * kSize));
        if (Pixel(x, y) != want && wrong++ < 4)
          ADD_FAILURE() << x << "," << y << ": " << Pixel(x, y)[0] << " " << Pixel(x, y)[1] << " " << Pixel(x, y)[2];
      }
    EXPECT_EQ(wrong, 0);
    KiImageDestroy(texture);
  }
  // An image colour without its image falls back to the flat colour, and the
  // shading module's anti-aliasing bits set for the average come back.
  KtData bits = kv_cell_word(KI_TYPE_BITFIELD, 0x123);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_AA_MODE, &bits), 0u);
  KtMaterial m = Material({1, 1, 1});
  KtShader colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "test image");
  ASSERT_NE(colour, nullptr);
  const KtNat32 wrapped = 1;
  ASSERT_EQ(KvShaderSetFlags(colour, 0, &wrapped), 0u);
  ASSERT_EQ(KiMaterialSetShader(m, colour), 0u);
  KiShaderDestroy(colour);
  Scene({Screen(m, true)});
  Render();
  KtData after{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_AA_MODE, &after), 0u);
  EXPECT_EQ(after.value.n32, 0x123u);
}

// Three overlapping half-transparent quads at three heights, in every list
// order, composite far to near: c = a c_i + (1 - a) c, over black.
TEST_F(GLSurfaceTest, BlendedQuadsCompositeBackToFrontInAnyListOrder) {
  Enum(KI_CONTROL_OPENGL_LIGHTING, 0);
  Enum(KI_CONTROL_OPENGL_TRANSPARENCY, 3);
  struct Layer {
    std::array<KtFloat, 3> colour;
    KtFloat opacity, z;
  };
  const Layer layers[3] = {{{0.9f, 0.1f, 0.1f}, 0.5f, 0.0f}, {{0.1f, 0.9f, 0.1f}, 0.6f, 0.5f}, {{0.1f, 0.1f, 0.9f}, 0.3f, 1.0f}};
  std::vector<KtPrim> prims;
  for (const Layer &layer : layers) {
    KtMaterial m = Material(layer.colour);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "plain"), 0u);
    // The plain transparency's colour is its opacity: 1 minus it passes.
    const KtFloat a = layer.opacity;
    Triple(KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY), "colour", KI_TYPE_COLOUR, a, a, a);
    prims.push_back(Quad(m, l_, b_, r_, t_, layer.z));
  }
  // In the frame buffer's eight bits: colour and alpha as bytes, each step rounded.
  std::array<double, 3> want = {0, 0, 0};
  for (const Layer &layer : layers)
    for (int k = 0; k < 3; ++k) {
      const double a = Byte(layer.opacity), c = Byte(layer.colour[k]);
      want[k] = std::round((a * c + (255 - a) * std::round(want[k] * 255)) / 255) / 255;
    }
  std::array<int, 3> order = {0, 1, 2};
  do {
    SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
    Scene({prims[order[0]], prims[order[1]], prims[order[2]]});
    Render();
    ExpectEveryPixel(want, 1);
  } while (std::next_permutation(order.begin(), order.end()));
}

// Screen-door transparency: opacity a draws pattern floor(16 a), whose set
// bits are the cells of the 4 x 4 Bayer matrix below that threshold.
TEST_F(GLSurfaceTest, ScreenDoorPatternsAreTheBayerThresholds) {
  constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};  // published
  Enum(KI_CONTROL_OPENGL_LIGHTING, 0);
  Enum(KI_CONTROL_OPENGL_TRANSPARENCY, 4);
  HookListRender();
  for (KtFloat opacity : {0.0625f, 0.5f, 0.97f, 0.3f}) {
    SCOPED_TRACE(opacity);
    KtMaterial m = Material({0.5f, 0.5f, 0.5f});
    ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "plain"), 0u);
    Triple(KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY), "colour", KI_TYPE_COLOUR, opacity, opacity, opacity);
    Scene({Screen(m)});
    Render();
    EXPECT_TRUE(g_surface_state.stippled);
    EXPECT_FALSE(g_surface_state.blended);
    const int k = int(std::floor(16 * double(opacity) + 1e-6));
    int wrong = 0, set = 0;
    for (int row = 0; row < 32; ++row)
      for (int column = 0; column < 32; ++column) {
        const bool bit = g_surface_state.stipple[4 * row + column / 8] & (0x80 >> (column % 8));
        set += bit;
        wrong += bit != (kBayer[row % 4][column % 4] < k);
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(set, 64 * k) << "k / 16 of the bits";
  }
}

}  // namespace

namespace {

// The lighting terms a reflectance's arguments give, read back from GL
// after a pass of the converted record: the shininess limits, the
// transmission rule, the doubled "lacquer min mirror factor", and the
// conductor's Fresnel at normal incidence for aluminium at 550 nm.
TEST_F(GLSurfaceTest, ReflectanceArgumentsBecomeTheirGLTerms) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "lacquer test", {0x7000000u},
                                          {{"diffuse factor", kv_cell_float(0.5f)},
                                           {"transmission factor", kv_cell_float(0)},
                                           {"roughness", kv_cell_float(0.1f)},
                                           {"lacquer min mirror factor", kv_cell_float(0.1f)}}),
            0u);
  Enum(KI_CONTROL_OPENGL_TRANSPARENCY, 2);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);  // the records convert and pass in the image's context
  struct Row {
    const char *reflectance, *argument;
    KtFloat value;
    GLfloat shininess, alpha, diffuse;  // diffuse red; negative: not checked
  };
  const Row rows[] = {
      {"metal", "roughness", 0.005f, 128, 1, -1},  // 200, limited
      {"metal", "roughness", 0.25f, 4, 1, -1},
      {"lacquer test", "roughness", 0.0f, 128, 1, -1},  // 1/0 taken as 128
      {"lacquer test", "roughness", 2.0f, 1, 1, -1},    // 0.5, limited
      {"lacquer test", "roughness", -1.0f, 1, 1, -1},
      {"lacquer test", "transmission factor", 0.8f, 10, 0.25f, -1},  // above 0.75: 0.25
      {"lacquer test", "transmission factor", 0.5f, 10, 0.5f, -1},
      {"lacquer test", "transmission factor", 0.0f, 10, 1, 0.4f * 0.5f + 2 * 0.1f},  // the mirror added twice
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.reflectance) + " " + row.argument + " " + std::to_string(row.value));
    KtMaterial m = Material({0.4f, 0.4f, 0.4f});
    ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, row.reflectance), 0u);
    Float(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE), row.argument, row.value);
    KtOpenGLMaterial *r = KiOpenGLMaterialCreate(m);
    ASSERT_NE(r, nullptr);
    KtNat32 flags = 0x1;
    ASSERT_NE(KiOpenGLMaterialBeginPass(r, nullptr, 0, &flags), nullptr);
    GLfloat shininess = 0, diffuse[4] = {0, 0, 0, 0};
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    EXPECT_FLOAT_EQ(shininess, row.shininess);
    EXPECT_FLOAT_EQ(diffuse[3], row.alpha);
    if (row.diffuse >= 0) {
      EXPECT_NEAR(diffuse[0], row.diffuse, 1e-6);
    }
    EXPECT_EQ(KiOpenGLMaterialIsBlend(r), row.alpha < 1 ? 1 : 0);
    EXPECT_EQ(KiOpenGLMaterialEndPass(r), 0u);
    EXPECT_EQ(KiOpenGLMaterialDestroy(r), 0u);
  }
  // Aluminium: n = 0.96, k = 6.69 reflects 0.921 at normal incidence (published).
  KtMaterial m = Material({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "conductor"), 0u);
  for (auto [argument, value] : {std::pair{"refraction red", 0.96f}, {"refraction green", 0.96f},
                                 {"refraction blue", 0.96f}, {"absorption red", 6.69f}, {"absorption green", 6.69f},
                                 {"absorption blue", 6.69f}, {"ambient factor", 0.0f}, {"diffuse factor", 0.95f},
                                 {"specular factor", 1.0f}, {"mirror factor", 0.0f}, {"roughness", 0.1f}})
    Float(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE), argument, value);
  KtOpenGLMaterial *r = KiOpenGLMaterialCreate(m);
  ASSERT_NE(r, nullptr);
  KtNat32 flags = 0x1;
  ASSERT_NE(KiOpenGLMaterialBeginPass(r, nullptr, 0, &flags), nullptr);
  GLfloat specular[4] = {0, 0, 0, 0}, shininess = 0;
  glGetMaterialfv(GL_FRONT, GL_SPECULAR, specular);
  glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(specular[k], 0.921, 1e-3) << k;
  EXPECT_FLOAT_EQ(shininess, 10);
  KiOpenGLMaterialEndPass(r);
  KiOpenGLMaterialDestroy(r);
  EXPECT_EQ(KiOpenGLImageEnd(), 0u);
}

}  // namespace

namespace {

// Draw mode 4 with edges: two quads sharing a side. The include mask
// keeps the border (the outline, not the shared side) or the shared side
// alone; the silhouette bit is worked out for the frame's eye.
TEST_F(GLSurfaceTest, DrawMode4DrawsTheEdgesTheMasksKeep) {
  const double w = (r_ - l_) / kSize, h = (t_ - b_) / kSize;
  auto x_of = [&](double column) { return l_ + (column + 0.5) * w; };  // a pixel centre's x
  auto y_of = [&](double row) { return t_ - (row + 0.5) * h; };        // row 0 at the top
  const KtFloat at[18] = {KtFloat(x_of(12)), KtFloat(y_of(44)), 0, KtFloat(x_of(32)), KtFloat(y_of(44)), 0,
                          KtFloat(x_of(52)), KtFloat(y_of(44)), 0, KtFloat(x_of(52)), KtFloat(y_of(20)), 0,
                          KtFloat(x_of(32)), KtFloat(y_of(20)), 0, KtFloat(x_of(12)), KtFloat(y_of(20)), 0};
  const KtNat32 corners[2] = {4, 4}, indices[8] = {0, 1, 4, 5, 1, 2, 3, 4};
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(at));
  KtPrim mesh = KiPrimitiveCreateMesh(2, nullptr, corners, indices, 1, &id, &cell);
  ASSERT_NE(mesh, nullptr);
  made_.push_back(mesh);
  ASSERT_EQ(KiPrimitiveSetMaterial(mesh, Material({1, 1, 1})), 0u);
  Scene({mesh});
  Enum(KI_CONTROL_OPENGL_LIGHTING, 0);
  Enum(KI_CONTROL_OPENGL_DRAW_MODE, 4);
  Enum(KI_CONTROL_OPENGL_FIXED_EDGE_COLOUR, 0);  // the material's colour
  Boolean(KI_CONTROL_OPENGL_OVERLAY_OPTION, true);
  auto lit = [&](KtNat32 x, KtNat32 y) { return Pixel(x, y)[0] > 128; };
  struct Row {
    KtBitfield include;
    bool outline, shared;
  };
  for (const Row &row : {Row{0x2, true, false}, Row{0x10, false, true}, Row{0x12, true, true}}) {
    SCOPED_TRACE(row.include);
    KtData mask = kv_cell_word(KI_TYPE_BITFIELD, row.include);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_EDGE_INCLUDE_MASK, &mask), 0u);
    Render();
    EXPECT_EQ(lit(12, 32), row.outline) << "the left side";
    EXPECT_EQ(lit(52, 32), row.outline) << "the right side";
    EXPECT_EQ(lit(22, 20), row.outline) << "the top";
    EXPECT_EQ(lit(32, 32), row.shared) << "the shared side";
    EXPECT_FALSE(lit(22, 32)) << "inside";
  }
  // Facing the eye, two coplanar quads have no silhouette.
  KtData silhouettes = kv_cell_word(KI_TYPE_BITFIELD, 0x4);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_EDGE_INCLUDE_MASK, &silhouettes), 0u);
  Render();
  int drawn = 0;
  for (KtNat32 y = 0; y < kSize; ++y)
    for (KtNat32 x = 0; x < kSize; ++x) drawn += lit(x, y);
  EXPECT_EQ(drawn, 0);
}

}  // namespace

namespace {

// A planar texture space is GL's object-linear generation: "x plane" of
// scale sc gives s = y / sc and t = -z / sc (a scale near 0 counts as 1);
// an "arbitrary plane" whose up is its normal (0, 0, 1) takes S' = (-1, 0, 0),
// T' = S' x n = (0, 1, 0), offset by the origin.
TEST_F(GLSurfaceTest, APlanarTextureSpaceIsGeneratedByGLFromItsPlanes) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "test image", {0x7000000u},
                                          {{"wrapped x resolution", kv_cell_word(KI_TYPE_NAT32, 4)},
                                           {"wrapped y resolution", kv_cell_word(KI_TYPE_NAT32, 4)},
                                           {"shader image ptr", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)}}),
            0u);
  KtImage *texture = KiImageCreate();
  ASSERT_NE(texture, nullptr);
  texture->Width = texture->Height = 4, texture->Depth = 24;
  ASSERT_EQ(KiImageAllocateData(texture), 0u);
  Enum(KI_CONTROL_OPENGL_LIGHTING, 0);
  Boolean(KI_CONTROL_OPENGL_MIPMAPPING, false);
  Boolean(KI_CONTROL_OPENGL_TEXTURE_COORDINATES, true);
  HookListRender();
  struct Row {
    const char *space;
    KtFloat scale;
    double s_plane[4], t_plane[4];
  };
  const Row rows[] = {{"x plane", 2, {0, 0.5, 0, 0}, {0, 0, -0.5, 0}},
                      {"x plane", 0, {0, 1, 0, 0}, {0, 0, -1, 0}},
                      {"arbitrary plane", 1, {-1, 0, 0, 0.5}, {0, 1, 0, -0.25}}};
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.space) + " " + std::to_string(row.scale));
    KtMaterial m = Material({1, 1, 1});
    KtShader colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "test image");
    ASSERT_NE(colour, nullptr);
    const KtNat32 wrapped = 1;
    ASSERT_EQ(KvShaderSetFlags(colour, 0, &wrapped), 0u);
    KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, texture);
    ASSERT_EQ(KiShaderSetArg(colour, "shader image ptr", &image), 0u);
    ASSERT_EQ(KiMaterialSetShader(m, colour), 0u);
    KiShaderDestroy(colour);
    KtShader space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, row.space);
    ASSERT_NE(space, nullptr);
    Float(space, "scale", row.scale);
    if (std::string(row.space) == "arbitrary plane") {
      const KtData up = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 1), origin = kv_cell_triple(KI_TYPE_POINT, 0.5f, 0.25f, 0);
      ASSERT_EQ(KiShaderSetArg(space, "up", &up), 0u);
      ASSERT_EQ(KiShaderSetArg(space, "origin", &origin), 0u);
    }
    ASSERT_EQ(KiMaterialSetShader(m, space), 0u);
    KiShaderDestroy(space);
    Scene({Screen(m)});
    Render();
    EXPECT_TRUE(g_surface_state.generated);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(g_surface_state.s_plane[k], row.s_plane[k], 1e-6) << k;
      EXPECT_NEAR(g_surface_state.t_plane[k], row.t_plane[k], 1e-6) << k;
    }
  }
  KiImageDestroy(texture);
}

}  // namespace

namespace {

// What a procedural class's render call-back reads of its pass.
struct ClassPass {
  KtStatus pass_status = 1, unknown = 0, lighting = 1, coords = 1, coords_kind = 0;
  bool blocks = false;
  KtData pass{};
  KtFloat lit[3] = {0, 0, 0}, colour[4] = {0, 0, 0, 0};
} g_class_pass;
KtNat32 LitClassFlags(KtPrim, void *) noexcept { return 0x1; }
KtStatus LitClassRender(KtPrim, void *, KtNat32, void *context) noexcept {
  g_class_pass.pass_status = KiOpenGLProcRenContextQuery(context, 1, &g_class_pass.pass);
  KtData ignored{};
  g_class_pass.unknown = KiOpenGLProcRenContextQuery(context, 7, &ignored);
  KiOpenGLProcRenContextGetColour(context, g_class_pass.colour);
  const KtFloat P[3] = {0, 0, 0}, N[3] = {0, 0, 1}, white[3] = {1, 1, 1};
  g_class_pass.lighting = KiOpenGLProcRenEvalLighting(context, P, N, white, g_class_pass.lit);
  KtOpenGLTexCoords *coords = nullptr;
  g_class_pass.coords = KiOpenGLTexCoordsCreate(context, &coords, 1);
  KtData blocks{};
  g_class_pass.blocks = coords && KiOpenGLTexCoordsGet(coords, 1, &blocks) == 0 && blocks.value.ptr == coords->values;
  g_class_pass.coords_kind = KiOpenGLTexCoordsGet(coords, 2, &blocks);
  KiOpenGLTexCoordsDestroy(context, coords);
  return KI_STATUS_OK;
}

// A record's blocks go to GL on each set's own unit with the set's
// component count; a count GL has no call for issues nothing.
TEST_F(GLSurfaceTest, TexCoordsInfoSetsEachBlockOnItsUnit) {
  KtGLTexCoordSet two{1, 2, 0}, three{2, 3, 0}, four{3, 4, 0};
  KtGLTexCoordSet *sets[3] = {&two, &three, &four};
  _KtOpenGLProcRenContext context{};
  context.set_count = 3, context.sets = sets;
  KtFloat a[4] = {0.25f, 0.5f, 0.75f, 1}, b[4] = {0.125f, 0.375f, 0.625f, 1}, c[4] = {9, 9, 9, 9};
  KtFloat *blocks[3] = {a, b, c};
  const KtOpenGLTexCoords record{0, 3, blocks};
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  for (GLenum unit : {GL_TEXTURE1, GL_TEXTURE2, GL_TEXTURE3}) glMultiTexCoord4f(unit, -1, -1, -1, -1);
  ASSERT_EQ(KiOpenGLSetTexCoordsInfo(&context, &record), 0u);
  auto current = [](GLenum unit) {
    std::array<GLfloat, 4> v{};
    glActiveTexture(unit);
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, v.data());
    glActiveTexture(GL_TEXTURE0);
    return v;
  };
  EXPECT_EQ(current(GL_TEXTURE1), (std::array<GLfloat, 4>{0.25f, 0.5f, 0, 1})) << "two components: r 0, q 1";
  EXPECT_EQ(current(GL_TEXTURE2), (std::array<GLfloat, 4>{0.125f, 0.375f, 0.625f, 1}));
  EXPECT_EQ(current(GL_TEXTURE3), (std::array<GLfloat, 4>{-1, -1, -1, -1})) << "four components: nothing issued";
  EXPECT_EQ(KiOpenGLSetTexCoordsInfo(nullptr, &record), 2u);
  EXPECT_EQ(KiOpenGLSetTexCoordsInfo(&context, nullptr), 2u);
  EXPECT_EQ(KiOpenGLImageEnd(), 0u);
}

// A procedural class lights its own vertices on the CPU through its pass:
// (A + D) x colour + S by the lighting equation of the matte material.
TEST_F(GLSurfaceTest, AProceduralClassLightsItsVerticesThroughItsPass) {
  const std::array<KtFloat, 3> base = {0.8f, 0.6f, 0.4f};
  const KtFloat ka = 0.5f, kd = 0.75f;
  KtPrim quad = Screen(Material(base, ka, kd));
  Scene({quad});
  KtShader a = Light("ambient");
  Triple(a, "colour", KI_TYPE_COLOUR, 0.2f, 0.2f, 0.2f), Float(a, "intensity", 1);
  KtShader d = Light("distant");
  Triple(d, "colour", KI_TYPE_COLOUR, 0.9f, 0.8f, 0.7f), Float(d, "intensity", 1);
  Triple(d, "location", KI_TYPE_POINT, 0, 1, 1), Triple(d, "to", KI_TYPE_POINT, 0, 0, 0);
  Enum(KI_CONTROL_OPENGL_LIGHTING_ACCURACY, 2);
  KtOpenGLProceduralClass *klass = KiOpenGLProceduralClassCreate();
  ASSERT_NE(klass, nullptr);
  ASSERT_EQ(KiOpenGLProceduralClassSetCallback(klass, 0, reinterpret_cast<KtFunc>(&LitClassRender)), 0u);
  ASSERT_EQ(KiOpenGLProceduralClassSetCallback(klass, 3, reinterpret_cast<KtFunc>(&LitClassFlags)), 0u);
  ASSERT_EQ(KiOpenGLPrimitiveSetProceduralClass(quad, klass, nullptr), 0u);
  g_class_pass = {};
  Render();
  EXPECT_EQ(g_class_pass.pass_status, 0u);
  EXPECT_EQ(g_class_pass.pass.value.n32, 0u);
  EXPECT_EQ(g_class_pass.unknown, 0x102u) << "an unknown kind";
  EXPECT_EQ(g_class_pass.lighting, 0u);
  EXPECT_EQ(g_class_pass.coords, 0u);
  EXPECT_TRUE(g_class_pass.blocks);
  EXPECT_EQ(g_class_pass.coords_kind, 0x102u);
  const double ndl = 1 / std::sqrt(2.0), light[3] = {0.9, 0.8, 0.7};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(g_class_pass.lit[k], 0.2 * ka + light[k] * ndl * kd, 1e-5) << k;
    EXPECT_NEAR(g_class_pass.colour[k], base[k], 1e-6) << "the pass colour is the flat colour";
  }
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list_, 0);
  list_ = nullptr;
  made_.erase(std::find(made_.begin(), made_.end(), quad));
  EXPECT_EQ(KiPrimitiveDestroy(quad), 0u);
  EXPECT_EQ(KiOpenGLProceduralClassDestroy(klass), 0u);
}

// A local automatic axis space is evaluated through the slot's own "auto
// axis" space, given its scale: at (0.25, 0.5, 0) facing +z, scale 3, the
// pass sees s = 0.25 / 3 and t = -0.5 / 3.
KtFloat g_class_st[4] = {0, 0, 0, 0};
KtStatus CoordinateClassRender(KtPrim, void *, KtNat32, void *context) noexcept {
  const KtFloat P[3] = {0.25f, 0.5f, 0}, N[3] = {0, 0, 1};
  KtNat32 components = 0;
  return KiOpenGLProcRenEvalTexCoords(context, P, N, g_class_st, &components);
}
KtNat32 CoordinateClassFlags(KtPrim, void *) noexcept { return 0x1 | 0x4; }

TEST_F(GLSurfaceTest, ALocalAutomaticAxisIsEvaluatedThroughTheSlotsOwnAutomaticAxis) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "test image", {0x7000000u},
                                          {{"wrapped x resolution", kv_cell_word(KI_TYPE_NAT32, 4)},
                                           {"wrapped y resolution", kv_cell_word(KI_TYPE_NAT32, 4)},
                                           {"shader image ptr", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)}}),
            0u);
  KtImage *texture = KiImageCreate();
  ASSERT_NE(texture, nullptr);
  texture->Width = texture->Height = 4, texture->Depth = 24;
  ASSERT_EQ(KiImageAllocateData(texture), 0u);
  Enum(KI_CONTROL_OPENGL_LIGHTING, 0);
  Boolean(KI_CONTROL_OPENGL_MIPMAPPING, false);
  Boolean(KI_CONTROL_OPENGL_TEXTURE_COORDINATES, true);
  KtMaterial m = Material({1, 1, 1});
  KtShader colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "test image");
  ASSERT_NE(colour, nullptr);
  const KtNat32 wrapped = 1;
  ASSERT_EQ(KvShaderSetFlags(colour, 0, &wrapped), 0u);
  KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, texture);
  ASSERT_EQ(KiShaderSetArg(colour, "shader image ptr", &image), 0u);
  ASSERT_EQ(KiMaterialSetShader(m, colour), 0u);
  KiShaderDestroy(colour);
  KtShader space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "local auto axis");
  ASSERT_NE(space, nullptr);
  Float(space, "scale", 3);
  ASSERT_EQ(KiMaterialSetShader(m, space), 0u);
  KiShaderDestroy(space);
  KtPrim quad = Screen(m);
  Scene({quad});
  KtOpenGLProceduralClass *klass = KiOpenGLProceduralClassCreate();
  ASSERT_NE(klass, nullptr);
  ASSERT_EQ(KiOpenGLProceduralClassSetCallback(klass, 0, reinterpret_cast<KtFunc>(&CoordinateClassRender)), 0u);
  ASSERT_EQ(KiOpenGLProceduralClassSetCallback(klass, 3, reinterpret_cast<KtFunc>(&CoordinateClassFlags)), 0u);
  ASSERT_EQ(KiOpenGLPrimitiveSetProceduralClass(quad, klass, nullptr), 0u);
  Render();
  EXPECT_FLOAT_EQ(g_class_st[0], 0.25f / 3) << "the local space's scale reaches the automatic axis";
  EXPECT_FLOAT_EQ(g_class_st[1], -0.5f / 3);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list_, 0);
  list_ = nullptr;
  made_.erase(std::find(made_.begin(), made_.end(), quad));
  EXPECT_EQ(KiPrimitiveDestroy(quad), 0u);
  EXPECT_EQ(KiOpenGLProceduralClassDestroy(klass), 0u);
  KiImageDestroy(texture);
}

// A program pass emulates a wrapped texture's scale with its substitute's
// scales: scale x (max - min) on each axis (4 x 0.5 and 4 x 1), and 0
// for a scale of 0, with no division by it.
TEST_F(GLSurfaceTest, EmulatedTextureScalesAreTheScaleTimesTheWrappedExtent) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "test scaled", {0x7000000u},
                                          {{"scale", kv_cell_float(4)}, {"texture map max s", kv_cell_float(0.5f)}}),
            0u);
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "test substitute", {0x7000000u},
                                          {{"s scale", kv_cell_float(1)}, {"t scale", kv_cell_float(1)}}),
            0u);
  KtShader wrapped = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "test scaled");
  KtShader substitute = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "test substitute");
  ASSERT_NE(wrapped, nullptr);
  ASSERT_NE(substitute, nullptr);
  const auto scales = [&] {
    EXPECT_EQ(reset_emulated_texture_scales(wrapped, substitute), 0u);
    KtData s{}, t{};
    EXPECT_EQ(KiShaderGetArg(substitute, "s scale", &s), 0u);
    EXPECT_EQ(KiShaderGetArg(substitute, "t scale", &t), 0u);
    return std::array<KtFloat, 2>{s.value.f32, t.value.f32};
  };
  EXPECT_EQ(scales(), (std::array<KtFloat, 2>{2, 4}));
  Float(wrapped, "scale", 0);
  EXPECT_EQ(scales(), (std::array<KtFloat, 2>{0, 0}));
  EXPECT_EQ(reset_emulated_texture_scales(nullptr, substitute), KI_STATUS_FAIL);
  KiShaderDestroy(wrapped);
  KiShaderDestroy(substitute);
}

// A float image is resized as floats: each new pixel the average of the
// area it covers (values above 1 kept), its depth and kind unchanged.
TEST_F(GLSurfaceTest, AFloatImageIsRescaledByAreaAveragingAsFloats) {
  KtImage *hdr = KiImageCreate();
  ASSERT_NE(hdr, nullptr);
  hdr->Width = 4, hdr->Height = 2, hdr->Depth = 96, hdr->Format = KI_IMAGE_KIND_HDR;
  ASSERT_EQ(KiImageAllocateData(hdr), 0u);
  auto *f = static_cast<float *>(hdr->Data);
  for (int i = 0; i < 4 * 2 * 3; ++i) f[i] = float(i);  // channel c of pixel (x, y): 3 (4y + x) + c
  KtImage *half = nullptr;
  ASSERT_EQ(kv_gl_rescale_image(hdr, 2, 1, &half), 0u);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->Depth, 96u);
  EXPECT_EQ(half->Format, KtNat32(KI_IMAGE_KIND_HDR));
  const auto *g = static_cast<const float *>(half->Data);
  for (int x = 0; x < 2; ++x)
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      for (int y = 0; y < 2; ++y)
        for (int dx = 0; dx < 2; ++dx) sum += 3 * (4 * y + 2 * x + dx) + c;
      EXPECT_NEAR(g[3 * x + c], sum / 4, 1e-4) << x << " " << c;
    }
  KiImageDestroy(half);
  KtImage *same = hdr;
  ASSERT_EQ(kv_gl_rescale_image(hdr, 4, 2, &same), 0u);
  EXPECT_EQ(same, nullptr) << "already that size: no copy";
  KiImageDestroy(hdr);
}

}  // namespace
